/*
 * Checks the 2D drawing context by its pixels. Each test draws through the fixture's Context and
 * Brush between BeginDraw and EndDraw, then reads the target back with Read. It inspects the
 * result with Ink, the inclusive box and count of drawn pixels as the expectations use it, and
 * with At, a single pixel. Fills, strokes, transforms, brush colour and opacity, and bitmap
 * drawing are compared against exact pixel bounds, or against premultiplied values within a small
 * tolerance. Errors from CreateBitmap, CopyFromMemory and EndDraw are checked through their
 * HRESULTs. Drawing blends over what the target already holds, so looped cases call Clear first.
 */
#include "Text2D/Tests/Text2DTestFixture.h"

#include <cstdlib>
#include <functional>

namespace
{
using FShapesTest = FText2DTest;

// The tolerance is inclusive on both sides: Near(127, 128) and Near(129, 128) pass, and Near(126,
// 128) fails. This absorbs rounding of values such as 0.5 x 255 = 127.5.
bool Near(int value, int expected, int tolerance = 1) { return std::abs(value - expected) <= tolerance; }

TEST_F(FShapesTest, FillRectangleCoversExactlyItsPixels)
{
    SetColor(1.0f, 0.0f, 0.0f);
    Context->BeginDraw();
    const D2D1_RECT_F rect = D2D1::RectF(10.0f, 20.0f, 40.0f, 30.0f);
    Context->FillRectangle(&rect, Brush);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    const auto pixels = Read();
    const FInkBox ink = Ink(pixels);
    // The fill spans 10 to 40 and 20 to 30, so it covers columns 10..39 and rows 20..29. The box's
    // right and bottom are therefore one less than the rectangle's edges, and the count is 30 x 10
    // = 300.
    EXPECT_EQ(ink.left, 10);
    EXPECT_EQ(ink.top, 20);
    EXPECT_EQ(ink.right, 39);
    EXPECT_EQ(ink.bottom, 29);
    EXPECT_EQ(ink.count, 30 * 10);
    const FPixel inside = At(pixels, 25, 25);
    EXPECT_EQ(inside.r, 255);
    EXPECT_EQ(inside.g, 0);
    EXPECT_EQ(inside.b, 0);
    EXPECT_EQ(inside.a, 255);
}

// Stroked shapes leave ink on their outline, inside their stroke's reach, and nowhere else.
struct FOutlineCase
{
    const char* name;
    // This is a plain function pointer, so each case's lambda must capture nothing. It receives
    // the context and brush and issues exactly one stroke.
    void (*draw)(ID2D1DeviceContext2*, ID2D1Brush*);
    // The box is compared edge by edge with Ink's box, so the reach may be larger than the ink but
    // never smaller.
    FInkBox reach;                                  // ink must stay within (inclusive)
    // An alpha above 60 counts, so partial antialiased coverage on the outline is accepted.
    std::vector<std::pair<int, int>> inked;         // must be drawn
    // These points need alpha of exactly 0; any faint coverage fails them.
    std::vector<std::pair<int, int>> empty;         // must stay empty
};

TEST_F(FShapesTest, StrokedShapesDrawTheirOutlineOnly)
{
    const FOutlineCase cases[] = {
        {"line",
         [](ID2D1DeviceContext2* c, ID2D1Brush* b) { c->DrawLine({10.0f, 20.0f}, {50.0f, 20.0f}, b, 3.0f); },
         {10, 18, 49, 21},
         {{11, 19}, {30, 20}, {48, 19}},
         {{30, 10}, {30, 25}, {5, 20}, {52, 20}}},
        {"ellipse",
         [](ID2D1DeviceContext2* c, ID2D1Brush* b) {
             // The ellipse is centred at 100,60 with radii 40 and 20. With a 2-wide stroke its ink
             // reaches 100 ± 41 and 60 ± 21, and the reach 58..141, 38..81 allows that plus one
             // pixel of antialiasing. The centre stays empty.
             const D2D1_ELLIPSE e = D2D1::Ellipse({100.0f, 60.0f}, 40.0f, 20.0f);
             c->DrawEllipse(&e, b, 2.0f);
         },
         {58, 38, 141, 81},
         {{140, 60}, {59, 60}, {100, 40}, {100, 79}},
         {{100, 60}, {120, 60}, {62, 42}, {100, 90}}},
        {"rectangle",
         [](ID2D1DeviceContext2* c, ID2D1Brush* b) {
             // The stroke is centred on edges 20 and 60, so it spans 19 to 61 and inks pixels
             // 19..60. The corner 19,19 is inked because plain rectangle corners are square.
             const D2D1_RECT_F r = D2D1::RectF(20.0f, 20.0f, 60.0f, 60.0f);
             c->DrawRectangle(&r, b, 2.0f);
         },
         {19, 19, 60, 60},
         {{19, 40}, {20, 40}, {59, 40}, {40, 19}, {40, 60}, {19, 19}},
         {{40, 40}, {22, 22}, {10, 40}, {62, 40}}},
        {"rounded rectangle",
         [](ID2D1DeviceContext2* c, ID2D1Brush* b) {
             // With radius 15 the corner arcs are centred at 35,35, so 19,19 and 21,21 fall
             // outside the stroke. The point 24,24 lies about 15.6 from that centre, on the arc.
             const D2D1_ROUNDED_RECT r = D2D1::RoundedRect(D2D1::RectF(20.0f, 20.0f, 100.0f, 80.0f), 15.0f, 15.0f);
             c->DrawRoundedRectangle(&r, b, 2.0f);
         },
         {19, 19, 100, 80},
         {{19, 50}, {60, 19}, {99, 50}, {60, 80}, {24, 24}},
         {{60, 50}, {19, 19}, {21, 21}, {99, 79}}},
    };
    for (const FOutlineCase& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Each draw blends over the previous contents, so without Clear one case's ink would sit
        // inside the next case's box and points.
        Clear();
        Context->BeginDraw();
        test.draw(Context, Brush);
        ASSERT_EQ(Context->EndDraw(), S_OK);
        const auto pixels = Read();
        const FInkBox ink = Ink(pixels);
        // An undrawn shape fails here rather than being judged by the bounds of an empty box.
        ASSERT_FALSE(ink.Empty());
        EXPECT_GE(ink.left, test.reach.left);
        EXPECT_GE(ink.top, test.reach.top);
        EXPECT_LE(ink.right, test.reach.right);
        EXPECT_LE(ink.bottom, test.reach.bottom);
        for (auto [x, y] : test.inked)
            EXPECT_GT(At(pixels, x, y).a, 60) << x << "," << y;
        for (auto [x, y] : test.empty)
            EXPECT_EQ(At(pixels, x, y).a, 0) << x << "," << y;
    }
}

TEST_F(FShapesTest, OversizedCornerRadiiAreClampedToHalfTheRectangle)
{
    // A 40 x 40 square with radii 100 becomes a circle of radius 20.
    Context->BeginDraw();
    // The circle is centred at 40,40. The points 19,40 and 40,20 sit on its stroke, while 22,22
    // lies about 25.5 from the centre, well outside the ring, and must be empty.
    const D2D1_ROUNDED_RECT r = D2D1::RoundedRect(D2D1::RectF(20.0f, 20.0f, 60.0f, 60.0f), 100.0f, 100.0f);
    Context->DrawRoundedRectangle(&r, Brush, 2.0f);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    const auto pixels = Read();
    EXPECT_GT(At(pixels, 19, 40).a, 60);
    EXPECT_GT(At(pixels, 40, 20).a, 60);
    EXPECT_EQ(At(pixels, 22, 22).a, 0);
    const FInkBox ink = Ink(pixels);
    EXPECT_GE(ink.left, 18);
    EXPECT_LE(ink.right, 61);
}

TEST_F(FShapesTest, TransformMovesAndScalesDrawing)
{
    Context->BeginDraw();
    // This translation applies only to the first fill: the 0..10 square lands at 100..109 by
    // 50..59.
    Context->SetTransform(D2D1::Translation(100.0f, 50.0f));
    const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 10.0f, 10.0f);
    Context->FillRectangle(&rect, Brush);
    // Row-vector convention: scale first, then translate.
    const D2D1_MATRIX_3X2_F scaleThenMove{2.0f, 0.0f, 0.0f, 3.0f, 200.0f, 10.0f};
    // The fields run _11, _12, _21, _22, _31, _32, so x' = 2x + 200 and y' = 3y + 10. The square
    // becomes 200..220 by 10..40, giving inclusive ink edges 219 and 39.
    Context->SetTransform(&scaleThenMove);
    Context->FillRectangle(&rect, Brush);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    const auto pixels = Read();
    // Splitting the search at x = 150 measures each square's box on its own.
    const FInkBox moved = Ink(pixels, 0, 0, 150, Height);
    EXPECT_EQ(moved.left, 100);
    EXPECT_EQ(moved.top, 50);
    EXPECT_EQ(moved.right, 109);
    EXPECT_EQ(moved.bottom, 59);
    const FInkBox scaled = Ink(pixels, 150, 0, Width, Height);
    EXPECT_EQ(scaled.left, 200);
    EXPECT_EQ(scaled.top, 10);
    EXPECT_EQ(scaled.right, 219);
    EXPECT_EQ(scaled.bottom, 39);
    D2D1_MATRIX_3X2_F readBack{};
    // After EndDraw the context still holds the last transform set, so _22 reads back as 3.
    Context->GetTransform(&readBack);
    EXPECT_EQ(readBack._22, 3.0f);
}

