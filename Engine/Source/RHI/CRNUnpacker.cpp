/*
 * Decodes CRN levels into DXT1, DXT5, DXN or DXT5A blocks. Init reads the file header and, from
 * the tables region, the chunk-layout model. It then reads an endpoint-delta and a selector-delta
 * model for each palette kind present, index 0 for colour and 1 for alpha, and decodes the
 * palettes. UnpackLevel checks sizes and pitch, points the shared bit reader at the level's bytes
 * and dispatches by format to one of four routines. Each routine drives WalkChunks with callbacks
 * that step running palette indices and write blocks. The free functions create and destroy an
 * unpacker in decoder memory and locate each level's bytes.
 */
#include "RHI/CRNUnpacker.h"

#include "RHI/CRNFormat.h"
#include "RHI/CRNMemory.h"

#include <new>

namespace
{
    constexpr uint32_t CRNMaxFaces = 6;

    // Tile count and the tile of each block (top-left, top-right, bottom-left, bottom-right)
    // of the eight chunk layouts.
    struct CRNChunkLayout
    {
        // How many endpoint entries the chunk reads.
        uint8_t tiles;
        // For each block, which of the chunk's tiles it uses.
        uint8_t blockTile[4];
    };
    // Indexed by a 3-bit layout code. Example: code 3 reads three tiles; the top two blocks share
    // tile 0, and the bottom-left and bottom-right blocks use tiles 1 and 2.
    constexpr CRNChunkLayout CRNChunkEncodings[8] = {
        { 1, { 0, 0, 0, 0 } }, { 2, { 0, 0, 1, 1 } }, { 2, { 0, 1, 0, 1 } }, { 3, { 0, 0, 1, 2 } },
        { 3, { 1, 2, 0, 0 } }, { 3, { 0, 1, 0, 2 } }, { 3, { 1, 0, 2, 0 } }, { 4, { 0, 1, 2, 3 } },
    };

    // Valid files keep deltas below the palette size, so one subtraction wraps the index; a
    // corrupt delta is reduced further so the index always stays inside the palette.
    inline uint32_t WrapIndex(uint32_t index, uint32_t count)
    {
        // Example with count 10: 13 becomes 3, and 25 becomes 15 and then 5 through the modulo.
        if (index >= count)
        {
            index -= count;
            if (index >= count)
                index %= count;
        }
        return index;
    }

    // Steps the palette index by the next decoded delta and returns it.
    inline uint32_t StepIndex(CRNBitReader& reader, const CRNHuffmanModel& model, uint32_t& index, uint32_t count)
    {
        // The delta is relative to the previous index, so the caller's index must persist across
        // the whole level.
        index = WrapIndex(index + reader.DecodeSymbol(model), count);
        return index;
    }

    // The endpoints of a chunk's tiles, each a step on from the one before.
    template <typename T>
    void DecodeTileEndpoints(CRNBitReader& reader, const CRNHuffmanModel& model, const CRNVector<T>& palette, uint32_t& index,
                             T* tiles, uint32_t tileCount)
    {
        // The index continues from the previous chunk's last tile.
        const uint32_t count = palette.Size();
        for (uint32_t t = 0; t < tileCount; ++t)
            tiles[t] = palette[StepIndex(reader, model, index, count)];
    }

    // Little-endian, whatever the host byte order.
    inline void Write16(uint8_t* p, uint32_t v)
    {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }

    inline void Write32(uint8_t* p, uint32_t v)
    {
        Write16(p, v);
        Write16(p + 2, v >> 16);
    }

    // An 8-byte alpha half-block: the two 8-bit endpoints, then the 48 selector bits as three
    // 16-bit words.
    inline void WriteAlphaHalf(uint8_t* p, uint16_t endpoints, const uint16_t* selector)
    {
        Write16(p, endpoints);
        Write16(p + 2, selector[0]);
        Write16(p + 4, selector[1]);
        Write16(p + 6, selector[2]);
    }

