// Text and shapes drawn through the primary context onto textures of the Direct3D 12 layer,
// read back; fonts, text layouts and bitmaps made by the device's factory.

#include "RHITestSupport.h"

#include <functional>

namespace
{
// Tests clear to opaque black, so any pixel with a nonzero colour channel was reached by drawing.
constexpr D2D1_COLOR_F GBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr D2D1_COLOR_F GWhite{1.0f, 1.0f, 1.0f, 1.0f};

// Fixture that starts the device with 2D drawing on; a subclass calls StartDevice(false) to start
// it without.
class FRHI2DTest : public FRHIDeviceTest
{
protected:
    static constexpr uint32_t Width = 128;
    static constexpr uint32_t Height = 64;

    void SetUp() override { StartDevice(true); }

    void StartDevice(bool enable2D)
    {
        // Set before the base SetUp, which creates Device and Primary and reads Enable2D.
        Enable2D = enable2D;
        FRHIDeviceTest::SetUp();
    }

    FComPointer<FRHITexture2D> MakeTexture(bool sharedWith2D, uint32_t width = Width, uint32_t height = Height)
    {
        // The last argument asks for a texture the 2D layer can draw into; every other flag is the
        // same for both kinds.
        return Device->CreateTexture2D(width, height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false, false,
            true, 0, sharedWith2D);
    }

    FComPointer<FRHIFont> MakeFont(float size = 20.0f)
    {
        // Fonts go through the device's cache: the same family and size give back the same object,
        // as FontsAndFileBitmapsAreSharedThroughTheCache checks.
        return Device->CreateFont("DejaVu Sans", size, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
            DWRITE_FONT_STRETCH_NORMAL);
    }

    // Clears the texture to opaque black, runs the drawing between Begin2D and End2D and
    // returns the texture's bytes.
    std::vector<uint8_t> Draw(FRHITexture2D* texture, const std::function<void()>& draw)
    {
        // EXPECT rather than ASSERT, so a refused Begin2D still reaches End2D and the readback,
        // and the failure shows up in the pixel checks.
        EXPECT_TRUE(Primary->Begin2D(texture, true, GBlack));
        draw();
        Primary->End2D();
        return ReadTextureThrough(Device.Get(), texture);
    }
};

// Read-only view of tightly packed RGBA8 rows; it keeps a reference, so the byte vector must
// outlive it.
struct FPixels
{
    const std::vector<uint8_t>& Bytes;
    uint32_t Width;

    // Byte offset (y * Width + x) * 4; for example (2, 1) at width 128 is (128 + 2) * 4 = 520.
    const uint8_t* At(uint32_t x, uint32_t y) const { return Bytes.data() + (size_t(y) * Width + x) * 4; }
    // Some drawing reached the pixel (the target was cleared to opaque black).
    bool Lit(uint32_t x, uint32_t y) const { return At(x, y)[0] > 0 || At(x, y)[1] > 0 || At(x, y)[2] > 0; }
    // Lit pixels inside [left, right) x [top, bottom), and outside it.
    void Count(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, uint32_t height, uint32_t& inside,
        uint32_t& outside) const
    {
        // Both counters restart; each lit pixel of the top height rows goes to exactly one of
        // them, and right and bottom are exclusive, so Count(16, 12, 112, 52) puts a lit pixel at
        // (112, 20) outside.
        inside = outside = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < Width; ++x)
                if (Lit(x, y))
                    (x >= left && x < right && y >= top && y < bottom ? inside : outside)++;
    }
};