TEST_F(FShapesTest, BrushColourAndOpacityReachThePixelsPremultiplied)
{
    struct FCase
    {
        D2D1_COLOR_F color;
        float opacity;
        // Each expected byte is colour x colour alpha x opacity x 255, rounded. For example, white
        // at opacity 0.25 gives 63.75, which rounds to 64.
        FPixel premultiplied;
    };
    // In the last case the alpha is 0.5 x 0.5 = 0.25, so red becomes 1.0 x 0.25 x 255 ≈ 64 and
    // green 0.5 x 0.25 x 255 ≈ 32.
    const FCase cases[] = {
        {{0.2f, 0.4f, 0.6f, 1.0f}, 1.0f, {51, 102, 153, 255}},
        {{0.0f, 1.0f, 0.0f, 0.5f}, 1.0f, {0, 128, 0, 128}},
        {{1.0f, 1.0f, 1.0f, 1.0f}, 0.25f, {64, 64, 64, 64}},
        {{1.0f, 0.5f, 0.0f, 0.5f}, 0.5f, {64, 32, 0, 64}},
    };
    for (const FCase& test : cases)
    {
        Clear();
        // Colour and opacity both stay on the brush, so every case sets both to avoid inheriting
        // the previous case's opacity.
        Brush->SetColor(&test.color);
        Brush->SetOpacity(test.opacity);
        Context->BeginDraw();
        const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 8.0f, 8.0f);
        Context->FillRectangle(&rect, Brush);
        ASSERT_EQ(Context->EndDraw(), S_OK);
        const FPixel p = At(Read(), 4, 4);
        EXPECT_TRUE(Near(p.r, test.premultiplied.r) && Near(p.g, test.premultiplied.g) &&
                    Near(p.b, test.premultiplied.b) && Near(p.a, test.premultiplied.a))
            << int(p.r) << " " << int(p.g) << " " << int(p.b) << " " << int(p.a);
    }
    // Straight read-back divides the alpha out again.
    const FPixel straight = At(Read(D2D1_ALPHA_MODE_STRAIGHT), 4, 4);
    // This reads the last case's pixel: 64 x 255 / 64 = 255 red and 32 x 255 / 64 ≈ 128 green. The
    // wider tolerances cover rounding that the division carries through.
    EXPECT_TRUE(Near(straight.r, 255, 2) && Near(straight.g, 128, 3) && Near(straight.a, 64));
}

