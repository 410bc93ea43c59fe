// The system content that the build generates into the demo's archive, read through the
// engine's loaders from the archive linked into this test, as the demo reads it.
#include "RendererTestSupport.h"
#include "RHI/RHITextureLoader.h"
#include "Renderer/DebugFontRenderer.h"

#include <cmath>

namespace
{
class FSystemContentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App = std::make_unique<FRendererTestApplication>("Data.exe", 64, 64);
        ASSERT_TRUE(App->Mounted);
        ASSERT_TRUE(App->DeviceReady);
    }
    void TearDown() override { App.reset(); }
    std::unique_ptr<FRendererTestApplication> App;
};
} // namespace

TEST_F(FSystemContentTest, EveryFileLoadsThroughTheEngine)
{
    FRenderer* renderer = App->StartRenderer();
    struct FExpected
    {
        const FComPointer<FRHITexture2D>& Texture;
        uint32_t Width, Height;
        std::array<int, 4> Texel;
    };
    const FExpected textures[] = {{renderer->GetDefaultAlbedo(), 4, 4, {128, 128, 128, 255}},
        {renderer->GetDefaultNormalmap(), 4, 4, {128, 128, 255, 255}}, {renderer->GetFullWhite(), 4, 4, {255, 255, 255, 255}},
        {renderer->GetFullBlack(), 4, 4, {0, 0, 0, 255}}};
    for (const FExpected& expected : textures)
    {
        ASSERT_TRUE(expected.Texture);
        EXPECT_EQ(expected.Texture->Width, expected.Width);
        EXPECT_EQ(expected.Texture->Height, expected.Height);
        EXPECT_EQ(TexelAt(ReadTextureThrough(App->GetDevice(), expected.Texture.Get()), expected.Width, 1, 2), expected.Texel)
            << expected.Texture->GetFileName();
    }
    ASSERT_TRUE(renderer->GetDefaultEnvironment());
    EXPECT_EQ(renderer->GetDefaultEnvironment()->Width, 32u);
    EXPECT_EQ(renderer->GetDefaultEnvironment()->ArraySize, 1u);
    ASSERT_TRUE(renderer->GetPermutationTable());
    EXPECT_EQ(renderer->GetPermutationTable()->Width, 256u);
    // The noise lookup: red at (x, y) is P[P[x] + y] for a permutation P, green the red one row
    // down, blue and alpha the red and green one column right; a row's red values are distinct.
    const std::vector<uint8_t> noise = ReadTextureThrough(App->GetDevice(), renderer->GetPermutationTable().Get());
    std::vector<bool> seen(256, false);
    for (uint32_t x = 0; x < 256; ++x)
    {
        const int red = TexelAt(noise, 256, x, 0)[0];
        EXPECT_FALSE(seen[red]) << x;
        seen[red] = true;
        for (uint32_t y : {0u, 77u, 254u})
        {
            const std::array<int, 4> texel = TexelAt(noise, 256, x, y);
            EXPECT_EQ(texel[1], TexelAt(noise, 256, x, y + 1)[0]);
            EXPECT_EQ(texel[2], TexelAt(noise, 256, (x + 1) & 255, y)[0]);
            EXPECT_EQ(texel[3], TexelAt(noise, 256, (x + 1) & 255, y)[1]);
        }
    }

    // The identity lookup: texel (b * 32 + r, g) holds (r, g, b) * 255 / 31.
    FRHITexture2D* lut = renderer->GetColorLUT("\\system\\defaultcolorlockup.dds").Get();
    ASSERT_TRUE(lut);
    ASSERT_EQ(lut->Width, 1024u);
    ASSERT_EQ(lut->Height, 32u);
    const std::vector<uint8_t> lutTexels = ReadTextureThrough(App->GetDevice(), lut);
    for (const auto& rgb : {std::array<uint32_t, 3>{0, 0, 0}, {31, 31, 31}, {5, 17, 29}, {30, 2, 11}})
    {
        const std::array<int, 4> texel = TexelAt(lutTexels, 1024, rgb[2] * 32 + rgb[0], rgb[1]);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(texel[i], int(std::lround(rgb[i] * 255.0 / 31.0))) << rgb[0] << "," << rgb[1] << "," << rgb[2];
    }

    // The debug font: 256 x 256, widths for the printable codes, glyph coverage in 'A''s cell.
    FDebugFontRenderer* font = renderer->GetDebugFont();
    ASSERT_TRUE(font);
    EXPECT_EQ(font->GetTextureWidth(), 256.0f);
    std::vector<uint8_t> widths;
    ASSERT_TRUE(App->GetFileSystemManager()->ReadWholeFile("System/DebugFont.dat", widths));
    ASSERT_EQ(widths.size(), 512u);
    EXPECT_GT(widths['A' * 2], 0);
    EXPECT_LE(widths['A' * 2], 16);
    EXPECT_EQ(widths[10 * 2], 0);
    EXPECT_GT(font->GetGlyph('A').URight, font->GetGlyph('A').ULeft);
    FComPointer<FRHITexture2D> fontTexture = FRenderer::LoadSystemTexture2D("System/DebugFont.dds", false, false, -1);
    ASSERT_TRUE(fontTexture);
    const std::vector<uint8_t> fontTexels = ReadTextureThrough(App->GetDevice(), fontTexture.Get());
    int covered = 0;
    for (uint32_t y = 64; y < 80; ++y) // row 4 of cells holds 'A' (65) in column 1
        for (uint32_t x = 16; x < 32; ++x)
            covered += TexelAt(fontTexels, 256, x, y)[3] > 128;
    EXPECT_GT(covered, 10);

    // The loading screen decodes as a picture.
    FComPointer<FRHITexture2D> screen = App->GetDevice()->CreateTexture2DFromFile("System/LoadScreen.png", false, false, false, -1);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->Width, 800u);
    EXPECT_EQ(screen->Height, 450u);
}
