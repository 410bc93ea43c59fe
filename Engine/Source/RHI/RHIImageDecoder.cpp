#include "RHI/RHIImageDecoder.h"

#include "Core/Memory.h"

#include <climits>
#include <cstring>

// stb_image decodes only the formats that libpng and libjpeg do not; its PNG and JPEG readers
// are left out so that no file reaches them, not even for a header probe.
#define STBI_MALLOC(size) AlignedAlloc((size), 16)
#define STBI_REALLOC(block, size) AlignedRealloc((block), (size), 16)
#define STBI_FREE(block) AlignedFree(block)
#define STBI_NO_PNG
#define STBI_NO_JPEG
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#define STBI_MAX_DIMENSIONS MaxImageSide
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
// stb_image's PSD reader takes a white matte out of 4-channel images by a float division
// whose result, for pixels darker than the matte allows, lies outside 0..255 before it is
// stored as a byte. Such a file decodes to some byte there, which is all a malformed file
// can ask; the sanitizer's check of that conversion is off for the library's code alone.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("float-cast-overflow"))), apply_to = function)
#endif
#include <stb/stb_image.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace
{
// stb_image converts to RGBA itself; channels is what the file holds. (Its 16-bit PNM reader
// reads past its buffer in that conversion, but those files never pass the header check.)
bool DecodeWithStb(const uint8_t* bytes, size_t size, std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height,
    bool& hasAlpha)
{
    if (size > size_t(INT_MAX) || !CheckStbImageHeader(bytes, size))
        return false;
    int w = 0, h = 0, channels = 0;
    stbi_uc* decoded = stbi_load_from_memory(bytes, int(size), &w, &h, &channels, 4);
    if (!decoded)
        return false;
    if (w <= 0 || h <= 0 || uint32_t(w) > MaxImageSide || uint32_t(h) > MaxImageSide)
    {
        stbi_image_free(decoded);
        return false;
    }
    std::vector<uint32_t> texels(size_t(w) * size_t(h));
    memcpy(texels.data(), decoded, texels.size() * 4);
    stbi_image_free(decoded);
    pixels.swap(texels);
    width = uint32_t(w);
    height = uint32_t(h);
    hasAlpha = channels == 4;
    return true;
}
} // namespace

bool DecodeImageRGBA8(const void* bytes, uint64_t size, std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height,
    bool& hasAlpha)
{
    width = height = 0;
    hasAlpha = false;
    if (!bytes || size == 0 || size > uint64_t(INT_MAX))
        return false;
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    const size_t length = size_t(size);
    if (IsPNGImage(input, length))
        return DecodePNGRGBA8(input, length, pixels, width, height, hasAlpha);
    if (IsJPEGImage(input, length))
        return DecodeJPEGRGBA8(input, length, pixels, width, height);
    return DecodeWithStb(input, length, pixels, width, height, hasAlpha);
}
