#pragma once

#include "Core/MathVector.h"

// Small vector helpers of the render records (row vectors, rows 0..3 of the matrix).
inline FVectorXMV TransformVector4(const FGenericMatrixXMV4x4& m, float x, float y, float z, float w)
{
    FVectorXMV result = _mm_mul_ps(VectorReplicate(x), m.Rows[0]);
    result = _mm_add_ps(result, _mm_mul_ps(VectorReplicate(y), m.Rows[1]));
    result = _mm_add_ps(result, _mm_mul_ps(VectorReplicate(z), m.Rows[2]));
    return _mm_add_ps(result, _mm_mul_ps(VectorReplicate(w), m.Rows[3]));
}

// x, y and z through the upper 3x3 (w of the result is the rows' w combination).
inline FVectorXMV TransformDirection(const FGenericMatrixXMV4x4& m, FVectorXMV v)
{
    return TransformVector4(m, VectorGetX(v), VectorGetY(v), VectorGetZ(v), 0.0f);
}

inline FGenericMatrixXMV4x4 MatrixScaling(float x, float y, float z)
{
    FGenericMatrixXMV4x4 m;
    m.Rows[0] = VectorSet(x, 0, 0, 0);
    m.Rows[1] = VectorSet(0, y, 0, 0);
    m.Rows[2] = VectorSet(0, 0, z, 0);
    m.Rows[3] = VectorSet(0, 0, 0, 1);
    return m;
}
