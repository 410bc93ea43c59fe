#pragma once

#include "Filesystem/Archive.h"
#include "SceneManager/SceneAnimationTrack.h"

// One key of a scalar (float) or integer (int32) curve, stored in memory exactly as in files.
template <typename TValue>
struct TSceneCurveKey
{
    float Time;
    TValue Value;
    float InTangent;
    float OutTangent;
};
using FSceneCurveKey = TSceneCurveKey<float>;
using FSceneIntCurveKey = TSceneCurveKey<int32_t>;
static_assert(sizeof(FSceneCurveKey) == 16);
static_assert(sizeof(FSceneIntCurveKey) == 16);

// Base of the editable keyed curves: keys at float times with tangents, evaluated linearly or
// as cubic Bezier segments.
class FSceneAnimationCurve : public FSceneAnimationTrack
{
public:
    explicit FSceneAnimationCurve(FSceneAnimationValueType valueType) : FSceneAnimationTrack(valueType) {}

    bool IsCurve() const override { return true; }

    virtual void Save(FArchiveWrite& archive) const = 0;
    // A key count that the rest of the stream cannot hold reads as no keys.
    virtual void Load(FArchiveRead& archive) = 0;
    // Keeps the part from t0 to t1, keyed at both ends. A reversed range changes nothing.
    virtual void Trim(float t0, float t1) = 0;
    // Erases keys that the curve does without, within the tolerance.
    virtual void Simplify(float tolerance) = 0;
    virtual void OffsetTimes(float dt) = 0;
    virtual void ScaleValues(float factor) = 0;
    // Maps key times from the range (from0, from1) to (to0, to1).
    virtual void RemapTimes(float from0, float from1, float to0, float to1) = 0;

    uint8_t CurveMarker = 1;
};