TEST_F(FShapesTest, DrawingBlendsOverWhatIsThere)
{
    Context->BeginDraw();
    SetColor(0.0f, 0.0f, 1.0f);
    const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 8.0f, 8.0f);
    Context->FillRectangle(&rect, Brush);
    SetColor(1.0f, 0.0f, 0.0f, 0.5f);
    Context->FillRectangle(&rect, Brush);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    const FPixel p = At(Read(), 2, 2);
    // Half red over opaque blue gives red 255 x 0.5 ≈ 128 and blue 255 x (1 − 0.5) ≈ 127, with
    // alpha staying 255. This shows the second fill composites instead of replacing.
    EXPECT_TRUE(Near(p.r, 128) && Near(p.g, 0) && Near(p.b, 127) && p.a == 255);
}

class FBitmapTest : public FText2DTest
{
protected:
    // 2 x 2: red, green / blue, white, opaque.
    TRef<ID2D1Bitmap1> MakeQuad(DXGI_FORMAT format)
    {
        // B8G8R8A8 stores blue first, so in that format bytes 0 and 2 of each source pixel swap.
        const bool bgra = format == DXGI_FORMAT_B8G8R8A8_UNORM;
        const uint8_t rgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        // There are two rows of 12 bytes each: 8 bytes of pixels plus 4 bytes of padding that
        // creation must skip.
        uint8_t data[24] = {}; // pitch 12: rows may be padded
        for (int i = 0; i < 4; ++i)
        {
            // Pixel i goes to row i / 2 and column i % 2. For example, pixel 3 (white) starts at
            // byte 12 + 4 = 16.
            uint8_t* out = data + (i / 2) * 12 + (i % 2) * 4;
            out[0] = bgra ? rgba[i * 4 + 2] : rgba[i * 4 + 0];
            out[1] = rgba[i * 4 + 1];
            out[2] = bgra ? rgba[i * 4 + 0] : rgba[i * 4 + 2];
            out[3] = rgba[i * 4 + 3];
        }
        const D2D1_BITMAP_PROPERTIES1 properties =
            D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_NONE, D2D1::PixelFormat(format, D2D1_ALPHA_MODE_PREMULTIPLIED));
        TRef<ID2D1Bitmap1> bitmap;
        // A gtest ASSERT cannot return a value, so an EXPECT is used here. On failure the returned
        // reference is empty, and callers check quad.p.
        EXPECT_EQ(Context->CreateBitmap(D2D1::SizeU(2, 2), data, 12, &properties, &bitmap), S_OK);
        return bitmap;
    }
};

