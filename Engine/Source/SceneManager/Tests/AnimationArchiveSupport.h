#pragma once

#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"

#include <cstdint>
#include <cstring>
#include <vector>

// In-memory archives for the timeline tests: a writer that collects bytes and a reader over
// an exact-size copy, so that a read past the end shows up under the address sanitizer.
template <typename FWrite>
std::vector<uint8_t> WriteToBytes(FWrite&& write)
{
    std::vector<uint8_t> bytes;
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemoryWrite(&bytes));
    FComPointer<FArchiveWrite> archive;
    archive.Attach(new FArchiveWrite(stream));
    write(*archive);
    return bytes;
}

inline FComPointer<FArchiveRead> MakeReader(const std::vector<uint8_t>& bytes)
{
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemory(int64_t(bytes.size()), bytes.data(), false, true));
    FComPointer<FArchiveRead> archive;
    archive.Attach(new FArchiveRead(stream));
    return archive;
}

// Little-endian byte tables spelled value by value.
class FByteTable
{
public:
    FByteTable& U8(uint8_t value) { return Raw(&value, 1); }
    FByteTable& U32(uint32_t value) { return Raw(&value, 4); }
    FByteTable& I32(int32_t value) { return Raw(&value, 4); }
    FByteTable& U64(uint64_t value) { return Raw(&value, 8); }
    FByteTable& F32(float value) { return Raw(&value, 4); }
    FByteTable& Zeros(size_t count)
    {
        Bytes.insert(Bytes.end(), count, 0);
        return *this;
    }
    FByteTable& Raw(const void* data, size_t size)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        Bytes.insert(Bytes.end(), bytes, bytes + size);
        return *this;
    }
    FByteTable& Append(const std::vector<uint8_t>& bytes) { return Raw(bytes.data(), bytes.size()); }

    std::vector<uint8_t> Bytes;
};