TEST_F(FRHI2DTest, HelloLeavesTextPixelsOnlyInsideTheLayoutRectangle)
{
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    ASSERT_TRUE(texture);
    ASSERT_TRUE(texture->CanDraw2D());
    FComPointer<FRHIFont> font = MakeFont();
    ASSERT_TRUE(font);
    // The same bounds are given to Count below, so no glyph may spill past this rectangle.
    const D2D1_RECT_F rect = D2D1::RectF(16.0f, 12.0f, 112.0f, 52.0f);
    const std::vector<uint8_t> bytes = Draw(texture.Get(), [&] {
        Primary->DrawText("Hello", font.Get(), GWhite, &rect, DWRITE_TEXT_ALIGNMENT_LEADING, DWRITE_PARAGRAPH_ALIGNMENT_NEAR, 0);
    });
    ASSERT_EQ(bytes.size(), size_t(Width) * Height * 4);
    const FPixels pixels{bytes, Width};
    uint32_t inside = 0, outside = 0;
    pixels.Count(16, 12, 112, 52, Height, inside, outside);
    EXPECT_GT(inside, 60u);
    EXPECT_EQ(outside, 0u);
    // White text: its fully covered pixels are white and opaque.
    bool white = false;
    // Only the layout rectangle is searched; one pure white pixel is enough.
    for (uint32_t y = 12; y < 52; ++y)
        for (uint32_t x = 16; x < 112; ++x)
            white |= pixels.At(x, y)[0] == 255 && pixels.At(x, y)[1] == 255 && pixels.At(x, y)[2] == 255;
    EXPECT_TRUE(white);
    // The untouched corner keeps the clear's alpha of 255.
    EXPECT_EQ(pixels.At(0, 0)[3], 255);
}

TEST_F(FRHI2DTest, NullRectangleLaysTextOverTheWholeTargetAndAlignmentsApply)
{
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    FComPointer<FRHIFont> font = MakeFont();
    // Bottom right: far paragraph, trailing text.
    const std::vector<uint8_t> bytes = Draw(texture.Get(), [&] {
        // With no rectangle the layout spans the whole 128 x 64 target, so the text must land in
        // the quadrant [64, 128) x [32, 64).
        Primary->DrawTextW(L"Hi", font.Get(), GWhite, nullptr, DWRITE_TEXT_ALIGNMENT_TRAILING, DWRITE_PARAGRAPH_ALIGNMENT_FAR, 0);
    });
    const FPixels pixels{bytes, Width};
    uint32_t inside = 0, outside = 0;
    pixels.Count(Width / 2, Height / 2, Width, Height, Height, inside, outside);
    EXPECT_GT(inside, 20u);
    EXPECT_EQ(outside, 0u);
}

// On pixels must come out red (red above 100 and green exactly 0); Off pixels must stay black.
struct FShapeCase
{
    const char* Name;
    std::function<void(FRHIContext*)> Draw;
    std::vector<std::pair<uint32_t, uint32_t>> On;
    std::vector<std::pair<uint32_t, uint32_t>> Off;
};

TEST_F(FRHI2DTest, EachShapeLeavesPixelsWhereItShould)
{
    const D2D1_COLOR_F red{1.0f, 0.0f, 0.0f, 1.0f};
    // Filled rectangle 10..30 covers pixels 10..29, so 9 and 30 are the first pixels outside; a
    // stroke of 4 is centred on its edge, e.g. the outline's left edge at 10 inks about 8..12 and
    // its centre (30, 25) stays empty; the line at y 32 inks about 30..34; the ellipse of radii 40
    // and 20 about (64, 32) reaches x 24 and 104 and y 12 and 52.
    const std::vector<FShapeCase> cases = {
        {"filled rectangle",
            [&](FRHIContext* c) { c->DrawRectangle(D2D1::RectF(10, 10, 30, 20), red, 1.0f, true); },
            {{10, 10}, {20, 15}, {29, 19}},
            {{9, 15}, {30, 15}, {20, 9}, {20, 20}, {60, 40}}},
        {"rectangle outline",
            [&](FRHIContext* c) { c->DrawRectangle(D2D1::RectF(10, 10, 50, 40), red, 4.0f, false); },
            {{10, 25}, {49, 25}, {30, 10}, {30, 39}},
            {{30, 25}, {20, 20}, {4, 25}, {56, 25}}},
        {"horizontal line",
            [&](FRHIContext* c) { c->DrawLine(D2D1::Point2F(8, 32), D2D1::Point2F(100, 32), red, 4.0f); },
            {{8, 31}, {50, 32}, {99, 30}},
            {{50, 26}, {50, 37}, {4, 32}, {104, 32}}},
        {"ellipse outline",
            [&](FRHIContext* c) { c->DrawEllipse(D2D1::Point2F(64, 32), D2D1::Point2F(40, 20), red, 4.0f); },
            {{24, 32}, {103, 32}, {64, 12}, {64, 51}},
            {{64, 32}, {50, 32}, {16, 32}, {64, 6}, {110, 32}}},
        {"thin rounded rectangle",
            [&](FRHIContext* c) {
                // Its On points sit on the four edges; (20, 10) is the square corner, which a
                // radius of 8 leaves empty.
                c->DrawRoundedRectangle(D2D1::RectF(20.5f, 10.5f, 100.5f, 50.5f), D2D1::Point2F(8, 8), red, 12.0f, true);
            },
            {{60, 10}, {20, 30}, {100, 30}, {60, 50}},
            // Width 1 whatever the stroke width: nothing 3 pixels inside or outside the edge.
            {{60, 13}, {60, 7}, {23, 30}, {17, 30}, {60, 30}, {20, 10}}},
    };
    // One texture serves every case; Draw clears it to black each time, so an earlier shape cannot
    // light a later case's pixels.
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    for (const FShapeCase& shape : cases)
    {
        // Labels every failure in this loop with the case name.
        SCOPED_TRACE(shape.Name);
        const std::vector<uint8_t> bytes = Draw(texture.Get(), [&] { shape.Draw(Primary); });
        const FPixels pixels{bytes, Width};
        for (auto [x, y] : shape.On)
            EXPECT_GT(pixels.At(x, y)[0], 100) << x << "," << y;
        for (auto [x, y] : shape.On)
            EXPECT_EQ(pixels.At(x, y)[1], 0) << x << "," << y;
        for (auto [x, y] : shape.Off)
            EXPECT_FALSE(pixels.Lit(x, y)) << x << "," << y;
    }
}