    // The serpentine walk over 2 x 2-block chunks shared by the four block kinds. decodeTiles
    // (tileCount) reads the chunk's endpoint references; decodeBlock(tile, out) reads one
    // block's selector references and writes the block when out is not null.
    template <typename TileFn, typename BlockFn>
    void WalkChunks(CRNBitReader& reader, const CRNHuffmanModel& chunkModel, uint32_t faces, uint8_t* const* dst,
                    uint32_t pitch, uint32_t blockBytes, uint32_t blocksX, uint32_t blocksY, uint32_t chunksX,
                    uint32_t chunksY, TileFn&& decodeTiles, BlockFn&& decodeBlock)
    {
        // group holds up to three 3-bit layout codes above a marker bit; when only the marker (1)
        // is left, a new symbol is read. Example: symbol 0x53 gives 0x253, then layouts 3, 2 and 1
        // for three chunks, after which 1 remains and the fourth chunk reads again. The group
        // carries across rows and faces.
        uint32_t group = 1;
        for (uint32_t face = 0; face < faces; ++face)
        {
            uint8_t* base = dst[face];
            for (uint32_t cy = 0; cy < chunksY; ++cy)
            {
                // With an odd block count, the last chunk row or column lies half outside the
                // level.
                const bool skipBottom = cy == chunksY - 1 && (blocksY & 1);
                // Odd chunk rows run right to left, so each chunk follows a neighbour.
                const bool reverse = (cy & 1) != 0;
                for (uint32_t step = 0; step < chunksX; ++step)
                {
                    const uint32_t cx = reverse ? chunksX - 1 - step : step;
                    const bool skipRight = cx == chunksX - 1 && (blocksX & 1);

                    if (group == 1)
                        group = (reader.DecodeSymbol(chunkModel) & 511) | 512;
                    const CRNChunkLayout& layout = CRNChunkEncodings[group & 7];
                    group >>= 3;

                    // A chunk's endpoints are all read before any of its blocks.
                    decodeTiles(layout.tiles);
                    for (uint32_t b = 0; b < 4; ++b)
                    {
                        const uint32_t row = b >> 1;
                        const uint32_t column = b & 1;
                        // Skipped blocks still go through decodeBlock with a null output, so their
                        // selector deltas are consumed and the running indices stay in step with
                        // the stream. Example: 5 blocks across give 3 chunks, and the right column
                        // of the third chunk is skipped.
                        const bool skipped = (row == 1 && skipBottom) || (column == 1 && skipRight);
                        uint8_t* out = skipped ? nullptr
                                               : base + size_t(2 * cy + row) * pitch + size_t(2 * cx + column) * blockBytes;
                        decodeBlock(layout.blockTile[b], out);
                    }
                }
            }
        }
    }
}

CRNUnpacker::CRNUnpacker() = default;

CRNUnpacker::~CRNUnpacker()
{
    magic = 0;
}

bool CRNUnpacker::Init(const void* bytes, uint32_t size)
{
    // A null header makes UnpackLevel refuse this unpacker.
    if (!CRNReadFileHeader(bytes, size, fileHeader))
    {
        header = nullptr;
        return false;
    }
    data = static_cast<const uint8_t*>(bytes);
    dataSize = size;
    header = data;

    // A 64-bit sum, so a large offset cannot wrap past the data size.
    if (fileHeader.tablesSize == 0 || uint64_t(fileHeader.tablesOffset) + fileHeader.tablesSize > dataSize)
        return false;
    bitReader.Start(data + fileHeader.tablesOffset, fileHeader.tablesSize);
    // The models sit one after another in the tables stream, so the read order is fixed: chunk
    // layouts, colour endpoints, colour selectors, alpha endpoints, alpha selectors.
    if (!bitReader.ReadHuffmanModel(chunkEncodingModel))
        return false;

    const bool hasColor = fileHeader.colorEndpoints.count != 0;
    const bool hasAlpha = fileHeader.alphaEndpoints.count != 0;
    // A file with neither palette has nothing to unpack.
    if (!hasColor && !hasAlpha)
        return false;
    if (hasColor && (!bitReader.ReadHuffmanModel(endpointDeltaModels[0]) || !bitReader.ReadHuffmanModel(selectorDeltaModels[0])))
        return false;
    if (hasAlpha && (!bitReader.ReadHuffmanModel(endpointDeltaModels[1]) || !bitReader.ReadHuffmanModel(selectorDeltaModels[1])))
        return false;

    // Each palette decoder restarts the bit reader on its own range, so the tables stream is
    // finished by this point.
    if (hasColor && (!DecodeColorEndpoints() || !DecodeColorSelectors()))
        return false;
    if (hasAlpha && (!DecodeAlphaEndpoints() || !DecodeAlphaSelectors()))
        return false;
    return true;
}

