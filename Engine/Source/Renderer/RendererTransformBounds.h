#pragma once

#include "Core/MathRoutines.h"
#include "Core/MathVector.h"

// The leading members of the render records: the object's transform and its inverse, its
// box in its own space and that box in world space (identity and zero when new).
struct alignas(16) FRendererTransformBounds
{
    FGenericMatrixXMV4x4 Transform = MatrixIdentity();
    FGenericMatrixXMV4x4 InverseTransform = MatrixIdentity();
    FVectorXMV LocalBoundsMin = VectorZero();
    FVectorXMV LocalBoundsMax = VectorZero();
    FVectorXMV WorldBoundsMin = VectorZero();
    FVectorXMV WorldBoundsMax = VectorZero();
};
