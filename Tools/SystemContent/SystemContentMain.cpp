// Writes the system content of the demo's archive into a directory:
//   System/DefaultAlbedo.dds, DefaultNormalmap.dds, DefaultMRO.dds, FullWhite.dds, FullBlack.dds (4 x 4),
//   System/DefaultEnv.dds (a 32 x 32 cube), System/PermutationTable2D.dds (256 x 256),
//   System/defaultcolorlockup.dds (the 1024 x 32 identity colour lookup),
//   System/DebugFont.dds (256 x 256) with System/DebugFont.dat (256 uint16 widths),
//   System/LoadScreen.png (800 x 450),
//   the lens textures of post-processing: System/DefaultChromaticFlareGradient.dds,
//   BlueChromaticFlareGradient.dds, PinkChromaticFlareGradient.dds (64 x 4 ramps),
//   DefaultBokehShape.dds (64 x 64 disc), DefaultLensDirt.jpg (256 x 256) and the FFT bloom
//   kernels FFTBloomKernel0.dds (a round glow) and FFTBloomKernel1.dds (a glow with six rays), 128 x 128,
//   System/FluidGradient.dds (the soft-noise volumes' colour ramp by density, 256 x 4).
// Usage: ToolSystemContent <output directory> <regular TrueType font> <bold TrueType font>

#include "SystemContent/DDSWriter.h"
#include "SystemContent/GlyphRasterizer.h"
#include "SystemContent/SystemImages.h"
#include "ToolCommandLine.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdio>
#include <string>

namespace
{
constexpr uint32_t PermutationSeed = 0x5EED2D;
constexpr uint32_t LensDirtSeed = 0xD1A7;

const char* const Usage = "usage: ToolSystemContent <output directory> <font> <bold font>\n"
                          "Writes the renderer's system files (System/*.dds, the debug font, System/LoadScreen.png)\n"
                          "into the directory, the fonts being TrueType files.\n";

bool WriteDDS(const std::string& root, const char* name, const std::vector<uint8_t>& bytes)
{
    if (WriteFileBytes(root + "/System/" + name, bytes))
        return true;
    fprintf(stderr, "ToolSystemContent: cannot write %s\n", name);
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    if (const int status = CheckToolCommandLine(argc, argv, "ToolSystemContent", Usage); status >= 0)
        return status;
    if (argc != 4)
    {
        fputs(Usage, stderr);
        return 2;
    }
    const std::string root = argv[1];
    bool ok = WriteDDS(root, "DefaultAlbedo.dds", MakeDDS2D(4, 4, MakeSolidImage(4, 4, PackRGBA(128, 128, 128, 255))));
    ok = ok && WriteDDS(root, "DefaultNormalmap.dds", MakeDDS2D(4, 4, MakeSolidImage(4, 4, PackRGBA(128, 128, 255, 255))));
    // Metalness 0, roughness 1, no occlusion: what the lit materials assume without the texture.
    ok = ok && WriteDDS(root, "DefaultMRO.dds", MakeDDS2D(4, 4, MakeSolidImage(4, 4, PackRGBA(0, 255, 255, 255))));
    ok = ok && WriteDDS(root, "FullWhite.dds", MakeDDS2D(4, 4, MakeSolidImage(4, 4, PackRGBA(255, 255, 255, 255))));
    ok = ok && WriteDDS(root, "FullBlack.dds", MakeDDS2D(4, 4, MakeSolidImage(4, 4, PackRGBA(0, 0, 0, 255))));
    ok = ok && WriteDDS(root, "DefaultEnv.dds", MakeDDSCube(32, MakeEnvironmentCube(32)));
    ok = ok && WriteDDS(root, "PermutationTable2D.dds", MakeDDS2D(256, 256, MakePermutationTable2D(PermutationSeed)));
    ok = ok && WriteDDS(root, "defaultcolorlockup.dds", MakeDDS2D(1024, 32, MakeIdentityColorLUT()));
    ok = ok && WriteDDS(root, "DefaultChromaticFlareGradient.dds",
        MakeDDS2D(64, 4, MakeGradientImage(64, 4, {PackRGBA(255, 64, 32, 255), PackRGBA(64, 255, 64, 255), PackRGBA(64, 96, 255, 255)})));
    ok = ok && WriteDDS(root, "BlueChromaticFlareGradient.dds",
        MakeDDS2D(64, 4, MakeGradientImage(64, 4, {PackRGBA(160, 200, 255, 255), PackRGBA(32, 64, 255, 255)})));
    ok = ok && WriteDDS(root, "PinkChromaticFlareGradient.dds",
        MakeDDS2D(64, 4, MakeGradientImage(64, 4, {PackRGBA(255, 200, 230, 255), PackRGBA(255, 64, 160, 255)})));
    ok = ok && WriteDDS(root, "DefaultBokehShape.dds", MakeDDS2D(64, 64, MakeBokehShape(64)));
    ok = ok && WriteDDS(root, "FFTBloomKernel0.dds", MakeDDS2D(128, 128, MakeBloomKernel(128, 0)));
    ok = ok && WriteDDS(root, "FFTBloomKernel1.dds", MakeDDS2D(128, 128, MakeBloomKernel(128, 6)));
    // Thin smoke is cool blue-grey, dense smoke warm white.
    ok = ok && WriteDDS(root, "FluidGradient.dds",
        MakeDDS2D(256, 4, MakeGradientImage(256, 4, {PackRGBA(90, 110, 150, 255), PackRGBA(200, 190, 200, 255), PackRGBA(255, 235, 210, 255)})));
    if (!ok)
        return 1;
    {
        constexpr uint32_t DirtEdge = 256;
        const std::vector<uint32_t> dirt = MakeLensDirt(DirtEdge, LensDirtSeed);
        if (!stbi_write_jpg((root + "/System/DefaultLensDirt.jpg").c_str(), DirtEdge, DirtEdge, 4, dirt.data(), 90))
        {
            fprintf(stderr, "ToolSystemContent: cannot write DefaultLensDirt.jpg\n");
            return 1;
        }
    }

    std::vector<uint32_t> font;
    std::vector<uint16_t> widths;
    if (!RasterizeDebugFont(argv[2], font, widths))
    {
        fprintf(stderr, "ToolSystemContent: cannot rasterise %s\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> widthBytes;
    for (uint16_t width : widths)
    {
        widthBytes.push_back(uint8_t(width));
        widthBytes.push_back(uint8_t(width >> 8));
    }
    if (!WriteDDS(root, "DebugFont.dds", MakeDDS2D(256, 256, font)) || !WriteFileBytes(root + "/System/DebugFont.dat", widthBytes))
        return 1;

    std::vector<uint32_t> screen;
    constexpr uint32_t ScreenWidth = 800, ScreenHeight = 450;
    if (!RenderLoadScreen(argv[3], ScreenWidth, ScreenHeight, screen) ||
        !stbi_write_png((root + "/System/LoadScreen.png").c_str(), ScreenWidth, ScreenHeight, 4, screen.data(), ScreenWidth * 4))
    {
        fprintf(stderr, "ToolSystemContent: cannot write LoadScreen.png\n");
        return 1;
    }
    return 0;
}
