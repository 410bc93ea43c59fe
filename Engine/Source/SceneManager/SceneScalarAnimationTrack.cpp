/*
 * Samples, evaluates and thins a float track, and converts it to and from a scalar curve.
 */
#include "SceneManager/SceneScalarAnimationTrack.h"

#include "SceneManager/SceneScalarAnimationCurve.h"

#include <cmath>
#include <span>

namespace
{
constexpr float ScalarReduceThreshold = 0.005f;
}

FSceneScalarAnimationTrack::FSceneScalarAnimationTrack(const FSceneScalarAnimationCurve& curve)
    : TSceneKeyedAnimationTrack(0)
{
    // The success flag of SampleCurve is dropped, so a curve that cannot be sampled leaves an
    // empty track.
    SampleCurve(curve);
}

float FSceneScalarAnimationTrack::Evaluate(float frame) const
{
    if (Keys.empty())
        return 0.0f;
    const FSceneTrackSegment segment = Locate(frame);
    const float first = Keys[segment.Key].Value;
    if (!segment.Interpolate)
        return first;
    // Linear blend: values 2 and 4 with a Fraction of 0.25 give 2 + 2 × 0.25 = 2.5.
    return first + (Keys[segment.Key + 1].Value - first) * segment.Fraction;
}

bool FSceneScalarAnimationTrack::Reduce()
{
    return ReduceKeys(
        [](float first, float last, float key, float fraction) {
            // Measures the key's distance from the straight line between the outer keys at its
            // fraction; the second predicate tests two values for near-equality.
            return std::fabs(first + fraction * (last - first) - key) < ScalarReduceThreshold;
        },
        [](float a, float b) { return std::fabs(a - b) < ScalarReduceThreshold; });
}

bool FSceneScalarAnimationTrack::SampleCurve(const FSceneScalarAnimationCurve& curve)
{
    return SampleCurveIntoTrack(*this, curve);
}

FSceneScalarAnimationCurve* FSceneScalarAnimationTrack::ToCurve() const
{
    if (IsConstant())
        return nullptr;
    FSceneScalarAnimationCurve* curve = new FSceneScalarAnimationCurve(uint32_t(Keys.size()));
    curve->SetFromTrack(std::span<const FSceneScalarTrackKey>(Keys));
    return curve;
}
