/*
 * Checks drawing onto bitmaps that wrap an FMemorySurface, whose counters (Reads, Writes,
 * BlendRects, RefCount) and failure switches show how pixels move. With a plain surface, the
 * expectations require one read at BeginDraw or on switching to it. They also require one write at
 * EndDraw or on switching away from it. With Blending set, nothing is read or written; the drawing
 * arrives as blended rectangles. Untouched pixels must come back byte for byte, including ones
 * whose colour exceeds their alpha. Transfer failures and size changes make EndDraw fail.
 */
#include "Text2D/Tests/Text2DMemorySurface.h"
#include "Text2D/Tests/Text2DTestFixture.h"

namespace
{
class FSurfaceTest : public FText2DTest
{
protected:
    // TARGET together with CANNOT_DRAW lets the bitmap serve as a target but never as a drawing
    // source. Creation rejects CANNOT_DRAW without TARGET.
    TRef<ID2D1Bitmap1> Wrap(FMemorySurface& surface, D2D1_ALPHA_MODE alpha = D2D1_ALPHA_MODE_PREMULTIPLIED)
    {
        // As a texture shared with 2D is wrapped: format taken from the surface.
        const D2D1_BITMAP_PROPERTIES1 properties =
            D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW,
                                    D2D1::PixelFormat(DXGI_FORMAT_UNKNOWN, alpha));
        TRef<ID2D1Bitmap1> bitmap;
        // On failure the returned reference is empty, and callers that ASSERT_NE on target.p stop
        // there.
        EXPECT_EQ(Context->CreateBitmapFromSurface(&surface, &properties, &bitmap), S_OK);
        return bitmap;
    }
};

TEST_F(FSurfaceTest, DrawingReadsTheTextureAndWritesItBack)
{
    for (DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM})
    {
        SCOPED_TRACE(format);
        const bool bgra = format == DXGI_FORMAT_B8G8R8A8_UNORM;
        TRef<FMemorySurface> surfaceRef;
        // The TRef takes the new surface's reference, which is the single reference expected once
        // the bitmap is gone.
        surfaceRef.p = new FMemorySurface(16, 8, format);
        FMemorySurface& surface = *surfaceRef.p;
        // Existing contents: a premultiplied half-transparent grey everywhere, and one
        // pixel whose colour exceeds its alpha (as additive rendering can leave it).
        for (UINT32 i = 0; i < 16 * 8; ++i)
        {
            uint8_t* p = surface.Bytes.data() + i * 4;
            // Grey has equal channels, so this fill reads the same in either byte order.
            p[0] = 60, p[1] = 60, p[2] = 60, p[3] = 128;
        }
        uint8_t* odd = surface.PixelAt(15, 7);
        odd[0] = 200, odd[1] = 100, odd[2] = 50, odd[3] = 10;
        {
            TRef<ID2D1Bitmap1> target = Wrap(surface);
            ASSERT_NE(target.p, nullptr);
            EXPECT_EQ(target->GetPixelSize().width, 16u);
            EXPECT_EQ(target->GetPixelFormat().format, format);
            Context->SetTarget(target);
            SetColor(1.0f, 0.0f, 0.0f);
            Context->BeginDraw();
            // BeginDraw has already read the texture once. Writes stays 0 until EndDraw.
            EXPECT_EQ(surface.Reads, 1);
            const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 4.0f, 4.0f);
            Context->FillRectangle(&rect, Brush);
            EXPECT_EQ(surface.Writes, 0);
            ASSERT_EQ(Context->EndDraw(), S_OK);
            EXPECT_EQ(surface.Writes, 1);
            // Clearing the target here, and leaving the block, drops the context's and the test's
            // hold on the bitmap.
            Context->SetTarget(nullptr);
        }
        EXPECT_EQ(surface.RefCount, 1u); // the bitmap let go of the texture
        const uint8_t* red = surface.PixelAt(1, 1);
        // Red goes to byte 2 in BGRA and to byte 0 in RGBA.
        EXPECT_EQ(red[bgra ? 2 : 0], 255);
        EXPECT_EQ(red[1], 0);
        EXPECT_EQ(red[bgra ? 0 : 2], 0);
        EXPECT_EQ(red[3], 255);
        const uint8_t* kept = surface.PixelAt(8, 4);
        EXPECT_TRUE(kept[0] == 60 && kept[1] == 60 && kept[2] == 60 && kept[3] == 128);
        // The odd pixel keeps 200, 100, 50 over alpha 10 exactly, so pixels outside the fill are
        // not clamped to their alpha on write-back.
        EXPECT_TRUE(odd[0] == 200 && odd[1] == 100 && odd[2] == 50 && odd[3] == 10);
    }
}

