/*
 * Reads and checks the CRN container header, locates each mip level's compressed data within a
 * caller's buffer, and can produce a copy holding only the non-level sections. Every query first
 * runs CRNReadFileHeader, which parses the fixed big-endian fields and makes sure the level table
 * lies in the buffer. The level functions then read that table through CRNGetLevelOffset and bound
 * each range by the buffer size. CRNValidateFile adds the checksums and the range checks on
 * dimensions, faces, levels and format. Only CRNCreateSegmentedFile writes bytes, and it writes
 * them into the caller's dst.
 */
#include "RHI/CRNFile.h"

#include "RHI/CRNFormat.h"

#include <cstring>

namespace
{
    // Big-endian read of 1 .. 4 bytes; bytes 0x12 0x34 give 0x1234.
    uint32_t ReadBE(const uint8_t* p, uint32_t bytes)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < bytes; ++i)
            value = value << 8 | p[i];
        return value;
    }

    void WriteBE(uint8_t* p, uint32_t value, uint32_t bytes)
    {
        // Fills from the last byte backwards, so the low byte of value lands last, matching
        // ReadBE.
        for (uint32_t i = bytes; i-- > 0;)
        {
            p[i] = uint8_t(value);
            value >>= 8;
        }
    }

    CRNPaletteRef ReadPaletteRef(const uint8_t* p)
    {
        // Each palette entry in the header takes 8 bytes: a 3-byte offset, a 3-byte size and a
        // 2-byte count.
        CRNPaletteRef ref;
        ref.offset = ReadBE(p, 3);
        ref.size = ReadBE(p + 3, 3);
        ref.count = ReadBE(p + 6, 2);
        return ref;
    }

    // End of a section, in 64 bits so that no offset plus size wraps.
    uint64_t SectionEnd(uint32_t offset, uint32_t size)
    {
        return uint64_t(offset) + size;
    }
}

uint16_t CRNCrc16(const void* bytes, uint32_t length, uint16_t seed)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // Works on a 16-bit register started from the complemented seed, so seed 0 starts at 0xFFFF. A
    // zero length returns the seed unchanged.
    uint32_t crc = uint16_t(~seed);
    for (uint32_t i = 0; i < length; ++i)
    {
        // Folds in one byte per step with shifts and XORs instead of a lookup table.
        uint32_t q = ((crc >> 8) ^ p[i]) & 0xFF;
        q ^= q >> 4;
        crc = ((crc << 8) ^ (q << 12) ^ (q << 5) ^ q) & 0xFFFF;
    }
    return uint16_t(~crc);
}

bool CRNReadFileHeader(const void* bytes, uint32_t size, CRNFileHeader& header)
{
    // The minimum size puts every fixed field read below, up to byte 69, inside the buffer.
    if (!bytes || size < CRNMinHeaderSize)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);

    CRNFileHeader h;
    h.signature = uint16_t(ReadBE(p + 0, 2));
    h.headerSize = uint16_t(ReadBE(p + 2, 2));
    h.headerCrc = uint16_t(ReadBE(p + 4, 2));
    h.dataSize = ReadBE(p + 6, 4);
    h.dataCrc = uint16_t(ReadBE(p + 10, 2));
    h.width = uint16_t(ReadBE(p + 12, 2));
    h.height = uint16_t(ReadBE(p + 14, 2));
    h.levelCount = p[16];
    h.faceCount = p[17];
    h.format = p[18];
    h.flags = uint16_t(ReadBE(p + 19, 2));
    h.reserved = ReadBE(p + 21, 4);
    h.userData0 = ReadBE(p + 25, 4);
    h.userData1 = ReadBE(p + 29, 4);
    h.colorEndpoints = ReadPaletteRef(p + 33);
    h.colorSelectors = ReadPaletteRef(p + 41);
    h.alphaEndpoints = ReadPaletteRef(p + 49);
    h.alphaSelectors = ReadPaletteRef(p + 57);
    h.tablesSize = uint16_t(ReadBE(p + 65, 2));
    h.tablesOffset = ReadBE(p + 67, 3);

    // The buffer must hold at least dataSize bytes, so the data checksum in CRNValidateFile reads
    // only inside it.
    if (h.signature != CRNSignature || h.headerSize < CRNMinHeaderSize || size < h.dataSize)
        return false;
    // The level table is read by every routine that finds a level.
    if (CRNLevelTableOffset + 4u * h.levelCount > size)
        return false;
    // For 16 levels the table takes bytes 70 .. 133, so size must be at least 134. The caller's
    // header is written only after every check passes.
    header = h;
    return true;
}

