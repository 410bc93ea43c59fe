#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes ZIP archives the engine's mount reads: local headers with the real sizes, optional
// data descriptors, a central directory and its end record. No ZIP64, no encryption.
enum FZipMethod : uint16_t
{
    FZM_Stored = 0,
    FZM_Deflate = 8,
    FZM_LZMA = 14,
};

class FZipWriter
{
public:
    struct FOptions
    {
        // zlib level for deflate (-1 default), xz preset (0..9) for LZMA.
        int32_t Level = -1;
        // Sets flag bit 3 and writes a 16-byte data descriptor after the data.
        bool DataDescriptor = false;
        // LZMA: end the stream with an end marker (flag bit 1); readers must accept both.
        bool LZMAEndMarker = true;
    };

    // Appends an entry under the given name (stored as given, e.g. "data/System/A.txt").
    // Returns the offset of its local header, or -1 when compression failed.
    int64_t AddEntry(const std::string& name, const void* data, size_t size, FZipMethod method, const FOptions& options);
    int64_t AddEntry(const std::string& name, const void* data, size_t size, FZipMethod method)
    {
        return AddEntry(name, data, size, method, FOptions());
    }
    // A directory entry: name ending in '/', no data.
    int64_t AddDirectory(const std::string& name);

    // Appends the central directory and the end record; the archive is complete after it.
    const std::vector<uint8_t>& Finish();

    const std::vector<uint8_t>& GetBytes() const { return Bytes; }

private:
    struct FCentralRecord
    {
        std::string Name;
        uint16_t Flags;
        uint16_t Method;
        uint32_t Crc;
        uint32_t CompressedSize;
        uint32_t UncompressedSize;
        uint32_t LocalOffset;
    };

    int64_t AddRecord(const std::string& name, const uint8_t* payload, size_t payloadSize, uint32_t crc,
                      size_t uncompressedSize, FZipMethod method, uint16_t flags);

    std::vector<uint8_t> Bytes;
    std::vector<FCentralRecord> Central;
};

uint32_t ZipCrc32(const void* data, size_t size);
// Raw deflate (no zlib wrapper), as ZIP method 8 holds it.
bool ZipCompressDeflate(const void* data, size_t size, int32_t level, std::vector<uint8_t>& out);
// ZIP method 14 data: 4 header bytes (LZMA SDK version, property size), the 5 property bytes
// and a raw LZMA1 stream, with or without an end marker.
bool ZipCompressLZMA(const void* data, size_t size, uint32_t preset, std::vector<uint8_t>& out, bool endMarker = true);
