#pragma once

// What the player tests share: a time provider the test sets, and half floats of the
// player's targets read back.

#include "Player/DemoTimeProvider.h"

#include <cmath>
#include <cstdint>

class FTestTimeProvider : public IDemoTimeProvider
{
public:
    float GetTime() override { return Time; }
    bool IsPreroll(float) override { return Preroll; }

    float Time = 0.0f;
    bool Preroll = false;
};

inline float HalfToFloat(uint16_t half)
{
    const int exponent = (half >> 10) & 31;
    const int mantissa = half & 1023;
    const double sign = half & 0x8000 ? -1.0 : 1.0;
    if (exponent == 0)
        return float(sign * std::ldexp(mantissa, -24));
    if (exponent == 31)
        return mantissa ? NAN : float(sign * INFINITY);
    return float(sign * std::ldexp(1024 + mantissa, exponent - 25));
}
