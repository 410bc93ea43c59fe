/*
 * Builds a ZIP archive in memory. AddEntry takes the CRC of the raw data and compresses it with
 * zlib raw deflate or liblzma raw LZMA1. AddRecord then appends the local header, name, payload
 * and optional data descriptor to Bytes, and keeps that header's fields in Central. Finish writes
 * the central directory from Central, adds the end record and clears Central but not Bytes. Sizes
 * and offsets are cast to 32 bits and counts to 16.
 */
#include "ZipPacker/ZipWriter.h"

#include <cstring>
#include <lzma.h>
#include <zlib.h>

namespace
{
// Little-endian, as every ZIP field is.
void PutU16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// A fixed time stamp (1 January 2020, 00:00) keeps packed archives reproducible.
constexpr uint16_t DosTime = 0;
// The year offset goes in bits 9..15, the month in bits 5..8 and the day in bits 0..4: (40 << 9) |
// (1 << 5) | 1 = 20513.
constexpr uint16_t DosDate = ((2020 - 1980) << 9) | (1 << 5) | 1;
constexpr uint16_t FlagLZMAEndMarker = 0x2;
constexpr uint16_t FlagDataDescriptor = 0x8;
} // namespace

uint32_t ZipCrc32(const void* data, size_t size)
{
    // crc32 with Z_NULL returns the starting CRC value.
    uLong crc = crc32(0L, Z_NULL, 0);
    const Bytef* bytes = static_cast<const Bytef*>(data);
    while (size > 0)
    {
        // Feeds zlib at most 1 GiB per call, because its length parameter is a uInt.
        const uInt chunk = uInt(size > 0x40000000 ? 0x40000000 : size);
        crc = crc32(crc, bytes, chunk);
        bytes += chunk;
        size -= chunk;
    }
    return uint32_t(crc);
}

bool ZipCompressDeflate(const void* data, size_t size, int32_t level, std::vector<uint8_t>& out)
{
    out.clear();
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    // windowBits -15 selects raw deflate with a 32 KiB window; level -1 is zlib's default level.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    // deflateBound is the worst-case size, so a single Z_FINISH call can finish the stream.
    out.resize(deflateBound(&stream, uLong(size)) + 16);
    stream.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
    stream.avail_in = uInt(size);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Any result other than Z_STREAM_END is a failure.
    return result == Z_STREAM_END;
}

bool ZipCompressLZMA(const void* data, size_t size, uint32_t preset, std::vector<uint8_t>& out, bool endMarker)
{
    out.clear();
    lzma_options_lzma options;
    // lzma_lzma_preset returns true for a preset it does not support.
    if (lzma_lzma_preset(&options, preset))
        return false;
    options.ext_flags = 0;
    // The extended LZMA1 encoder writes no end marker; the reader knows the size.
    lzma_filter filters[2] = {{endMarker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &options},
                              {LZMA_VLI_UNKNOWN, nullptr}};

    uint8_t properties[5];
    // The properties are the lc/lp/pb byte and the 4-byte dictionary size.
    if (lzma_properties_encode(&filters[0], properties) != LZMA_OK)
        return false;
    // LZMA SDK version 9.20, then the property size.
    out = {9, 20, 5, 0};
    out.insert(out.end(), properties, properties + 5);

    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return false;
    const size_t header = out.size();
    // The first guess is 1.5 times the input plus 1 KiB; the loop below doubles it if that is not
    // enough.
    out.resize(header + size + size / 2 + 1024);
    stream.next_in = static_cast<const uint8_t*>(data);
    stream.avail_in = size;
    stream.next_out = out.data() + header;
    stream.avail_out = out.size() - header;
    lzma_ret result;
    for (;;)
    {
        result = lzma_code(&stream, LZMA_FINISH);
        // The loop goes on only when the coder returned LZMA_OK with the buffer full.
        if (result != LZMA_OK || stream.avail_out != 0)
            break;
        const size_t used = out.size();
        // The buffer is full at this point, so used is the whole vector and doubling adds that
        // much room.
        out.resize(used * 2);
        stream.next_out = out.data() + used;
        stream.avail_out = out.size() - used;
    }
    // Trims the unused tail, leaving the header and the encoded stream.
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    return result == LZMA_STREAM_END;
}

