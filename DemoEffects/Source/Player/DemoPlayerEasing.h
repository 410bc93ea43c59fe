#pragma once

#include <cstdint>

// The shape of an effect's fade, one byte in the effect's record.
enum FDemoPlayerEasing : uint8_t
{
    FDPE_None = 0,
    FDPE_Linear = 1,
    FDPE_QuadIn = 2,
    FDPE_QuadOut = 3,
    FDPE_QuadInOut = 4,
    FDPE_CubicIn = 5,
    FDPE_CubicOut = 6,
    FDPE_CubicInOut = 7,
    FDPE_QuartIn = 8,
    FDPE_QuartOut = 9,
    FDPE_QuartInOut = 10,
    FDPE_QuintIn = 11,
    FDPE_QuintOut = 12,
    FDPE_QuintInOut = 13,
    FDPE_SineIn = 14,
    FDPE_SineOut = 15,
    FDPE_SineInOut = 16,
    FDPE_ExpoIn = 17,
    FDPE_ExpoOut = 18,
    FDPE_ExpoInOut = 19,
    FDPE_CircIn = 20,
    FDPE_CircOut = 21,
    FDPE_CircInOut = 22,
};

// The fade factor at position t (0 to 1) of a fade shaped by the easing in the low byte of
// the type: 0 for FDPE_None, t for FDPE_Linear and for values past FDPE_CircInOut. Single
// precision throughout, as the stored compositions were timed with it.
float EvaluateEasing(uint32_t easing, float t);
