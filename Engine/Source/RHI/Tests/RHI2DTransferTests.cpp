// What 2D drawing through the primary context moves between the GPU and memory, frame by
// frame, counted by the 2D layer: drawing text every frame, as the demo's text effect does,
// must neither read the target back nor upload it whole, and the target must still show the
// text over what it held.

#include "RHITestSupport.h"

#include "Text2D/D3D11On12.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr D2D1_COLOR_F GTransparent{0.0f, 0.0f, 0.0f, 0.0f};
constexpr D2D1_COLOR_F GWhite{1.0f, 1.0f, 1.0f, 1.0f};

class FRHI2DTransferTest : public FRHIDeviceTest
{
protected:
    static constexpr uint32_t Width = 320;
    static constexpr uint32_t Height = 180;

    void SetUp() override
    {
        Enable2D = true;
        FRHIDeviceTest::SetUp();
    }

    FComPointer<FRHITexture2D> MakeTexture()
    {
        return Device->CreateTexture2D(Width, Height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false, false,
            true, 0, true);
    }

    FText2DTransferCounts Counts()
    {
        FText2DTransferCounts counts{};
        ID3D11On12Device* on12 = Device->GetD3D11On12Device();
        EXPECT_NE(on12, nullptr);
        if (on12)
            on12->GetTransferCounts(&counts);
        return counts;
    }

    static FText2DTransferCounts Minus(const FText2DTransferCounts& after, const FText2DTransferCounts& before)
    {
        return {after.TextureReads - before.TextureReads, after.TextureWrites - before.TextureWrites,
            after.Blends - before.Blends, after.BlendedPixels - before.BlendedPixels};
    }

    static const uint8_t* At(const std::vector<uint8_t>& bytes, uint32_t x, uint32_t y)
    {
        return bytes.data() + (size_t(y) * Width + x) * 4;
    }
};

TEST_F(FRHI2DTransferTest, TextDrawnEveryFrameMovesOnlyItsRectangle)
{
    FComPointer<FRHITexture2D> texture = MakeTexture();
    ASSERT_TRUE(texture && texture->CanDraw2D());
    FComPointer<FRHIFont> font = Device->CreateFont("DejaVu Sans", 24.0f, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
        DWRITE_FONT_STRETCH_NORMAL);
    ASSERT_TRUE(font);
    // As the text effect lays its text out: from a point of the target to its far corner.
    const D2D1_RECT_F layout = D2D1::RectF(0.25f * Width, 0.4f * Height, float(Width), float(Height));
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        Device->Update(0.016f);
        const FText2DTransferCounts before = Counts();
        ASSERT_TRUE(Primary->Begin2D(texture.Get(), true, GTransparent));
        Primary->DrawText("Fernwaystone", font.Get(), GWhite, &layout, DWRITE_TEXT_ALIGNMENT_LEADING,
            DWRITE_PARAGRAPH_ALIGNMENT_NEAR, 0);
        Primary->End2D();
        const FText2DTransferCounts frameCounts = Minus(Counts(), before);
        Device->Present(nullptr, false, false);

        EXPECT_EQ(frameCounts.TextureReads, 0u);
        EXPECT_EQ(frameCounts.TextureWrites, 0u);
        EXPECT_EQ(frameCounts.Blends, 1u);
        // One line of 24-pixel text: a small part of the target.
        EXPECT_LT(frameCounts.BlendedPixels, uint64_t(Width) * Height / 8);

        const std::vector<uint8_t> bytes = ReadTexture(texture.Get());
        ASSERT_EQ(bytes.size(), size_t(Width) * Height * 4);
        uint32_t left = Width, top = Height, right = 0, bottom = 0, opaque = 0;
        bool premultipliedWhite = true;
        for (uint32_t y = 0; y < Height; ++y)
            for (uint32_t x = 0; x < Width; ++x)
            {
                const uint8_t* p = At(bytes, x, y);
                premultipliedWhite &= p[0] == p[3] && p[1] == p[3] && p[2] == p[3];
                if (p[3] == 0)
                    continue;
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
                opaque += p[3] == 255;
            }
        // White text on transparent: every pixel is white scaled by its coverage.
        EXPECT_TRUE(premultipliedWhite);
        EXPECT_GT(opaque, 40u);
        ASSERT_LT(left, right);
        EXPECT_GE(left, uint32_t(layout.left));
        EXPECT_GE(top, uint32_t(layout.top));
        EXPECT_LT(bottom, uint32_t(layout.top) + 40);
        // The blended rectangle held every pixel of ink.
        EXPECT_GE(frameCounts.BlendedPixels, uint64_t(right - left) * (bottom - top));
    }
}