TEST_F(FRHI2DTest, BitmapsDrawIntoTheirDestinationRectangle)
{
    // 2 x 2: opaque green on the left, opaque blue on the right.
    const uint8_t rgba[16] = {0, 255, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    // Row pitch 8 is two pixels of 4 bytes; the last flag picks premultiplied alpha when true and
    // ignored alpha when false, as the format checks below show.
    FComPointer<FRHIBitmap> bitmap = Device->CreateBitmap(D2D1::SizeU(2, 2), FRHIPF_R8G8B8A8UNorm, rgba, 8, true);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->GetWidth(), 2u);
    // A bitmap built from memory reports itself as not cached.
    EXPECT_TRUE(bitmap->IsNotCached());
    EXPECT_EQ(bitmap->GetBitmap()->GetPixelFormat().alphaMode, D2D1_ALPHA_MODE_PREMULTIPLIED);
    EXPECT_EQ(bitmap->GetBitmap()->GetPixelFormat().format, DXGI_FORMAT_R8G8B8A8_UNORM);
    FComPointer<FRHIBitmap> opaque = Device->CreateBitmap(D2D1::SizeU(2, 2), FRHIPF_R8G8B8A8UNorm, rgba, 8, false);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->GetBitmap()->GetPixelFormat().alphaMode, D2D1_ALPHA_MODE_IGNORE);
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    // Source rectangle in bitmap pixels: only the left column.
    const D2D1_RECT_F left = D2D1::RectF(0, 0, 1, 2);
    const std::vector<uint8_t> bytes = Draw(texture.Get(), [&] {
        // The 2 x 2 bitmap is stretched to 32 x 32, so each texel covers 16 x 16 pixels: (18, 32)
        // falls in green and (46, 32) in blue.
        Primary->DrawBitmap(bitmap.Get(), D2D1::RectF(16, 16, 48, 48), nullptr, 1.0f);
        Primary->DrawBitmap(bitmap.Get(), D2D1::RectF(64, 16, 96, 48), &left, 1.0f); // only its green half
    });
    const FPixels pixels{bytes, Width};
    EXPECT_EQ(pixels.At(18, 32)[1], 255);
    EXPECT_EQ(pixels.At(46, 32)[2], 255);
    EXPECT_EQ(pixels.At(70, 32)[1], 255); // left of the source texel's centre: no blending
    EXPECT_EQ(pixels.At(70, 32)[2], 0);
    // Points two pixels past each edge of the first destination, plus one to the right of the
    // second.
    for (auto [x, y] : {std::pair<uint32_t, uint32_t>{14, 32}, {32, 14}, {56, 32}, {32, 50}, {100, 32}})
        EXPECT_FALSE(pixels.Lit(x, y)) << x << "," << y;
}

