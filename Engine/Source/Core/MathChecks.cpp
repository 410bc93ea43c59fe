/*
 * Range checks over float arrays. Each value is tested in order and the scan stops at the first
 * invalid one. The fixed-count forms pass 2, 3, 4 or 16, so the array must hold at least that many
 * floats.
 */
#include "Core/MathChecks.h"

namespace
{
constexpr float LargestValidMagnitude = 10000000.0f;

bool IsInvalid(float value)
{
    // Written so that NaN, failing every comparison, counts as invalid; infinities exceed
    // the bound.
    return !(value <= LargestValidMagnitude && value >= -LargestValidMagnitude);
}
} // namespace

bool HasInvalidFloats(const float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (IsInvalid(values[i]))
            return true;
    return false;
}

bool HasInvalidFloats2(const float* values)
{
    return HasInvalidFloats(values, 2);
}

bool HasInvalidFloats3(const float* values)
{
    return HasInvalidFloats(values, 3);
}

bool HasInvalidFloats4(const float* values)
{
    return HasInvalidFloats(values, 4);
}

bool HasInvalidFloats16(const float* values)
{
    return HasInvalidFloats(values, 16);
}
