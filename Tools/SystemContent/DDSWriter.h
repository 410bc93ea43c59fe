#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes uncompressed R8G8B8A8_UNORM DDS files with the DX10 header: one 2D level, or the six
// faces of a cube map (+x, -x, +y, -y, +z, -z, each width x width, rows top to bottom).
// Texels are packed red in the lowest byte.
std::vector<uint8_t> MakeDDS2D(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels);
std::vector<uint8_t> MakeDDSCube(uint32_t width, const std::vector<uint32_t>& faces);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
