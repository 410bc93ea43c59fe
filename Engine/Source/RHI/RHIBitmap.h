#pragma once

#include "RHI/RHIResource.h"
#include "Text2D/D2D1.h"

#include <atomic>
#include <string>

// A Direct2D bitmap, made from pixels or read from an image file.
class FRHIBitmap : public FRHIResource
{
public:
    // From pixels of an engine format; pitch in bytes between rows.
    FRHIBitmap(FRHIDevice* device, D2D1_SIZE_U size, uint32_t format, const void* pixels, uint32_t pitch, bool hasAlpha);
    // From a file: only the name is kept until LoadFromFile.
    FRHIBitmap(FRHIDevice* device, const char* fileName, bool notCached);
    ~FRHIBitmap() override;

    // Decodes the file into the bitmap; a missing, short or undecodable file gives a 4 x 4
    // opaque white bitmap. Always ends with loaded set.
    void LoadFromFile();
    // Copies rows into the rectangle (left, right, top, bottom) of the bitmap.
    void CopyFromMemory(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom, const void* data, uint32_t pitch);

    ID2D1Bitmap1* GetBitmap() const { return Bitmap; }
    uint32_t GetWidth() const { return Width; }
    uint32_t GetHeight() const { return Height; }
    uint32_t GetFormat() const { return Format; }
    bool IsNotCached() const { return NotCached != 0; }
    const std::string& GetFileName() const { return FileName; }
    bool IsLoaded() const { return Loaded.load(std::memory_order_acquire) != 0; }

    // Engine-clock count since only the device's cache holds it; 0 = in use.
    std::atomic<uint64_t> IdleSince{0};

private:
    bool CreateFromPixels(uint32_t width, uint32_t height, const void* pixels, uint32_t pitch, bool hasAlpha);

    ID2D1Bitmap1* Bitmap = nullptr;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint8_t NotCached = 1;
    std::string FileName;
    uint32_t Format = 0;
    std::atomic<int32_t> Loaded{0};
};