const void* CRNGetHeader(const void* bytes, uint32_t size)
{
    CRNFileHeader header;
    return CRNReadFileHeader(bytes, size, header) ? bytes : nullptr;
}

uint32_t CRNGetLevelOffset(const void* bytes, uint32_t level)
{
    // There is no bounds check here. Callers keep level below levelCount after a successful header
    // read, which puts the table entry inside the buffer.
    return ReadBE(static_cast<const uint8_t*>(bytes) + CRNLevelTableOffset + 4 * level, 4);
}

bool CRNGetLevelRange(const void* bytes, uint32_t size, const CRNFileHeader& header, uint32_t level,
                      uint32_t& offset, uint32_t& length)
{
    if (level >= header.levelCount)
        return false;
    const uint32_t start = CRNGetLevelOffset(bytes, level);
    // The last level runs to the end of the buffer, not to dataSize.
    const uint32_t end = level + 1 < header.levelCount ? CRNGetLevelOffset(bytes, level + 1) : size;
    // Rejects a level that starts at or past the end, one whose successor lies past the end, and
    // an empty or reversed range.
    if (start >= size || end > size || end <= start)
        return false;
    // The outputs are written only on success.
    offset = start;
    length = end - start;
    return true;
}

bool CRNValidateFile(const void* bytes, uint32_t size, CRNFileInfo* info)
{
    CRNFileHeader h;
    if (!CRNReadFileHeader(bytes, size, h))
        return false;
    // Both CRC ranges must lie within what the header describes.
    if (h.headerSize > h.dataSize)
        return false;
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // (Fuzzed inputs skip the checksums, which would stop nearly every mutation here.)
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // The header CRC covers byte 6, just past the CRC field, up to headerSize. headerSize is at
    // least 74, so this length never wraps.
    if (CRNCrc16(p + 6, h.headerSize - 6u) != h.headerCrc)
        return false;
    // The data CRC covers headerSize up to dataSize, which the header read already bounded by
    // size.
    if (CRNCrc16(p + h.headerSize, h.dataSize - h.headerSize) != h.dataCrc)
        return false;
#endif

    if (h.faceCount != 1 && h.faceCount != 6)
        return false;
    if (h.width < 1 || h.width > 4096 || h.height < 1 || h.height > 4096)
        return false;
    // There must be at least one level, and no more than CRNGetMaxLevels allows for these
    // dimensions.
    if (h.levelCount < 1 || h.levelCount > CRNGetMaxLevels(h.width, h.height))
        return false;
    if (h.format >= CRNF_Total)
        return false;

    // Every level must lie inside the file, except in a segmented file, whose level data
    // is kept elsewhere.
    uint32_t levelSizes[CRNMaxLevelCount] = {};
    // The second bound keeps the index inside levelSizes whatever levelCount says.
    for (uint32_t level = 0; level < h.levelCount && level < CRNMaxLevelCount; ++level)
    {
        uint32_t offset = 0;
        // CRNGetLevelRange writes its length only on success, so a tolerated failure in a
        // segmented file leaves that level's size at 0.
        if (!CRNGetLevelRange(bytes, size, h, level, offset, levelSizes[level]) && !(h.flags & CRNHF_Segmented))
            return false;
    }

    if (info)
    {
        // A structSize that differs from this build's struct fails the whole call, even for a
        // valid file.
        if (info->structSize != sizeof(CRNFileInfo))
            return false;
        // Built in a local and copied once, so info is either fully written or left alone.
        CRNFileInfo result;
        result.dataSize = h.dataSize;
        result.headerSize = h.headerSize;
        // Each size is at most 24 bits, so the sum of four fits in 32 bits.
        result.totalPaletteSize = h.colorEndpoints.size + h.colorSelectors.size + h.alphaEndpoints.size + h.alphaSelectors.size;
        result.tablesSize = h.tablesSize;
        result.levelCount = h.levelCount;
        for (uint32_t level = 0; level < CRNMaxLevelCount; ++level)
            result.levelCompressedSize[level] = levelSizes[level];
        result.colorEndpointPaletteSize = h.colorEndpoints.count;
        result.colorSelectorPaletteSize = h.colorSelectors.count;
        result.alphaEndpointPaletteSize = h.alphaEndpoints.count;
        result.alphaSelectorPaletteSize = h.alphaSelectors.count;
        *info = result;
    }
    return true;
}