TEST_F(FBitmapTest, DrawBitmapStretchesItIntoTheDestinationOnly)
{
    // Both byte orders must produce the same colours on screen.
    for (DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM})
    {
        SCOPED_TRACE(format);
        Clear();
        TRef<ID2D1Bitmap1> quad = MakeQuad(format);
        ASSERT_NE(quad.p, nullptr);
        EXPECT_EQ(quad->GetPixelSize().width, 2u);
        Context->BeginDraw();
        const D2D1_RECT_F dest = D2D1::RectF(10.0f, 10.0f, 50.0f, 50.0f);
        // The 2 x 2 bitmap is stretched to 40 x 40, so each texel covers 20 x 20 pixels of the
        // destination.
        Context->DrawBitmap(quad, &dest, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, nullptr);
        ASSERT_EQ(Context->EndDraw(), S_OK);
        const auto pixels = Read();
        const FInkBox ink = Ink(pixels);
        EXPECT_EQ(ink.left, 10);
        EXPECT_EQ(ink.top, 10);
        EXPECT_EQ(ink.right, 49);
        EXPECT_EQ(ink.bottom, 49);
        // Each sample lies within 3 pixels of a destination corner, where the test requires that
        // corner's texel colour unblended.
        const FPixel red = At(pixels, 12, 12), green = At(pixels, 47, 12), blue = At(pixels, 12, 47),
                     white = At(pixels, 47, 47);
        EXPECT_TRUE(red.r == 255 && red.g == 0 && red.b == 0);
        EXPECT_TRUE(green.r == 0 && green.g == 255 && green.b == 0);
        EXPECT_TRUE(blue.r == 0 && blue.g == 0 && blue.b == 255);
        EXPECT_TRUE(white.r == 255 && white.g == 255 && white.b == 255);
        // Linear interpolation blends across the middle.
        const FPixel middle = At(pixels, 30, 12);
        // At column 30 the source x is about 1.0, midway between texel centres 0.5 and 1.5, so red
        // and green are both expected partway.
        EXPECT_TRUE(middle.r > 60 && middle.r < 200 && middle.g > 60 && middle.g < 200) << int(middle.r);
    }
}

