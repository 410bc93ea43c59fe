/*
 * Evaluates and thins rotation tracks, blending neighbouring keys with quaternion slerp and
 * comparing quaternions lane by lane against a fixed tolerance.
 */
#include "SceneManager/SceneQuaternionAnimationTrack.h"

#include "Core/MathRoutines.h"

#include <cmath>

namespace
{
constexpr float QuaternionReduceThreshold = 0.003f;

bool ComponentsWithin(FVectorXMV a, FVectorXMV b, bool inclusive)
{
    float difference[4];
    _mm_storeu_ps(difference, _mm_sub_ps(a, b));
    for (float component : difference)
    {
        const float size = std::fabs(component);
        // Reduce uses the strict test for interpolated points and the inclusive test for key
        // equality; a NaN difference fails both.
        if (inclusive ? !(size <= QuaternionReduceThreshold) : !(size < QuaternionReduceThreshold))
            return false;
    }
    return true;
}

FVectorXMV Load(const FVector4DFloat& value)
{
    return _mm_loadu_ps(&value.x);
}
}

FVectorXMV FSceneQuaternionAnimationTrack::Evaluate(float frame) const
{
    // Identity rotation, with w in the last lane.
    if (Keys.empty())
        return _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
    const FSceneTrackSegment segment = Locate(frame);
    const FVectorXMV first = LoadSceneVectorTrackValue(Keys[segment.Key]);
    if (!segment.Interpolate)
        return first;
    return QuaternionSlerp(first, LoadSceneVectorTrackValue(Keys[segment.Key + 1]), segment.Fraction);
}

bool FSceneQuaternionAnimationTrack::Reduce()
{
    return ReduceKeys(
        [](const FVector4DFloat& first, const FVector4DFloat& last, const FVector4DFloat& key, float fraction) {
            // A key may be dropped when the slerp between the outer keys at its fraction lands
            // within the threshold of it on all four lanes.
            return ComponentsWithin(QuaternionSlerp(Load(first), Load(last), fraction), Load(key), false);
        },
        [](const FVector4DFloat& a, const FVector4DFloat& b) { return ComponentsWithin(Load(a), Load(b), true); });
}
