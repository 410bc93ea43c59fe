#pragma once

#include "Filesystem/Archive.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// Fixed-size settings records travel as one block: the reader takes the block only when the
// stream still holds all of it, so a short stream never leaves a half-read record.
template <uint32_t Size>
class FSettingsBlockWriter
{
public:
    template <typename T>
    FSettingsBlockWriter& Put(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        memcpy(Bytes + Used, &value, sizeof(T));
        Used += sizeof(T);
        return *this;
    }
    void WriteTo(FArchiveWrite& archive) const { archive.WriteBytes(Bytes, Used); }

private:
    uint8_t Bytes[Size] = {};
    uint32_t Used = 0;
};

template <uint32_t Size>
class FSettingsBlockReader
{
public:
    // False when the stream holds fewer than Size bytes; the stream is then left at its end.
    bool ReadFrom(FArchiveRead& archive)
    {
        FStreamBase* stream = archive.GetStream();
        const int64_t remaining = stream ? stream->GetSize() - stream->GetPosition() : 0;
        if (remaining < int64_t(Size))
        {
            if (stream)
                stream->SeekFromEnd(0);
            return false;
        }
        archive.ReadBytes(Bytes, Size);
        return true;
    }
    template <typename T>
    FSettingsBlockReader& Get(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        memcpy(&value, Bytes + Used, sizeof(T));
        Used += sizeof(T);
        return *this;
    }

private:
    uint8_t Bytes[Size] = {};
    uint32_t Used = 0;
};

// Versioned settings records read field by field: every value is taken only when the stream
// still holds it, and after the first short value nothing more is read, so the caller can
// refuse the record as a whole.
class FSettingsFieldReader
{
public:
    explicit FSettingsFieldReader(FArchiveRead& archive) : Archive(archive) {}

    template <typename T>
    FSettingsFieldReader& Get(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (Good && Archive.GetRemaining() >= int64_t(sizeof(T)))
            Archive.ReadValue(value);
        else
            Good = false;
        return *this;
    }
    // A stored boolean reads as 0 or 1.
    FSettingsFieldReader& GetBool(uint8_t& value)
    {
        uint8_t stored = value;
        Get(stored);
        value = stored ? 1 : 0;
        return *this;
    }
    // uint32 length N, then N characters and a NUL when N > 0; a length the rest of the stream
    // cannot hold, or a missing NUL, fails the read.
    FSettingsFieldReader& GetString(std::string& value)
    {
        uint32_t length = 0;
        if (!Good || !Archive.ReadCount(length, 1))
        {
            Good = false;
            return *this;
        }
        value.clear();
        if (length == 0)
            return *this;
        value.resize(length);
        Archive.ReadBytes(value.data(), length);
        char terminator = 1;
        Archive.ReadValue(terminator);
        Good = terminator == 0 && !Archive.IsDamaged();
        return *this;
    }
    bool IsGood() const { return Good; }

private:
    FArchiveRead& Archive;
    bool Good = true;
};