bool CRNUnpacker::UnpackLevel(const void* src, uint32_t srcSize, void* const* dst, uint32_t dstSize,
                              uint32_t rowPitch, uint32_t level)
{
    if (!header || level >= CRNMaxLevelCount || !dst)
        return false;
    const uint32_t format = fileHeader.format;
    // Example: a width of 100 at level 3 is 12 texels, which is 3 blocks; a size that shifts down
    // to 0 is treated as 1, giving one block.
    const uint32_t width = fileHeader.width >> level;
    const uint32_t height = fileHeader.height >> level;
    const uint32_t blocksX = ((width > 1 ? width : 1) + 3) / 4;
    const uint32_t blocksY = ((height > 1 ? height : 1) + 3) / 4;
    const uint32_t blockBytes = format == CRNF_DXT1 || format == CRNF_DXT5A ? 8 : 16;

    const uint32_t tightPitch = blocksX * blockBytes;
    // A pitch of 0 asks for tightly packed rows; any other pitch must hold a full row and be a
    // multiple of 4.
    if (rowPitch == 0)
        rowPitch = tightPitch;
    else if (rowPitch < tightPitch || (rowPitch & 3))
        return false;
    // dstSize is checked for each face: every face pointer must hold blocksY rows.
    if (uint64_t(blocksY) * rowPitch > dstSize || srcSize == 0 || !src)
        return false;

    const uint32_t faces = fileHeader.faceCount;
    if (faces > CRNMaxFaces)
        return false;
    uint8_t* faceDst[CRNMaxFaces] = {};
    for (uint32_t face = 0; face < faces; ++face)
    {
        faceDst[face] = static_cast<uint8_t*>(dst[face]);
        if (!faceDst[face])
            return false;
    }

    // A level indexes the palettes its block kind uses: an empty one cannot be unpacked.
    const bool needsColor = format == CRNF_DXT1 || (format >= CRNF_DXT5 && format <= CRNF_DXT5_AGBR);
    // DXN and DXT5A use only the alpha palettes, while DXT5 and its variants need both kinds.
    const bool needsAlpha = format >= CRNF_DXT5 && format <= CRNF_DXT5A;
    if (needsColor && (colorEndpoints.Empty() || colorSelectors.Empty()))
        return false;
    if (needsAlpha && (alphaEndpoints.Empty() || alphaSelectors.Empty()))
        return false;

    bitReader.Start(static_cast<const uint8_t*>(src), srcSize);
    // Chunks are 2 x 2 blocks, rounded up, so 5 blocks give 3 chunks.
    const uint32_t chunksX = (blocksX + 1) / 2;
    const uint32_t chunksY = (blocksY + 1) / 2;

    switch (format)
    {
    case CRNF_DXT1:
        return UnpackDXT1(faceDst, dstSize, rowPitch, blocksX, blocksY, chunksX, chunksY);
    case CRNF_DXT5:
    case CRNF_DXT5_CCxY:
    case CRNF_DXT5_xGxR:
    case CRNF_DXT5_xGBR:
    case CRNF_DXT5_AGBR:
        return UnpackDXT5(faceDst, dstSize, rowPitch, blocksX, blocksY, chunksX, chunksY);
    case CRNF_DXN_A2XY:
    case CRNF_DXN_ATI2:
        return UnpackDXN(faceDst, dstSize, rowPitch, blocksX, blocksY, chunksX, chunksY);
    case CRNF_DXT5A:
        return UnpackDXT5A(faceDst, dstSize, rowPitch, blocksX, blocksY, chunksX, chunksY);
    default:
        return false;
    }
}

