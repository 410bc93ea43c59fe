#pragma once

#include <cstdint>

// Small DXT block helpers kept with the CRN decoder for tools that inspect its output.

// RGB to 565. Scaled: c5 = (bias + c * 31) / 255, c6 = (bias + c * 63) / 255; the components are
// clamped to 31 / 63 / 31 either way. The integer form clamps its inputs to 0 .. 255 first.
uint16_t CRNPackColor565(const uint8_t rgb[3], bool scaled, uint32_t bias = 127);
uint16_t CRNPackColor565(int32_t r, int32_t g, int32_t b, bool scaled, uint32_t bias = 127);
// 565 to RGBA bytes (alpha clamped to 0 .. 255) or to three integers; scaled expands each
// component to 8 bits by replicating its high bits.
void CRNUnpackColor565(uint16_t packed, uint8_t rgba[4], int32_t alpha, bool scaled);
void CRNUnpackColor565(uint16_t packed, int32_t& r, int32_t& g, int32_t& b, bool scaled);

// The colours a DXT1 block selects from; 4 when c0 > c1, else 3 plus transparent black.
uint32_t CRNGetDXT1Colors(uint16_t c0, uint16_t c1, uint8_t colors[4][4]);
// The eight alpha values of a DXT5 block: 8 interpolated when a0 > a1 (returns 8), else 6
// interpolated plus 0 and 255 (returns 6). The first form writes the alpha byte of 8 RGBA values.
uint32_t CRNGetDXT5Alphas(uint32_t a0, uint32_t a1, uint8_t rgba[8][4]);
uint32_t CRNGetDXT5Alphas(uint32_t a0, uint32_t a1, uint32_t alphas[8]);

// DXT3 explicit alpha: texel (x, y) is in byte x / 2 + 2 y, the high nibble for odd x. Scaled
// maps 8-bit alpha to the nibble on set, and back (x 17) on get.
uint32_t CRNGetDXT3Alpha(const uint8_t block[8], uint32_t x, uint32_t y, bool scaled);
void CRNSetDXT3Alpha(uint8_t block[8], uint32_t x, uint32_t y, uint32_t alpha, bool scaled);

inline uint32_t CRNPack16To32(uint32_t low, uint32_t high) { return (low & 0xFFFF) | (high & 0xFFFF) << 16; }
inline uint16_t CRNPack8To16(uint32_t low, uint32_t high) { return uint16_t((low & 0xFF) | (high & 0xFF) << 8); }
inline uint8_t CRNGetByte(uint32_t value, uint32_t n) { return uint8_t(value >> (8 * (n & 3))); }
// Colour 0 or 1 of a packed endpoint pair (colour 0 in the low 16 bits).
inline uint16_t CRNGetPackedColor(uint32_t pair, uint32_t index) { return uint16_t(pair >> (16 * (index & 1))); }
