#pragma once

// Shared pieces of the Text2D implementation: the reference-counted object base, pixel
// conversion between Cairo's surfaces and texture bytes, and the text conversion to UTF-8.

#include "Text2D/D2D1.h"

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// COM-style object: created with one reference, deleted by the last Release.
template <class Interface>
class TText2DObject : public Interface
{
public:
    virtual ~TText2DObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == __uuidof(IUnknown))
        {
            *object = static_cast<IUnknown*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG remaining = RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0)
            delete this;
        return remaining;
    }

private:
    std::atomic<ULONG> RefCount{1};
};

template <class T>
inline void Text2DSafeRelease(T*& object)
{
    if (object)
    {
        object->Release();
        object = nullptr;
    }
}

namespace Text2D
{
// True for the 4-byte formats the layer draws into and reads from; bgra tells the byte order.
bool GetByteOrder(DXGI_FORMAT format, bool* bgra);

// Cairo's ARGB32 is one native-endian 32-bit word per pixel, premultiplied. The byte side is
// R8G8B8A8 or B8G8R8A8 with the given alpha mode (PREMULTIPLIED, STRAIGHT or IGNORE).
void SurfaceToBytes(const uint8_t* surfaceData, int surfaceStride, uint32_t width, uint32_t height, bool bgra,
                    D2D1_ALPHA_MODE alphaMode, uint8_t* destination, uint32_t destinationPitch);
void BytesToSurface(const uint8_t* source, uint32_t sourcePitch, uint32_t width, uint32_t height, bool bgra,
                    D2D1_ALPHA_MODE alphaMode, uint8_t* surfaceData, int surfaceStride);

// WCHAR text to UTF-8. unitOffsets (optional) receives, for each unit and one past the end,
// the byte offset of the character that unit belongs to; unitStarts whether the unit begins it.
std::string WideToUtf8(const WCHAR* text, size_t length, std::vector<uint32_t>* unitOffsets = nullptr,
                       std::vector<uint8_t>* unitStarts = nullptr);
} // namespace Text2D
