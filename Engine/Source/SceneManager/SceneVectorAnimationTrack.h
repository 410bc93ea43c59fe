#pragma once

#include "Core/MathTypes.h"
#include "SceneManager/SceneKeyedAnimationTrack.h"

class FSceneVectorAnimationCurve;

// One key of a vector or quaternion track, stored in memory exactly as in files. The
// reserved bytes carry no meaning; new keys hold zeros there and loaded keys keep what the
// file had, so a loaded track saves back unchanged.
struct FSceneVectorTrackKey
{
    uint32_t Frame;
    uint8_t Reserved[12];
    FVector4DFloat Value; // x, y, z, w (a quaternion's w is its scalar part)
};
static_assert(sizeof(FSceneVectorTrackKey) == 32);
static_assert(offsetof(FSceneVectorTrackKey, Value) == 16);

inline FSceneVectorTrackKey MakeSceneVectorTrackKey(uint32_t frame, FVectorXMV value)
{
    FSceneVectorTrackKey key = {};
    key.Frame = frame;
    _mm_storeu_ps(&key.Value.x, value);
    return key;
}

inline FVectorXMV LoadSceneVectorTrackValue(const FSceneVectorTrackKey& key)
{
    return _mm_loadu_ps(&key.Value.x);
}

// Four floats sampled at whole frames, interpolated linearly lane by lane.
class FSceneVectorAnimationTrack : public TSceneKeyedAnimationTrack<FSceneVectorTrackKey, FSAVT_Vector>
{
public:
    using TSceneKeyedAnimationTrack::TSceneKeyedAnimationTrack;
    // Samples the curve at every whole frame of its range (see SampleCurve).
    explicit FSceneVectorAnimationTrack(const FSceneVectorAnimationCurve& curve);

    // Appends a key; the caller keeps the frames in order.
    void AddKey(uint32_t frame, FVectorXMV value) { Keys.push_back(MakeSceneVectorTrackKey(frame, value)); }

    // The value at a fractional frame; zero for a track without keys.
    FVectorXMV Evaluate(float frame) const;

    // Drops keys whose x, y and z lie within 0.005 of the line through their neighbours (w is
    // not looked at). True when the track stays animated (the last key doubled).
    bool Reduce();

    // Replaces the keys by samples of the curve over the range of its keyed components, then
    // reduces them. A keyless curve leaves the track empty and gives true; a range too long to
    // sample leaves it empty and gives false.
    bool SampleCurve(const FSceneVectorAnimationCurve& curve);

    // A new linear curve through every key but the trailing copy; null for a constant track.
    FSceneVectorAnimationCurve* ToCurve() const;
};
