/*
 * Converts between 565 colours and 8-bit RGB, and expands the endpoint pairs of DXT1 and DXT5
 * blocks into the colour and alpha values their selectors index. It also reads and writes single
 * texels of a DXT3 explicit-alpha block. The functions keep no state and touch only the arrays
 * passed in.
 */
#include "RHI/CRNBlockUtils.h"

namespace
{
    int32_t Clamp(int32_t v, int32_t low, int32_t high)
    {
        return v < low ? low : (v > high ? high : v);
    }
}

uint16_t CRNPackColor565(int32_t r, int32_t g, int32_t b, bool scaled, uint32_t bias)
{
    uint32_t r5 = uint32_t(Clamp(r, 0, 255));
    uint32_t g6 = uint32_t(Clamp(g, 0, 255));
    uint32_t b5 = uint32_t(Clamp(b, 0, 255));
    if (scaled)
    {
        // Scaled rounding with the default bias 127: 255 maps to (127 + 7905) / 255 = 31 and 128
        // maps to (127 + 3968) / 255 = 16. Without scaling, the clamped inputs are taken as 5- and
        // 6-bit values, so anything larger saturates below.
        r5 = (bias + r5 * 31) / 255;
        g6 = (bias + g6 * 63) / 255;
        b5 = (bias + b5 * 31) / 255;
    }
    // Also catches a bias large enough to push a scaled value past the field width.
    r5 = r5 > 31 ? 31 : r5;
    g6 = g6 > 63 ? 63 : g6;
    b5 = b5 > 31 ? 31 : b5;
    return uint16_t(r5 << 11 | g6 << 5 | b5);
}

uint16_t CRNPackColor565(const uint8_t rgb[3], bool scaled, uint32_t bias)
{
    return CRNPackColor565(rgb[0], rgb[1], rgb[2], scaled, bias);
}

void CRNUnpackColor565(uint16_t packed, int32_t& r, int32_t& g, int32_t& b, bool scaled)
{
    r = (packed >> 11) & 31;
    g = (packed >> 5) & 63;
    b = packed & 31;
    if (scaled)
    {
        // Bit replication maps the full range end to end: red 31 becomes 248 + 7 = 255, and 16
        // becomes 132.
        r = (r << 3) + (r >> 2);
        g = (g << 2) + (g >> 4);
        b = (b << 3) + (b >> 2);
    }
}

void CRNUnpackColor565(uint16_t packed, uint8_t rgba[4], int32_t alpha, bool scaled)
{
    int32_t r, g, b;
    CRNUnpackColor565(packed, r, g, b, scaled);
    rgba[0] = uint8_t(r);
    rgba[1] = uint8_t(g);
    rgba[2] = uint8_t(b);
    rgba[3] = uint8_t(Clamp(alpha, 0, 255));
}

uint32_t CRNGetDXT1Colors(uint16_t c0, uint16_t c1, uint8_t colors[4][4])
{
    CRNUnpackColor565(c0, colors[0], 255, true);
    CRNUnpackColor565(c1, colors[1], 255, true);
    // Compares the packed 16-bit values, not the decoded colours, to choose the block mode.
    if (c0 > c1)
    {
        for (uint32_t i = 0; i < 3; ++i)
        {
            // Integer division truncates; endpoints 255 and 0 give 170 and 85.
            colors[2][i] = uint8_t((2 * colors[0][i] + colors[1][i]) / 3);
            colors[3][i] = uint8_t((colors[0][i] + 2 * colors[1][i]) / 3);
        }
        colors[2][3] = colors[3][3] = 255;
        return 4;
    }
    for (uint32_t i = 0; i < 3; ++i)
    {
        colors[2][i] = uint8_t((colors[0][i] + colors[1][i]) / 2);
        colors[3][i] = 0;
    }
    colors[2][3] = 255;
    colors[3][3] = 0;
    return 3;
}

uint32_t CRNGetDXT5Alphas(uint32_t a0, uint32_t a1, uint32_t alphas[8])
{
    a0 &= 255;
    a1 &= 255;
    alphas[0] = a0;
    alphas[1] = a1;
    // With a0 = 255 and a1 = 0, the eight-value mode gives 218, 182, 145, 109, 72 and 36 between
    // the endpoints.
    if (a0 > a1)
    {
        for (uint32_t i = 1; i <= 6; ++i)
            alphas[1 + i] = ((7 - i) * a0 + i * a1) / 7;
        return 8;
    }
    for (uint32_t i = 1; i <= 4; ++i)
        alphas[1 + i] = ((5 - i) * a0 + i * a1) / 5;
    alphas[6] = 0;
    alphas[7] = 255;
    return 6;
}

uint32_t CRNGetDXT5Alphas(uint32_t a0, uint32_t a1, uint8_t rgba[8][4])
{
    uint32_t alphas[8];
    const uint32_t result = CRNGetDXT5Alphas(a0, a1, alphas);
    // Only the alpha byte of each entry is written, so the RGB bytes keep what the caller stored.
    for (uint32_t i = 0; i < 8; ++i)
        rgba[i][3] = uint8_t(alphas[i]);
    return result;
}

uint32_t CRNGetDXT3Alpha(const uint8_t block[8], uint32_t x, uint32_t y, bool scaled)
{
    // Coordinates wrap to 0 .. 3. Two texels share a byte and each row takes two bytes, so (3, 2)
    // is the high nibble of byte 5.
    const uint8_t byte = block[(x & 3) / 2 + 2 * (y & 3)];
    const uint32_t nibble = (x & 1) ? byte >> 4 : byte & 15;
    return scaled ? nibble * 17 : nibble;
}

void CRNSetDXT3Alpha(uint8_t block[8], uint32_t x, uint32_t y, uint32_t alpha, bool scaled)
{
    // A scaled set rounds to the nearest nibble: 255 gives (3825 + 128) / 255 = 15 and 128 gives
    // 8. An unscaled set keeps the low four bits.
    uint32_t nibble = scaled ? ((alpha > 255 ? 255 : alpha) * 15 + 128) / 255 : alpha & 15;
    uint8_t& byte = block[(x & 3) / 2 + 2 * (y & 3)];
    // Only this texel's nibble changes; its neighbour in the same byte is preserved.
    if (x & 1)
        byte = uint8_t((byte & 0x0F) | nibble << 4);
    else
        byte = uint8_t((byte & 0xF0) | nibble);
}
