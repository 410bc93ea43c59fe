#pragma once

#include <cstdint>

struct FPostprocessingSettings;

// What the chain's shaders take besides the record's own values: the tonemapping operator and
// the colour grading worked out once per run on the CPU, so that a pixel does only what its
// colour needs. A CPU rasteriser runs every side of a branch for every pixel, so per-pixel
// code that depends on the settings alone (a hue's sine and cosine, which operator applies,
// which grading ranges change anything) is paid once per pixel per frame unless it is a
// constant.
struct FPostprocessingShaderConstants
{
    // The global grading stage ("IN_GradingStage0"): x -> a * max(M x, 0)^k with M the hue
    // rotation about the grey axis followed by the saturation, k the contrast and
    // a = gain * pivot^(1 - k), which keeps the pivot in place:
    //   rows 0 to 2: the rows of M in xyz; w of row 0: a, w of row 1: k
    float GlobalStage[16] = {};
    // Shadows, mids and highs all leave colours as they are and the pivot is positive: the
    // bright-passes' plain forms may grade with the global stage alone.
    bool RangesPassive = true;

    // The operator and the global grading stage as one curve per channel, for the compositions'
    // plain forms ("IN_TonemapGradeCurve", rows of a row-major 4 x 4):
    //   y = max(x - shift, 0); r = saturate((n2 y^2 + n1 y + n0) / (d2 y^2 + d1 y + d0) * scale
    //   + offset); result = saturate(e0 + e1 * 2^(p log2(r) + q y))
    //   row 0: n2, n1, n0, shift
    //   row 1: d2, d1, d0, 0
    //   row 2: scale, offset, p, q
    //   row 3: e0, e1, 0, 0
    // with the stage's contrast and gain in p, e0 and e1. Valid when PlainColours is.
    float TonemapGradeCurve[16] = {};
    // The ranges are passive, the operator is not the parametric one and the global stage
    // changes neither hue nor saturation (nor, after the exponential operator, contrast).
    // The compositions' plain forms then tonemap and grade with TonemapGradeCurve.
    bool PlainColours = false;
    // The operator alone in TonemapGradeCurve's layout (row 2's p and q, row 3's e0 and e1 its
    // own transcendental step, or r itself), for the compositions' graded plain forms, which
    // grade its result with GlobalStage: valid when PlainGraded is.
    float TonemapCurve[16] = {};
    // The ranges are passive and the operator is not the parametric one: a global hue or
    // saturation (or contrast after the exponential operator) that PlainColours cannot fold
    // into one curve is graded after the operator's curve.
    bool PlainGraded = false;

    static FPostprocessingShaderConstants FromSettings(const FPostprocessingSettings& settings);
};
