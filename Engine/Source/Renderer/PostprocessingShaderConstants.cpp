#include "Renderer/PostprocessingShaderConstants.h"

#include "Renderer/PostprocessingSettings.h"

#include <cmath>

namespace
{
constexpr double DegreesToRadians = 0.017453294;
// Rec. 709 luminance, as the shaders weigh colours.
constexpr double LuminanceWeights[3] = {0.2126, 0.7152, 0.0722};

void SetTonemapCurve(float out[16], const double numerator[3], const double denominator[3], double shift, double scale,
    double offset)
{
    for (int i = 0; i < 3; ++i)
    {
        out[i] = float(numerator[i]);
        out[4 + i] = float(denominator[i]);
    }
    out[3] = float(shift);
    out[8] = float(scale);
    out[9] = float(offset);
}

// y = x, r = y: the clamp, and what the parametric operator leaves in the block.
void SetIdentityCurve(float out[16])
{
    const double n[3] = {0.0, 1.0, 0.0}, d[3] = {0.0, 0.0, 1.0};
    SetTonemapCurve(out, n, d, 0.0, 1.0, 0.0);
}

void SetTranscendental(float out[16], double p, double q, double e0, double e1)
{
    out[7] = 1.0f;
    out[10] = float(p);
    out[11] = float(q);
    out[12] = float(e0);
    out[13] = float(e1);
}

// One grading stage: hue rotation about the grey axis, then saturation towards luminance, as
// one matrix; contrast about the pivot and gain as the exponent and the factor in front.
void SetGradingStage(float out[16], double saturation, double contrast, double gain, double hueDegrees, double pivot)
{
    const double angle = hueDegrees * DegreesToRadians;
    const double c = std::cos(angle), s = std::sin(angle);
    const double k = 1.0 / std::sqrt(3.0);
    // v cos + (k x v) sin + k (k . v)(1 - cos), k = (1, 1, 1) / sqrt(3).
    const double cross[3][3] = {{0.0, -k, k}, {k, 0.0, -k}, {-k, k, 0.0}};
    double rotation[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rotation[i][j] = (i == j ? c : 0.0) + cross[i][j] * s + k * k * (1.0 - c);
    // lerp(luminance, v, saturation) = saturation v + (1 - saturation) (w . v) for each channel.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            double sum = 0.0;
            for (int m = 0; m < 3; ++m)
            {
                const double toLuminance = (i == m ? saturation : 0.0) + (1.0 - saturation) * LuminanceWeights[m];
                sum += toLuminance * rotation[m][j];
            }
            out[i * 4 + j] = float(sum);
        }
    // gain * pivot * (v / pivot)^contrast; the plain forms are not used without a positive pivot.
    const double factor = pivot > 0.0 ? gain * std::pow(pivot, 1.0 - contrast) : gain;
    out[3] = float(factor);
    out[7] = float(contrast);
}
} // namespace

FPostprocessingShaderConstants FPostprocessingShaderConstants::FromSettings(const FPostprocessingSettings& s)
{
    FPostprocessingShaderConstants constants;
    // The operator alone, in the layout of TonemapGradeCurve with row 1's w telling whether the
    // transcendental step applies.
    float curve[16] = {};
    switch (s.Tonemapper)
    {
    case 0: // clamp
    case 5: // parametric: the shaders' own code
        SetIdentityCurve(curve);
        break;
    case 1: // Reinhard
    {
        const double n[3] = {0.0, 1.0, 0.0}, d[3] = {0.0, 1.0, 1.0};
        SetTonemapCurve(curve, n, d, 0.0, 1.0, 0.0);
        break;
    }
    case 2: // the ACES film curve fitted by Narkowicz
    {
        const double n[3] = {2.51, 0.03, 0.0}, d[3] = {2.43, 0.59, 0.14};
        SetTonemapCurve(curve, n, d, 0.0, 1.0, 0.0);
        break;
    }
    case 3: // Hable's filmic curve, white at 11.2
    {
        const double A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30, W = 11.2;
        const double white = (W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F) - E / F;
        const double n[3] = {A, C * B, D * E}, d[3] = {A, B, D * F};
        SetTonemapCurve(curve, n, d, 0.0, 1.0 / white, -(E / F) / white);
        break;
    }
    case 4: // exponential: 1 - exp(-x)
        SetIdentityCurve(curve);
        SetTranscendental(curve, 0.0, -1.0 / std::log(2.0), 1.0, -1.0);
        break;
    default: // Hejl and Burgess-Dawson, its display gamma taken off
    {
        const double n[3] = {6.2, 0.5, 0.0}, d[3] = {6.2, 1.7, 0.06};
        SetTonemapCurve(curve, n, d, 0.004, 1.0, 0.0);
        SetTranscendental(curve, 2.2, 0.0, 0.0, 1.0);
        break;
    }
    }

    SetGradingStage(constants.GlobalStage, s.GlobalSaturation, s.GlobalContrast, s.GlobalGain, s.GlobalHue, s.ContrastPivot);
    auto passive = [](float saturation, float contrast, float gain, float hue) {
        return saturation == 1.0f && contrast == 1.0f && gain == 1.0f && hue == 0.0f;
    };
    constants.RangesPassive = s.ContrastPivot > 0.0f && passive(s.ShadowsSaturation, s.ShadowsContrast, s.ShadowsGain, s.ShadowsHue) &&
                              passive(s.MidsSaturation, s.MidsContrast, s.MidsGain, s.MidsHue) &&
                              passive(s.HighsSaturation, s.HighsContrast, s.HighsGain, s.HighsHue);

    // The global stage folded into the operator's curve: a * r^k after a ratio, a * (r^2.2)^k
    // after Hejl's, a * (1 - exp(-x)) after the exponential one (where k must be 1).
    const float* global = constants.GlobalStage;
    const double factor = global[3], contrast = global[7];
    const bool exponential = s.Tonemapper == 4;
    constants.PlainColours = constants.RangesPassive && s.Tonemapper != 5 && s.GlobalSaturation == 1.0f &&
                             s.GlobalHue == 0.0f && (!exponential || s.GlobalContrast == 1.0f);
    constants.PlainGraded = constants.RangesPassive && s.Tonemapper != 5;
    for (int i = 0; i < 16; ++i)
        constants.TonemapCurve[i] = curve[i];
    if (!(curve[7] > 0.5f))
        SetTranscendental(constants.TonemapCurve, 1.0, 0.0, 0.0, 1.0);
    constants.TonemapCurve[7] = 0.0f;
    float* folded = constants.TonemapGradeCurve;
    for (int i = 0; i < 10; ++i)
        folded[i] = curve[i];
    if (exponential)
        SetTranscendental(folded, 0.0, curve[11], factor, -factor);
    else
        SetTranscendental(folded, (curve[7] > 0.5f ? curve[10] : 1.0) * contrast, 0.0, 0.0, factor);
    folded[7] = 0.0f;
    return constants;
}
