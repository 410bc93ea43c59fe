#pragma once

#include "SceneManager/SceneVectorAnimationTrack.h"

// Rotations sampled at whole frames, interpolated along the shorter arc.
class FSceneQuaternionAnimationTrack : public TSceneKeyedAnimationTrack<FSceneVectorTrackKey, FSAVT_Quaternion>
{
public:
    using TSceneKeyedAnimationTrack::TSceneKeyedAnimationTrack;

    // Appends a key; the caller keeps the frames in order.
    void AddKey(uint32_t frame, FVectorXMV rotation) { Keys.push_back(MakeSceneVectorTrackKey(frame, rotation)); }

    // The rotation at a fractional frame; the identity for a track without keys.
    FVectorXMV Evaluate(float frame) const;

    // Drops keys whose four components lie within 0.003 of the arc through their neighbours.
    // True when the track stays animated (the last key doubled).
    bool Reduce();
};
