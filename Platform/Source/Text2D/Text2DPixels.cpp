/*
 * Converts pixels between Cairo's premultiplied ARGB32 words and rows of 4-byte R8G8B8A8 or
 * B8G8R8A8 texture bytes, with GetByteOrder telling callers which byte order a format uses.
 * SurfaceToBytes and BytesToSurface walk rows by their own stride or pitch and apply the alpha
 * mode. Straight alpha is divided out or multiplied in, ignore forces alpha to 255, and
 * premultiplied passes through unchanged.
 */
#include "Text2D/Text2DInternal.h"

#include <cstring>

namespace Text2D
{
bool GetByteOrder(DXGI_FORMAT format, bool* bgra)
{
    // Only these four formats are accepted; any other format leaves *bgra untouched and returns
    // false.
    switch (format)
    {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
        *bgra = false;
        return true;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        *bgra = true;
        return true;
    default:
        return false;
    }
}

// Rounds to the nearest value: c = 255, a = 128 gives (32640 + 127) / 255 = 128.
static inline uint8_t Premultiply(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

static inline uint8_t Unpremultiply(uint32_t c, uint32_t a)
{
    // Zero alpha has no colour to recover, so 0 is returned.
    if (a == 0)
        return 0;
    // Adding half of a rounds the result: c = 64, a = 128 gives (16320 + 64) / 128 = 128. A colour
    // above its alpha, such as 200 over 100, gives 510 and is clamped to 255.
    const uint32_t value = (c * 255 + a / 2) / a;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

void SurfaceToBytes(const uint8_t* surfaceData, int surfaceStride, uint32_t width, uint32_t height, bool bgra,
                    D2D1_ALPHA_MODE alphaMode, uint8_t* destination, uint32_t destinationPitch)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* row = surfaceData + static_cast<size_t>(y) * surfaceStride;
        uint8_t* out = destination + static_cast<size_t>(y) * destinationPitch;
        for (uint32_t x = 0; x < width; ++x, out += 4)
        {
            uint32_t pixel;
            // memcpy reads the word in native byte order, matching how Cairo stores ARGB32, and
            // avoids an unaligned load.
            std::memcpy(&pixel, row + x * 4, 4);
            uint32_t a = pixel >> 24;
            uint32_t r = (pixel >> 16) & 0xFF;
            uint32_t g = (pixel >> 8) & 0xFF;
            uint32_t b = pixel & 0xFF;
            if (alphaMode == D2D1_ALPHA_MODE_STRAIGHT)
            {
                r = Unpremultiply(r, a);
                g = Unpremultiply(g, a);
                b = Unpremultiply(b, a);
            }
            else if (alphaMode == D2D1_ALPHA_MODE_IGNORE)
                a = 255;
            // Only red and blue swap places between the two byte orders; green and alpha keep
            // their slots.
            out[0] = static_cast<uint8_t>(bgra ? b : r);
            out[1] = static_cast<uint8_t>(g);
            out[2] = static_cast<uint8_t>(bgra ? r : b);
            out[3] = static_cast<uint8_t>(a);
        }
    }
}

void BytesToSurface(const uint8_t* source, uint32_t sourcePitch, uint32_t width, uint32_t height, bool bgra,
                    D2D1_ALPHA_MODE alphaMode, uint8_t* surfaceData, int surfaceStride)
{
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint8_t* in = source + static_cast<size_t>(y) * sourcePitch;
        uint8_t* row = surfaceData + static_cast<size_t>(y) * surfaceStride;
        for (uint32_t x = 0; x < width; ++x, in += 4)
        {
            uint32_t r = bgra ? in[2] : in[0];
            uint32_t g = in[1];
            uint32_t b = bgra ? in[0] : in[2];
            uint32_t a = in[3];
            // Straight bytes must be premultiplied before Cairo sees them; ignore mode keeps the
            // colours as read and makes the pixel opaque.
            if (alphaMode == D2D1_ALPHA_MODE_STRAIGHT)
            {
                r = Premultiply(r, a);
                g = Premultiply(g, a);
                b = Premultiply(b, a);
            }
            else if (alphaMode == D2D1_ALPHA_MODE_IGNORE)
                a = 255;
            // Alpha goes to the top byte, followed by red, green and blue, the layout Cairo's
            // ARGB32 expects.
            const uint32_t pixel = (a << 24) | (r << 16) | (g << 8) | b;
            std::memcpy(row + x * 4, &pixel, 4);
        }
    }
}
} // namespace Text2D
