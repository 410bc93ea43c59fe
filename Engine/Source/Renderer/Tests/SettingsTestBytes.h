/*
 * Builds little-endian byte sequences by hand with the chainable FBytes, and moves settings
 * records through memory. Save writes a record through a write archive into a growing byte vector.
 * Load reads a record back from a block of bytes and returns what the record's own Load reports. A
 * test can compare Save's output with bytes made by FBytes, or give Load bytes made by hand.
 */
#pragma once

// Settings-record archives in the tests: little-endian bytes built by hand, independent of the
// records' writers, and save/load through memory streams.

#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct FBytes
{
    std::vector<uint8_t> Data;
    FBytes& U32(uint32_t value)
    {
        // Low byte first, whatever the host's byte order: 0x01020304 appends 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            Data.push_back(uint8_t(value >> (8 * i)));
        return *this;
    }
    FBytes& F32(float value)
    {
        uint32_t bits;
        // memcpy copies the float's bit pattern with no numeric conversion, so 1.0f becomes
        // 0x3F800000 and is written as 00 00 80 3F.
        memcpy(&bits, &value, 4);
        return U32(bits);
    }
    FBytes& U8(uint8_t value)
    {
        Data.push_back(value);
        return *this;
    }
    FBytes& F32s(std::initializer_list<float> values)
    {
        for (float value : values)
            F32(value);
        return *this;
    }
    // Length, then the characters and a NUL when not empty.
    FBytes& Str(const std::string& value)
    {
        // The length counts the characters but not the NUL, so "ab" takes 4 + 2 + 1 = 7 bytes.
        U32(uint32_t(value.size()));
        if (!value.empty())
        {
            Data.insert(Data.end(), value.begin(), value.end());
            Data.push_back(0);
        }
        return *this;
    }
};

template <typename T>
std::vector<uint8_t> Save(const T& record)
{
    std::vector<uint8_t> bytes;
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemoryWrite(&bytes));
    FArchiveWrite archive(stream);
    record.Save(archive);
    return bytes;
}

template <typename T>
bool Load(T& record, const std::vector<uint8_t>& bytes)
{
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemory(int64_t(bytes.size()), bytes.data(), false, false));
    FArchiveRead archive(stream);
    return record.Load(archive);
}
