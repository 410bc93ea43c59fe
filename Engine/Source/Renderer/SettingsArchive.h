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
