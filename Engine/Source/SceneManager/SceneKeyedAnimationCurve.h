#pragma once

#include "SceneManager/SceneAnimationCurve.h"

#include <cstdint>
#include <vector>

// Two keys whose times differ by less than this are one key.
constexpr float SceneCurveKeyTimeEpsilon = 1.0f / 16384.0f;
// Tangents of a key that had no neighbour when they were computed; the next key set with
// automatic tangents replaces them.
constexpr float SceneCurveTangentPlaceholder = 1e8f;

// The scalar and integer curves: keys in ascending time, each with an in- and an out-tangent.
// Linear curves keep every tangent at 0; smooth curves evaluate cubic Bezier segments.
// Integer values are interpolated as floats and truncated toward zero.
// Archive form: byte Smooth, uint64 key count, the keys' bytes in one block.
template <typename TValue, FSceneAnimationValueType Type>
class TSceneKeyedAnimationCurve : public FSceneAnimationCurve
{
public:
    using FKey = TSceneCurveKey<TValue>;

    TSceneKeyedAnimationCurve() : FSceneAnimationCurve(Type) {}
    explicit TSceneKeyedAnimationCurve(uint32_t reserve) : FSceneAnimationCurve(Type) { Keys.reserve(reserve); }
    explicit TSceneKeyedAnimationCurve(FArchiveRead& archive) : FSceneAnimationCurve(Type) { Load(archive); }

    // One key is already an animation; only a keyless curve is constant.
    bool IsConstant() const override { return Keys.empty(); }

    void Save(FArchiveWrite& archive) const override;
    void Load(FArchiveRead& archive) override;
    void Trim(float t0, float t1) override;
    void Simplify(float tolerance) override;
    void OffsetTimes(float dt) override;
    void ScaleValues(float factor) override;
    void RemapTimes(float from0, float from1, float to0, float to1) override;

    // Empties the keys; Smooth stays.
    void Clear();

    // The first and the last key's time; false without keys.
    bool GetKeyedTimeRange(float& firstTime, float& lastTime) const
    {
        if (Keys.empty())
            return false;
        firstTime = Keys.front().Time;
        lastTime = Keys.back().Time;
        return true;
    }

    // 0 without keys; the first value before (or at) the first key and for a time that is
    // not a number, the last value from the last key on.
    TValue Evaluate(float time) const;

    // The value between two given keys: the first value at or before the first key's time,
    // the second value at or after the second key's time.
    static TValue EvaluateSegment(const FKey& key, const FKey& nextKey, float time, bool smooth);

    // Sets the value of the key at the time (within SceneCurveKeyTimeEpsilon) or inserts a
    // new key there. Returns the key's index.
    uint32_t SetKey(float time, TValue value, bool autoTangents, float inTangent, float outTangent);

    // Switching off zeroes every tangent; switching on computes automatic tangents for all.
    void SetSmooth(bool smooth);

    // Key editing by index; an index past the last key changes nothing.
    void SetKeyValue(uint32_t index, TValue value, bool autoTangents, float inTangent, float outTangent);
    void MoveKeyTime(uint32_t index, float time);
    bool RemoveKeysAtTime(float time);
    bool RemoveKey(uint32_t index);

    // The automatic tangents of one key. Both are twice the angle (radians) of the normalised
    // direction of the segment before the key (after it for the first key): stored curves and
    // the demo's timing are made with this rule.
    void ComputeAutoTangents(uint32_t index);

    int32_t TrackedKeyIndex = -1;
    std::vector<FKey> Keys;
    uint8_t Smooth = 0;

protected:
    // Value of a segment, whose start key lies at or before the time.
    static float Interpolate(const FKey& key, const FKey& nextKey, float time, bool smooth);
    void EraseKey(size_t index);
    void ClampTrackedKeyIndex();
};
