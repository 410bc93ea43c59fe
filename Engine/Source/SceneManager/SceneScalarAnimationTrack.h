#pragma once

#include "SceneManager/SceneKeyedAnimationTrack.h"

class FSceneScalarAnimationCurve;

// One key of a scalar track, stored in memory exactly as in files.
struct FSceneScalarTrackKey
{
    uint32_t Frame;
    float Value;
};
static_assert(sizeof(FSceneScalarTrackKey) == 8);

// A float sampled at whole frames and interpolated linearly between them.
class FSceneScalarAnimationTrack : public TSceneKeyedAnimationTrack<FSceneScalarTrackKey, FSAVT_Scalar>
{
public:
    using TSceneKeyedAnimationTrack::TSceneKeyedAnimationTrack;
    // Samples the curve at every whole frame of its range (see SampleCurve).
    explicit FSceneScalarAnimationTrack(const FSceneScalarAnimationCurve& curve);

    // Appends a key; the caller keeps the frames in order.
    void AddKey(uint32_t frame, float value) { Keys.push_back({frame, value}); }

    // The value at a fractional frame; 0 for a track without keys.
    float Evaluate(float frame) const;

    // Drops keys that lie within 0.005 of the line through their neighbours. True when the
    // track stays animated (two or more keys, the last one doubled).
    bool Reduce();

    // Replaces the keys by samples of the curve at every whole frame of its range, then
    // reduces them. A keyless curve leaves the track empty and gives true; a curve whose range
    // is too long to sample leaves it empty and gives false.
    bool SampleCurve(const FSceneScalarAnimationCurve& curve);

    // A new linear curve through every key but the trailing copy; null for a constant track.
    FSceneScalarAnimationCurve* ToCurve() const;
};
