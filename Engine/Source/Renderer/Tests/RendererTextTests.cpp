#include "RendererTestSupport.h"
#include "Renderer/DebugFontRenderer.h"

#include <string>

namespace
{
// A font whose every cell is solid (alpha 255) and whose glyphs are 10 texels wide, so a
// glyph is a box of 5 x 7.25 canvas units: 16 texels less the 1.5 skipped at the cell's top,
// halved.
class FRendererTextTest : public ::testing::Test
{
protected:
    void Start(uint32_t width, uint32_t height, uint16_t widthOfC = 10)
    {
        App = std::make_unique<FRendererTestApplication>("", width, height);
        ASSERT_TRUE(App->DeviceReady);
        App->Write("System/DebugFont.dds", MakeDDS2D(256, 256, std::vector<uint32_t>(256 * 256, PackRGBA8(255, 255, 255, 255))));
        std::vector<uint8_t> widths;
        for (int c = 0; c < 256; ++c)
        {
            const uint16_t width = c == 'C' ? widthOfC : 10;
            widths.push_back(uint8_t(width));
            widths.push_back(uint8_t(width >> 8));
        }
        App->Write("System/DebugFont.dat", widths);
        Renderer = App->StartRenderer();
        Width = width;
        App->ClearOutput(0, 0, 0, 1);
    }
    void TearDown() override { App.reset(); }

    bool Lit(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y) const { return TexelAt(pixels, Width, x, y)[0] > 128; }

    std::unique_ptr<FRendererTestApplication> App;
    FRenderer* Renderer = nullptr;
    uint32_t Width = 0;
};
} // namespace

TEST_F(FRendererTextTest, GlyphsAppearInTheirBoxesClippedAtTheRectangle)
{
    Start(1600, 900, 40); // 'C' asks for 40 texels: limited to its 16-texel cell
    FDebugFontRenderer* font = Renderer->GetDebugFont();
    ASSERT_TRUE(font);
    App->GetDevice()->GetPrimaryContext()->BindFramebuffer(App->GetDevice()->GetVirtualFramebuffer());
    App->GetDevice()->GetPrimaryContext()->SetViewport({0, 1600, 0, 900, 0, 1});
    font->Begin(App->GetDevice()->GetPrimaryContext());
    // A [100, 105), B [105, 110), C [110, 118); D from 118 lies beyond the clip's right at 116.
    font->DrawText({100, 116, 20, 25}, PackRGBA8(255, 0, 0, 255), "ABCD", nullptr, 0.0f, nullptr, 1.0f);
    // The same text unclipped further down: rows 60 to 67 (57.25 + ... = 7.25 units high).
    font->DrawText({0, 1600, 0, 900}, PackRGBA8(255, 0, 0, 255), "AB\nA", nullptr, 0.0f, nullptr, 1.0f);
    font->End();
    App->GetDevice()->GetPrimaryContext()->UnbindFramebuffer();
    const std::vector<uint8_t> pixels = App->ReadOutput();
    for (uint32_t x = 98; x < 120; ++x)
        for (uint32_t y = 18; y < 28; ++y)
            EXPECT_EQ(Lit(pixels, x, y), x >= 100 && x < 116 && y >= 20 && y < 25) << x << "," << y;
    // Unclipped: two glyphs on the first line, 7 rows high (pixel centres below 7.25), then one
    // glyph on the next line 7.25 units lower.
    for (uint32_t x = 0; x < 12; ++x)
        for (uint32_t y = 0; y < 16; ++y)
        {
            const bool first = x < 10 && y < 8 && y + 0.5 < 7.25;
            const bool second = x < 5 && y + 0.5 >= 7.25 && y + 0.5 < 14.5;
            EXPECT_EQ(Lit(pixels, x, y), first || second) << x << "," << y;
        }
}

// 256 glyphs fill a buffer of the ring (1536 vertices, above 1530): it is drawn and the rest
// goes into the next one, two draws in all.
TEST_F(FRendererTextTest, ThreeHundredCharactersFlushOnce)
{
    Start(1600, 900);
    const std::string text(300, 'A');
    Renderer->AddTimedText(0, 0, PackRGBA8(255, 255, 255, 255), 0.0f, "%s", text.c_str());
    App->GetDevice()->Present(nullptr, false, false);
    Renderer->FinishFrame(0, 0);
    const std::vector<uint8_t> pixels = App->ReadOutput();
    App->GetDevice()->Present(nullptr, false, false);
    EXPECT_EQ(App->GetDevice()->GetLastFrameDraws(), 2u);
    for (uint32_t x : {0u, 1279u, 1280u, 1499u})
        EXPECT_TRUE(Lit(pixels, x, 3)) << x;
    EXPECT_FALSE(Lit(pixels, 1500, 3));
}

TEST_F(FRendererTextTest, TimedTextsLiveTheirLifetime)
{
    Start(1600, 900);
    App->SetFrameDelta(0.5f);
    Renderer->AddTimedText(0, 0, PackRGBA8(255, 255, 255, 255), 0.0f, "A");
    Renderer->AddTimedText(20, 0, PackRGBA8(255, 255, 255, 255), 2.0f, "%c", 'A');
    // Frame 1 shows both; the text of lifetime 0 is gone afterwards; the other one shows in
    // frames 1 to 4 (2 - 4 x 0.5 = 0 ends it).
    for (int frame = 1; frame <= 5; ++frame)
    {
        App->ClearOutput(0, 0, 0, 1);
        Renderer->FinishFrame(0, 0);
        const std::vector<uint8_t> pixels = App->ReadOutput();
        EXPECT_EQ(Lit(pixels, 2, 3), frame == 1) << "frame " << frame;
        EXPECT_EQ(Lit(pixels, 22, 3), frame <= 4) << "frame " << frame;
        EXPECT_EQ(Renderer->GetTimedTexts().size(), frame < 4 ? 1u : 0u) << "frame " << frame;
    }
}

// The text is formatted into a fixed buffer: a longer text is cut, never written past it.
TEST_F(FRendererTextTest, LongTimedTextIsCutAtTheBuffer)
{
    Start(1600, 900);
    const std::string text(5000, 'x');
    Renderer->AddTimedText(0, 0, 0xFFFFFFFFu, 1.0f, "%s|%d", text.c_str(), 7);
    ASSERT_EQ(Renderer->GetTimedTexts().size(), 1u);
    EXPECT_EQ(Renderer->GetTimedTexts()[0].Text, std::string(FRenderer::TimedTextCapacity - 1, 'x'));
    Renderer->FinishFrame(0, 0);
}