bool CRNUnpacker::UnpackDXT1(uint8_t* const* dst, uint32_t /*dstSize*/, uint32_t rowPitch, uint32_t blocksX,
                             uint32_t blocksY, uint32_t chunksX, uint32_t chunksY)
{
    const uint32_t selectorCount = colorSelectors.Size();
    // The running indices start at 0 for the level and carry across chunks and faces.
    uint32_t endpointIndex = 0, selectorIndex = 0;
    uint32_t tiles[4] = {};

    WalkChunks(bitReader, chunkEncodingModel, fileHeader.faceCount, dst, rowPitch, 8, blocksX, blocksY, chunksX, chunksY,
        [&](uint32_t tileCount) {
            DecodeTileEndpoints(bitReader, endpointDeltaModels[0], colorEndpoints, endpointIndex, tiles, tileCount);
        },
        [&](uint32_t tile, uint8_t* out) {
            // The selector index is stepped before the null check, which keeps the stream aligned
            // for skipped blocks.
            StepIndex(bitReader, selectorDeltaModels[0], selectorIndex, selectorCount);
            if (out)
            {
                // A DXT1 block: 4 bytes of endpoints, then 4 bytes of 2-bit selectors.
                Write32(out, tiles[tile]);
                Write32(out + 4, colorSelectors[selectorIndex]);
            }
        });
    return true;
}

bool CRNUnpacker::UnpackDXT5(uint8_t* const* dst, uint32_t /*dstSize*/, uint32_t rowPitch, uint32_t blocksX,
                             uint32_t blocksY, uint32_t chunksX, uint32_t chunksY)
{
    const uint32_t colorSelectorCount = colorSelectors.Size();
    // The header count is in entries; each entry spans three words of alphaSelectors, hence the
    // index times 3.
    const uint32_t alphaSelectorCount = fileHeader.alphaSelectors.count;
    uint32_t colorEndpointIndex = 0, colorSelectorIndex = 0, alphaEndpointIndex = 0, alphaSelectorIndex = 0;
    uint32_t colorTiles[4] = {};
    uint16_t alphaTiles[4] = {};

    WalkChunks(bitReader, chunkEncodingModel, fileHeader.faceCount, dst, rowPitch, 16, blocksX, blocksY, chunksX, chunksY,
        [&](uint32_t tileCount) {
            // For each chunk the alpha endpoints come before the colour ones, and for each block
            // the alpha selector comes before the colour one; this order must match the stream.
            DecodeTileEndpoints(bitReader, endpointDeltaModels[1], alphaEndpoints, alphaEndpointIndex, alphaTiles, tileCount);
            DecodeTileEndpoints(bitReader, endpointDeltaModels[0], colorEndpoints, colorEndpointIndex, colorTiles, tileCount);
        },
        [&](uint32_t tile, uint8_t* out) {
            StepIndex(bitReader, selectorDeltaModels[1], alphaSelectorIndex, alphaSelectorCount);
            StepIndex(bitReader, selectorDeltaModels[0], colorSelectorIndex, colorSelectorCount);
            if (out)
            {
                // A DXT5 block: the alpha half in bytes 0-7, colour endpoints at byte 8 and colour
                // selectors at byte 12.
                WriteAlphaHalf(out, alphaTiles[tile], &alphaSelectors[3 * alphaSelectorIndex]);
                Write32(out + 8, colorTiles[tile]);
                Write32(out + 12, colorSelectors[colorSelectorIndex]);
            }
        });
    return true;
}

bool CRNUnpacker::UnpackDXN(uint8_t* const* dst, uint32_t /*dstSize*/, uint32_t rowPitch, uint32_t blocksX,
                            uint32_t blocksY, uint32_t chunksX, uint32_t chunksY)
{
    const uint32_t selectorCount = fileHeader.alphaSelectors.count;
    // Each channel keeps its own running indices, but both read the alpha models and palettes.
    uint32_t endpointIndex[2] = {}, selectorIndex[2] = {};
    uint16_t tiles[2][4] = {};

    WalkChunks(bitReader, chunkEncodingModel, fileHeader.faceCount, dst, rowPitch, 16, blocksX, blocksY, chunksX, chunksY,
        [&](uint32_t tileCount) {
            for (uint32_t channel = 0; channel < 2; ++channel)
                DecodeTileEndpoints(bitReader, endpointDeltaModels[1], alphaEndpoints, endpointIndex[channel], tiles[channel], tileCount);
        },
        [&](uint32_t tile, uint8_t* out) {
            for (uint32_t channel = 0; channel < 2; ++channel)
                StepIndex(bitReader, selectorDeltaModels[1], selectorIndex[channel], selectorCount);
            if (out)
            {
                // Channel 0 fills bytes 0-7 and channel 1 fills bytes 8-15.
                WriteAlphaHalf(out, tiles[0][tile], &alphaSelectors[3 * selectorIndex[0]]);
                WriteAlphaHalf(out + 8, tiles[1][tile], &alphaSelectors[3 * selectorIndex[1]]);
            }
        });
    return true;
}

