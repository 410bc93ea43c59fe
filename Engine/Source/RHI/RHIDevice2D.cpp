// The device's Direct2D and DirectWrite interop and the factory of the 2D objects.

#include "RHI/RHIDevice.h"

#include "RHI/RHI2DText.h"

#include <thread>

void FRHIDevice::InitD2DInterop()
{
    FRHIContextPrimary* primary = PrimaryContext.Get();
    // Returns at once when there is no device or primary context, or when the layered device
    // already exists, so a second call keeps the first set of objects.
    if (!Device || !primary || D3D11On12Device)
        return;
    // The layered Direct3D 11 device is given this one queue, the primary context's, to submit its
    // work on.
    IUnknown* queues[1] = {primary->GetQueue()};
    ID3D11Device* device11 = nullptr;
    // BGRA support is requested because Direct2D draws through BGRA surfaces; the immediate
    // context goes straight into D3D11Context.
    if (FAILED(D3D11On12CreateDevice(Device, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0, queues, 1, 0, &device11, &D3D11Context,
            nullptr)) ||
        !device11)
    {
        // Whatever came back is released with the rest, so a failed start leaves nothing.
        if (device11)
            device11->Release();
        ReleaseD2DInterop();
        return;
    }
    // The query adds its own reference, so the plain Direct3D 11 device can be released right
    // after, whether or not the query succeeded.
    const HRESULT layered = device11->QueryInterface(IID_PPV_ARGS(&D3D11On12Device));
    device11->Release();
    if (FAILED(layered) || !D3D11On12Device)
    {
        // Cleared so that ReleaseD2DInterop only calls Release on a pointer that holds a
        // reference.
        D3D11On12Device = nullptr;
        ReleaseD2DInterop();
        return;
    }
    D2D1_FACTORY_OPTIONS options{D2D1_DEBUG_LEVEL_NONE};
    // The Direct2D device is made over the layered device itself (it stands for its DXGI device).
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, &options, &D2DFactory)) || !D2DFactory ||
        FAILED(D2DFactory->CreateDevice(D3D11On12Device, &D2DDevice)) || !D2DDevice ||
        FAILED(D2DDevice->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, &D2DDeviceContext)) || !D2DDeviceContext ||
        FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, &DWriteFactory)) || !DWriteFactory)
    {
        ReleaseD2DInterop();
        return;
    }
    // A failure here also tears everything down, so after a call that builds the interop, either
    // every object exists or all of them are null.
    const D2D1_COLOR_F white{1.0f, 1.0f, 1.0f, 1.0f};
    if (FAILED(D2DDeviceContext->CreateSolidColorBrush(&white, nullptr, &SolidBrush)) || !SolidBrush)
        ReleaseD2DInterop();
}

void FRHIDevice::ReleaseD2DInterop()
{
    // Each object is released only if set and is then nulled, so calling this twice, or on a
    // partly built interop, releases nothing twice.
    auto release = [](auto*& object) {
        if (object)
            object->Release();
        object = nullptr;
    };
    // Objects are released before the objects they were made from: brush, context, Direct2D
    // device, factory, then the Direct3D 11 objects.
    release(SolidBrush);
    release(DWriteFactory);
    release(D2DDeviceContext);
    release(D2DDevice);
    release(D2DFactory);
    release(D3D11Context);
    release(D3D11On12Device);
}

FComPointer<FRHIFont> FRHIDevice::CreateFont(const std::string& familyName, float size, int32_t weight, int32_t style,
    int32_t stretch)
{
    if (!Is2DAvailable())
        return nullptr;
    // All five parameters go into the key, so fonts that differ in any one of them are cached
    // apart.
    const uint64_t key = FRHIFont::ComputeKey(familyName, size, weight, style, stretch);
    {
        // The lock covers only the lookup and the insert. The font is built outside it, so two
        // threads may build the same key at once.
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        auto it = FontCache.find(key);
        if (it != FontCache.end())
            return it->second;
    }
    FComPointer<FRHIFont> font =
        MakeComPointer<FRHIFont>(this, familyName, size, uint32_t(weight), uint32_t(style), uint32_t(stretch));
    // A font whose text format failed is not cached, so a later call with the same key tries
    // again.
    if (!font->GetTextFormat())
        return nullptr;
    // Another thread may have finished the same key first: its entry stays.
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    // emplace does not replace an existing entry, so the losing thread returns its own font, which
    // stays out of the cache.
    FontCache.emplace(key, font);
    return font;
}

FComPointer<FRHITextLayout> FRHIDevice::CreateTextLayoutW(const std::wstring& text, const FComPointer<FRHIFont>& font,
    float maxWidth, float maxHeight)
{
    if (!Is2DAvailable() || !font || !font->GetTextFormat())
        return nullptr;
    FComPointer<FRHITextLayout> layout = MakeComPointer<FRHITextLayout>(this, text, font, maxWidth, maxHeight);
    return layout->GetTextLayout() ? layout : nullptr;
}

FComPointer<FRHITextLayout> FRHIDevice::CreateTextLayout(const std::string& text, const FComPointer<FRHIFont>& font,
    float maxWidth, float maxHeight)
{
    // The UTF-8 text is decoded to a wide string, and the layout is built by CreateTextLayoutW.
    return CreateTextLayoutW(DecodeUTF8(text), font, maxWidth, maxHeight);
}

FComPointer<FRHIBitmap> FRHIDevice::CreateBitmap(D2D1_SIZE_U size, uint32_t format, const void* pixels, uint32_t pitch,
    bool hasAlpha)
{
    if (!Is2DAvailable())
        return nullptr;
    FComPointer<FRHIBitmap> bitmap = MakeComPointer<FRHIBitmap>(this, size, format, pixels, pitch, hasAlpha);
    return bitmap->GetBitmap() ? bitmap : nullptr;
}

FComPointer<FRHIBitmap> FRHIDevice::CreateBitmapFromFile(const char* fileName, bool noCache)
{
    if (!Is2DAvailable() || !fileName)
        return nullptr;
    const uint64_t key = ComputePathKey(fileName);
    FComPointer<FRHIBitmap> bitmap;
    // On a hit, IdleSince is reset to 0 and the lock is dropped before waiting, so the thread that
    // is loading can still take the lock while the waiter spins until it is done.
    if (!noCache)
    {
        std::unique_lock<std::recursive_mutex> lock(CacheLock);
        auto it = BitmapCache.find(key);
        if (it != BitmapCache.end())
        {
            bitmap = it->second;
            bitmap->IdleSince.store(0);
            lock.unlock();
            while (!bitmap->IsLoaded())
                std::this_thread::yield();
            return bitmap;
        }
        // The entry is inserted before loading, so other callers of the same path find it and wait
        // instead of loading it again. Loading starts once the lock goes out of scope.
        bitmap.Attach(new FRHIBitmap(this, fileName, false));
        BitmapCache.emplace(key, bitmap);
    }
    else
        bitmap.Attach(new FRHIBitmap(this, fileName, true));
    // A bitmap made with noCache set is never put in BitmapCache, and each such call loads the
    // file again.
    bitmap->LoadFromFile();
    return bitmap;
}

size_t FRHIDevice::GetCachedFontCount()
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    return FontCache.size();
}

size_t FRHIDevice::GetCachedBitmapCount()
{
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    return BitmapCache.size();
}
