/*
 * Builds procedural images as flat vectors of packed RGBA8 texels, one row after another, each
 * result depending only on the arguments. The cube map walks the six faces in turn, turns each
 * texel centre into a direction with FaceDirection and shades it by that direction's height with
 * Mix. MakePermutation's seeded shuffle feeds the 2D noise table, while the lens dirt runs its own
 * xorshift generator. No state is kept between calls, so they can run in any order.
 */
#include "SystemContent/SystemImages.h"

#include <algorithm>
#include <cmath>
#include <numeric>

std::vector<uint32_t> MakeSolidImage(uint32_t width, uint32_t height, uint32_t texel)
{
    // The size_t cast comes before the multiply so width * height cannot wrap in 32 bits; a zero
    // width or height gives an empty vector.
    return std::vector<uint32_t>(size_t(width) * height, texel);
}

namespace
{
// The direction through texel (u, v) in -1..1 of a face, as Direct3D lays cube faces out.
void FaceDirection(uint32_t face, double u, double v, double& x, double& y, double& z)
{
    // u runs left to right and v top to bottom, which is why the side faces take y = -v. Any face
    // number above 5 falls into the -z case.
    switch (face)
    {
    case 0: x = 1, y = -v, z = -u; break;
    case 1: x = -1, y = -v, z = u; break;
    case 2: x = u, y = 1, z = v; break;
    case 3: x = u, y = -1, z = -v; break;
    case 4: x = u, y = -v, z = 1; break;
    default: x = -u, y = -v, z = -1; break;
    }
}

uint32_t Mix(double t, const double low[3], const double high[3])
{
    // The clamp lets the ground branch, which scales t by 4, saturate at the ground colour.
    // Example: low 0.75, high 0.25, t 0.5 gives 0.5 * 255 = 127.5, which lround makes 128.
    t = std::clamp(t, 0.0, 1.0);
    uint32_t c[3];
    for (int i = 0; i < 3; ++i)
        c[i] = uint32_t(std::lround((low[i] + (high[i] - low[i]) * t) * 255.0));
    return PackRGBA(c[0], c[1], c[2], 255);
}
} // namespace

std::vector<uint32_t> MakeEnvironmentCube(uint32_t edge)
{
    const double ground[3] = {0.10, 0.09, 0.08}, horizon[3] = {0.75, 0.72, 0.68}, zenith[3] = {0.25, 0.42, 0.75};
    std::vector<uint32_t> texels;
    texels.reserve(size_t(edge) * edge * 6);
    for (uint32_t face = 0; face < 6; ++face)
        for (uint32_t row = 0; row < edge; ++row)
            for (uint32_t column = 0; column < edge; ++column)
            {
                double x, y, z;
                // This samples texel centres in -1..1. For edge 4, column 0 maps to 0.5 / 4 * 2 -
                // 1 = -0.75.
                FaceDirection(face, (column + 0.5) / edge * 2.0 - 1.0, (row + 0.5) / edge * 2.0 - 1.0, x, y, z);
                // A face direction can be up to sqrt(3) long, so y is divided by the length to
                // give the sine of the elevation, in -1..1.
                const double height = y / std::sqrt(x * x + y * y + z * z);
                // Above the horizon, sqrt lifts the blend quickly toward the zenith. Below it, the
                // factor 4 reaches full ground colour once -height is 1/16 or more.
                texels.push_back(height >= 0.0 ? Mix(std::sqrt(height), horizon, zenith) : Mix(std::sqrt(-height) * 4.0, horizon, ground));
            }
    return texels;
}

// A Fisher–Yates shuffle driven by a 32-bit linear congruential generator, so one seed always
// gives one permutation.
std::vector<uint8_t> MakePermutation(uint32_t seed)
{
    std::vector<uint8_t> permutation(256);
    std::iota(permutation.begin(), permutation.end(), uint8_t(0));
    uint32_t state = seed;
    for (uint32_t i = 255; i > 0; --i)
    {
        state = state * 1664525u + 1013904223u; // the same sequence on every platform
        // The shift drops the low bits, which have short periods in a power-of-two LCG. The swap
        // index lies in 0..i inclusive.
        std::swap(permutation[i], permutation[(state >> 8) % (i + 1)]);
    }
    return permutation;
}

std::vector<uint32_t> MakePermutationTable2D(uint32_t seed)
{
    const std::vector<uint8_t> p = MakePermutation(seed);
    std::vector<uint32_t> texels(256 * 256);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
        {
            // a and b reach at most 255 + 255 = 510, and the masks on the next line wrap them back
            // into the table.
            const uint32_t a = p[x] + y, b = p[(x + 1) & 255] + y;
            texels[y * 256 + x] = PackRGBA(p[a & 255], p[(a + 1) & 255], p[b & 255], p[(b + 1) & 255]);
        }
    return texels;
}

std::vector<uint32_t> MakeIdentityColorLUT()
{
    std::vector<uint32_t> texels(1024 * 32);
    // level(31) = 255 and level(1) = lround(8.23) = 8.
    auto level = [](uint32_t i) { return uint32_t(std::lround(i * 255.0 / 31.0)); };
    for (uint32_t g = 0; g < 32; ++g)
        for (uint32_t b = 0; b < 32; ++b)
            for (uint32_t r = 0; r < 32; ++r)
                texels[g * 1024 + b * 32 + r] = PackRGBA(level(r), level(g), level(b), 255);
    return texels;
}