TEST_F(FBitmapTest, SourceRectangleAndOpacity)
{
    TRef<ID2D1Bitmap1> quad = MakeQuad(DXGI_FORMAT_R8G8B8A8_UNORM);
    Context->BeginDraw();
    // The right column (green over white) into a 20 x 40 box at half opacity.
    const D2D1_RECT_F dest = D2D1::RectF(100.0f, 10.0f, 120.0f, 50.0f);
    // Source x 1..2 selects only the right column, which is stretched from 1 to 20 pixels wide.
    const D2D1_RECT_F source = D2D1::RectF(1.0f, 0.0f, 2.0f, 2.0f);
    Context->DrawBitmap(quad, &dest, 0.5f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, &source);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    const auto pixels = Read();
    const FInkBox ink = Ink(pixels);
    EXPECT_EQ(ink.left, 100);
    EXPECT_EQ(ink.right, 119);
    EXPECT_EQ(ink.top, 10);
    EXPECT_EQ(ink.bottom, 49);
    const FPixel top = At(pixels, 110, 12), bottom = At(pixels, 110, 47);
    // At half opacity, green gives about 128 with alpha 128, and white gives about 128 in every
    // channel, all premultiplied.
    EXPECT_TRUE(Near(top.a, 128) && top.r == 0 && Near(top.g, 128) && top.b == 0);
    EXPECT_TRUE(Near(bottom.a, 128) && Near(bottom.r, 128) && Near(bottom.g, 128) && Near(bottom.b, 128));
}

TEST_F(FBitmapTest, OpaqueBitmapsIgnoreTheirAlpha)
{
    const uint8_t data[4] = {10, 20, 30, 0};
    const D2D1_BITMAP_PROPERTIES1 properties = D2D1::BitmapProperties1(
        D2D1_BITMAP_OPTIONS_NONE, D2D1::PixelFormat(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_IGNORE));
    TRef<ID2D1Bitmap1> bitmap;
    ASSERT_EQ(Context->CreateBitmap(D2D1::SizeU(1, 1), data, 4, &properties, &bitmap), S_OK);
    Context->BeginDraw();
    const D2D1_RECT_F dest = D2D1::RectF(0.0f, 0.0f, 4.0f, 4.0f);
    Context->DrawBitmap(bitmap, &dest);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    const FPixel p = At(Read(), 1, 1);
    // In IGNORE mode the stored alpha of 0 is treated as opaque. The colours land unchanged with
    // alpha 255 instead of vanishing.
    EXPECT_TRUE(p.r == 10 && p.g == 20 && p.b == 30 && p.a == 255);
}

TEST_F(FBitmapTest, CreationChecksItsArguments)
{
    const uint8_t data[64] = {};
    TRef<ID2D1Bitmap1> bitmap;
    auto make = [&](DXGI_FORMAT format, D2D1_ALPHA_MODE alpha, UINT32 width, UINT32 pitch,
                    D2D1_BITMAP_OPTIONS options = D2D1_BITMAP_OPTIONS_NONE) {
        const D2D1_BITMAP_PROPERTIES1 properties = D2D1::BitmapProperties1(options, D2D1::PixelFormat(format, alpha));
        // The raw pointer is released at once, so only the HRESULT matters and no bitmap outlives
        // the call.
        ID2D1Bitmap1* out = nullptr;
        const HRESULT result = Context->CreateBitmap(D2D1::SizeU(width, 2), data, pitch, &properties, &out);
        if (out)
            out->Release();
        return result;
    };
    // Width 4 at 4 bytes per pixel needs a 16-byte pitch, so pitch 15 below is too small and
    // returns E_INVALIDARG.
    EXPECT_EQ(make(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED, 4, 16), S_OK);
    EXPECT_EQ(make(DXGI_FORMAT_UNKNOWN, D2D1_ALPHA_MODE_UNKNOWN, 4, 16), S_OK);
    EXPECT_EQ(make(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED, 4, 15), E_INVALIDARG);
    // A bitmap cannot be created with straight alpha, even though ReadPixels accepts that mode.
    EXPECT_EQ(make(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_STRAIGHT, 4, 16), D2DERR_UNSUPPORTED_PIXEL_FORMAT);
    // Half-float pixels take 8 bytes, so width 2 fits a 16-byte pitch exactly and only the format
    // is rejected.
    EXPECT_EQ(make(DXGI_FORMAT_R16G16B16A16_FLOAT, D2D1_ALPHA_MODE_PREMULTIPLIED, 2, 16), D2DERR_UNSUPPORTED_PIXEL_FORMAT);
    // The pitch 80000 equals 20000 x 4, so only the width is at fault.
    EXPECT_EQ(make(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED, 20000, 80000),
              D2DERR_MAX_TEXTURE_SIZE_EXCEEDED);
    // CANNOT_DRAW without the TARGET option is rejected.
    EXPECT_EQ(make(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED, 4, 16, D2D1_BITMAP_OPTIONS_CANNOT_DRAW),
              E_INVALIDARG);
}

