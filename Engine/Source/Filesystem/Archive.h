#pragma once

#include "Filesystem/StreamBase.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

// Binary serialisation over a stream. Every file format of the system is the sequence of
// values, strings and vectors its reader and writer exchange:
//   value   its in-memory bytes (little-endian), no padding between values;
//   string  uint32 length N, then, only when N > 0, N + 1 bytes (the characters and a NUL);
//   vector  uint64 count, then count * sizeof(element) raw bytes.
// A short read leaves the bytes that were not delivered as the destination held them, and
// marks the archive damaged; readers test IsDamaged to refuse what they were reading.
class FArchiveRead : public FComRefCounted
{
public:
    explicit FArchiveRead(const FComPointer<FStreamBase>& stream) : Stream(stream) {}

    template <typename T>
    FArchiveRead& ReadValue(T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "values are raw bytes");
        if (Stream->Read(&value, int64_t(sizeof(T))) != int64_t(sizeof(T)))
            Damaged = true;
        return *this;
    }

    FArchiveRead& ReadBytes(void* data, int64_t count)
    {
        if (Stream->Read(data, count) != count)
            Damaged = true;
        return *this;
    }

    // A length that the rest of the stream cannot hold is damage: the string stays empty
    // and the stream is left at its end, so nothing is allocated for it.
    FArchiveRead& ReadString(std::string& value);

    // Same rule as ReadString for a count that the rest of the stream cannot hold.
    template <typename T>
    FArchiveRead& ReadVector(std::vector<T>& values)
    {
        static_assert(std::is_trivially_copyable_v<T>, "vector elements are raw bytes");
        values.clear();
        uint64_t count = 0;
        if (Stream->Read(&count, int64_t(sizeof(count))) != int64_t(sizeof(count)))
        {
            Damaged = true;
            return *this;
        }
        if (count == 0)
            return *this;
        if (count > uint64_t(GetRemaining()) / sizeof(T))
        {
            SkipToEnd();
            return *this;
        }
        values.resize(size_t(count));
        Stream->Read(values.data(), int64_t(count * sizeof(T)));
        return *this;
    }

    // A count of items that each take at least minItemBytes of the stream. A count the rest
    // of the stream cannot hold (or a negative one) is damage: false, count 0 and the stream
    // left at its end, so the caller reserves nothing for it. Every reader of a count goes
    // through here. `stored`, when given, receives the value as the stream held it, also when
    // it is refused (0 when it was cut short), for a refusal that names it.
    template <typename TCount>
    bool ReadCount(TCount& count, uint64_t minItemBytes, TCount* stored = nullptr)
    {
        static_assert(std::is_integral_v<TCount>, "counts are integers");
        TCount value = 0;
        ReadValue(value);
        count = 0;
        if (stored)
            *stored = Damaged ? 0 : value;
        if (Damaged)
            return false;
        if constexpr (std::is_signed_v<TCount>)
        {
            if (value < 0)
            {
                SkipToEnd();
                return false;
            }
        }
        const uint64_t unit = minItemBytes ? minItemBytes : 1;
        if (uint64_t(value) > uint64_t(GetRemaining()) / unit)
        {
            SkipToEnd();
            return false;
        }
        count = value;
        return true;
    }

    FStreamBase* GetStream() const { return Stream.Get(); }

    // True once a read came up short or a length or count could not fit in the rest.
    bool IsDamaged() const { return Damaged; }
    // For readers that find a value they cannot accept: stops every later read.
    void MarkDamaged()
    {
        Damaged = true;
        SkipToEnd();
    }

    // Bytes between the position and the end: what counts read from the stream are checked
    // against before anything is made for them.
    int64_t GetRemaining() const
    {
        int64_t remaining = Stream->GetSize() - Stream->GetPosition();
        return remaining > 0 ? remaining : 0;
    }

private:
    void SkipToEnd()
    {
        Damaged = true;
        Stream->SeekFromEnd(0);
    }

    FComPointer<FStreamBase> Stream;
    bool Damaged = false;
};

class FArchiveWrite : public FComRefCounted
{
public:
    explicit FArchiveWrite(const FComPointer<FStreamBase>& stream) : Stream(stream) {}

    template <typename T>
    FArchiveWrite& WriteValue(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>, "values are raw bytes");
        Stream->Write(&value, int64_t(sizeof(T)));
        return *this;
    }

    FArchiveWrite& WriteBytes(const void* data, int64_t count)
    {
        Stream->Write(data, count);
        return *this;
    }

    FArchiveWrite& WriteString(const std::string& value);

    template <typename T>
    FArchiveWrite& WriteVector(const std::vector<T>& values)
    {
        static_assert(std::is_trivially_copyable_v<T>, "vector elements are raw bytes");
        uint64_t count = values.size();
        Stream->Write(&count, int64_t(sizeof(count)));
        if (count)
            Stream->Write(values.data(), int64_t(count * sizeof(T)));
        return *this;
    }

    FStreamBase* GetStream() const { return Stream.Get(); }

private:
    FComPointer<FStreamBase> Stream;
};
