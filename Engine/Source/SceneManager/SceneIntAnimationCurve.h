#pragma once

#include "SceneManager/SceneKeyedAnimationCurve.h"

// An int32 curve: values interpolated as floats, results truncated toward zero.
class FSceneIntAnimationCurve : public TSceneKeyedAnimationCurve<int32_t, FSAVT_Int>
{
public:
    using TSceneKeyedAnimationCurve::TSceneKeyedAnimationCurve;
};
