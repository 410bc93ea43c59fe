#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes uncompressed DDS files with the DX10 header. R8G8B8A8_UNORM: one 2D level, or the six
// faces of a cube map (+x, -x, +y, -y, +z, -z, each width x width, rows top to bottom), texels
// packed red in the lowest byte.
std::vector<uint8_t> MakeDDS2D(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels);
// One 2D level of R16G16B16A16_FLOAT: four half floats a texel, red first.
std::vector<uint8_t> MakeDDS2DHalf(uint32_t width, uint32_t height, const std::vector<uint16_t>& halves);
std::vector<uint8_t> MakeDDSCube(uint32_t width, const std::vector<uint32_t>& faces);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
