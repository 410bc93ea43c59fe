/*
 * Keeps a local transform as separate scale, translation and rotation tracks: AddKey splits each
 * matrix into the three, Reduce thins each, and Evaluate rebuilds a matrix from their values at a
 * frame. The sub-tracks are saved and read in scale, translation, rotation order, and the two
 * archive paths must keep that order matching.
 */
#include "SceneManager/SceneTransformationAnimationTrack.h"

#include "Core/MathRoutines.h"

// Each sub-track gets the same reserve, since AddKey appends to all three together.
FSceneTransformationAnimationTrack::FSceneTransformationAnimationTrack(uint32_t reserve)
    : FSceneAnimationTrack(FSAVT_Transformation),
      ScaleTrack(std::make_unique<FSceneVectorAnimationTrack>(reserve)),
      TranslationTrack(std::make_unique<FSceneVectorAnimationTrack>(reserve)),
      RotationTrack(std::make_unique<FSceneQuaternionAnimationTrack>(reserve))
{
}

FSceneTransformationAnimationTrack::FSceneTransformationAnimationTrack(FArchiveRead& archive)
    : FSceneAnimationTrack(FSAVT_Transformation)
{
    // Members are built in declaration order; the form's order is spelled out here.
    ScaleTrack = std::make_unique<FSceneVectorAnimationTrack>(archive);
    TranslationTrack = std::make_unique<FSceneVectorAnimationTrack>(archive);
    RotationTrack = std::make_unique<FSceneQuaternionAnimationTrack>(archive);
}

bool FSceneTransformationAnimationTrack::IsConstant() const
{
    // A missing sub-track counts as constant.
    return (!RotationTrack || RotationTrack->IsConstant()) && (!ScaleTrack || ScaleTrack->IsConstant()) &&
           (!TranslationTrack || TranslationTrack->IsConstant());
}

void FSceneTransformationAnimationTrack::Save(FArchiveWrite& archive) const
{
    ScaleTrack->Save(archive);
    TranslationTrack->Save(archive);
    RotationTrack->Save(archive);
}

void FSceneTransformationAnimationTrack::AddKey(uint32_t frame, const FGenericMatrixXMV4x4& matrix)
{
    FVectorXMV scale;
    FVectorXMV rotation;
    FVectorXMV translation;
    MatrixDecompose(matrix, &scale, &rotation, &translation);
    float lanes[4];
    // Scale's w is cleared so the stored keys carry nothing in the lane Evaluate never reads.
    _mm_storeu_ps(lanes, scale);
    ScaleTrack->AddKey(frame, _mm_setr_ps(lanes[0], lanes[1], lanes[2], 0.0f));
    TranslationTrack->AddKey(frame, translation);
    RotationTrack->AddKey(frame, rotation);
}

bool FSceneTransformationAnimationTrack::Reduce()
{
    // All three reductions run before the results are combined so each sub-track is thinned;
    // putting || on the calls would skip the later ones once one returned true.
    const bool scaleAnimated = ScaleTrack->Reduce();
    const bool translationAnimated = TranslationTrack->Reduce();
    const bool rotationAnimated = RotationTrack->Reduce();
    return scaleAnimated || translationAnimated || rotationAnimated;
}

FGenericMatrixXMV4x4 FSceneTransformationAnimationTrack::Evaluate(float frame) const
{
    float s[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (!ScaleTrack->Keys.empty())
        _mm_storeu_ps(s, ScaleTrack->Evaluate(frame));
    if (!TranslationTrack->Keys.empty())
        _mm_storeu_ps(t, TranslationTrack->Evaluate(frame));
    if (!RotationTrack->Keys.empty())
        _mm_storeu_ps(q, RotationTrack->Evaluate(frame));

    // Builds the rotation matrix of the unit quaternion (x, y, z, w) and scales each row by its
    // axis scale. With the identity quaternion and scale (2, 3, 4) the rows are (2,0,0,0),
    // (0,3,0,0) and (0,0,4,0).
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    FGenericMatrixXMV4x4 result;
    result.Rows[0] = _mm_mul_ps(_mm_set1_ps(s[0]),
                                _mm_setr_ps(1.0f - 2.0f * y * y - 2.0f * z * z, 2.0f * x * y + 2.0f * z * w,
                                            2.0f * x * z - 2.0f * y * w, 0.0f));
    result.Rows[1] = _mm_mul_ps(_mm_set1_ps(s[1]),
                                _mm_setr_ps(2.0f * x * y - 2.0f * z * w, 1.0f - 2.0f * x * x - 2.0f * z * z,
                                            2.0f * y * z + 2.0f * x * w, 0.0f));
    result.Rows[2] = _mm_mul_ps(_mm_set1_ps(s[2]),
                                _mm_setr_ps(2.0f * x * z + 2.0f * y * w, 2.0f * y * z - 2.0f * x * w,
                                            1.0f - 2.0f * x * x - 2.0f * y * y, 0.0f));
    // Translation sits in the bottom row, matching row-vector multiplication.
    result.Rows[3] = _mm_setr_ps(t[0], t[1], t[2], 1.0f);
    return result;
}