TEST_F(FBitmapTest, CopyFromMemoryWritesTheRectangle)
{
    const D2D1_BITMAP_PROPERTIES1 properties = D2D1::BitmapProperties1(
        D2D1_BITMAP_OPTIONS_NONE, D2D1::PixelFormat(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED));
    TRef<ID2D1Bitmap1> bitmap;
    // No data and pitch 0 give an empty bitmap, and the checks on untouched pixels below expect
    // alpha 0 there.
    ASSERT_EQ(Context->CreateBitmap(D2D1::SizeU(4, 4), nullptr, 0, &properties, &bitmap), S_OK);
    const uint8_t block[2 * 2 * 4] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    // Edges are left, top, right and bottom, with right and bottom exclusive. This covers columns
    // 1..2 and rows 2..3, a 2 x 2 block matching the 8-byte pitch.
    const D2D1_RECT_U rect{1, 2, 3, 4};
    ASSERT_EQ(bitmap->CopyFromMemory(&rect, block, 8), S_OK);
    const D2D1_RECT_U outside{3, 3, 5, 4};
    // A right edge of 5 passes the bitmap's width of 4, so the whole copy is refused.
    EXPECT_EQ(bitmap->CopyFromMemory(&outside, block, 8), E_INVALIDARG);
    uint8_t pixels[4 * 4 * 4];
    ASSERT_EQ(bitmap->ReadPixels(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED, pixels, 16), S_OK);
    // The byte index is (row x 4 + column) x 4 + channel with 16-byte rows. The block's first
    // byte, 1, lands at row 2 column 1, and the last pixel's blue, 12, lands at row 3 column 2.
    EXPECT_EQ(pixels[(2 * 4 + 1) * 4 + 0], 1);
    EXPECT_EQ(pixels[(3 * 4 + 2) * 4 + 2], 12);
    // Row 2 column 0 and row 1 column 1 lie just outside the copied block and stay transparent.
    EXPECT_EQ(pixels[(2 * 4 + 0) * 4 + 3], 0);
    EXPECT_EQ(pixels[(1 * 4 + 1) * 4 + 3], 0);
}

TEST_F(FShapesTest, DrawingStateErrorsAreReportedByEndDraw)
{
    EXPECT_EQ(Context->EndDraw(), D2DERR_WRONG_STATE);

    // A draw outside BeginDraw draws nothing and fails the next EndDraw.
    const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 8.0f, 8.0f);
    Context->FillRectangle(&rect, Brush);
    Context->BeginDraw();
    // The stray FillRectangle reports nothing itself; its failure appears at the next EndDraw, and
    // no ink reaches the target.
    EXPECT_EQ(Context->EndDraw(), D2DERR_WRONG_STATE);
    EXPECT_TRUE(Ink(Read()).Empty());

    Context->SetTarget(nullptr);
    Context->BeginDraw();
    Context->FillRectangle(&rect, Brush);
    // Drawing with no target set is reported as NOT_INITIALIZED, again only at EndDraw.
    EXPECT_EQ(Context->EndDraw(), D2DERR_NOT_INITIALIZED);

    // A bitmap without the target option cannot be drawn on.
    const D2D1_BITMAP_PROPERTIES1 properties = D2D1::BitmapProperties1();
    TRef<ID2D1Bitmap1> plain;
    // Default properties lack the TARGET option, so the bitmap can be created but not drawn on.
    ASSERT_EQ(Context->CreateBitmap(D2D1::SizeU(4, 4), nullptr, 0, &properties, &plain), S_OK);
    Context->SetTarget(plain);
    Context->BeginDraw();
    EXPECT_EQ(Context->EndDraw(), D2DERR_INVALID_TARGET);

    Context->SetTarget(Target);
    ID2D1Image* current = nullptr;
    Context->GetTarget(&current);
    EXPECT_EQ(current, static_cast<ID2D1Image*>(Target.p));
    // GetTarget hands back an added reference, which the test must release.
    current->Release();
    Context->BeginDraw();
    Context->FillRectangle(&rect, Brush);
    EXPECT_EQ(Context->EndDraw(), S_OK);
    // An 8 x 8 fill gives 64 pixels, showing the context draws normally again after all the
    // failures.
    EXPECT_EQ(Ink(Read()).count, 64);
}

