#pragma once

// Decoding of ordinary image files (PNG, JPEG, TGA, BMP, GIF, PSD, PIC, PNM, Radiance HDR)
// into RGBA8 texels. PNG goes through libpng and JPEG through libjpeg; the other formats go
// through stb_image, which only sees files whose headers agree with the data they carry.

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest side any Direct3D 12 texture may have; images beyond it are refused before decoding.
constexpr uint32_t MaxImageSide = 16384;

// RGBA8 texels, rows top to bottom; hasAlpha when the file holds exactly four channels.
bool DecodeImageRGBA8(const void* bytes, uint64_t size, std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height,
    bool& hasAlpha);

// The per-format decoders behind it; each leaves pixels, width and height untouched on failure.
bool IsPNGImage(const uint8_t* bytes, size_t size);
bool DecodePNGRGBA8(const uint8_t* bytes, size_t size, std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height,
    bool& hasAlpha);
bool IsJPEGImage(const uint8_t* bytes, size_t size);
bool DecodeJPEGRGBA8(const uint8_t* bytes, size_t size, std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height);

// True when the file is one of the formats left to stb_image and its header's dimensions,
// sample range and data size agree with what the file holds.
bool CheckStbImageHeader(const uint8_t* bytes, size_t size);
