#include "ProgramIcon.h"

#include <algorithm>
#include <cmath>

namespace
{
float Smooth(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Distance from p to the segment a-b.
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}
} // namespace

// A grey stone disc on a dark ring, with a fern frond of green leaves across it. Drawn at
// any size with smooth edges, so it needs no image file.
std::vector<uint8_t> MakeProgramIcon(int32_t size)
{
    std::vector<uint8_t> pixels(size_t(size) * size_t(size) * 4, 0);
    const float scale = 1.0f / float(size);
    for (int32_t y = 0; y < size; ++y)
    {
        for (int32_t x = 0; x < size; ++x)
        {
            // Unit coordinates centred on the icon, y up.
            const float u = (float(x) + 0.5f) * scale * 2.0f - 1.0f;
            const float v = 1.0f - (float(y) + 0.5f) * scale * 2.0f;
            const float radius = std::hypot(u, v);
            const float edge = 2.0f * scale * 2.0f;

            const float disc = 1.0f - Smooth(0.94f - edge, 0.94f, radius);
            const float ring = Smooth(0.80f - edge, 0.80f, radius);
            // Stone: lit from the upper left.
            const float light = std::clamp(0.55f + 0.35f * (-u * 0.6f + v * 0.8f) - 0.25f * radius, 0.0f, 1.0f);
            float r = 0.16f + 0.55f * light, g = 0.17f + 0.55f * light, b = 0.20f + 0.58f * light;
            r = r * (1.0f - ring) + 0.10f * ring;
            g = g * (1.0f - ring) + 0.22f * ring;
            b = b * (1.0f - ring) + 0.30f * ring;

            // Fern: a curved stem with leaves on both sides, shrinking towards the tip.
            float fern = 0.0f;
            const float stemWidth = 0.035f;
            for (int32_t i = 0; i < 12; ++i)
            {
                const float t0 = float(i) / 12.0f, t1 = float(i + 1) / 12.0f;
                const float ax = -0.55f + 1.0f * t0, ay = -0.55f + 1.0f * t0 + 0.25f * std::sin(t0 * 3.1f);
                const float bx = -0.55f + 1.0f * t1, by = -0.55f + 1.0f * t1 + 0.25f * std::sin(t1 * 3.1f);
                fern = std::max(fern, 1.0f - Smooth(stemWidth - edge, stemWidth, SegmentDistance(u, v, ax, ay, bx, by)));
                const float leaf = 0.30f * (1.0f - t0) + 0.05f;
                const float width = 0.045f * (1.0f - t0) + 0.02f;
                for (int32_t side = -1; side <= 1; side += 2)
                {
                    const float lx = ax - side * leaf * 0.70f, ly = ay + side * leaf * 0.70f + leaf * 0.3f;
                    fern = std::max(fern, 1.0f - Smooth(width - edge, width, SegmentDistance(u, v, ax, ay, lx, ly)));
                }
            }
            fern *= 1.0f - ring;
            r = r * (1.0f - fern) + 0.25f * fern;
            g = g * (1.0f - fern) + 0.72f * fern;
            b = b * (1.0f - fern) + 0.30f * fern;

            uint8_t* pixel = &pixels[(size_t(y) * size_t(size) + size_t(x)) * 4];
            pixel[0] = uint8_t(std::lround(std::clamp(r, 0.0f, 1.0f) * 255.0f));
            pixel[1] = uint8_t(std::lround(std::clamp(g, 0.0f, 1.0f) * 255.0f));
            pixel[2] = uint8_t(std::lround(std::clamp(b, 0.0f, 1.0f) * 255.0f));
            pixel[3] = uint8_t(std::lround(disc * 255.0f));
        }
    }
    return pixels;
}
