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
#include <stb/stb_image.h>

namespace
{
// stb_image hands back the file's own channels (its conversions to other counts are not used:
// the one for 16-bit PNM samples reads past its buffer); they are spread to RGBA8 here.
bool DecodeWithStb(const uint8_t* bytes, size_t size, std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height,
    bool& hasAlpha)
{
    if (size > size_t(INT_MAX) || !CheckStbImageHeader(bytes, size))
        return false;
    int w = 0, h = 0, channels = 0;
    stbi_uc* decoded = stbi_load_from_memory(bytes, int(size), &w, &h, &channels, 0);
    if (!decoded)
        return false;
    if (w <= 0 || h <= 0 || uint32_t(w) > MaxImageSide || uint32_t(h) > MaxImageSide || channels < 1 || channels > 4)
    {
        stbi_image_free(decoded);
        return false;
    }
    const size_t count = size_t(w) * size_t(h);
    std::vector<uint32_t> texels(count);
    const stbi_uc* in = decoded;
    for (size_t i = 0; i < count; ++i, in += channels)
    {
        switch (channels)
        {
        case 1: texels[i] = in[0] * 0x010101u | 0xFF000000u; break;
        case 2: texels[i] = in[0] * 0x010101u | uint32_t(in[1]) << 24; break;
        case 3: texels[i] = in[0] | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | 0xFF000000u; break;
        default: texels[i] = in[0] | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24; break;
        }
    }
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