bool CRNUnpacker::UnpackDXT5A(uint8_t* const* dst, uint32_t /*dstSize*/, uint32_t rowPitch, uint32_t blocksX,
                              uint32_t blocksY, uint32_t chunksX, uint32_t chunksY)
{
    const uint32_t selectorCount = fileHeader.alphaSelectors.count;
    uint32_t endpointIndex = 0, selectorIndex = 0;
    uint16_t tiles[4] = {};

    WalkChunks(bitReader, chunkEncodingModel, fileHeader.faceCount, dst, rowPitch, 8, blocksX, blocksY, chunksX, chunksY,
        [&](uint32_t tileCount) {
            DecodeTileEndpoints(bitReader, endpointDeltaModels[1], alphaEndpoints, endpointIndex, tiles, tileCount);
        },
        [&](uint32_t tile, uint8_t* out) {
            StepIndex(bitReader, selectorDeltaModels[1], selectorIndex, selectorCount);
            // The whole 8-byte block is a single alpha half.
            if (out)
                WriteAlphaHalf(out, tiles[tile], &alphaSelectors[3 * selectorIndex]);
        });
    return true;
}

CRNUnpacker* CRNCreateUnpacker(const void* bytes, uint32_t size)
{
    if (!bytes || size < 62)
        return nullptr;
    void* block = crnd_malloc(sizeof(CRNUnpacker));
    if (!block)
        return nullptr;
    CRNUnpacker* unpacker = new (block) CRNUnpacker();
    // A failed Init destroys the object before null is returned.
    if (!unpacker->Init(bytes, size))
    {
        CRNDestroyUnpacker(unpacker);
        return nullptr;
    }
    return unpacker;
}

bool CRNGetUnpackerData(const CRNUnpacker* unpacker, const void** data, uint32_t* size)
{
    if (!unpacker || !unpacker->IsValid())
        return false;
    if (data)
        *data = unpacker->data;
    if (size)
        *size = unpacker->dataSize;
    return true;
}

bool CRNUnpackLevel(CRNUnpacker* unpacker, void* const* dst, uint32_t dstSize, uint32_t rowPitch, uint32_t level)
{
    if (!unpacker || !unpacker->IsValid() || !dst || dstSize < 8 || level >= CRNMaxLevelCount)
        return false;
    uint32_t offset = 0, length = 0;
    // Finds the level's bytes inside the file held by the unpacker.
    if (!CRNGetLevelRange(unpacker->data, unpacker->dataSize, unpacker->GetFileHeader(), level, offset, length))
        return false;
    return unpacker->UnpackLevel(unpacker->data + offset, length, dst, dstSize, rowPitch, level);
}

bool CRNUnpackLevelSegmented(CRNUnpacker* unpacker, const void* src, uint32_t srcSize, void* const* dst,
                             uint32_t dstSize, uint32_t rowPitch, uint32_t level)
{
    if (!unpacker || !unpacker->IsValid() || !src || !dst || dstSize < 8 || level >= CRNMaxLevelCount)
        return false;
    // The caller supplies the level's bytes directly, so no range lookup is made.
    return unpacker->UnpackLevel(src, srcSize, dst, dstSize, rowPitch, level);
}

bool CRNDestroyUnpacker(CRNUnpacker* unpacker)
{
    if (!unpacker || !unpacker->IsValid())
        return false;
    // Mirrors creation with crnd_malloc and placement new: the destructor runs first, then the raw
    // block is freed.
    unpacker->~CRNUnpacker();
    crnd_free(unpacker);
    return true;
}
