/*
 * Maps a fade position t to a fade factor along the easing curve that the low byte of the easing
 * value selects, in single precision throughout. Up to float rounding, each named curve gives 0 at
 * t = 0 and 1 at t = 1. FDPE_None is 0 everywhere, and unknown values fall back to linear.
 */
#include "Player/DemoPlayerEasing.h"

#include <cmath>

namespace
{
constexpr float HalfPi = 1.5707964f;
constexpr float Pi = 3.1415927f;

float Exp2(float exponent)
{
    return std::pow(2.0f, exponent);
}
}

float EvaluateEasing(uint32_t easing, float t)
{
    // Only the low byte selects the curve: easing 261 (0x105) has low byte 5 and evaluates as
    // FDPE_CubicIn.
    switch (uint8_t(easing))
    {
    case FDPE_None: return 0.0f;
    case FDPE_Linear: return t;
    case FDPE_QuadIn: return t * t;
    case FDPE_QuadOut: return (2.0f - t) * t;
    // The two halves meet at t = 0.5, where 2 x 0.25 and (4 - 1) x 0.5 - 1 both give 0.5.
    case FDPE_QuadInOut: return t < 0.5f ? 2.0f * t * t : (4.0f - 2.0f * t) * t - 1.0f;
    case FDPE_CubicIn: return t * t * t;
    case FDPE_CubicOut:
    {
        const float u = t - 1.0f;
        return u * u * u + 1.0f;
    }
    case FDPE_CubicInOut:
    {
        if (t < 0.5f)
            return 4.0f * t * t * t;
        const float v = 2.0f * t - 2.0f;
        return (t - 1.0f) * v * v + 1.0f;
    }
    case FDPE_QuartIn: return t * t * t * t;
    case FDPE_QuartOut:
    {
        const float u = t - 1.0f;
        return 1.0f - u * u * u * u;
    }
    case FDPE_QuartInOut:
    {
        if (t < 0.5f)
            return 8.0f * t * t * t * t;
        const float u = t - 1.0f;
        return 1.0f - 8.0f * u * u * u * u;
    }
    case FDPE_QuintIn: return t * t * t * t * t;
    case FDPE_QuintOut:
    {
        const float u = t - 1.0f;
        return u * u * u * u * u + 1.0f;
    }
    case FDPE_QuintInOut:
    {
        if (t < 0.5f)
            return 16.0f * t * t * t * t * t;
        const float v = 2.0f * t - 2.0f;
        return (t - 1.0f) * v * v * v * v + 1.0f;
    }
    case FDPE_SineIn: return std::sin((t - 1.0f) * HalfPi) + 1.0f;
    case FDPE_SineOut: return std::sin(t * HalfPi);
    case FDPE_SineInOut: return (1.0f - std::cos(Pi * t)) * 0.5f;
    // t = 0 is returned as it is, because 2^(-10) would give about 0.001 instead of 0.
    case FDPE_ExpoIn: return t == 0.0f ? t : Exp2(10.0f * (t - 1.0f));
    case FDPE_ExpoOut: return t == 1.0f ? t : 1.0f - Exp2(-10.0f * t);
    case FDPE_ExpoInOut:
        // Both ends are pinned for the same reason: the exponential halves reach 0 and 1 only
        // approximately.
        if (t == 0.0f || t == 1.0f)
            return t;
        if (t < 0.5f)
            return Exp2(20.0f * t - 10.0f) * 0.5f;
        return 1.0f - Exp2(10.0f - 20.0f * t) * 0.5f;
    case FDPE_CircIn: return 1.0f - std::sqrt(1.0f - t * t);
    case FDPE_CircOut: return std::sqrt((2.0f - t) * t);
    case FDPE_CircInOut:
        if (t < 0.5f)
            return (1.0f - std::sqrt(1.0f - 4.0f * t * t)) * 0.5f;
        // At t = 0.75, sqrt((-1.5) x (-0.5)) is about 0.866, which gives about 0.933.
        return (std::sqrt((2.0f * t - 3.0f) * (1.0f - 2.0f * t)) + 1.0f) * 0.5f;
    default: return t;
    }
}
