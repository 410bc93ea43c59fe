/*
 * Builds DDS files in memory as a little-endian header followed by the texels, and writes byte
 * buffers to disk. MakeDDSHeader writes the 4-byte magic, the 124-byte header and the 20-byte DX10
 * extension, 148 bytes in all, for a single mip level. MakeDDS appends 32-bit texels after that
 * header, and MakeDDS2DHalf appends 16-bit halves. Texel counts are taken as given, so callers
 * pass width x height texels, and six times that for a cube.
 */
#include "SystemContent/DDSWriter.h"

#include <filesystem>
#include <fstream>

namespace
{
// DXGI format and resource values as the DX10 header stores them.
constexpr uint32_t DXGIFormatR8G8B8A8UNorm = 28;
constexpr uint32_t DXGIFormatR16G16B16A16Float = 10;
constexpr uint32_t ResourceDimensionTexture2D = 3;
constexpr uint32_t MiscTextureCube = 0x4;

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    // Appends the value least significant byte first, since DDS fields are little-endian.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// The header of one level of the given DXGI format and texel size; the texels follow it.
std::vector<uint8_t> MakeDDSHeader(uint32_t width, uint32_t height, bool cube, uint32_t format, uint32_t texelBytes)
{
    std::vector<uint8_t> out;
    Put32(out, 0x20534444u); // "DDS "
    Put32(out, 124);
    Put32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000); // caps, height, width, pitch, pixel format, mip count
    Put32(out, height);
    Put32(out, width);
    // Row pitch in bytes: 64 texels of four bytes give 256.
    Put32(out, width * texelBytes);
    Put32(out, 0);                      // depth
    Put32(out, 1);                      // mip levels
    for (int i = 0; i < 11; ++i)
        Put32(out, 0);
    Put32(out, 32);                     // pixel format size
    Put32(out, 0x4);                    // FourCC
    Put32(out, 0x30315844u);            // "DX10"
    for (int i = 0; i < 5; ++i)
        Put32(out, 0);
    Put32(out, cube ? 0x1008u : 0x1000u); // texture (complex for a cube)
    Put32(out, cube ? 0xFE00u : 0u);      // cube map, all faces
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, format);
    Put32(out, ResourceDimensionTexture2D);
    Put32(out, cube ? MiscTextureCube : 0u);
    // Array size 1; a cube counts as one element holding six faces.
    Put32(out, 1);                      // one texture (one cube)
    Put32(out, 0);
    return out;
}

std::vector<uint8_t> MakeDDS(uint32_t width, uint32_t height, bool cube, const std::vector<uint32_t>& texels)
{
    std::vector<uint8_t> out = MakeDDSHeader(width, height, cube, DXGIFormatR8G8B8A8UNorm, 4);
    for (uint32_t texel : texels)
        Put32(out, texel);
    return out;
}
} // namespace

std::vector<uint8_t> MakeDDS2D(uint32_t width, uint32_t height, const std::vector<uint32_t>& texels)
{
    return MakeDDS(width, height, false, texels);
}

std::vector<uint8_t> MakeDDS2DHalf(uint32_t width, uint32_t height, const std::vector<uint16_t>& halves)
{
    std::vector<uint8_t> out = MakeDDSHeader(width, height, false, DXGIFormatR16G16B16A16Float, 8);
    for (uint16_t half : halves)
        out.insert(out.end(), {uint8_t(half), uint8_t(half >> 8)});
    return out;
}

std::vector<uint8_t> MakeDDSCube(uint32_t width, const std::vector<uint32_t>& faces)
{
    return MakeDDS(width, width, true, faces);
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::error_code ignored;
    // An error here is ignored because it shows up as the open below failing.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // False if the file could not be opened or the write failed.
    return bool(file);
}