TEST_F(FRHI2DTest, BeginWithoutClearKeepsTheContentsAndDrawsOverThem)
{
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    const float blue[4] = {0, 0, 1, 1};
    // Blue is cleared through the 3D path before Begin2D, and clear = false keeps it under the
    // drawing.
    Primary->ClearRenderTarget(texture.Get(), blue);
    ASSERT_TRUE(Primary->Begin2D(texture.Get(), false, GBlack));
    Primary->DrawRectangle(D2D1::RectF(0, 0, 8, 8), GWhite, 1.0f, true);
    Primary->End2D();
    const std::vector<uint8_t> bytes = ReadTextureThrough(Device.Get(), texture.Get());
    // PixelAt gives the four bytes R, G, B, A as one value with R lowest, so 0xFFFF0000 is opaque
    // blue and 0xFFFFFFFF opaque white.
    EXPECT_EQ(PixelAt(bytes, 2 * Width + 2), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(bytes, 40 * Width + 40), 0xFFFF0000u);
}

TEST_F(FRHI2DTest, BeginWithoutClearOnAFreshListMovesTheTextureBeforeDrawing)
{
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    // An empty command list, so any move of the texture to a new state has to be recorded and
    // submitted by Begin2D itself.
    ASSERT_EQ(Primary->GetCommandList()->GetCommandCount(), 0u);
    // A fence value taken before, to show that Begin2D submitted work.
    const uint64_t fence = Primary->GetFenceValue();
    ASSERT_TRUE(Primary->Begin2D(texture.Get(), false, GBlack));
    // The move to RENDER_TARGET was submitted ahead of the 2D drawing.
    EXPECT_GT(Primary->GetFenceValue(), fence);
    FRHIResourceStates states;
    ASSERT_TRUE(Primary->GetResourceState(texture->GetResource(), states));
    EXPECT_EQ(states.Whole, uint32_t(D3D12_RESOURCE_STATE_RENDER_TARGET));
    Primary->DrawRectangle(D2D1::RectF(0, 0, 8, 8), GWhite, 1.0f, true);
    Primary->End2D();
    const std::vector<uint8_t> bytes = ReadTextureThrough(Device.Get(), texture.Get());
    EXPECT_EQ(PixelAt(bytes, 2 * Width + 2), 0xFFFFFFFFu);
    // No clear was asked for, and this untouched pixel reads as all zero.
    EXPECT_EQ(PixelAt(bytes, 40 * Width + 40), 0u);
}

TEST_F(FRHI2DTest, Begin2DRefusesWhatCannotDraw)
{
    FComPointer<FRHITexture2D> shared = MakeTexture(true);
    FComPointer<FRHITexture2D> plain = MakeTexture(false);
    // A texture made without sharing can never be a 2D target, and neither can a null one.
    EXPECT_FALSE(plain->CanDraw2D());
    EXPECT_FALSE(Primary->Begin2D(plain.Get(), true, GWhite));
    EXPECT_FALSE(Primary->Begin2D(nullptr, true, GWhite));

    // A texture with unordered access is not a 2D target even when shared.
    FComPointer<FRHITexture2D> uav = Device->CreateTexture2D(16, 16, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, true, false,
        false, false, true, 0, true);
    EXPECT_FALSE(Primary->Begin2D(uav.Get(), true, GWhite));

    // Only the primary context draws 2D: a secondary context's Begin2D fails, sets no target and
    // records no commands.
    FComPointer<FRHIContext> secondary = Device->CreateContext("Secondary");
    secondary->Begin();
    EXPECT_FALSE(secondary->Begin2D(shared.Get(), true, GWhite));
    EXPECT_EQ(secondary->Get2DTarget(), nullptr);
    EXPECT_EQ(secondary->GetCommandList()->GetCommandCount(), 0u);
    secondary->End();

    // Nothing drawn without a target, and a second Begin2D while drawing is refused.
    const float blue[4] = {0, 0, 1, 1};
    Primary->ClearRenderTarget(shared.Get(), blue);
    // Drawn before any Begin2D, so it must leave no mark; the blue corners checked at the end
    // prove it.
    Primary->DrawRectangle(D2D1::RectF(0, 0, 128, 64), GWhite, 1.0f, true);
    ASSERT_TRUE(Primary->Begin2D(shared.Get(), false, GBlack));
    // A second Begin2D while drawing is refused, and the texture stays acquired once.
    EXPECT_FALSE(Primary->Begin2D(shared.Get(), true, GWhite));
    EXPECT_EQ(shared->GetAcquireCount2D(), 1);
    Primary->End2D();
    // End2D hands the texture back and leaves no 2D target or framebuffer bound.
    EXPECT_EQ(shared->GetAcquireCount2D(), 0);
    EXPECT_EQ(Primary->Get2DTarget(), nullptr);
    EXPECT_EQ(Primary->GetFramebuffer(), nullptr);
    const std::vector<uint8_t> bytes = ReadTextureThrough(Device.Get(), shared.Get());
    EXPECT_EQ(PixelAt(bytes, 0), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(bytes, 63 * Width + 127), 0xFFFF0000u);
}