int64_t FZipWriter::AddRecord(const std::string& name, const uint8_t* payload, size_t payloadSize, uint32_t crc,
                              size_t uncompressedSize, FZipMethod method, uint16_t flags)
{
    const int64_t offset = int64_t(Bytes.size());
    PutU32(Bytes, 0x04034b50);
    // Version needed to extract: 63 for LZMA and 20 for the other methods.
    PutU16(Bytes, method == FZM_LZMA ? 63 : 20);
    PutU16(Bytes, flags);
    PutU16(Bytes, method);
    PutU16(Bytes, DosTime);
    PutU16(Bytes, DosDate);
    PutU32(Bytes, crc);
    // The real sizes are written here even when a data descriptor follows.
    PutU32(Bytes, uint32_t(payloadSize));
    PutU32(Bytes, uint32_t(uncompressedSize));
    PutU16(Bytes, uint16_t(name.size()));
    PutU16(Bytes, 0);
    PutBytes(Bytes, name.data(), name.size());
    PutBytes(Bytes, payload, payloadSize);
    if (flags & FlagDataDescriptor)
    {
        // The data descriptor is 16 bytes: signature, CRC and both sizes.
        PutU32(Bytes, 0x08074b50);
        PutU32(Bytes, crc);
        PutU32(Bytes, uint32_t(payloadSize));
        PutU32(Bytes, uint32_t(uncompressedSize));
    }
    // Central keeps a copy of the header fields and the local header's offset for Finish.
    Central.push_back({name, flags, method, crc, uint32_t(payloadSize), uint32_t(uncompressedSize), uint32_t(offset)});
    return offset;
}

int64_t FZipWriter::AddEntry(const std::string& name, const void* data, size_t size, FZipMethod method,
                             const FOptions& options)
{
    // The CRC is always taken over the uncompressed data.
    const uint32_t crc = ZipCrc32(data, size);
    uint16_t flags = options.DataDescriptor ? FlagDataDescriptor : 0;
    std::vector<uint8_t> packed;
    switch (method)
    {
    case FZM_Stored:
        return AddRecord(name, static_cast<const uint8_t*>(data), size, crc, size, method, flags);
    case FZM_Deflate:
        if (!ZipCompressDeflate(data, size, options.Level, packed))
            return -1;
        break;
    case FZM_LZMA:
        if (!ZipCompressLZMA(data, size, options.Level < 0 ? 6u : uint32_t(options.Level), packed, options.LZMAEndMarker))
            return -1;
        // Flag bit 1 is set only when the LZMA stream ends with an end marker.
        if (options.LZMAEndMarker)
            flags |= FlagLZMAEndMarker;
        break;
    default:
        return -1;
    }
    return AddRecord(name, packed.data(), packed.size(), crc, size, method, flags);
}

int64_t FZipWriter::AddDirectory(const std::string& name)
{
    // The name is stored as given; Finish treats it as a directory only if it ends in '/'.
    return AddRecord(name, nullptr, 0, 0, 0, FZM_Stored, 0);
}

const std::vector<uint8_t>& FZipWriter::Finish()
{
    const uint32_t centralOffset = uint32_t(Bytes.size());
    for (const FCentralRecord& record : Central)
    {
        PutU32(Bytes, 0x02014b50);
        PutU16(Bytes, 0x031E); // made by: Unix, 3.0
        PutU16(Bytes, record.Method == FZM_LZMA ? 63 : 20);
        PutU16(Bytes, record.Flags);
        PutU16(Bytes, record.Method);
        PutU16(Bytes, DosTime);
        PutU16(Bytes, DosDate);
        PutU32(Bytes, record.Crc);
        PutU32(Bytes, record.CompressedSize);
        PutU32(Bytes, record.UncompressedSize);
        PutU16(Bytes, uint16_t(record.Name.size()));
        PutU16(Bytes, 0); // extra
        PutU16(Bytes, 0); // comment
        PutU16(Bytes, 0); // disk
        PutU16(Bytes, 0); // internal attributes
        // The upper half holds Unix mode bits under the "made by" host above. A name ending in '/'
        // gets the directory value; any other name, empty included, gets the file value.
        PutU32(Bytes, record.Name.empty() || record.Name.back() != '/' ? 0x81A40000u : 0x41ED0010u);
        PutU32(Bytes, record.LocalOffset);
        PutBytes(Bytes, record.Name.data(), record.Name.size());
    }
    const uint32_t centralSize = uint32_t(Bytes.size()) - centralOffset;
    // End record: both disk numbers 0, entry counts for this disk and in total, directory size and
    // offset, and a zero comment length.
    PutU32(Bytes, 0x06054b50);
    PutU16(Bytes, 0);
    PutU16(Bytes, 0);
    PutU16(Bytes, uint16_t(Central.size()));
    PutU16(Bytes, uint16_t(Central.size()));
    PutU32(Bytes, centralSize);
    PutU32(Bytes, centralOffset);
    PutU16(Bytes, 0);
    // Bytes keeps the complete archive, so GetBytes returns the same data afterwards.
    Central.clear();
    return Bytes;
}
