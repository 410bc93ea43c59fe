#pragma once

#include "SceneManager/SceneScalarAnimationCurve.h"
#include "SceneManager/SceneVectorAnimationTrack.h"

#include <span>

// Four independent scalar curves for x, y, z and w, each with its own keys and Smooth.
// Archive form: the four components' forms in the order x, y, z, w.
class FSceneVectorAnimationCurve : public FSceneAnimationCurve
{
public:
    static constexpr uint32_t ComponentCount = 4;

    FSceneVectorAnimationCurve() : FSceneAnimationCurve(FSAVT_Vector) {}
    explicit FSceneVectorAnimationCurve(FArchiveRead& archive);
    // Linear components through the track keys (see SetFromTrack).
    explicit FSceneVectorAnimationCurve(std::span<const FSceneVectorTrackKey> trackKeys);

    // Constant only when no component has a key.
    bool IsConstant() const override;

    // Every operation below runs on the x, y, z and w components in that order.
    void Save(FArchiveWrite& archive) const override;
    void Load(FArchiveRead& archive) override;
    void Trim(float t0, float t1) override;
    void Simplify(float tolerance) override;
    void OffsetTimes(float dt) override;
    void ScaleValues(float factor) override;
    void RemapTimes(float from0, float from1, float to0, float to1) override;

    void Clear();
    // Each component's value; a component without keys gives 0.
    FVectorXMV Evaluate(float time) const;
    // The same time and tangents on every component, each with its own value.
    void SetKey(float time, const float values[4], bool autoTangents, float inTangent, float outTangent);
    void SetSmooth(bool smooth);

    // Single-component editing; a component index above 3 changes nothing.
    uint32_t SetComponentKey(uint32_t component, float time, float value, bool autoTangents, float inTangent,
                             float outTangent);
    void SetKeyValue(uint32_t component, uint32_t index, float value, bool autoTangents, float inTangent,
                     float outTangent);
    void MoveKeyTime(uint32_t component, uint32_t index, float time);
    bool RemoveKeysAtTime(uint32_t component, float time);
    bool RemoveKey(uint32_t component, uint32_t index);

    // The earliest and latest key time over the components that have keys; false when none
    // has any.
    bool GetKeyedTimeRange(float& firstTime, float& lastTime) const;

    // A new track sampled at every whole frame of the keyed components' range and reduced;
    // null without keys or when the range is too long to sample.
    FSceneVectorAnimationTrack* ToTrack() const;
    // Linear components keyed at the track keys' frames: every key but the doubled last one;
    // the only key when there is one.
    void SetFromTrack(std::span<const FSceneVectorTrackKey> trackKeys);

    FSceneScalarAnimationCurve Components[ComponentCount];
};