std::vector<uint32_t> MakeGradientImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& stops)
{
    std::vector<uint32_t> texels(size_t(width) * height, 0);
    // Empty stops give all-zero texels. A zero width already gives an empty vector.
    if (stops.empty() || width == 0)
        return texels;
    for (uint32_t x = 0; x < width; ++x)
    {
        // Example: width 5 with 3 stops, x = 3 gives at = 3 / 4 * 2 = 1.5, so low is 1, high is 2
        // and t is 0.5.
        const float at = stops.size() == 1 || width == 1 ? 0.0f : float(x) / float(width - 1) * float(stops.size() - 1);
        // At the last column, at equals stops.size() - 1, so high is clamped to low and t is 0.
        // Each byte, alpha included, is then blended on its own.
        const size_t low = std::min(size_t(at), stops.size() - 1);
        const size_t high = std::min(low + 1, stops.size() - 1);
        const float t = at - float(low);
        uint32_t texel = 0;
        for (int channel = 0; channel < 4; ++channel)
        {
            const float a = float((stops[low] >> (8 * channel)) & 0xFF);
            const float b = float((stops[high] >> (8 * channel)) & 0xFF);
            texel |= uint32_t(std::lround(a + (b - a) * t)) << (8 * channel);
        }
        for (uint32_t y = 0; y < height; ++y)
            texels[size_t(y) * width + x] = texel;
    }
    return texels;
}

std::vector<uint32_t> MakeBokehShape(uint32_t edge)
{
    std::vector<uint32_t> texels(size_t(edge) * edge);
    const float radius = float(edge) * 0.5f;
    for (uint32_t y = 0; y < edge; ++y)
        for (uint32_t x = 0; x < edge; ++x)
        {
            const float dx = float(x) + 0.5f - radius, dy = float(y) + 0.5f - radius;
            const float distance = std::sqrt(dx * dx + dy * dy);
            // Coverage fades over one texel at the rim. Example, edge 8: texel (3, 0) lies 3.54
            // from the centre, giving 4 - 3.54 = 0.46, or 118.
            const float coverage = std::clamp(radius - distance, 0.0f, 1.0f);
            const uint32_t v = uint32_t(std::lround(coverage * 255.0f));
            texels[size_t(y) * edge + x] = PackRGBA(v, v, v, v);
        }
    return texels;
}

std::vector<uint32_t> MakeLensDirt(uint32_t edge, uint32_t seed)
{
    std::vector<float> value(size_t(edge) * edge, 0.02f);
    // Xorshift stays at zero forever, so a zero seed becomes 1.
    uint32_t state = seed ? seed : 1;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The low 24 bits over 2^24 give a value in [0, 1).
        return float(state & 0xFFFFFF) / float(0x1000000);
    };
    for (int speck = 0; speck < 96; ++speck)
    {
        const float cx = next() * float(edge), cy = next() * float(edge);
        // The speck radius runs from 1 up to 1 plus 4% of the edge.
        const float r = 1.0f + next() * float(edge) * 0.04f;
        const float strength = 0.1f + next() * 0.5f;
        // The speck's bounding box is clipped to the image; the parabolic falloff 1 - d² adds onto
        // the 0.02 base, and overlaps are clamped to 1 when packed.
        const int x0 = std::max(0, int(cx - r)), x1 = std::min(int(edge) - 1, int(cx + r));
        const int y0 = std::max(0, int(cy - r)), y1 = std::min(int(edge) - 1, int(cy + r));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const float d = std::sqrt((float(x) - cx) * (float(x) - cx) + (float(y) - cy) * (float(y) - cy)) / r;
                if (d < 1.0f)
                    value[size_t(y) * edge + size_t(x)] += strength * (1.0f - d * d);
            }
    }
    std::vector<uint32_t> texels(value.size());
    for (size_t i = 0; i < value.size(); ++i)
    {
        const uint32_t v = uint32_t(std::lround(std::min(value[i], 1.0f) * 255.0f));
        texels[i] = PackRGBA(v, v, v, 255);
    }
    return texels;
}

std::vector<uint32_t> MakeBloomKernel(uint32_t edge, uint32_t spikes)
{
    std::vector<uint32_t> texels(size_t(edge) * edge);
    const double center = double(edge) * 0.5;
    // Example, edge 256: core is 4, so at r = 4 the glow is half of fade.
    const double core = double(edge) / 64.0;
    for (uint32_t y = 0; y < edge; ++y)
        for (uint32_t x = 0; x < edge; ++x)
        {
            const double dx = double(x) + 0.5 - center, dy = double(y) + 0.5 - center;
            const double r = std::sqrt(dx * dx + dy * dy);
            // The fade falls linearly to zero at distance edge / 2, so the corners stay black.
            const double fade = std::max(0.0, 1.0 - r / center);
            double value = fade / (1.0 + (r / core) * (r / core));
            if (spikes > 0)
            {
                // Halving the angle and taking |cos| gives a peak every 2π / spikes radians, so
                // there are exactly spikes rays. The power 64 makes them thin.
                const double angle = std::atan2(dy, dx) * double(spikes) * 0.5;
                value += 0.25 * fade * std::pow(std::fabs(std::cos(angle)), 64.0);
            }
            // The centre can reach 1.25 with rays, hence the clamp.
            const uint32_t v = uint32_t(std::lround(std::min(value, 1.0) * 255.0));
            texels[size_t(y) * edge + x] = PackRGBA(v, v, v, 255);
        }
    return texels;
}