TEST_F(FRHI2DTest, ClearStateEndsDrawingAndHandsTheTextureBack)
{
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    ASSERT_TRUE(Primary->Begin2D(texture.Get(), true, GBlack));
    EXPECT_EQ(texture->GetAcquireCount2D(), 1);
    // ClearState ends 2D drawing the same way End2D does, releasing the texture.
    Primary->ClearState();
    EXPECT_EQ(texture->GetAcquireCount2D(), 0);
    EXPECT_EQ(Primary->Get2DTarget(), nullptr);
    // Drawing can start again afterwards.
    ASSERT_TRUE(Primary->Begin2D(texture.Get(), true, GBlack));
    Primary->End2D();
}

TEST_F(FRHI2DTest, TextDecorationsAreReported)
{
    // While this lives, a fatal error throws FFatalError, which the loop below catches.
    FScopedFatalThrow fatal;
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    FComPointer<FRHIFont> font = MakeFont();
    ASSERT_TRUE(Primary->Begin2D(texture.Get(), true, GBlack));
    // Each decoration flag bit (1, 2 and 4) on its own must raise its own message.
    const std::pair<uint32_t, const char*> cases[] = {{1, "@todo - Text decoration - underline !"},
        {2, "@todo - Text decoration - line through !"}, {4, "@todo - Text decoration - overline !"}};
    for (auto [flag, message] : cases)
    {
        try
        {
            Primary->DrawTextW(L"x", font.Get(), GWhite, nullptr, 0, 0, flag);
            // Reached only when the draw returned without raising the error.
            ADD_FAILURE() << "flag " << flag << " was not reported";
        }
        catch (const FFatalError& error)
        {
            EXPECT_STREQ(error.what(), message);
        }
    }
    // The thrown errors left drawing open, so it is still ended here.
    Primary->End2D();
}

TEST_F(FRHI2DTest, TextLayoutsClipToTheirBoxOnlyWhenAsked)
{
    FComPointer<FRHIFont> font = MakeFont();
    // One word cannot wrap: it runs past the 24-pixel box.
    FComPointer<FRHITextLayout> layout = Device->CreateTextLayout("WWWWWW", font, 24.0f, 40.0f);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->GetTextRange().length, 6u);
    // The word's laid-out width is over the 24-pixel box, so with clipping off, ink must fall
    // outside it.
    EXPECT_GT(layout->GetMetrics().width, 24.0f);
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    for (bool clip : {true, false})
    {
        const std::vector<uint8_t> bytes = Draw(texture.Get(), [&] {
            Primary->DrawTextLayout(layout.Get(), D2D1::Point2F(8, 8), GWhite, clip, true, false, false);
        });
        const FPixels pixels{bytes, Width};
        uint32_t inside = 0, outside = 0;
        // Box [8, 32) x [8, 48): the drawing origin (8, 8) plus the layout's 24 x 40 size.
        pixels.Count(8, 8, 32, 48, Height, inside, outside);
        EXPECT_GT(inside, 20u) << clip;
        if (clip)
            EXPECT_EQ(outside, 0u);
        else
            EXPECT_GT(outside, 20u);
    }
    // Underline adds pixels below the glyphs.
    FComPointer<FRHITextLayout> word = Device->CreateTextLayoutW(L"ab", font, 100.0f, 40.0f);
    // Counting over the whole target sends every lit pixel to the chosen total; outside only
    // receives the zero.
    uint32_t plain = 0, underlined = 0, outside = 0;
    for (bool underline : {false, true})
    {
        const std::vector<uint8_t> bytes = Draw(texture.Get(), [&] {
            Primary->DrawTextLayout(word.Get(), D2D1::Point2F(8, 8), GWhite, false, true, underline, false);
        });
        // Writes into plain or underlined depending on the pass.
        FPixels{bytes, Width}.Count(0, 0, Width, Height, Height, underline ? underlined : plain, outside);
    }
    EXPECT_GT(underlined, plain);
}

