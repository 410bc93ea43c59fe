/*
 * Holds a four-float animation track as keys at whole frames and evaluates it by blending two
 * neighbouring keys lane by lane with SSE. A curve is turned into keys through
 * SampleCurveIntoTrack. Keys are dropped through the base class's ReduceKeys, which is given two
 * tests built on one shared threshold. ToCurve goes the other way and returns a linear curve that
 * the caller owns.
 */
#include "SceneManager/SceneVectorAnimationTrack.h"

#include "SceneManager/SceneVectorAnimationCurve.h"

#include <cmath>
#include <span>

namespace
{
constexpr float VectorReduceThreshold = 0.005f;
}

FSceneVectorAnimationTrack::FSceneVectorAnimationTrack(const FSceneVectorAnimationCurve& curve)
    : TSceneKeyedAnimationTrack(0)
{
    SampleCurve(curve);
}

FVectorXMV FSceneVectorAnimationTrack::Evaluate(float frame) const
{
    // With no keys there is nothing to locate, so every lane reads zero.
    if (Keys.empty())
        return _mm_setzero_ps();
    // Locate gives the key at or before the frame, whether the next key should be blended in, and
    // how far along the segment the frame lies.
    const FSceneTrackSegment segment = Locate(frame);
    const FVectorXMV first = LoadSceneVectorTrackValue(Keys[segment.Key]);
    if (!segment.Interpolate)
        return first;
    const FVectorXMV last = LoadSceneVectorTrackValue(Keys[segment.Key + 1]);
    // This is first + (last - first) * fraction in each lane. For example, x values 2 and 4 at
    // fraction 0.25 give 2.5.
    return _mm_add_ps(first, _mm_mul_ps(_mm_sub_ps(last, first), _mm_set1_ps(segment.Fraction)));
}

bool FSceneVectorAnimationTrack::Reduce()
{
    return ReduceKeys(
        [](const FVector4DFloat& first, const FVector4DFloat& last, const FVector4DFloat& key, float fraction) {
            // A key may go when x, y and z each differ by less than the threshold from the
            // straight line between its neighbours, taken at the key's fraction.
            return std::fabs(first.x + fraction * (last.x - first.x) - key.x) < VectorReduceThreshold &&
                   std::fabs(first.y + fraction * (last.y - first.y) - key.y) < VectorReduceThreshold &&
                   std::fabs(first.z + fraction * (last.z - first.z) - key.z) < VectorReduceThreshold;
        },
        [](const FVector4DFloat& a, const FVector4DFloat& b) {
            // This test compares two keys on all four lanes, w included, and accepts differences
            // up to and including the threshold.
            return std::fabs(a.x - b.x) <= VectorReduceThreshold && std::fabs(a.y - b.y) <= VectorReduceThreshold &&
                   std::fabs(a.z - b.z) <= VectorReduceThreshold && std::fabs(a.w - b.w) <= VectorReduceThreshold;
        });
}

bool FSceneVectorAnimationTrack::SampleCurve(const FSceneVectorAnimationCurve& curve)
{
    return SampleCurveIntoTrack(*this, curve);
}

FSceneVectorAnimationCurve* FSceneVectorAnimationTrack::ToCurve() const
{
    // A constant track has no curve form, so the caller gets null and owns nothing.
    if (IsConstant())
        return nullptr;
    FSceneVectorAnimationCurve* curve = new FSceneVectorAnimationCurve();
    curve->SetFromTrack(std::span<const FSceneVectorTrackKey>(Keys));
    return curve;
}
