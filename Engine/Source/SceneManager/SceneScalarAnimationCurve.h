#pragma once

#include "SceneManager/SceneKeyedAnimationCurve.h"
#include "SceneManager/SceneScalarAnimationTrack.h"

#include <span>

// A float curve. Besides editing, it bakes into a per-frame track and is rebuilt from one.
class FSceneScalarAnimationCurve : public TSceneKeyedAnimationCurve<float, FSAVT_Scalar>
{
public:
    using TSceneKeyedAnimationCurve::TSceneKeyedAnimationCurve;
    // A linear curve through the track keys (see SetFromTrack).
    explicit FSceneScalarAnimationCurve(std::span<const FSceneScalarTrackKey> trackKeys);

    // A new track sampled at every whole frame of the curve's range and reduced; null without
    // keys or when the range is too long to sample.
    FSceneScalarAnimationTrack* ToTrack() const;

    // Linear keys at the track keys' frames: every key but the last, which a baked track
    // holds twice; the only key when there is one.
    void SetFromTrack(std::span<const FSceneScalarTrackKey> trackKeys);
};