// On a texture that takes blended rectangles, only what shapes can have touched moves, and the
// texture shows what the same drawing leaves on a bitmap.
TEST_F(FShapesTest, BlendedRectanglesHoldAllTheShapeInk)
{
    // The upper 2 x 2 part rotates without scaling, since 0.8² + 0.6² = 1, and the result is then
    // shifted by 160, 20.
    const D2D1_MATRIX_3X2_F turned = D2D1_MATRIX_3X2_F{0.8f, 0.6f, -0.6f, 0.8f, 160.0f, 20.0f};
    const uint8_t rgba[16] = {255, 0, 0, 255, 0, 128, 0, 128, 0, 0, 64, 64, 255, 255, 255, 255};
    const D2D1_BITMAP_PROPERTIES1 properties = D2D1::BitmapProperties1(
        D2D1_BITMAP_OPTIONS_NONE, D2D1::PixelFormat(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED));
    TRef<ID2D1Bitmap1> bitmap;
    // The pitch of 8 is two pixels of 4 bytes each.
    ASSERT_EQ(Context->CreateBitmap(D2D1::SizeU(2, 2), rgba, 8, &properties, &bitmap), S_OK);
    struct FCase
    {
        const char* Name;
        // A std::function is needed because these lambdas capture Context, Brush and bitmap by
        // reference.
        std::function<void()> Draw;
        D2D1_MATRIX_3X2_F Transform;
    };
    const std::vector<FCase> cases = {
        {"thick line", [&] { Context->DrawLine({20.5f, 30.2f}, {200.7f, 90.1f}, Brush, 9.0f); }, D2D1::IdentityMatrix()},
        {"mitred outline",
         [&] {
             const D2D1_RECT_F rect = D2D1::RectF(40.0f, 40.0f, 140.0f, 70.0f);
             Context->DrawRectangle(&rect, Brush, 12.0f);
         },
         turned},
        {"hairline ellipse",
         [&] {
             const D2D1_ELLIPSE ellipse = D2D1::Ellipse(D2D1::Point2F(100.0f, 80.0f), 60.0f, 30.0f);
             Context->DrawEllipse(&ellipse, Brush, 0.5f);
         },
         D2D1::IdentityMatrix()},
        {"rounded outline",
         [&] {
             const D2D1_ROUNDED_RECT rounded = D2D1::RoundedRect(D2D1::RectF(10.0f, 10.0f, 90.0f, 60.0f), 12.0f, 8.0f);
             Context->DrawRoundedRectangle(&rounded, Brush, 3.0f);
         },
         turned},
        {"fill past the edges",
         [&] {
             // The left edge of −20 and bottom of 400 put part of this fill outside the target.
             const D2D1_RECT_F rect = D2D1::RectF(-20.0f, 140.0f, 30.5f, 400.0f);
             Context->FillRectangle(&rect, Brush);
         },
         D2D1::IdentityMatrix()},
        {"turned bitmap",
         [&] {
             const D2D1_RECT_F destination = D2D1::RectF(10.3f, 20.0f, 70.0f, 50.6f);
             Context->DrawBitmap(bitmap, &destination, 0.7f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, nullptr);
         },
         turned},
        {"two shapes",
         [&] {
             Context->DrawLine({10.0f, 10.0f}, {30.0f, 10.0f}, Brush, 2.0f);
             // A second stroke far from the first, in the same drawing.
             Context->DrawLine({280.0f, 150.0f}, {300.0f, 120.0f}, Brush, 2.0f);
         },
         D2D1::IdentityMatrix()},
    };
    // One translucent colour, with alpha 0.8, is shared by every case below.
    SetColor(0.2f, 0.9f, 0.4f, 0.8f);
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        // The transform is set before the helper runs the drawing, so the cases given turned draw
        // rotated.
        Context->SetTransform(test.Transform);
        ExpectBlendedRectanglesHoldTheInk(test.Draw);
    }
    Context->SetTransform(D2D1::IdentityMatrix());
    bitmap.Reset();
}
} // namespace
