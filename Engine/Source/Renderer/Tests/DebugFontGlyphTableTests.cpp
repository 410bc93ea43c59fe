#include "Renderer/DebugFontRenderer.h"

#include <gtest/gtest.h>

#include <vector>

// Cells of 16 x 16 texels in a 256 x 256 texture: u and v steps of 1/16, the top 1.5 texels of
// a cell skipped; the width read moves the right edge in, at most to the cell's edge.
TEST(DebugFontGlyphTableTest, WidthsShapeTheCellsAndAShortFileLeavesFullCells)
{
    std::vector<uint8_t> widths = {5, 0, 40, 0, 0, 1, 0, 0}; // codes 0 to 3; the file ends there
    widths.push_back(9);                                       // half a width: not read
    FDebugFontRenderer::FGlyph glyphs[256];
    FDebugFontRenderer::BuildGlyphTable(widths.data(), widths.size(), 256.0f, 256.0f, glyphs);
    EXPECT_FLOAT_EQ(glyphs[0].URight - glyphs[0].ULeft, 5.0f / 256.0f);
    EXPECT_FLOAT_EQ(glyphs[1].URight - glyphs[1].ULeft, 16.0f / 256.0f); // 40 limited to the cell
    EXPECT_FLOAT_EQ(glyphs[2].URight - glyphs[2].ULeft, 16.0f / 256.0f); // 256 limited to the cell
    EXPECT_FLOAT_EQ(glyphs[3].URight, glyphs[3].ULeft);                   // width 0: empty
    for (int c : {4, 65, 255})
    {
        EXPECT_FLOAT_EQ(glyphs[c].ULeft, float(c % 16) / 16.0f) << c;
        EXPECT_FLOAT_EQ(glyphs[c].URight, float(c % 16 + 1) / 16.0f) << c;
        EXPECT_FLOAT_EQ(glyphs[c].VTop, float(c / 16) / 16.0f + 1.5f / 256.0f) << c;
        EXPECT_FLOAT_EQ(glyphs[c].VBottom, float(c / 16 + 1) / 16.0f) << c;
    }
    FDebugFontRenderer::BuildGlyphTable(nullptr, 0, 512.0f, 128.0f, glyphs);
    EXPECT_FLOAT_EQ(glyphs[17].VTop, 1.0f / 16.0f + 1.5f / 128.0f);
}
