#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Glyphs of a TrueType font rasterised by FreeType, for the debug font and the loading
// screen's title.
class FGlyphRasterizer
{
public:
    FGlyphRasterizer();
    ~FGlyphRasterizer();
    FGlyphRasterizer(const FGlyphRasterizer&) = delete;
    FGlyphRasterizer& operator=(const FGlyphRasterizer&) = delete;

    bool Open(const std::string& fontPath, uint32_t pixelSize);

    // Adds the coverage of code point c, its pen at (penX, baseline), into the alpha of the
    // texels within the clip box [clipLeft, clipRight) x [clipTop, clipBottom) of an image of
    // the given width (red, green and blue set to white). Returns the pen advance in pixels;
    // 0 for a code point the font lacks.
    uint32_t Draw(uint32_t c, int32_t penX, int32_t baseline, std::vector<uint32_t>& image, uint32_t imageWidth, int32_t clipLeft,
        int32_t clipTop, int32_t clipRight, int32_t clipBottom);
    // The pen advance of c without drawing it.
    uint32_t Advance(uint32_t c);

private:
    void* Library = nullptr;
    void* Face = nullptr;
};

// The debug font: 256 x 256 texels of 16 x 16 cells, code c in column c mod 16 and row
// c div 16 (codes 32 to 126 and 160 to 255 as Latin-1), the glyph's coverage in alpha on white,
// pen at the cell's left edge, baseline 13 texels below the cell's top; and the 256 glyph
// widths (pen advances in texels, 0 for codes without a glyph).
bool RasterizeDebugFont(const std::string& fontPath, std::vector<uint32_t>& texels, std::vector<uint16_t>& widths);

// The loading screen: a dark gradient with the demo's name across the middle.
bool RenderLoadScreen(const std::string& fontPath, uint32_t width, uint32_t height, std::vector<uint32_t>& texels);
