#pragma once

#include "RHI/CRNBitReader.h"
#include "RHI/CRNFile.h"
#include "RHI/CRNHuffman.h"
#include "RHI/CRNVector.h"

#include <cstdint>

// Decoding state of one CRN file: its Huffman models and the four palettes, from which the
// mip levels are unpacked into DXT blocks.
class CRNUnpacker
{
public:
    static constexpr uint32_t ValidMagic = 0x1EF9CABD;

    CRNUnpacker();
    CRNUnpacker(const CRNUnpacker&) = delete;
    CRNUnpacker& operator=(const CRNUnpacker&) = delete;
    ~CRNUnpacker();

    bool IsValid() const { return magic == ValidMagic; }

    // Reads the models and palettes of the file; the file must outlive the unpacker.
    bool Init(const void* bytes, uint32_t size);

    // Unpacks one level into one destination per face; a row pitch of 0 means tight rows.
    bool UnpackLevel(const void* src, uint32_t srcSize, void* const* dst, uint32_t dstSize,
                     uint32_t rowPitch, uint32_t level);

    bool UnpackDXT1(uint8_t* const* dst, uint32_t dstSize, uint32_t rowPitch, uint32_t blocksX, uint32_t blocksY,
                    uint32_t chunksX, uint32_t chunksY);
    bool UnpackDXT5(uint8_t* const* dst, uint32_t dstSize, uint32_t rowPitch, uint32_t blocksX, uint32_t blocksY,
                    uint32_t chunksX, uint32_t chunksY);
    bool UnpackDXN(uint8_t* const* dst, uint32_t dstSize, uint32_t rowPitch, uint32_t blocksX, uint32_t blocksY,
                   uint32_t chunksX, uint32_t chunksY);
    bool UnpackDXT5A(uint8_t* const* dst, uint32_t dstSize, uint32_t rowPitch, uint32_t blocksX, uint32_t blocksY,
                     uint32_t chunksX, uint32_t chunksY);

    bool DecodeColorEndpoints();
    bool DecodeColorSelectors();
    bool DecodeAlphaEndpoints();
    bool DecodeAlphaSelectors();

    const CRNFileHeader& GetFileHeader() const { return fileHeader; }

    uint32_t magic = ValidMagic;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    const uint8_t* header = nullptr;
    CRNBitReader bitReader;
    CRNHuffmanModel chunkEncodingModel;
    CRNHuffmanModel endpointDeltaModels[2];   // colour, alpha
    CRNHuffmanModel selectorDeltaModels[2];   // colour, alpha
    CRNVector<uint32_t> colorEndpoints;
    CRNVector<uint32_t> colorSelectors;
    CRNVector<uint16_t> alphaEndpoints;
    CRNVector<uint16_t> alphaSelectors;       // three per entry, low 16 bits first

private:
    // Starts the bit reader on a palette's stream; false when it is empty or leaves the file.
    bool StartPaletteStream(const CRNPaletteRef& palette);

    CRNFileHeader fileHeader;
};

// Opaque-handle interface over CRNUnpacker, for code that unpacks levels itself.
CRNUnpacker* CRNCreateUnpacker(const void* bytes, uint32_t size);
bool CRNGetUnpackerData(const CRNUnpacker* unpacker, const void** data, uint32_t* size);
bool CRNUnpackLevel(CRNUnpacker* unpacker, void* const* dst, uint32_t dstSize, uint32_t rowPitch, uint32_t level);
// Like CRNUnpackLevel for a segmented file, whose level data the caller holds.
bool CRNUnpackLevelSegmented(CRNUnpacker* unpacker, const void* src, uint32_t srcSize, void* const* dst,
                             uint32_t dstSize, uint32_t rowPitch, uint32_t level);
bool CRNDestroyUnpacker(CRNUnpacker* unpacker);