TEST_F(FRHI2DTest, Utf8TextDrawsTheSameGlyphsAsItsCharacters)
{
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    FComPointer<FRHIFont> font = MakeFont();
    const D2D1_RECT_F rect = D2D1::RectF(8, 8, 120, 56);
    const std::vector<uint8_t> utf8 = Draw(texture.Get(), [&] {
        // The literal is split because a hex escape takes every hex digit after it, and 'e' is
        // one.
        Primary->DrawText("Gr\xC3\xBC\xC3\x9F" "e", font.Get(), GWhite, &rect, 0, 0, 0);
    });
    const std::vector<uint8_t> wide = Draw(texture.Get(), [&] {
        Primary->DrawTextW(L"Gr\u00FC\u00DFe", font.Get(), GWhite, &rect, 0, 0, 0);
    });
    const std::vector<uint8_t> plain = Draw(texture.Get(), [&] {
        Primary->DrawTextW(L"Grue", font.Get(), GWhite, &rect, 0, 0, 0);
    });
    // The renderings from UTF-8 and from wide text must match byte for byte, while the ASCII
    // spelling must not.
    EXPECT_EQ(utf8, wide);
    EXPECT_NE(utf8, plain);
    // A layout of the same text counts five characters, not seven bytes.
    FComPointer<FRHITextLayout> layout = Device->CreateTextLayout("Gr\xC3\xBC\xC3\x9F" "e", font, 200.0f, 50.0f);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->GetTextRange().length, 5u);
}

TEST_F(FRHI2DTest, FontsAndFileBitmapsAreSharedThroughTheCache)
{
    FComPointer<FRHIFont> font = MakeFont(20.0f);
    ASSERT_TRUE(font);
    // A second request with the same size returns the cached object; a new size makes a second
    // entry.
    EXPECT_EQ(MakeFont(20.0f).Get(), font.Get());
    FComPointer<FRHIFont> larger = MakeFont(24.0f);
    EXPECT_NE(larger.Get(), font.Get());
    EXPECT_EQ(Device->GetCachedFontCount(), 2u);
    EXPECT_GT(font->GetMetrics().designUnitsPerEm, 0);
    // A family that is not installed still makes a font (drawn with a substitute), with zero metrics.
    FComPointer<FRHIFont> unknown = Device->CreateFont("No Such Family Anywhere", 12.0f, DWRITE_FONT_WEIGHT_NORMAL,
        DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->GetMetrics().designUnitsPerEm, 0);
    EXPECT_EQ(unknown->GetMetrics().ascent, 0);
    unknown.Reset();
    EXPECT_EQ(font->GetType(), FRHIRT_Font);
    // Layouts from the cached font use its one text format.
    FComPointer<FRHITextLayout> first = Device->CreateTextLayout("Hello", font, 200.0f, 40.0f);
    FComPointer<FRHITextLayout> second = Device->CreateTextLayout("Hello", MakeFont(20.0f), 200.0f, 40.0f);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetMetrics().width, second->GetMetrics().width);
    EXPECT_EQ(first->GetTextRange().length, 5u);
    // Empty text still makes a layout, of length zero.
    EXPECT_EQ(Device->CreateTextLayout("", font, 10.0f, 10.0f)->GetTextRange().length, 0u);

    // A font only the cache holds goes at the next sweep, whatever its age.
    larger.Reset();
    // After larger.Reset only the cache holds the 24-point font, so this sweep drops it and leaves
    // the 20-point one that font still holds.
    Device->ReleaseUnusedResources(1000, 8);
    EXPECT_EQ(Device->GetCachedFontCount(), 1u);

    // A missing file gives the 4 x 4 white bitmap, loaded, cached by its path.
    FComPointer<FRHIBitmap> bitmap = Device->CreateBitmapFromFile("Textures/Missing.png", false);
    ASSERT_TRUE(bitmap);
    EXPECT_TRUE(bitmap->IsLoaded());
    EXPECT_EQ(bitmap->GetWidth(), 4u);
    EXPECT_EQ(bitmap->GetHeight(), 4u);
    EXPECT_FALSE(bitmap->IsNotCached());
    // The lookup ignores case and slash direction: this spelling finds the same cached bitmap.
    EXPECT_EQ(Device->CreateBitmapFromFile("textures\\missing.png", false).Get(), bitmap.Get());
    // true asks for a private copy, which stays out of the cache, so the count remains 1.
    FComPointer<FRHIBitmap> uncached = Device->CreateBitmapFromFile("Textures/Missing.png", true);
    EXPECT_NE(uncached.Get(), bitmap.Get());
    EXPECT_EQ(Device->GetCachedBitmapCount(), 1u);

    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    const std::vector<uint8_t> bytes = Draw(texture.Get(), [&] {
        Primary->DrawBitmap(bitmap.Get(), D2D1::RectF(8, 8, 16, 16), nullptr, 1.0f);
    });
    // The 4 x 4 white bitmap is stretched to [8, 16) on each axis; (12, 12) is inside it and (20,
    // 20) keeps the black clear.
    EXPECT_EQ(PixelAt(bytes, 12 * Width + 12), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(bytes, 20 * Width + 20), 0xFF000000u);
}

