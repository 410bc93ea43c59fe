#pragma once

#include <cstdint>

// The CRN container: a big-endian header, the Huffman tables, four palettes and the
// compressed mip levels, all addressed by offsets from the start of the file.

constexpr uint32_t CRNMinHeaderSize = 74;
constexpr uint32_t CRNLevelTableOffset = 70;
constexpr uint32_t CRNMaxLevelCount = 16;

// Where a palette's bit stream lies and how many entries it decodes to.
struct CRNPaletteRef
{
    uint32_t offset = 0;   // 24 bits in the file
    uint32_t size = 0;     // 24 bits in the file
    uint32_t count = 0;    // 16 bits in the file
};

// The header fields, in file order, read from their big-endian form.
struct CRNFileHeader
{
    uint16_t signature = 0;
    uint16_t headerSize = 0;
    uint16_t headerCrc = 0;
    uint32_t dataSize = 0;
    uint16_t dataCrc = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t levelCount = 0;
    uint8_t faceCount = 0;
    uint8_t format = 0;
    uint16_t flags = 0;
    uint32_t reserved = 0;
    uint32_t userData0 = 0;
    uint32_t userData1 = 0;
    CRNPaletteRef colorEndpoints;
    CRNPaletteRef colorSelectors;
    CRNPaletteRef alphaEndpoints;
    CRNPaletteRef alphaSelectors;
    uint16_t tablesSize = 0;
    uint32_t tablesOffset = 0;
};

constexpr uint16_t CRNSignature = 0x4878;   // "Hx"
constexpr uint16_t CRNHF_Segmented = 1;

struct CRNFileInfo
{
    uint32_t structSize = sizeof(CRNFileInfo);
    uint32_t dataSize = 0;
    uint32_t headerSize = 0;
    uint32_t totalPaletteSize = 0;
    uint32_t tablesSize = 0;
    uint32_t levelCount = 0;
    uint32_t levelCompressedSize[CRNMaxLevelCount] = {};
    uint32_t colorEndpointPaletteSize = 0;
    uint32_t colorSelectorPaletteSize = 0;
    uint32_t alphaEndpointPaletteSize = 0;
    uint32_t alphaSelectorPaletteSize = 0;
};
static_assert(sizeof(CRNFileInfo) == 104);

struct CRNTextureInfo
{
    uint32_t structSize = sizeof(CRNTextureInfo);
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t levelCount = 0;
    uint32_t faceCount = 0;
    uint32_t bytesPerBlock = 0;
    uint32_t userData0 = 0;
    uint32_t userData1 = 0;
    uint32_t format = 0;
};
static_assert(sizeof(CRNTextureInfo) == 36);

struct CRNLevelInfo
{
    uint32_t structSize = sizeof(CRNLevelInfo);
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t faceCount = 0;
    uint32_t blocksX = 0;
    uint32_t blocksY = 0;
    uint32_t bytesPerBlock = 0;
    uint32_t format = 0;
};
static_assert(sizeof(CRNLevelInfo) == 32);

// CRC-16 (polynomial 0x1021, MSB first, complemented seed and result); the container uses seed 0.
uint16_t CRNCrc16(const void* bytes, uint32_t length, uint16_t seed = 0);

// The basic container check: at least 74 bytes, "Hx", a header of at least 74 bytes, a buffer
// that holds the data size and the level table. Fills the header when it passes.
bool CRNReadFileHeader(const void* bytes, uint32_t size, CRNFileHeader& header);
// The bytes when the basic check passes, else null.
const void* CRNGetHeader(const void* bytes, uint32_t size);
// Offset of a level's compressed data as the level table states it (the level must exist).
uint32_t CRNGetLevelOffset(const void* bytes, uint32_t level);
// The byte range of a level's compressed data: from its offset to the next level's offset,
// the last level to the end of the buffer. False when the range is empty or leaves the buffer.
bool CRNGetLevelRange(const void* bytes, uint32_t size, const CRNFileHeader& header, uint32_t level,
                      uint32_t& offset, uint32_t& length);

bool CRNValidateFile(const void* bytes, uint32_t size, CRNFileInfo* info = nullptr);
bool CRNGetTextureInfo(const void* bytes, uint32_t size, CRNTextureInfo* info);
bool CRNGetLevelInfo(const void* bytes, uint32_t size, uint32_t level, CRNLevelInfo* info);
const void* CRNGetLevelData(const void* bytes, uint32_t size, uint32_t level, uint32_t* levelSize = nullptr);
// Bytes of the file that are not level data (header, tables, palettes); 0 for a bad file.
uint32_t CRNGetSegmentedFileSize(const void* bytes, uint32_t size);
// Copies the non-level part into dst, marks it segmented and recomputes both CRCs.
bool CRNCreateSegmentedFile(const void* bytes, uint32_t size, void* dst, uint32_t dstSize);
