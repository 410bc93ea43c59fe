/*
 * Turns a baked scalar track back into an editable curve, and bakes the curve into a track.
 */
#include "SceneManager/SceneScalarAnimationCurve.h"

FSceneScalarAnimationCurve::FSceneScalarAnimationCurve(std::span<const FSceneScalarTrackKey> trackKeys)
    : TSceneKeyedAnimationCurve(uint32_t(trackKeys.size()))
{
    SetFromTrack(trackKeys);
}

FSceneScalarAnimationTrack* FSceneScalarAnimationCurve::ToTrack() const
{
    return BakeCurveToTrack<FSceneScalarAnimationTrack>(*this);
}

void FSceneScalarAnimationCurve::SetFromTrack(std::span<const FSceneScalarTrackKey> trackKeys)
{
    // Smooth is zeroed so the rebuilt keys join linearly; each key is timed at its track frame.
    Clear();
    Smooth = 0;
    const size_t count = GetSceneTrackCurveKeyCount(trackKeys.size());
    for (size_t index = 0; index < count; ++index)
        SetKey(float(trackKeys[index].Frame), trackKeys[index].Value, true, 0.0f, 0.0f);
}
