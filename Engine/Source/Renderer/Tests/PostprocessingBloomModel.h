#pragma once

// The classic bloom worked out in doubles, stage by stage as the chain's stages are named: the
// half downsample, the large bloom's bright-pass at a quarter of the picture, the quarter
// downsample and the small bloom's bright-pass at an eighth, three rounds of the nine-tap
// Gaussian by x then by y on each, and both read back linearly at full size. Sizes halve by
// integer division (at least 1); every downsample and bright-pass takes four linear reads half a
// texel of its base either side of its texel's centre, which is the 2 x 2 mean where a size
// halves exactly.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// A w x h RGB image in doubles, read with clamped coordinates.
struct FBloomPlane
{
    int32_t W = 0, H = 0;
    std::vector<double> V; // 3 per texel
    FBloomPlane(int32_t w, int32_t h) : W(w), H(h), V(size_t(w) * h * 3, 0.0) {}
    double& At(int32_t x, int32_t y, int c) { return V[(size_t(y) * W + x) * 3 + c]; }
    double Clamped(int32_t x, int32_t y, int c) const
    {
        return V[(size_t(std::clamp(y, 0, H - 1)) * W + std::clamp(x, 0, W - 1)) * 3 + c];
    }
    // A linear read at texel coordinates (x, y), texel centres on whole numbers, clamped as the
    // sampler clamps.
    double Linear(double x, double y, int c) const
    {
        const int32_t x0 = int32_t(std::floor(x)), y0 = int32_t(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        return (Clamped(x0, y0, c) * (1 - fx) + Clamped(x0 + 1, y0, c) * fx) * (1 - fy) +
               (Clamped(x0, y0 + 1, c) * (1 - fx) + Clamped(x0 + 1, y0 + 1, c) * fx) * fy;
    }
    // A linear read at texture coordinates (u, v) in 0..1.
    double Sampled(double u, double v, int c) const { return Linear(u * W - 0.5, v * H - 0.5, c); }
};

// A w x h downsample of p: four linear reads half a texel of p either side of each texel's centre.
inline FBloomPlane DownsampleOf(const FBloomPlane& p, int32_t w, int32_t h)
{
    FBloomPlane out(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double u = (x + 0.5) / w * p.W - 0.5, v = (y + 0.5) / h * p.H - 0.5;
            for (int c = 0; c < 3; ++c)
                out.At(x, y, c) = (p.Linear(u - 0.5, v - 0.5, c) + p.Linear(u + 0.5, v - 0.5, c) + p.Linear(u - 0.5, v + 0.5, c) +
                                      p.Linear(u + 0.5, v + 0.5, c)) /
                                  4.0;
        }
    return out;
}

// A bright-pass with a neutral grading: what lies above the threshold in luminance.
inline void BloomBrightPass(double c[3], double threshold)
{
    const double l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    const double keep = std::clamp((l - threshold) / std::max(l, 1e-4), 0.0, 1.0);
    for (int i = 0; i < 3; ++i)
        c[i] *= keep;
}

// The bright-pass of a w x h downsample of p.
inline FBloomPlane ExtractOf(const FBloomPlane& p, int32_t w, int32_t h, double threshold)
{
    FBloomPlane out = DownsampleOf(p, w, h);
    for (size_t i = 0; i < out.V.size(); i += 3)
        BloomBrightPass(&out.V[i], threshold);
    return out;
}

// Three rounds of the nine-tap Gaussian (the middle nine of the twelfth binomial row), each by x
// then by y, each pass clamping at the edges.
inline FBloomPlane BlurredThrice(FBloomPlane p)
{
    const double nine[9] = {66.0 / 4070, 220.0 / 4070, 495.0 / 4070, 792.0 / 4070, 924.0 / 4070, 792.0 / 4070, 495.0 / 4070,
        220.0 / 4070, 66.0 / 4070};
    for (int pass = 0; pass < 6; ++pass)
    {
        FBloomPlane next(p.W, p.H);
        const int32_t dx = pass % 2 == 0 ? 1 : 0, dy = 1 - dx;
        for (int32_t y = 0; y < p.H; ++y)
            for (int32_t x = 0; x < p.W; ++x)
                for (int c = 0; c < 3; ++c)
                {
                    double sum = 0.0;
                    for (int32_t k = -4; k <= 4; ++k)
                        sum += nine[k + 4] * p.Clamped(x + k * dx, y + k * dy, c);
                    next.At(x, y, c) = sum;
                }
        p = std::move(next);
    }
    return p;
}

// The two blooms of an exposed w x h picture: large at w/4 x h/4, small at w/8 x h/8.
struct FBloomModel
{
    FBloomPlane Large, Small;
};

inline FBloomModel BloomsOf(const FBloomPlane& exposed, double largeThreshold, double smallThreshold)
{
    auto part = [](int32_t size, int32_t by) { return std::max(size / by, 1); };
    const FBloomPlane half = DownsampleOf(exposed, part(exposed.W, 2), part(exposed.H, 2));
    const int32_t w4 = part(exposed.W, 4), h4 = part(exposed.H, 4);
    const FBloomPlane quarter = DownsampleOf(half, w4, h4);
    return {BlurredThrice(ExtractOf(half, w4, h4, largeThreshold)),
        BlurredThrice(ExtractOf(quarter, part(exposed.W, 8), part(exposed.H, 8), smallThreshold))};
}
