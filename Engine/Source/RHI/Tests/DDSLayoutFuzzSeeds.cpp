// Seeds for DDSLayoutFuzz: DDS files of the layouts the loader takes (legacy RGBA8 with mips,
// BC1 cube map, DX10 array, volume, BC3), written from the loader's own header structures.

#include "Core/Tests/FuzzTarget.h"
#include "RHI/RHITextureLoader.h"

#include <cstring>

namespace
{
// Builds a DDS file: the "DDS " magic, the header with its two size fields set, the optional DX10
// extension, and then payload bytes of the pattern i * 7, truncated to 8 bits.
std::vector<uint8_t> MakeDDS(FDDSHeader header, const FDDSHeaderDX10* extension, size_t payload)
{
    header.Size = 124;
    header.PixelFormat.Size = 32;
    std::vector<uint8_t> file(4 + sizeof(header) + (extension ? sizeof(*extension) : 0));
    memcpy(file.data(), "DDS ", 4);
    memcpy(file.data() + 4, &header, sizeof(header));
    if (extension)
        memcpy(file.data() + 4 + sizeof(header), extension, sizeof(*extension));
    for (size_t i = 0; i < payload; ++i)
        file.push_back(uint8_t(i * 7));
    return file;
}

FDDSHeader Header(uint32_t width, uint32_t height, uint32_t mips)
{
    FDDSHeader header{};
    header.Flags = 0x1 | DDSD_HEIGHT | 0x4 | 0x1000;
    header.Width = width;
    header.Height = height;
    header.MipMapCount = mips;
    return header;
}

// Marks the pixel format as FourCC and copies the 4 code characters unterminated.
FDDSHeader WithFourCC(FDDSHeader header, const char* code)
{
    header.PixelFormat.Flags = DDPF_FOURCC;
    memcpy(&header.PixelFormat.FourCC, code, 4);
    return header;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string directory = argv[1];
    bool ok = true;
    FDDSHeader rgba = Header(8, 4, 3);
    rgba.PixelFormat.Flags = DDPF_RGB | 0x1;
    rgba.PixelFormat.RGBBitCount = 32;
    rgba.PixelFormat.RBitMask = 0xFF;
    rgba.PixelFormat.GBitMask = 0xFF00;
    rgba.PixelFormat.BBitMask = 0xFF0000;
    rgba.PixelFormat.ABitMask = 0xFF000000;
    // Level texel counts 8x4, 4x2 and 2x1 give 32 + 8 + 2, at 4 bytes each.
    ok &= WriteFuzzSeed(directory, "rgba-mips.dds", MakeDDS(rgba, nullptr, (32 + 8 + 2) * 4));
    FDDSHeader cube = WithFourCC(Header(4, 4, 1), "DXT1");
    cube.Caps2 = DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES;
    // One 8-byte BC1 block per 4x4 face, for six faces.
    ok &= WriteFuzzSeed(directory, "bc1-cube.dds", MakeDDS(cube, nullptr, 8 * 6));
    const FDDSHeaderDX10 array{DXGI_FORMAT_R8G8B8A8_UNORM, 3, 0, 3, 0};
    // Three copies of a 4x4 plus 2x2 RGBA8 chain: (16 + 4) texels at 4 bytes, times 3.
    ok &= WriteFuzzSeed(directory, "dx10-array.dds", MakeDDS(WithFourCC(Header(4, 4, 2), "DX10"), &array, (16 + 4) * 4 * 3));
    const FDDSHeaderDX10 cubes{DXGI_FORMAT_R8G8B8A8_UNORM, 3, 0x4, 2, 0};
    // Twelve 4x4 RGBA8 faces of 64 bytes each.
    ok &= WriteFuzzSeed(directory, "dx10-cube-array.dds", MakeDDS(WithFourCC(Header(4, 4, 1), "DX10"), &cubes, 64 * 12));
    FDDSHeader volume = rgba;
    volume.Width = volume.Height = 4;
    volume.MipMapCount = 2;
    volume.Flags |= DDSD_DEPTH;
    volume.Depth = 4;
    // Level 0 is 4x4x4, or 64 texels, at 4 bytes; level 1 is 2x2x2, or 8 texels, giving 16 * 2
    // bytes.
    ok &= WriteFuzzSeed(directory, "volume.dds", MakeDDS(volume, nullptr, 64 * 4 + 16 * 2));
    const FDDSHeaderDX10 bc3{DXGI_FORMAT_BC3_UNORM, 3, 0, 1, 0};
    // 8x8, 4x4 and 2x2 levels take 4, 1 and 1 BC3 blocks of 16 bytes.
    ok &= WriteFuzzSeed(directory, "dx10-bc3.dds", MakeDDS(WithFourCC(Header(8, 8, 3), "DX10"), &bc3, 16 * 6));
    FDDSHeader luminance = Header(16, 1, 1);
    luminance.PixelFormat.Flags = DDPF_LUMINANCE;
    luminance.PixelFormat.RGBBitCount = 8;
    luminance.PixelFormat.RBitMask = 0xFF;
    ok &= WriteFuzzSeed(directory, "luminance-1d.dds", MakeDDS(luminance, nullptr, 16));
    // Nonzero if any seed failed to be written.
    return ok ? 0 : 1;
}