bool CRNGetTextureInfo(const void* bytes, uint32_t size, CRNTextureInfo* info)
{
    CRNFileHeader h;
    // Only the basic header check runs here, not the checksums or range checks of CRNValidateFile.
    if (!info || !CRNReadFileHeader(bytes, size, h) || info->structSize != sizeof(CRNTextureInfo))
        return false;
    info->width = h.width;
    info->height = h.height;
    info->levelCount = h.levelCount;
    info->faceCount = h.faceCount;
    // Blocks take 8 bytes for DXT1 and DXT5A and 16 for the other formats.
    info->bytesPerBlock = h.format == CRNF_DXT1 || h.format == CRNF_DXT5A ? 8 : 16;
    info->userData0 = h.userData0;
    info->userData1 = h.userData1;
    info->format = h.format;
    return true;
}

bool CRNGetLevelInfo(const void* bytes, uint32_t size, uint32_t level, CRNLevelInfo* info)
{
    CRNFileHeader h;
    if (!info || !CRNReadFileHeader(bytes, size, h) || info->structSize != sizeof(CRNLevelInfo))
        return false;
    if (level >= h.levelCount)
        return false;
    // Each level halves the size, with a floor of 1. A width of 100 at level 3 gives 12, so 3
    // blocks across; 4096 at level 13 gives 0, stored as 1.
    const uint32_t width = h.width >> level;
    const uint32_t height = h.height >> level;
    info->width = width > 1 ? width : 1;
    info->height = height > 1 ? height : 1;
    info->faceCount = h.faceCount;
    info->blocksX = (info->width + 3) / 4;
    info->blocksY = (info->height + 3) / 4;
    info->bytesPerBlock = h.format == CRNF_DXT1 || h.format == CRNF_DXT5A ? 8 : 16;
    info->format = h.format;
    return true;
}

const void* CRNGetLevelData(const void* bytes, uint32_t size, uint32_t level, uint32_t* levelSize)
{
    CRNFileHeader h;
    if (!CRNReadFileHeader(bytes, size, h))
        return nullptr;
    uint32_t offset = 0, length = 0;
    if (!CRNGetLevelRange(bytes, size, h, level, offset, length))
        return nullptr;
    if (levelSize)
        *levelSize = length;
    // Returns a pointer into the caller's buffer, usable only as long as that buffer is.
    return static_cast<const uint8_t*>(bytes) + offset;
}

uint32_t CRNGetSegmentedFileSize(const void* bytes, uint32_t size)
{
    CRNFileHeader h;
    if (!CRNReadFileHeader(bytes, size, h))
        return 0;
    // Starts from the header size and takes the furthest end of the tables and the four palettes.
    uint64_t end = h.headerSize;
    const uint64_t sections[5] = {
        SectionEnd(h.tablesOffset, h.tablesSize),
        SectionEnd(h.colorEndpoints.offset, h.colorEndpoints.size),
        SectionEnd(h.colorSelectors.offset, h.colorSelectors.size),
        SectionEnd(h.alphaEndpoints.offset, h.alphaEndpoints.size),
        SectionEnd(h.alphaSelectors.offset, h.alphaSelectors.size),
    };
    for (uint64_t sectionEnd : sections)
        end = sectionEnd > end ? sectionEnd : end;
    // The cast cannot truncate, because a 24-bit offset plus a 24-bit size is below 2^25.
    return uint32_t(end);
}

bool CRNCreateSegmentedFile(const void* bytes, uint32_t size, void* dst, uint32_t dstSize)
{
    CRNFileHeader h;
    // An already segmented file is refused.
    if (!dst || !CRNReadFileHeader(bytes, size, h) || (h.flags & CRNHF_Segmented))
        return false;
    // segmentedSize is never below headerSize, since the maximum starts there, so the CRC length
    // below cannot wrap.
    const uint32_t segmentedSize = CRNGetSegmentedFileSize(bytes, size);
    // The non-level part must lie within the buffer it is copied from.
    if (segmentedSize > size || dstSize < segmentedSize)
        return false;

    uint8_t* out = static_cast<uint8_t*>(dst);
    // memmove allows dst to overlap the source, for example when rewriting the buffer in place.
    std::memmove(out, bytes, segmentedSize);
    // The new flags and data size go in before the checksums. The header CRC comes last because it
    // covers bytes 6 onwards, including the flags, data size and data CRC just written.
    WriteBE(out + 19, h.flags | CRNHF_Segmented, 2);
    WriteBE(out + 6, segmentedSize, 4);
    WriteBE(out + 10, CRNCrc16(out + h.headerSize, segmentedSize - h.headerSize), 2);
    WriteBE(out + 4, CRNCrc16(out + 6, h.headerSize - 6u), 2);
    return true;
}
