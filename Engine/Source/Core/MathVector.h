#pragma once

#include "Core/MathTypes.h"

#include <cmath>

// Four-lane vector helpers shared by the math routines.

inline FVectorXMV VectorSet(float x, float y, float z, float w)
{
    return _mm_setr_ps(x, y, z, w);
}

inline FVectorXMV VectorReplicate(float value)
{
    return _mm_set1_ps(value);
}

inline FVectorXMV VectorZero()
{
    return _mm_setzero_ps();
}

inline float VectorGetX(FVectorXMV v)
{
    return _mm_cvtss_f32(v);
}

inline float VectorGetY(FVectorXMV v)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
}

inline float VectorGetZ(FVectorXMV v)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)));
}

inline float VectorGetW(FVectorXMV v)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
}

inline void VectorStore(float* lanes, FVectorXMV v)
{
    _mm_storeu_ps(lanes, v);
}

inline FVectorXMV VectorLoad(const float* lanes)
{
    return _mm_loadu_ps(lanes);
}

// Dot product of x, y and z, replicated to all lanes.
inline FVectorXMV Vector3Dot(FVectorXMV a, FVectorXMV b)
{
    float pa[4], pb[4];
    VectorStore(pa, a);
    VectorStore(pb, b);
    return VectorReplicate(pa[0] * pb[0] + pa[1] * pb[1] + pa[2] * pb[2]);
}

inline FVectorXMV Vector4Dot(FVectorXMV a, FVectorXMV b)
{
    float pa[4], pb[4];
    VectorStore(pa, a);
    VectorStore(pb, b);
    return VectorReplicate(pa[0] * pb[0] + pa[1] * pb[1] + pa[2] * pb[2] + pa[3] * pb[3]);
}

// Cross product of x, y and z; w is 0.
inline FVectorXMV Vector3Cross(FVectorXMV a, FVectorXMV b)
{
    float pa[4], pb[4];
    VectorStore(pa, a);
    VectorStore(pb, b);
    return VectorSet(pa[1] * pb[2] - pa[2] * pb[1], pa[2] * pb[0] - pa[0] * pb[2], pa[0] * pb[1] - pa[1] * pb[0], 0.0f);
}

inline FVectorXMV Vector3Length(FVectorXMV v)
{
    return _mm_sqrt_ps(Vector3Dot(v, v));
}

// Divides all four lanes by the length of x, y and z. A vector of length 0 gives the zero
// vector, one of infinite length NaN in every lane.
inline FVectorXMV Vector3Normalize(FVectorXMV v)
{
    const FVectorXMV lengthSquared = Vector3Dot(v, v);
    const FVectorXMV length = _mm_sqrt_ps(lengthSquared);
    const FVectorXMV nonZero = _mm_cmpneq_ps(length, VectorZero());
    const FVectorXMV finite = _mm_cmpneq_ps(lengthSquared, VectorReplicate(INFINITY));
    const FVectorXMV result = _mm_and_ps(_mm_div_ps(v, length), nonZero);
    return _mm_or_ps(_mm_andnot_ps(finite, VectorReplicate(NAN)), _mm_and_ps(result, finite));
}