TEST_F(FRHI2DTransferTest, ShapesBlendOverWhatTheTargetHolds)
{
    FComPointer<FRHITexture2D> texture = MakeTexture();
    ASSERT_TRUE(texture);
    const float background[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    Primary->ClearRenderTarget(texture.Get(), background);
    const FText2DTransferCounts before = Counts();
    ASSERT_TRUE(Primary->Begin2D(texture.Get(), false, GTransparent));
    const D2D1_COLOR_F orange{1.0f, 0.5f, 0.0f, 0.5f};
    Primary->DrawRectangle(D2D1::RectF(10, 10, 30, 20), orange, 1.0f, true);
    Primary->DrawRectangle(D2D1::RectF(200, 100, 210, 120), GWhite, 1.0f, true);
    Primary->End2D();
    const FText2DTransferCounts counts = Minus(Counts(), before);
    EXPECT_EQ(counts.TextureReads, 0u);
    EXPECT_EQ(counts.TextureWrites, 0u);
    EXPECT_EQ(counts.Blends, 1u);

    const std::vector<uint8_t> bytes = ReadTexture(texture.Get());
    // Source-over with premultiplied alpha: colour x alpha + what was there x (1 - alpha).
    const double backgroundBytes[4] = {51.0, 102.0, 153.0, 255.0};
    const double source[4] = {orange.r * orange.a, orange.g * orange.a, orange.b * orange.a, orange.a};
    for (auto [x, y] : {std::pair<uint32_t, uint32_t>{10, 10}, {20, 15}, {29, 19}})
        for (int c = 0; c < 4; ++c)
        {
            const double expected = 255.0 * source[c] + backgroundBytes[c] * (1.0 - orange.a);
            EXPECT_NEAR(At(bytes, x, y)[c], expected, 1.0) << x << "," << y << " channel " << c;
        }
    EXPECT_EQ(PixelAt(bytes, 110 * Width + 205), 0xFFFFFFFFu);
    // Between and around the shapes the target keeps what it held.
    for (auto [x, y] : {std::pair<uint32_t, uint32_t>{9, 15}, {30, 15}, {100, 60}, {0, 0}, {319, 179}, {205, 121}})
        EXPECT_EQ(PixelAt(bytes, size_t(y) * Width + x), 0xFF996633u) << x << "," << y;
}

TEST_F(FRHI2DTransferTest, NothingDrawnMovesNothing)
{
    FComPointer<FRHITexture2D> texture = MakeTexture();
    const FText2DTransferCounts before = Counts();
    ASSERT_TRUE(Primary->Begin2D(texture.Get(), true, GWhite));
    Primary->End2D();
    const FText2DTransferCounts counts = Minus(Counts(), before);
    EXPECT_EQ(counts.TextureReads + counts.TextureWrites + counts.Blends, 0u);
    // The clear alone made the target white.
    const std::vector<uint8_t> bytes = ReadTexture(texture.Get());
    EXPECT_EQ(PixelAt(bytes, 0), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(bytes, size_t(Width) * Height - 1), 0xFFFFFFFFu);
}
} // namespace
