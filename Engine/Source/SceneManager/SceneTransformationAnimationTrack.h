#pragma once

#include "SceneManager/SceneQuaternionAnimationTrack.h"
#include "SceneManager/SceneVectorAnimationTrack.h"

#include <memory>

// A local transform as three tracks: scale, translation and rotation. The archive form is the
// scale, translation and rotation tracks' forms in that order.
class FSceneTransformationAnimationTrack : public FSceneAnimationTrack
{
public:
    explicit FSceneTransformationAnimationTrack(uint32_t reserve = 0);
    explicit FSceneTransformationAnimationTrack(FArchiveRead& archive);

    bool IsConstant() const override;

    void Save(FArchiveWrite& archive) const;

    // Splits the matrix into scale (w set to 0), rotation and translation and appends a key
    // with the frame to each sub-track.
    void AddKey(uint32_t frame, const FGenericMatrixXMV4x4& matrix);

    // Reduces the three sub-tracks; true when any of them stays animated.
    bool Reduce();

    // Scaling, then rotation, then translation (row vectors). A sub-track without keys stands
    // for no change: unit scale, identity rotation, no translation.
    FGenericMatrixXMV4x4 Evaluate(float frame) const;

    std::unique_ptr<FSceneVectorAnimationTrack> ScaleTrack;
    std::unique_ptr<FSceneVectorAnimationTrack> TranslationTrack;
    std::unique_ptr<FSceneQuaternionAnimationTrack> RotationTrack;
};
