// The four palettes of a CRN file, each a bit stream of Huffman-coded running deltas.
#include "RHI/CRNUnpacker.h"

namespace
{
    // Linear selector order (0 = first endpoint .. last = second endpoint) to the block codes.
    constexpr uint32_t CRNColorSelectorCodes[4] = { 0, 2, 3, 1 };
    // Example: the linear alpha order 0 to 7 maps to codes 0, 2, 3, 4, 5, 6, 7, 1, so the second
    // endpoint is code 1.
    constexpr uint32_t CRNAlphaSelectorCodes[8] = { 0, 2, 3, 4, 5, 6, 7, 1 };

    // The 16 running selectors of a palette entry: symbol s is the delta pair
    // ((s mod base) - base / 2, (s div base) - base / 2); only the low bits of a selector
    // (base / 2 is their mask) matter.
    void DecodeSelectorDeltas(CRNBitReader& reader, const CRNHuffmanModel& model, uint32_t base, uint32_t (&selectors)[16])
    {
        // Base 7 gives half 3, for selectors 0 to 3; base 15 gives half 7, for selectors 0 to 7.
        const uint32_t half = base / 2;
        for (uint32_t j = 0; j < 8; ++j)
        {
            // Each symbol updates two neighbouring selectors, so 8 symbols cover all 16. Worked
            // example for base 7: symbol 24 gives deltas (3 - 3, 3 - 3), no change, while symbol 0
            // subtracts 3 from both, which under mask 3 is the same as adding 1.
            const uint32_t s = reader.DecodeSymbol(model);
            // Unsigned wraparound does no harm, because the mask keeps only the low bits, where
            // modular arithmetic is exact.
            selectors[2 * j] = (selectors[2 * j] + s % base - half) & half;
            selectors[2 * j + 1] = (selectors[2 * j + 1] + s / base - half) & half;
        }
    }
}

// The bounds sum is taken in 64 bits so a large offset cannot wrap past dataSize.
bool CRNUnpacker::StartPaletteStream(const CRNPaletteRef& palette)
{
    if (palette.size == 0 || uint64_t(palette.offset) + palette.size > dataSize)
        return false;
    bitReader.Start(data + palette.offset, palette.size);
    return true;
}

bool CRNUnpacker::DecodeColorEndpoints()
{
    const CRNPaletteRef& palette = fileHeader.colorEndpoints;
    if (!StartPaletteStream(palette) || !colorEndpoints.Resize(palette.count))
        return false;

    // models[0] codes the 5-bit red and blue deltas and models[1] the 6-bit green ones; both are
    // read before any entry.
    CRNHuffmanModel models[2];
    if (!bitReader.ReadHuffmanModel(models[0]) || !bitReader.ReadHuffmanModel(models[1]))
        return false;

    // The running values carry over from entry to entry, and each channel wraps at its own width.
    uint32_t r0 = 0, g0 = 0, b0 = 0, r1 = 0, g1 = 0, b1 = 0;
    for (uint32_t i = 0; i < palette.count; ++i)
    {
        r0 = (r0 + bitReader.DecodeSymbol(models[0])) & 31;
        g0 = (g0 + bitReader.DecodeSymbol(models[1])) & 63;
        b0 = (b0 + bitReader.DecodeSymbol(models[0])) & 31;
        r1 = (r1 + bitReader.DecodeSymbol(models[0])) & 31;
        g1 = (g1 + bitReader.DecodeSymbol(models[1])) & 63;
        b1 = (b1 + bitReader.DecodeSymbol(models[0])) & 31;
        // Two RGB565 colours: the first endpoint in the low 16 bits, the second in the high 16.
        colorEndpoints[i] = r1 << 27 | g1 << 21 | b1 << 16 | r0 << 11 | g0 << 5 | b0;
    }
    return true;
}

bool CRNUnpacker::DecodeColorSelectors()
{
    const CRNPaletteRef& palette = fileHeader.colorSelectors;
    if (!StartPaletteStream(palette) || !colorSelectors.Resize(palette.count))
        return false;

    CRNHuffmanModel model;
    if (!bitReader.ReadHuffmanModel(model))
        return false;

    // The 16 selectors start at 0 and carry over between entries.
    uint32_t c[16] = {};
    for (uint32_t i = 0; i < palette.count; ++i)
    {
        DecodeSelectorDeltas(bitReader, model, 7, c);
        uint32_t entry = 0;
        // Texel k takes bits 2k and 2k + 1, translated from linear order to block codes.
        for (uint32_t k = 0; k < 16; ++k)
            entry |= CRNColorSelectorCodes[c[k]] << (2 * k);
        colorSelectors[i] = entry;
    }
    return true;
}

bool CRNUnpacker::DecodeAlphaEndpoints()
{
    const CRNPaletteRef& palette = fileHeader.alphaEndpoints;
    if (!StartPaletteStream(palette) || !alphaEndpoints.Resize(palette.count))
        return false;

    CRNHuffmanModel model;
    if (!bitReader.ReadHuffmanModel(model))
        return false;

    uint32_t a0 = 0, a1 = 0;
    for (uint32_t i = 0; i < palette.count; ++i)
    {
        a0 = (a0 + bitReader.DecodeSymbol(model)) & 255;
        a1 = (a1 + bitReader.DecodeSymbol(model)) & 255;
        // The first endpoint goes in the low byte and the second in the high byte.
        alphaEndpoints[i] = uint16_t(a0 | a1 << 8);
    }
    return true;
}

bool CRNUnpacker::DecodeAlphaSelectors()
{
    const CRNPaletteRef& palette = fileHeader.alphaSelectors;
    // Each entry's 48 selector bits are stored as three 16-bit words, so the vector holds three
    // words per entry.
    if (!StartPaletteStream(palette) || !alphaSelectors.Resize(palette.count * 3))
        return false;

    CRNHuffmanModel model;
    if (!bitReader.ReadHuffmanModel(model))
        return false;

    uint32_t c[16] = {};
    for (uint32_t i = 0; i < palette.count; ++i)
    {
        DecodeSelectorDeltas(bitReader, model, 15, c);
        uint64_t bits = 0;
        // Texel k takes 3 bits at bit 3k, 48 bits in all, split into words starting with the
        // lowest.
        for (uint32_t k = 0; k < 16; ++k)
            bits |= uint64_t(CRNAlphaSelectorCodes[c[k]]) << (3 * k);
        alphaSelectors[3 * i] = uint16_t(bits);
        alphaSelectors[3 * i + 1] = uint16_t(bits >> 16);
        alphaSelectors[3 * i + 2] = uint16_t(bits >> 32);
    }
    return true;
}
