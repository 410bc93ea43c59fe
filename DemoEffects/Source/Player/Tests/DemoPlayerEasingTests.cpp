/*
 * Checks EvaluateEasing against reference curves computed in doubles for every type code, at
 * positions across [0, 1]. Further checks cover the exact end values, exact midpoints, codes with
 * no curve of their own, and inputs outside [0, 1].
 */
#include "Player/DemoPlayerEasing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const double Pi = 3.14159265358979323846;

// The easing curves in doubles, written from their mirror forms (1 - f(1 - t) and the like)
// rather than from the single-precision formulas under test.
double ExpectedEasing(uint32_t type, double t)
{
    const double r = 1.0 - t;
    // Only the low byte selects the curve. For example, 0x116 acts as 22, 0xFFFFFF13 as 19, 256 as
    // 0 and 257 as 1. Codes 23 to 255 fall to the default and return t.
    switch (type & 0xFF)
    {
    case 0: return 0.0;
    case 1: return t;
    case 2: return t * t;
    case 3: return 1.0 - r * r;
    case 4: return t < 0.5 ? 2.0 * t * t : 1.0 - 2.0 * r * r;
    case 5: return std::pow(t, 3);
    case 6: return 1.0 - std::pow(r, 3);
    case 7: return t < 0.5 ? 4.0 * std::pow(t, 3) : 1.0 - 4.0 * std::pow(r, 3);
    case 8: return std::pow(t, 4);
    case 9: return 1.0 - std::pow(r, 4);
    case 10: return t < 0.5 ? 8.0 * std::pow(t, 4) : 1.0 - 8.0 * std::pow(r, 4);
    case 11: return std::pow(t, 5);
    case 12: return 1.0 - std::pow(r, 5);
    case 13: return t < 0.5 ? 16.0 * std::pow(t, 5) : 1.0 - 16.0 * std::pow(r, 5);
    case 14: return 1.0 - std::cos(t * Pi / 2.0);
    case 15: return std::sin(t * Pi / 2.0);
    case 16: return (1.0 - std::cos(Pi * t)) / 2.0;
    // The ends are special-cased because the formula alone gives 2^-10 ≈ 0.000977 at t = 0 rather
    // than 0. Likewise, case 18 would give 1 - 2^-10 at t = 1.
    case 17: return t == 0.0 ? 0.0 : std::exp2(10.0 * (t - 1.0));
    case 18: return t == 1.0 ? 1.0 : 1.0 - std::exp2(-10.0 * t);
    case 19:
        if (t == 0.0 || t == 1.0)
            return t;
        return t < 0.5 ? std::exp2(20.0 * t - 10.0) / 2.0 : 1.0 - std::exp2(10.0 - 20.0 * t) / 2.0;
    case 20: return 1.0 - std::sqrt(1.0 - t * t);
    case 21: return std::sqrt(1.0 - r * r);
    // For example, at t = 0.25 this is (1 - sqrt(0.75)) / 2 ≈ 0.0669873, the value checked in
    // EndsAndExactValues.
    case 22: return t < 0.5 ? (1.0 - std::sqrt(1.0 - 4.0 * t * t)) / 2.0 : (1.0 + std::sqrt(1.0 - 4.0 * r * r)) / 2.0;
    default: return t;
    }
}
}

TEST(DemoPlayerEasing, EveryTypeAcrossTheFade)
{
    // 0.4999, 0.5 and 0.5001 straddle the point where the in-out curves switch halves.
    const double positions[] = {0.0, 0.05, 0.1, 0.25, 0.4, 0.4999, 0.5, 0.5001, 0.6, 0.75, 0.9, 0.99, 1.0};
    const uint32_t types[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   9,   10,  11,  12,    13,    14,
                              15, 16, 17, 18, 19, 20, 21, 22, 23, 100, 255, 256, 257, 0x116, 0xFFFFFF13};
    for (uint32_t type : types)
        for (double t : positions)
            EXPECT_NEAR(EvaluateEasing(type, float(t)), ExpectedEasing(type, double(float(t))), 2e-6)
                << "type " << type << " t " << t;
}

TEST(DemoPlayerEasing, EndsAndExactValues)
{
    // Type 0 is left out because it returns 0 at both ends.
    for (uint32_t type = 1; type <= 22; ++type)
    {
        EXPECT_NEAR(EvaluateEasing(type, 0.0f), 0.0, 1e-7) << type;
        EXPECT_NEAR(EvaluateEasing(type, 1.0f), 1.0, 1e-7) << type;
    }
    EXPECT_EQ(EvaluateEasing(FDPE_ExpoIn, 0.0f), 0.0f);   // not 2^-10
    EXPECT_EQ(EvaluateEasing(FDPE_ExpoOut, 1.0f), 1.0f);  // not 1 - 2^-10
    EXPECT_EQ(EvaluateEasing(FDPE_ExpoOut, 0.0f), 0.0f);  // 1 - 2^0
    EXPECT_EQ(EvaluateEasing(FDPE_ExpoInOut, 0.0f), 0.0f);
    EXPECT_EQ(EvaluateEasing(FDPE_ExpoInOut, 1.0f), 1.0f);
    EXPECT_EQ(EvaluateEasing(FDPE_QuadInOut, 0.5f), 0.5f);
    EXPECT_EQ(EvaluateEasing(FDPE_CubicInOut, 0.5f), 0.5f);
    EXPECT_EQ(EvaluateEasing(FDPE_ExpoInOut, 0.5f), 0.5f);
    EXPECT_NEAR(EvaluateEasing(FDPE_CircInOut, 0.25f), 0.0669873, 1e-7);
    // These types do no clamping: outside [0, 1] the None curve still gives 0, and Linear, 23 and
    // 257 return t unchanged.
    for (float t : {-1.0f, 0.3f, 2.0f})
    {
        EXPECT_EQ(EvaluateEasing(FDPE_None, t), 0.0f);
        EXPECT_EQ(EvaluateEasing(FDPE_Linear, t), t);
        EXPECT_EQ(EvaluateEasing(23, t), t);
        EXPECT_EQ(EvaluateEasing(257, t), t);
    }
}
