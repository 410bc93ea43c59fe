/*
 * An in-memory IText2DSurface for tests, holding pixels tightly packed at four bytes each.
 * ReadPixels and WritePixels copy them out and in at the caller's row pitch, count every call, and
 * fail on request. The reference count starts at 1, so the creator owns the first reference and
 * Release deletes the object at zero. QueryInterface never returns an interface.
 */
#pragma once

// A texture's pixels in memory, as the Direct3D 12 side hands them over. With Blending set it
// also takes rectangles to blend, as the layered device does, blending them here source-over
// with premultiplied alpha and remembering where they went.

#include "Text2D/D2D1.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

class FMemorySurface final : public IText2DSurface
{
public:
    FMemorySurface(UINT32 width, UINT32 height, DXGI_FORMAT format)
        : Width(width), Height(height), Format(format), Bytes(width * height * 4, 0)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++RefCount; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG remaining = --RefCount;
        if (remaining == 0)
            delete this;
        return remaining;
    }

    D2D1_SIZE_U GetPixelSize() override { return {Width, Height}; }
    DXGI_FORMAT GetFormat() override { return Format; }
    bool ReadPixels(void* destination, UINT32 rowPitch) override
    {
        ++Reads;
        if (FailReads)
            return false;
        for (UINT32 y = 0; y < Height; ++y)
            std::memcpy(static_cast<uint8_t*>(destination) + y * rowPitch, Bytes.data() + y * Width * 4, Width * 4);
        return true;
    }
    bool WritePixels(const void* source, UINT32 rowPitch) override
    {
        ++Writes;
        if (FailWrites)
            return false;
        for (UINT32 y = 0; y < Height; ++y)
            std::memcpy(Bytes.data() + y * Width * 4, static_cast<const uint8_t*>(source) + y * rowPitch, Width * 4);
        return true;
    }
    bool CanBlendPixels() override { return Blending; }
    bool BlendPixels(const D2D1_RECT_U& rect, const void* source, UINT32 rowPitch) override
    {
        // Every request is recorded, including ones that are then rejected. right and bottom are
        // exclusive, so a rectangle reaching past Width or Height is refused.
        BlendRects.push_back(rect);
        if (!Blending || FailWrites || rect.right > Width || rect.bottom > Height)
            return false;
        for (UINT32 y = rect.top; y < rect.bottom; ++y)
            for (UINT32 x = rect.left; x < rect.right; ++x)
            {
                const uint8_t* in = static_cast<const uint8_t*>(source) + (y - rect.top) * rowPitch + (x - rect.left) * 4;
                uint8_t* out = PixelAt(x, y);
                // Alpha is the fourth byte in both byte orders.
                const uint32_t keep = 255 - in[3];
                for (int c = 0; c < 4; ++c)
                {
                    // Rounded division. Example: source alpha 153 gives keep 102, so a destination
                    // byte of 200 becomes (20400 + 127) / 255 = 80 before the source byte is
                    // added. Sums from colours above their alpha are clamped to 255.
                    const uint32_t value = in[c] + (out[c] * keep + 127) / 255;
                    out[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
                }
            }
        return true;
    }

    uint8_t* PixelAt(UINT32 x, UINT32 y) { return Bytes.data() + (y * Width + x) * 4; }

    UINT32 Width, Height;
    DXGI_FORMAT Format;
    std::vector<uint8_t> Bytes;
    std::atomic<ULONG> RefCount{1};
    int Reads = 0, Writes = 0;
    bool FailReads = false, FailWrites = false;
    bool Blending = false;
    std::vector<D2D1_RECT_U> BlendRects;
};
