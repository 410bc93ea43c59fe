#pragma once

#include <cstdint>
#include <vector>

// Decodes a 2D DXT1 or DXT5 CRN file into plain BC1 or BC3 blocks: the mip levels back to back,
// each row-major with rows of max(1, (width + 3) / 4) blocks. Levels continue while both halved
// sizes stay at least 4. A level whose data is damaged stays zero-filled; false for a file that
// cannot be decoded at all.
bool DecodeCRNTexture(const void* bytes, uint32_t size, uint32_t& width, uint32_t& height, uint32_t& levelCount,
                      bool& isBC3, std::vector<uint8_t>& blocks);

// Largest width or height accepted, checked before anything is allocated.
constexpr uint32_t CRNMaxTextureSize = 16384;