// Same helpers, but the device starts with 2D drawing off.
class FRHI2DOffTest : public FRHI2DTest
{
protected:
    void SetUp() override { StartDevice(false); }
};

TEST_F(FRHI2DOffTest, WithoutInteropNothing2DIsMade)
{
    EXPECT_FALSE(Device->Is2DAvailable());
    EXPECT_EQ(Device->GetD2DDeviceContext(), nullptr);
    EXPECT_EQ(Device->GetD3D11On12Device(), nullptr);
    // With 2D off, every 2D factory (fonts, bitmaps, text layouts) returns null.
    EXPECT_FALSE(MakeFont());
    const uint8_t pixel[4] = {255, 255, 255, 255};
    EXPECT_FALSE(Device->CreateBitmap(D2D1::SizeU(1, 1), FRHIPF_R8G8B8A8UNorm, pixel, 4, false));
    EXPECT_FALSE(Device->CreateBitmapFromFile("Textures/Missing.png", false));
    EXPECT_FALSE(Device->CreateTextLayoutW(L"x", FComPointer<FRHIFont>(), 10.0f, 10.0f));
    // Sharing is ignored: the texture is made, without 2D drawing.
    FComPointer<FRHITexture2D> texture = MakeTexture(true);
    ASSERT_TRUE(texture);
    EXPECT_FALSE(texture->CanDraw2D());
    EXPECT_FALSE(Primary->Begin2D(texture.Get(), true, GWhite));
}

TEST_F(FRHI2DTest, InteropLivesUntilShutdown)
{
    EXPECT_TRUE(Device->Is2DAvailable());
    EXPECT_NE(Device->GetD3D11On12Device(), nullptr);
    EXPECT_NE(Device->GetD3D11Context(), nullptr);
    EXPECT_NE(Device->GetD2DFactory(), nullptr);
    EXPECT_NE(Device->GetDWriteFactory(), nullptr);
    ASSERT_NE(Device->GetSolidBrush(), nullptr);
    const D2D1_COLOR_F color = Device->GetSolidBrush()->GetColor();
    // The device's solid brush starts opaque white.
    EXPECT_TRUE(color.r == 1.0f && color.g == 1.0f && color.b == 1.0f && color.a == 1.0f);
    // Shutdown releases the interop objects, after which no font can be made.
    Device->Shutdown();
    EXPECT_FALSE(Device->Is2DAvailable());
    EXPECT_EQ(Device->GetD3D11On12Device(), nullptr);
    EXPECT_EQ(Device->GetSolidBrush(), nullptr);
    EXPECT_FALSE(MakeFont());
}
} // namespace
