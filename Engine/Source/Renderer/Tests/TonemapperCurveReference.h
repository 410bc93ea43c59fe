#pragma once

// The parametric tonemapper of the post-processing settings in double precision, from the
// record's fields: the curve block and the curve applied to a colour.

#include "Renderer/PostprocessingSettings.h"

#include <algorithm>
#include <array>
#include <cmath>

inline void TonemapperCurveReference(const FPostprocessingSettings& s, double out[4][4])
{
    const double a = s.TonemapperContrast, d = s.TonemapperShoulder, h = s.TonemapperHDRMax;
    const double mi = s.TonemapperMidIn, mo = s.TonemapperMidOut;
    const double v = std::pow(mi, a * d), A = std::pow(mi, a), B = std::pow(h, a * d), D = std::pow(h, a);
    const double c = (B * A - D * v * mo) / (B * mo - v * mo);
    const double b = (A - mo * c) / (v * mo);
    const double sat[3] = {s.TonemapperSaturation.x, s.TonemapperSaturation.y, s.TonemapperSaturation.z};
    const double cross[3] = {s.TonemapperCrosstalk.x, s.TonemapperCrosstalk.y, s.TonemapperCrosstalk.z};
    const double crossSat[3] = {s.TonemapperCrosstalkSaturation.x, s.TonemapperCrosstalkSaturation.y, s.TonemapperCrosstalkSaturation.z};
    out[0][0] = a, out[0][1] = d, out[0][2] = b, out[0][3] = c;
    for (int i = 0; i < 3; ++i)
    {
        out[1][i] = (sat[i] + a) / (crossSat[i] * 32.0);
        out[2][i] = cross[i] * 255.0;
        out[3][i] = crossSat[i] * 32.0;
    }
    out[1][3] = out[2][3] = out[3][3] = 0.0;
}

// The curve x^a / ((x^a)^d b + c) on the peak channel; the channel ratios shaped by saturation,
// drawn towards white by the crosstalk as the mapped peak nears 1, and by crosstalk saturation.
inline std::array<double, 3> ParametricTonemapReference(const FPostprocessingSettings& s, const double color[3])
{
    double k[4][4];
    TonemapperCurveReference(s, k);
    const double peak = std::max({color[0], color[1], color[2]});
    const double pa = std::pow(peak, k[0][0]);
    const double mapped = pa / (std::pow(pa, k[0][1]) * k[0][2] + k[0][3]);
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i)
    {
        double ratio = std::pow(color[i] / peak, k[1][i]);
        const double t = std::pow(std::clamp(mapped, 0.0, 1.0), k[2][i]);
        ratio = std::pow(ratio + (1.0 - ratio) * t, k[3][i]);
        out[i] = std::clamp(ratio * mapped, 0.0, 1.0);
    }
    return out;
}
