/*
 * Wraps a FreeType library and face behind opaque pointers and draws glyph coverage into 32-bit
 * RGBA images. Advance and Draw return 0 until Open has loaded a face, and the destructor frees
 * whatever Open created. RasterizeDebugFont lays codes into a 16 x 16 grid of cells.
 * RenderLoadScreen paints a gradient, draws a centred title into a separate transparent layer and
 * blends that layer over it.
 */
#include "SystemContent/GlyphRasterizer.h"

#include "SystemContent/SystemImages.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

FGlyphRasterizer::FGlyphRasterizer() = default;

FGlyphRasterizer::~FGlyphRasterizer()
{
    if (Face)
        FT_Done_Face(static_cast<FT_Face>(Face));
    if (Library)
        FT_Done_FreeType(static_cast<FT_Library>(Library));
}

bool FGlyphRasterizer::Open(const std::string& fontPath, uint32_t pixelSize)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    // Kept before the face is made, so the destructor frees the library even if FT_New_Face fails.
    Library = library;
    FT_Face face = nullptr;
    if (FT_New_Face(library, fontPath.c_str(), 0, &face) != 0)
        return false;
    Face = face;
    return FT_Set_Pixel_Sizes(face, 0, pixelSize) == 0;
}

uint32_t FGlyphRasterizer::Advance(uint32_t c)
{
    FT_Face face = static_cast<FT_Face>(Face);
    // A glyph index of 0 means the font lacks c, which is reported as an advance of 0.
    if (!face || FT_Get_Char_Index(face, c) == 0 || FT_Load_Char(face, c, FT_LOAD_DEFAULT) != 0)
        return 0;
    // The advance is in 1/64 pixel, and adding 32 rounds it: 450 gives (450 + 32) >> 6 = 7.
    return uint32_t((face->glyph->advance.x + 32) >> 6);
}

uint32_t FGlyphRasterizer::Draw(uint32_t c, int32_t penX, int32_t baseline, std::vector<uint32_t>& image, uint32_t imageWidth,
    int32_t clipLeft, int32_t clipTop, int32_t clipRight, int32_t clipBottom)
{
    FT_Face face = static_cast<FT_Face>(Face);
    if (!face || FT_Get_Char_Index(face, c) == 0 || FT_Load_Char(face, c, FT_LOAD_RENDER) != 0)
        return 0;
    const FT_GlyphSlot glyph = face->glyph;
    const FT_Bitmap& bitmap = glyph->bitmap;
    for (uint32_t row = 0; row < bitmap.rows; ++row)
        for (uint32_t column = 0; column < bitmap.width; ++column)
        {
            const int32_t x = penX + glyph->bitmap_left + int32_t(column);
            // bitmap_top is the height of the bitmap's top row above the baseline, and rows run
            // downwards from there.
            const int32_t y = baseline - glyph->bitmap_top + int32_t(row);
            if (x < clipLeft || x >= clipRight || y < clipTop || y >= clipBottom)
                continue;
            uint32_t& texel = image[size_t(y) * imageWidth + size_t(x)];
            const uint32_t coverage = bitmap.buffer[size_t(row) * size_t(std::abs(bitmap.pitch)) + column];
            // Coverage adds to the alpha already there and saturates, so overlapping glyphs merge:
            // 200 plus 100 gives 255.
            const uint32_t alpha = std::min<uint32_t>(255, (texel >> 24) + coverage);
            texel = PackRGBA(255, 255, 255, alpha);
        }
    return uint32_t((glyph->advance.x + 32) >> 6);
}

bool RasterizeDebugFont(const std::string& fontPath, std::vector<uint32_t>& texels, std::vector<uint16_t>& widths)
{
    constexpr uint32_t Cell = 16, Baseline = 13;
    FGlyphRasterizer rasterizer;
    if (!rasterizer.Open(fontPath, 12))
        return false;
    texels.assign(256 * 256, PackRGBA(255, 255, 255, 0));
    widths.assign(256, 0);
    for (uint32_t c = 0; c < 256; ++c)
    {
        // Control codes keep transparent cells and width 0.
        if (c < 32 || (c >= 127 && c < 160))
            continue;
        // For 'A' (65) this is column 1, row 4: left 16, top 64, baseline at 77.
        const int32_t left = int32_t((c % 16) * Cell), top = int32_t((c / 16) * Cell);
        // Glyphs start at the cell's left edge and stay inside their cell.
        const uint32_t advance = rasterizer.Draw(c, left, top + int32_t(Baseline), texels, 256, left, top,
            left + int32_t(Cell), top + int32_t(Cell));
        widths[c] = uint16_t(std::min<uint32_t>(advance, Cell));
    }
    // A font without 'A' counts as a failure.
    return widths['A'] != 0;
}

bool RenderLoadScreen(const std::string& fontPath, uint32_t width, uint32_t height, std::vector<uint32_t>& texels)
{
    texels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            // t runs from 0 at the top; glow is 1 at the horizontal centre and exp(-2.25), about
            // 0.11, at the edges, so the bottom centre is brightest at about 40, 64, 118.
            const double t = double(y) / height, glow = std::exp(-std::pow((double(x) / width - 0.5) * 3.0, 2.0));
            texels[size_t(y) * width + x] = PackRGBA(uint32_t(10 + 30 * t * glow), uint32_t(14 + 50 * t * glow),
                uint32_t(28 + 90 * t * glow), 255);
        }
    // A separate layer lets Draw's accumulated alpha measure the title's coverage alone.
    std::vector<uint32_t> title(texels.size(), PackRGBA(255, 255, 255, 0));
    FGlyphRasterizer rasterizer;
    if (!rasterizer.Open(fontPath, height / 8))
        return false;
    const char* name = "FERNWAYSTONE";
    uint32_t textWidth = 0;
    for (const char* c = name; *c; ++c)
        textWidth += rasterizer.Advance(uint8_t(*c));
    // Half the summed advances left of centre, so the title is centred.
    int32_t pen = int32_t(width / 2) - int32_t(textWidth / 2);
    for (const char* c = name; *c; ++c)
        pen += int32_t(rasterizer.Draw(uint8_t(*c), pen, int32_t(height / 2 + height / 20), title, width, 0, 0, int32_t(width),
            int32_t(height)));
    // The title in a pale blue over the background.
    for (size_t i = 0; i < texels.size(); ++i)
    {
        const uint32_t a = title[i] >> 24;
        const uint32_t base = texels[i];
        // Alpha mix with rounding: a = 0 keeps the background and a = 255 gives the title colour.
        auto blend = [a](uint32_t from, uint32_t to) { return (from * (255 - a) + to * a + 127) / 255; };
        texels[i] = PackRGBA(blend(base & 255, 200), blend((base >> 8) & 255, 220), blend((base >> 16) & 255, 255), 255);
    }
    return textWidth != 0;
}
