#pragma once

#include <cstdint>

// What an animation object yields; a holder of a base pointer tests it to know the class.
enum FSceneAnimationValueType : uint8_t
{
    FSAVT_Scalar = 1,         // FSceneScalarAnimationTrack, FSceneScalarAnimationCurve
    FSAVT_Vector = 2,         // FSceneVectorAnimationTrack, FSceneVectorAnimationCurve
    FSAVT_Quaternion = 3,     // FSceneQuaternionAnimationTrack
    FSAVT_Transformation = 4, // FSceneTransformationAnimationTrack
    FSAVT_Int = 5,            // FSceneIntAnimationCurve
};

// Base of the baked per-frame tracks and of the editable keyed curves, so that one pointer
// type holds either.
class FSceneAnimationTrack
{
public:
    explicit FSceneAnimationTrack(FSceneAnimationValueType valueType) : ValueType(valueType) {}
    FSceneAnimationTrack(const FSceneAnimationTrack&) = delete;
    FSceneAnimationTrack& operator=(const FSceneAnimationTrack&) = delete;
    virtual ~FSceneAnimationTrack() = default;

    // True when the object need not be evaluated.
    virtual bool IsConstant() const { return true; }
    virtual bool IsCurve() const { return false; }

    const uint8_t ValueType;
};
