#pragma once

// A device context drawing into a cleared CPU target bitmap, with helpers that read the
// target back as premultiplied R8G8B8A8 and look at its pixels. Every object made by a
// factory holds it: a factory still referenced at teardown fails the test, as something the
// test or the 2D layer made was leaked.

#include "Text2D/D2D1.h"
#include "Text2D/Tests/Text2DMemorySurface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <vector>

struct FPixel
{
    uint8_t r, g, b, a;
};

struct FInkBox
{
    int left = 0, top = 0, right = -1, bottom = -1; // inclusive; empty when right < left
    int count = 0;
    bool Empty() const { return count == 0; }
};

template <class T>
struct TRef
{
    T* p = nullptr;
    TRef() = default;
    TRef(const TRef&) = delete;
    TRef& operator=(const TRef&) = delete;
    TRef(TRef&& other) noexcept : p(other.p) { other.p = nullptr; }
    ~TRef() { Reset(); }
    void Reset() { ReleaseLast(); }
    // The count of references left once this one is dropped.
    ULONG ReleaseLast()
    {
        T* pointer = p;
        p = nullptr;
        return pointer ? pointer->Release() : 0;
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

class FText2DTest : public ::testing::Test
{
protected:
    static constexpr UINT32 Width = 320;
    static constexpr UINT32 Height = 160;

    void SetUp() override
    {
        ASSERT_EQ(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, nullptr, &Factory), S_OK);
        ASSERT_EQ(Factory->CreateDevice(nullptr, &Device), S_OK);
        ASSERT_EQ(Device->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, &Context), S_OK);
        const D2D1_COLOR_F white{1.0f, 1.0f, 1.0f, 1.0f};
        ASSERT_EQ(Context->CreateSolidColorBrush(&white, nullptr, &Brush), S_OK);
        const D2D1_BITMAP_PROPERTIES1 properties = D2D1::BitmapProperties1(
            D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW,
            D2D1::PixelFormat(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED));
        ASSERT_EQ(Context->CreateBitmap(D2D1::SizeU(Width, Height), nullptr, 0, &properties, &Target), S_OK);
        Context->SetTarget(Target);
    }

    // Derived fixtures drop what they hold before calling this.
    void TearDown() override
    {
        Target.Reset();
        Brush.Reset();
        Context.Reset();
        Device.Reset();
        EXPECT_EQ(Factory.ReleaseLast(), 0u) << "objects of the Direct2D factory are still alive at the end of the test";
        EXPECT_EQ(WriteFactory.ReleaseLast(), 0u) << "objects of the DirectWrite factory are still alive at the end of the test";
    }

    std::vector<FPixel> Read(D2D1_ALPHA_MODE mode = D2D1_ALPHA_MODE_PREMULTIPLIED)
    {
        std::vector<FPixel> pixels(Width * Height);
        EXPECT_EQ(Target->ReadPixels(DXGI_FORMAT_R8G8B8A8_UNORM, mode, pixels.data(), Width * 4), S_OK);
        return pixels;
    }

    static FPixel At(const std::vector<FPixel>& pixels, int x, int y) { return pixels[y * Width + x]; }

    // Pixels with any alpha inside [left, right) x [top, bottom).
    static FInkBox Ink(const std::vector<FPixel>& pixels, int left = 0, int top = 0, int right = Width,
                       int bottom = Height)
    {
        FInkBox box;
        box.left = right;
        box.top = bottom;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if (pixels[y * Width + x].a != 0)
                {
                    ++box.count;
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.top = std::min(box.top, y);
                    box.bottom = std::max(box.bottom, y);
                }
        return box;
    }

    // Pixels with alpha outside the rectangle [left, right) x [top, bottom).
    static int InkOutside(const std::vector<FPixel>& pixels, int left, int top, int right, int bottom)
    {
        int count = 0;
        for (int y = 0; y < static_cast<int>(Height); ++y)
            for (int x = 0; x < static_cast<int>(Width); ++x)
                if (pixels[y * Width + x].a != 0 && (x < left || x >= right || y < top || y >= bottom))
                    ++count;
        return count;
    }

    void Clear()
    {
        std::vector<uint8_t> zeros(Width * Height * 4, 0);
        ASSERT_EQ(Target->WritePixels(DXGI_FORMAT_R8G8B8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED, zeros.data(), Width * 4),
                  S_OK);
    }

    // Draws on the cleared target, then the same on a transparent texture that takes blended
    // rectangles: the rectangles hold every pixel of ink, and the texture ends up as the target.
    void ExpectBlendedRectanglesHoldTheInk(const std::function<void()>& draw)
    {
        Clear();
        Context->BeginDraw();
        draw();
        ASSERT_EQ(Context->EndDraw(), S_OK);
        const std::vector<FPixel> expected = Read();
        const FInkBox ink = Ink(expected);
        ASSERT_FALSE(ink.Empty());

        TRef<FMemorySurface> surface;
        surface.p = new FMemorySurface(Width, Height, DXGI_FORMAT_R8G8B8A8_UNORM);
        surface->Blending = true;
        const D2D1_BITMAP_PROPERTIES1 properties =
            D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW,
                                    D2D1::PixelFormat(DXGI_FORMAT_UNKNOWN, D2D1_ALPHA_MODE_PREMULTIPLIED));
        TRef<ID2D1Bitmap1> layered;
        ASSERT_EQ(Context->CreateBitmapFromSurface(surface, &properties, &layered), S_OK);
        Context->SetTarget(layered);
        Context->BeginDraw();
        draw();
        const HRESULT ended = Context->EndDraw();
        Context->SetTarget(Target);
        ASSERT_EQ(ended, S_OK);
        EXPECT_EQ(surface->Reads + surface->Writes, 0);
        ASSERT_FALSE(surface->BlendRects.empty());
        for (int y = 0; y < static_cast<int>(Height); ++y)
            for (int x = 0; x < static_cast<int>(Width); ++x)
            {
                const FPixel want = At(expected, x, y);
                if (want.a == 0)
                    continue;
                bool held = false;
                for (const D2D1_RECT_U& rect : surface->BlendRects)
                    held |= x >= static_cast<int>(rect.left) && x < static_cast<int>(rect.right) &&
                            y >= static_cast<int>(rect.top) && y < static_cast<int>(rect.bottom);
                ASSERT_TRUE(held) << "ink at " << x << "," << y << " outside every blended rectangle";
            }
        EXPECT_EQ(std::memcmp(surface->Bytes.data(), expected.data(), expected.size() * 4), 0);
    }

    void SetColor(float r, float g, float b, float a = 1.0f)
    {
        const D2D1_COLOR_F color{r, g, b, a};
        Brush->SetColor(&color);
    }

    IDWriteTextFormat* MakeFormat(const wchar_t* family, float size,
                                  DWRITE_FONT_WEIGHT weight = DWRITE_FONT_WEIGHT_NORMAL)
    {
        IDWriteTextFormat* format = nullptr;
        EXPECT_EQ(WriteFactory->CreateTextFormat(family, nullptr, weight, DWRITE_FONT_STYLE_NORMAL,
                                                 DWRITE_FONT_STRETCH_NORMAL, size, L"en-us", &format),
                  S_OK);
        return format;
    }

    TRef<ID2D1Factory3> Factory;
    TRef<ID2D1Device2> Device;
    TRef<ID2D1DeviceContext2> Context;
    TRef<IDWriteFactory1> WriteFactory; // made by the text tests only
    TRef<ID2D1SolidColorBrush> Brush;
    TRef<ID2D1Bitmap1> Target;
};