TEST_F(FSurfaceTest, HalfTransparentDrawingBlendsPremultipliedOverTheTexture)
{
    TRef<FMemorySurface> surfaceRef;
    surfaceRef.p = new FMemorySurface(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    FMemorySurface& surface = *surfaceRef.p;
    for (UINT32 i = 0; i < 16; ++i)
    {
        uint8_t* p = surface.Bytes.data() + i * 4;
        p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
    }
    TRef<ID2D1Bitmap1> target = Wrap(surface);
    Context->SetTarget(target);
    SetColor(1.0f, 1.0f, 1.0f, 0.5f);
    Context->BeginDraw();
    const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 4.0f, 4.0f);
    Context->FillRectangle(&rect, Brush);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    // Half white over opaque blue gives red and green 255 x 0.5 ≈ 128, blue 255 x 0.5 + 255 x 0.5
    // = 255, and alpha 255.
    const uint8_t* p = surface.PixelAt(2, 2);
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_NEAR(p[1], 128, 1);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[3], 255);
}

TEST_F(FSurfaceTest, ReadPixelsSeesTheTextureAsItIsNow)
{
    TRef<FMemorySurface> surfaceRef;
    surfaceRef.p = new FMemorySurface(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
    FMemorySurface& surface = *surfaceRef.p;
    TRef<ID2D1Bitmap1> bitmap = Wrap(surface);
    // This is written after Wrap, so ReadPixels must see the texture's bytes as they are at call
    // time.
    uint8_t* p = surface.PixelAt(3, 3);
    p[0] = 30, p[1] = 20, p[2] = 10, p[3] = 40; // B, G, R, A
    uint8_t rgba[4 * 4 * 4];
    ASSERT_EQ(bitmap->ReadPixels(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED, rgba, 16), S_OK);
    const uint8_t* q = rgba + (3 * 4 + 3) * 4;
    // The BGRA bytes 30, 20, 10 come out in RGBA order as 10, 20, 30.
    EXPECT_TRUE(q[0] == 10 && q[1] == 20 && q[2] == 30 && q[3] == 40);
    ASSERT_EQ(bitmap->ReadPixels(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_STRAIGHT, rgba, 16), S_OK);
    // Straight alpha divides by 40: 10 x 255 / 40 ≈ 64, 20 → 128 and 30 → 191.
    EXPECT_TRUE(q[0] == 64 && q[1] == 128 && q[2] == 191 && q[3] == 40) << int(q[0]) << " " << int(q[1]) << " " << int(q[2]);
    // Four pixels of 4 bytes need a pitch of at least 16.
    EXPECT_EQ(bitmap->ReadPixels(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_STRAIGHT, rgba, 15), E_INVALIDARG);
}

TEST_F(FSurfaceTest, OpaqueTargetsWriteOpaquePixels)
{
    TRef<FMemorySurface> surfaceRef;
    surfaceRef.p = new FMemorySurface(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    FMemorySurface& surface = *surfaceRef.p;
    TRef<ID2D1Bitmap1> target = Wrap(surface, D2D1_ALPHA_MODE_IGNORE);
    Context->SetTarget(target);
    SetColor(0.0f, 1.0f, 0.0f, 0.5f);
    Context->BeginDraw();
    const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 2.0f, 2.0f);
    Context->FillRectangle(&rect, Brush);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    // In IGNORE mode, half green gives green ≈ 128 at alpha 255. Pixel 3,3, outside the fill, also
    // comes back with alpha 255 and green 0.
    EXPECT_EQ(surface.PixelAt(1, 1)[3], 255);
    EXPECT_NEAR(surface.PixelAt(1, 1)[1], 128, 1);
    EXPECT_EQ(surface.PixelAt(3, 3)[3], 255);
    EXPECT_EQ(surface.PixelAt(3, 3)[1], 0);
}

TEST_F(FSurfaceTest, SwitchingTargetsWhileDrawingWritesTheFirstBack)
{
    TRef<FMemorySurface> firstRef, secondRef;
    firstRef.p = new FMemorySurface(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    secondRef.p = new FMemorySurface(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    FMemorySurface &first = *firstRef.p, &second = *secondRef.p;
    TRef<ID2D1Bitmap1> a = Wrap(first), b = Wrap(second);
    const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 1.0f, 1.0f);
    Context->SetTarget(a);
    Context->BeginDraw();
    Context->FillRectangle(&rect, Brush);
    Context->SetTarget(b);
    // Switching targets mid-draw writes the first surface back at once and reads the second,
    // before any EndDraw.
    EXPECT_EQ(first.Writes, 1);
    EXPECT_EQ(first.PixelAt(0, 0)[3], 255);
    EXPECT_EQ(second.Reads, 1);
    const D2D1_RECT_F other = D2D1::RectF(3.0f, 3.0f, 4.0f, 4.0f);
    Context->FillRectangle(&other, Brush);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    EXPECT_EQ(second.PixelAt(3, 3)[3], 255);
    // Each fill lands only on the target that was current when it was issued.
    EXPECT_EQ(second.PixelAt(0, 0)[3], 0);
    EXPECT_EQ(first.PixelAt(3, 3)[3], 0);
    Context->SetTarget(nullptr);
}

TEST_F(FSurfaceTest, TransferFailuresFailEndDraw)
{
    TRef<FMemorySurface> surfaceRef;
    surfaceRef.p = new FMemorySurface(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    FMemorySurface& surface = *surfaceRef.p;
    TRef<ID2D1Bitmap1> target = Wrap(surface);
    Context->SetTarget(target);
    // The read fails at BeginDraw, but the failure is reported by EndDraw.
    surface.FailReads = true;
    Context->BeginDraw();
    EXPECT_EQ(Context->EndDraw(), E_FAIL);
    surface.FailReads = false;
    surface.FailWrites = true;
    Context->BeginDraw();
    EXPECT_EQ(Context->EndDraw(), E_FAIL);
    surface.FailWrites = false;
    // With both switches off, a new drawing succeeds, so an earlier transfer failure does not stay
    // with the context.
    Context->BeginDraw();
    EXPECT_EQ(Context->EndDraw(), S_OK);
    Context->SetTarget(nullptr);
}

TEST_F(FSurfaceTest, ASurfaceThatChangedSizeIsNotTouched)
{
    TRef<FMemorySurface> surfaceRef;
    surfaceRef.p = new FMemorySurface(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    FMemorySurface& surface = *surfaceRef.p;
    TRef<ID2D1Bitmap1> target = Wrap(surface);
    // The width and bytes change after wrapping, so the surface no longer matches the 4 x 4
    // bitmap.
    surface.Width = 8;
    surface.Bytes.assign(8 * 4 * 4, 0);
    Context->SetTarget(target);
    Context->BeginDraw();
    const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 8.0f, 4.0f);
    Context->FillRectangle(&rect, Brush);
    EXPECT_EQ(Context->EndDraw(), E_FAIL);
    Context->SetTarget(nullptr);
    // Neither a read nor a write happens: the mismatch stops the transfer before it starts.
    EXPECT_EQ(surface.Reads, 0);
    EXPECT_EQ(surface.Writes, 0);
}

TEST_F(FSurfaceTest, WrappingChecksTheFormat)
{
    TRef<FMemorySurface> bgraRef, wideRef;
    bgraRef.p = new FMemorySurface(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
    wideRef.p = new FMemorySurface(4, 4, DXGI_FORMAT_R16G16B16A16_FLOAT);
    FMemorySurface &bgra = *bgraRef.p, &wide = *wideRef.p;
    const D2D1_BITMAP_PROPERTIES1 asRgba = D2D1::BitmapProperties1(
        D2D1_BITMAP_OPTIONS_TARGET, D2D1::PixelFormat(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED));
    TRef<ID2D1Bitmap1> bitmap;
    // An explicit RGBA format over a BGRA surface is refused rather than converted.
    EXPECT_EQ(Context->CreateBitmapFromSurface(&bgra, &asRgba, &bitmap), D2DERR_UNSUPPORTED_PIXEL_FORMAT);
    // With no properties, the surface's own half-float format is used and rejected.
    EXPECT_EQ(Context->CreateBitmapFromSurface(&wide, nullptr, &bitmap), D2DERR_UNSUPPORTED_PIXEL_FORMAT);
    EXPECT_EQ(Context->CreateBitmapFromSurface(nullptr, nullptr, &bitmap), E_INVALIDARG);
    // Every failed call leaves the output empty.
    EXPECT_EQ(bitmap.p, nullptr);
}

// A surface that blends: only the rectangle drawing touched moves, blended over the texture.
TEST_F(FSurfaceTest, DrawingOnABlendingSurfaceMovesOnlyTheTouchedRectangle)
{
    for (DXGI_FORMAT format : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM})
    {
        SCOPED_TRACE(format);
        const bool bgra = format == DXGI_FORMAT_B8G8R8A8_UNORM;
        TRef<FMemorySurface> surfaceRef;
        surfaceRef.p = new FMemorySurface(32, 16, format);
        FMemorySurface& surface = *surfaceRef.p;
        // With Blending set, the surface receives rectangles to blend instead of reads and writes.
        surface.Blending = true;
        // Opaque blue in the texture's byte order, and one pixel whose colour exceeds its alpha.
        for (UINT32 i = 0; i < 32 * 16; ++i)
        {
            uint8_t* p = surface.Bytes.data() + i * 4;
            // Blue is byte 2 in RGBA and byte 0 in BGRA.
            p[bgra ? 0 : 2] = 255, p[1] = 0, p[bgra ? 2 : 0] = 0, p[3] = 255;
        }
        uint8_t* odd = surface.PixelAt(9, 4);
        odd[0] = 200, odd[1] = 100, odd[2] = 50, odd[3] = 10;
        TRef<ID2D1Bitmap1> target = Wrap(surface);
        ASSERT_NE(target.p, nullptr);
        Context->SetTarget(target);
        SetColor(1.0f, 0.0f, 0.0f, 0.5f);
        Context->BeginDraw();
        const D2D1_RECT_F rect = D2D1::RectF(2.0f, 3.0f, 6.0f, 5.0f);
        Context->FillRectangle(&rect, Brush);
        ASSERT_EQ(Context->EndDraw(), S_OK);
        Context->SetTarget(nullptr);

        EXPECT_EQ(surface.Reads, 0);
        EXPECT_EQ(surface.Writes, 0);
        // A single fill produces exactly one blend rectangle.
        ASSERT_EQ(surface.BlendRects.size(), 1u);
        const D2D1_RECT_U blended = surface.BlendRects[0];
        // The filled pixels, and at most a couple more around them.
        EXPECT_TRUE(blended.left <= 2 && blended.top <= 3 && blended.right >= 6 && blended.bottom >= 5);
        // The rectangle must cover the fill's 2..6 by 3..5, with at most two extra pixels on the
        // checked sides.
        EXPECT_TRUE(blended.top >= 1 && blended.right <= 8 && blended.bottom <= 7);
        // Half red over blue: 255 x 0.5 + 0 and 0 + 255 x 0.5, opaque.
        const uint8_t* p = surface.PixelAt(3, 4);
        EXPECT_NEAR(p[bgra ? 2 : 0], 128, 1);
        EXPECT_EQ(p[1], 0);
        EXPECT_NEAR(p[bgra ? 0 : 2], 128, 1);
        EXPECT_EQ(p[3], 255);
        const uint8_t* kept = surface.PixelAt(20, 10);
        EXPECT_TRUE(kept[bgra ? 0 : 2] == 255 && kept[1] == 0 && kept[bgra ? 2 : 0] == 0 && kept[3] == 255);
        // Pixel 9,4 lies beyond any allowed rectangle, whose right edge is at most 8, so its bytes
        // survive unchanged.
        EXPECT_TRUE(odd[0] == 200 && odd[1] == 100 && odd[2] == 50 && odd[3] == 10);
    }
}

TEST_F(FSurfaceTest, DrawingNothingOnABlendingSurfaceMovesNothing)
{
    TRef<FMemorySurface> surfaceRef;
    surfaceRef.p = new FMemorySurface(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
    FMemorySurface& surface = *surfaceRef.p;
    surface.Blending = true;
    TRef<ID2D1Bitmap1> target = Wrap(surface);
    Context->SetTarget(target);
    Context->BeginDraw();
    // Entirely outside the texture: nothing of it can land.
    const D2D1_RECT_F outside = D2D1::RectF(20.0f, 20.0f, 30.0f, 30.0f);
    Context->FillRectangle(&outside, Brush);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    Context->SetTarget(nullptr);
    // Nothing is read, written or blended.
    EXPECT_EQ(surface.Reads + surface.Writes, 0);
    EXPECT_TRUE(surface.BlendRects.empty());
}

TEST_F(FSurfaceTest, ABlendingSurfaceSeesEachDrawingOnce)
{
    // Two drawings in a row, and pixels read while the second is under way: each shape lands
    // once, over what was there.
    TRef<FMemorySurface> surfaceRef;
    surfaceRef.p = new FMemorySurface(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
    FMemorySurface& surface = *surfaceRef.p;
    surface.Blending = true;
    TRef<ID2D1Bitmap1> target = Wrap(surface);
    Context->SetTarget(target);
    SetColor(1.0f, 1.0f, 1.0f, 0.5f);
    const D2D1_RECT_F left = D2D1::RectF(0.0f, 0.0f, 4.0f, 8.0f);
    const D2D1_RECT_F all = D2D1::RectF(0.0f, 0.0f, 8.0f, 8.0f);
    Context->BeginDraw();
    Context->FillRectangle(&left, Brush);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    Context->BeginDraw();
    Context->FillRectangle(&all, Brush);
    FPixel now[64];
    // This reads mid-draw with a pitch of 32, eight pixels of 4 bytes, into 8 x 8 FPixel values.
    ASSERT_EQ(target->ReadPixels(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED, now, 32), S_OK);
    ASSERT_EQ(Context->EndDraw(), S_OK);
    Context->SetTarget(nullptr);
    // Half white over transparent, then again: alpha 0.5, then 0.5 + 0.5 x 0.5.
    EXPECT_NEAR(now[0].a, 191, 1);
    EXPECT_NEAR(now[7].a, 128, 1);
    EXPECT_NEAR(surface.PixelAt(1, 1)[3], 191, 1);
    EXPECT_NEAR(surface.PixelAt(6, 6)[3], 128, 1);
    // The pixels reached the texture through blending alone.
    EXPECT_EQ(surface.Writes, 0);
}

TEST_F(FSurfaceTest, ABlendingSurfaceThatChangedSizeIsNotTouched)
{
    TRef<FMemorySurface> surfaceRef;
    surfaceRef.p = new FMemorySurface(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
    FMemorySurface& surface = *surfaceRef.p;
    surface.Blending = true;
    TRef<ID2D1Bitmap1> target = Wrap(surface);
    // The same resize after wrapping as above, this time on a blending surface.
    surface.Width = 8;
    surface.Bytes.assign(8 * 4 * 4, 0);
    Context->SetTarget(target);
    Context->BeginDraw();
    const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 8.0f, 4.0f);
    Context->FillRectangle(&rect, Brush);
    EXPECT_EQ(Context->EndDraw(), E_FAIL);
    Context->SetTarget(nullptr);
    EXPECT_EQ(surface.Reads + surface.Writes, 0);
    // No blend rectangle is sent either.
    EXPECT_TRUE(surface.BlendRects.empty());
}
} // namespace
