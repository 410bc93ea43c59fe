#pragma once

#include <cstdint>

// Block formats a CRN file can hold (byte 18 of the header).
enum CRNFormat : uint32_t
{
    CRNF_DXT1 = 0,
    CRNF_DXT3 = 1,
    CRNF_DXT5 = 2,
    CRNF_DXT5_CCxY = 3,
    CRNF_DXT5_xGxR = 4,
    CRNF_DXT5_xGBR = 5,
    CRNF_DXT5_AGBR = 6,
    CRNF_DXN_A2XY = 7,
    CRNF_DXN_ATI2 = 8,
    CRNF_DXT5A = 9,
    CRNF_ETC1 = 10,
    CRNF_Total = 11,
};

// Four ASCII characters, the first in the low byte; 0 for an unknown format.
uint32_t CRNFormatToFourCC(uint32_t format);
// The DXT5 variants (3 .. 6) are DXT5 blocks; other values come back unchanged.
uint32_t CRNGetFundamentalFormat(uint32_t format);
uint32_t CRNGetBitsPerTexel(uint32_t format);
uint32_t CRNGetBytesPerBlock(uint32_t format);
// 1 + floor(log2(max(width, height))); 0 for 0 x 0.
uint32_t CRNGetMaxLevels(uint32_t width, uint32_t height);
