#pragma once

#include "Core/MathTypes.h"

// Matrix with the normalised second and third axes as rows 2 and 3, the normalised cross
// product of them as row 1 and (position, 1) as row 4. An axis of length 0 gives a zero row,
// one of infinite length NaN.
void MatrixFromAxes(FGenericMatrixXMV4x4* matrix, FVectorXMV secondAxis, FVectorXMV thirdAxis, FVectorXMV position);

// Rotation without translation whose third row is the negated, normalised direction: rows
// normalize(cross(up, z)), cross(z, x), z.
void MatrixRotationLookTo(FGenericMatrixXMV4x4* matrix, FVectorXMV direction, FVectorXMV up);
