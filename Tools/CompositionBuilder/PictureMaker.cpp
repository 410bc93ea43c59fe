/*
 * Fills an RGBA8 buffer, one uint32 per texel with red in the lowest byte and rows top to bottom,
 * for the picture kind a request names. MakePicture first checks the request with CanMakePicture,
 * so an unknown kind or a side outside 1 to 4096 gives an empty vector. "gradient" and "stars"
 * share a vertical blend built with Mix; "gradient" can add a sun disc with a glow, and "stars"
 * scatters white points from a fixed seed. The fixed seed means the same request always gives the
 * same texels.
 */
#include "CompositionBuilder/PictureMaker.h"

#include <algorithm>
#include <cmath>

namespace
{
// Index 0 is red, 1 green, 2 blue and 3 alpha.
float Channel(uint32_t color, int index)
{
    return float((color >> (index * 8)) & 0xFFu);
}

uint32_t Mix(uint32_t a, uint32_t b, float t)
{
    uint32_t result = 0;
    for (int index = 0; index < 4; ++index)
    {
        // A linear blend per channel: t = 0 gives a and t = 1 gives b. Halfway between 255 and 0
        // is 127.5, which lround rounds to 128.
        const float value = Channel(a, index) + (Channel(b, index) - Channel(a, index)) * t;
        result |= uint32_t(std::clamp(std::lround(value), 0L, 255L)) << (index * 8);
    }
    return result;
}

// A small seeded generator: the same stars on every build.
uint32_t NextRandom(uint32_t& state)
{
    // A linear congruential step that wraps modulo 2^32 through unsigned overflow; only the top 24
    // bits are returned.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}
}

bool CanMakePicture(const FPictureRequest& request)
{
    const bool knownKind = request.Kind == "gradient" || request.Kind == "stars" || request.Kind == "stripes" ||
                           request.Kind == "disc" || request.Kind == "grid";
    return knownKind && request.Width >= 1 && request.Width <= 4096 && request.Height >= 1 && request.Height <= 4096;
}

std::vector<uint32_t> MakePicture(const FPictureRequest& request)
{
    const uint32_t width = request.Width;
    const uint32_t height = request.Height;
    // Checked before allocating, so at most 4096 x 4096 texels.
    if (!CanMakePicture(request))
        return {};
    std::vector<uint32_t> texels(size_t(width) * height);
    const auto at = [&](uint32_t x, uint32_t y) -> uint32_t& { return texels[size_t(y) * width + x]; };

    if (request.Kind == "gradient" || request.Kind == "stars")
    {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                at(x, y) = Mix(request.Colors[0], request.Colors[1], float(y) / float(std::max(height - 1, 1u)));
        if (request.Kind == "gradient" && request.Shape[2] > 0.0f)
        {
            const float cx = request.Shape[0] * float(width);
            const float cy = request.Shape[1] * float(height);
            const float radius = request.Shape[2] * float(height);
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                {
                    const float distance = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
                    // cover antialiases the disc edge over one pixel around the radius. glow falls
                    // from 1 at the rim to 0 at three radii from the centre, and is scaled by 0.35
                    // then squared, so it adds at most 0.1225 outside the disc.
                    const float cover = std::clamp(radius + 0.5f - distance, 0.0f, 1.0f);
                    const float glow = std::clamp(1.0f - (distance - radius) / (radius * 2.0f), 0.0f, 1.0f) * 0.35f;
                    at(x, y) = Mix(at(x, y), request.Colors[2], std::max(cover, glow * glow));
                }
        }
        if (request.Kind == "stars")
        {
            uint32_t state = 0x5EEDu;
            // A negative star count becomes zero, and a fraction is dropped.
            const uint32_t count = uint32_t(std::max(request.Shape[0], 0.0f));
            for (uint32_t star = 0; star < count; ++star)
            {
                const uint32_t x = NextRandom(state) % width;
                const uint32_t y = NextRandom(state) % height;
                // Star brightness runs from 0.4 to 0.9994.
                const float brightness = 0.4f + 0.6f * float(NextRandom(state) % 1000) / 1000.0f;
                at(x, y) = Mix(at(x, y), 0xFFFFFFFFu, brightness);
            }
        }
        return texels;
    }
    if (request.Kind == "stripes")
    {
        // The band is at least 1 pixel wide. With band 4, texel (3,0) sums to 3 and gets
        // Colors[0], while (2,2) sums to 4 and gets Colors[1].
        const uint32_t band = std::max(uint32_t(request.Shape[0]), 1u);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                at(x, y) = ((x + y) / band) % 2 ? request.Colors[1] : request.Colors[0];
        return texels;
    }
    if (request.Kind == "disc")
    {
        const float cx = float(width) * 0.5f;
        const float cy = float(height) * 0.5f;
        // The radius is half the shorter side. For 9 x 9, texel (8,4) lies at distance 4/4.5, and
        // (1 - 0.889)^2 x 255 gives 3.
        const float radius = std::min(cx, cy);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                const float distance = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy) / radius;
                const float alpha = std::clamp(1.0f - distance, 0.0f, 1.0f);
                // Keeps the RGB of Colors[0] and replaces only its alpha.
                at(x, y) = (request.Colors[0] & 0x00FFFFFFu) | (uint32_t(std::lround(alpha * alpha * 255.0f)) << 24);
            }
        return texels;
    }
    if (request.Kind == "grid")
    {
        // A step of at least 2 keeps the two-texel-wide lines from covering every texel.
        const uint32_t step = std::max(uint32_t(request.Shape[0]), 2u);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                at(x, y) = (x % step < 2 || y % step < 2) ? request.Colors[1] : request.Colors[0];
        return texels;
    }
    return {};
}
