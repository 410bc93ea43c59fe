/*
 * Wraps a Direct2D bitmap, made either at once from caller pixels or later by LoadFromFile, which
 * reads a file through the application's file system and decodes it to 8-bit RGBA. A file-backed
 * bitmap has no Direct2D object until LoadFromFile runs, and LoadFromFile falls back to a small
 * white bitmap. Both the pixel constructor and LoadFromFile raise the Loaded flag with release
 * ordering, so a thread that sees IsLoaded true also sees the bitmap and its size. The bitmap
 * pointer is held raw and released in the destructor.
 */
#include "RHI/RHIBitmap.h"

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITextureLoader.h"

#include <cstring>
#include <vector>

FRHIBitmap::FRHIBitmap(FRHIDevice* device, D2D1_SIZE_U size, uint32_t format, const void* pixels, uint32_t pitch, bool hasAlpha)
    : FRHIResource(FRHIRT_Bitmap, device), Width(size.width), Height(size.height), NotCached(1), Format(format)
{
    // A bitmap the device context refuses stays without one; the factory drops it.
    CreateFromPixels(size.width, size.height, pixels, pitch, hasAlpha);
    // Release store pairs with the acquire load in IsLoaded, publishing Bitmap, Width and Height
    // to other threads.
    Loaded.store(1, std::memory_order_release);
}

// Leaves Bitmap null and Loaded at 0; the size stays 0 x 0 until LoadFromFile sets it.
FRHIBitmap::FRHIBitmap(FRHIDevice* device, const char* fileName, bool notCached)
    : FRHIResource(FRHIRT_Bitmap, device), NotCached(notCached ? 1 : 0), FileName(fileName ? fileName : ""),
      Format(FRHIPF_R8G8B8A8UNorm)
{
}

FRHIBitmap::~FRHIBitmap()
{
    if (Bitmap)
        Bitmap->Release();
    Bitmap = nullptr;
}

// Needs the device's Direct2D context; returns false without it or when creation fails, leaving
// Bitmap as it was. The engine format is converted to DXGI, and 96 DPI makes one
// device-independent pixel equal one pixel. With hasAlpha the data is taken as premultiplied;
// otherwise alpha is ignored.
bool FRHIBitmap::CreateFromPixels(uint32_t width, uint32_t height, const void* pixels, uint32_t pitch, bool hasAlpha)
{
    ID2D1DeviceContext2* context = Device ? Device->GetD2DDeviceContext() : nullptr;
    if (!context)
        return false;
    D2D1_BITMAP_PROPERTIES1 properties{};
    properties.pixelFormat.format = FRHIDevice::FormatToDXGI(Format, FRHIRT_Bitmap, false, false, false);
    properties.pixelFormat.alphaMode = hasAlpha ? D2D1_ALPHA_MODE_PREMULTIPLIED : D2D1_ALPHA_MODE_IGNORE;
    properties.dpiX = properties.dpiY = 96.0f;
    properties.bitmapOptions = D2D1_BITMAP_OPTIONS_NONE;
    properties.colorContext = nullptr;
    ID2D1Bitmap1* bitmap = nullptr;
    if (FAILED(context->CreateBitmap(D2D1::SizeU(width, height), pixels, pitch, &properties, &bitmap)) || !bitmap)
        return false;
    Bitmap = bitmap;
    return true;
}

void FRHIBitmap::LoadFromFile()
{
    FFileSystemManager* files = FApplication::Get() ? FApplication::Get()->GetFileSystemManager() : nullptr;
    const uint64_t size = files ? files->GetSize(FileName.c_str()) : 0;
    // Files of 4 bytes or less, or too large for a 32-bit size, skip decoding and go to the white
    // fallback.
    if (files && size > 4 && size <= UINT32_MAX)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        FComPointer<FStreamBase> stream = files->Open(FileName.c_str());
        // Only a read that returns every byte is decoded; a short read also ends in the fallback.
        if (stream && uint64_t(stream->Read(bytes.data(), int64_t(size))) == size)
        {
            // Closes the file before decoding, so it is not held open during the slower decode and
            // bitmap creation.
            stream.Reset();
            std::vector<uint32_t> pixels;
            uint32_t width = 0, height = 0;
            bool hasAlpha = false;
            if (DecodeImageRGBA8(bytes.data(), size, pixels, width, height, hasAlpha))
            {
                Format = FRHIPF_R8G8B8A8UNorm;
                // Decoded pixels are tightly packed 4-byte values, so the pitch is width * 4, e.g.
                // 640 pixels give 2560 bytes. Width and Height change only when the bitmap was
                // created.
                if (CreateFromPixels(width, height, pixels.data(), width * 4, hasAlpha))
                    Width = width, Height = height;
            }
        }
    }
    if (!Bitmap)
    {
        // Fallback: 4 x 4 pixels at 4 bytes each fill the 64-byte buffer, and a row is 4 * 4 = 16
        // bytes; all bytes 0xFF make opaque white.
        Width = Height = 4;
        Format = FRHIPF_R8G8B8A8UNorm;
        uint8_t white[64];
        memset(white, 0xFF, sizeof(white));
        CreateFromPixels(4, 4, white, 16, false);
    }
    // Set even when both the file and the fallback gave no bitmap, so waiters on IsLoaded never
    // block forever.
    Loaded.exchange(1, std::memory_order_acq_rel);
}

void FRHIBitmap::CopyFromMemory(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom, const void* data, uint32_t pitch)
{
    if (!Bitmap)
        return;
    // Direct2D orders the rectangle left, top, right, bottom, unlike this method's parameters; the
    // data is copied with the caller's pitch. Without a bitmap the call does nothing.
    const D2D1_RECT_U rect{left, top, right, bottom};
    Bitmap->CopyFromMemory(&rect, data, pitch);
}
