/*
 * Maps CRN block-format codes to four-character codes, block sizes and mip-level counts. Each
 * function is a standalone lookup or computation with no shared state. The four-character-code and
 * bits-per-texel lookups return 0 for a code at or past CRNF_Total.
 */
#include "RHI/CRNFormat.h"

namespace
{
    constexpr uint32_t FourCC(char a, char b, char c, char d)
    {
        // Puts the first character in the low byte, so FourCC('D','X','T','1') reads as "DXT1"
        // when stored little-endian.
        return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
    }

    // Indexed by CRNFormat value, so the order must follow the enum.
    constexpr uint32_t GFourCCs[CRNF_Total] = {
        FourCC('D', 'X', 'T', '1'), FourCC('D', 'X', 'T', '3'), FourCC('D', 'X', 'T', '5'),
        FourCC('C', 'C', 'x', 'Y'), FourCC('x', 'G', 'x', 'R'), FourCC('x', 'G', 'B', 'R'),
        FourCC('A', 'G', 'B', 'R'), FourCC('A', '2', 'X', 'Y'), FourCC('A', 'T', 'I', '2'),
        FourCC('A', 'T', 'I', '1'), FourCC('E', 'T', 'C', '1'),
    };
}

uint32_t CRNFormatToFourCC(uint32_t format)
{
    return format < CRNF_Total ? GFourCCs[format] : 0;
}

uint32_t CRNGetFundamentalFormat(uint32_t format)
{
    return format >= CRNF_DXT5_CCxY && format <= CRNF_DXT5_AGBR ? uint32_t(CRNF_DXT5) : format;
}

uint32_t CRNGetBitsPerTexel(uint32_t format)
{
    if (format >= CRNF_Total)
        return 0;
    return format == CRNF_DXT1 || format == CRNF_DXT5A || format == CRNF_ETC1 ? 4 : 8;
}

uint32_t CRNGetBytesPerBlock(uint32_t format)
{
    // A 4 x 4 block holds 16 texels, so bits per texel times 16 / 8: DXT1 gives 4 * 2 = 8 bytes,
    // DXT5 gives 16, and an unknown format gives 0.
    return CRNGetBitsPerTexel(format) * 2;
}

uint32_t CRNGetMaxLevels(uint32_t width, uint32_t height)
{
    // Example: 100 x 40 halves 100 to 50, 25, 12, 6, 3, 1 and then 0, which gives seven levels.
    uint32_t largest = width > height ? width : height;
    uint32_t levels = 0;
    while (largest)
    {
        ++levels;
        largest >>= 1;
    }
    return levels;
}
