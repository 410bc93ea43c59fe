#pragma once

// A minimal CRN encoder for the decoder's tests: it writes valid containers (header, Huffman
// tables, palettes, level data) from palettes and per-block palette indices given by the test,
// so fixtures need no outside tool and their expected blocks are known.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace CRNTest
{
    // MSB-first bit writer, the counterpart of CRNBitReader.
    class BitWriter
    {
    public:
        void Put(uint32_t value, uint32_t bits);
        std::vector<uint8_t> Finish();

    private:
        std::vector<uint8_t> Bytes;
        uint32_t Current = 0;
        uint32_t Filled = 0;
    };

    // Code lengths of a Huffman code for the frequencies, no longer than maxLength; symbols of
    // frequency 0 get no code, a lone symbol gets length 1.
    std::vector<uint8_t> BuildCodeLengths(const std::vector<uint32_t>& frequencies, uint32_t maxLength);
    // Canonical codes for the lengths (shorter codes first, then by symbol).
    std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths);
    // Writes a code in its transmitted form: symbol count, code-length code, run-length coded lengths.
    void WriteModel(BitWriter& writer, const std::vector<uint8_t>& lengths);

    // A Huffman code ready to write symbols with.
    struct Code
    {
        std::vector<uint8_t> lengths;
        std::vector<uint32_t> codes;
        void Put(BitWriter& writer, uint32_t symbol) const { writer.Put(codes.at(symbol), lengths.at(symbol)); }
    };
    // Builds a code over symbolCount symbols from the symbols it will write.
    Code MakeCode(uint32_t symbolCount, const std::vector<uint32_t>& symbols);

    struct Block
    {
        uint16_t colorEndpoint = 0;
        uint16_t colorSelector = 0;
        uint16_t alphaEndpoint[2] = {};
        uint16_t alphaSelector[2] = {};
    };

    struct Texture
    {
        uint16_t width = 4;
        uint16_t height = 4;
        uint8_t format = 0;
        uint8_t faces = 1;
        uint32_t userData0 = 0;
        uint32_t userData1 = 0;
        std::vector<std::array<uint8_t, 6>> colorEndpoints;    // r0 g0 b0 r1 g1 b1 (5, 6, 5 bits)
        std::vector<std::array<uint8_t, 16>> colorSelectors;   // linear 0 .. 3 per texel
        std::vector<std::array<uint8_t, 2>> alphaEndpoints;
        std::vector<std::array<uint8_t, 16>> alphaSelectors;   // linear 0 .. 7 per texel
        // Per level: faces x blocksY x blocksX blocks (face, then row, then column).
        std::vector<std::vector<Block>> levels;
        // Replaces the Huffman tables section with these bytes.
        std::optional<std::vector<uint8_t>> tablesOverride;
    };

    struct WriteReport
    {
        std::vector<std::vector<uint32_t>> chunkSymbols;   // per level
        uint32_t tablesOffset = 0;
        uint32_t paletteOffsets[4] = {};
        std::vector<uint32_t> levelOffsets;
    };

    std::vector<uint8_t> Write(const Texture& texture, WriteReport* report = nullptr);

    uint32_t LevelBlocksX(const Texture& texture, uint32_t level);
    uint32_t LevelBlocksY(const Texture& texture, uint32_t level);
    bool IsBC1Sized(uint8_t format);   // 8-byte blocks

    // Palette entries as the GPU block holds them, from the definitions of the block formats.
    uint32_t ColorEndpointEntry(const std::array<uint8_t, 6>& e);
    uint32_t ColorSelectorEntry(const std::array<uint8_t, 16>& s);
    uint16_t AlphaEndpointEntry(const std::array<uint8_t, 2>& e);
    uint64_t AlphaSelectorEntry(const std::array<uint8_t, 16>& s);

    // The blocks a correct decoder writes for one face of one level, tight rows.
    std::vector<uint8_t> ExpectedLevel(const Texture& texture, uint32_t level, uint32_t face = 0);

    // A texture of random palettes and random chunk layouts, deterministic for a seed.
    Texture RandomTexture(uint32_t seed, uint16_t width, uint16_t height, uint8_t format, uint32_t levels,
                          uint8_t faces = 1);

    // Big-endian field patching for corrupted variants.
    void PutBE(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value, uint32_t size);
    uint32_t GetBE(const std::vector<uint8_t>& bytes, uint32_t offset, uint32_t size);
    // Recomputes both CRCs after a patch (CRC-16 as the container defines it).
    void FixCrcs(std::vector<uint8_t>& bytes);
}
