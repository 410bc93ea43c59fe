#pragma once

#include <xmmintrin.h>

// Float math value types. Conventions: row vectors, matrices stored as four rows, a point is
// transformed as row x matrix, the translation lies in the fourth row.

// Four float lanes in one 16-byte SIMD register.
using FVectorXMV = __m128;

struct FVector3DFloat
{
    float x, y, z;

    FVector3DFloat() = default;
    FVector3DFloat(float inX, float inY, float inZ) : x(inX), y(inY), z(inZ) {}
};

struct FVector4DFloat
{
    float x, y, z, w;

    FVector4DFloat() = default;
    FVector4DFloat(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}
};

// 16 floats, row-major: the form matrices take in records and files.
struct FMatrix4X4Float
{
    union
    {
        struct
        {
            float xx, xy, xz, xw;
            float yx, yy, yz, yw;
            float zx, zy, zz, zw;
            float wx, wy, wz, ww;
        };
        float M[16];
    };
};

static_assert(sizeof(FVector3DFloat) == 12);
static_assert(sizeof(FVector4DFloat) == 16);
static_assert(sizeof(FMatrix4X4Float) == 64);

// The SIMD matrix: four 16-byte-aligned rows.
struct alignas(16) FGenericMatrixXMV4x4
{
    FVectorXMV Rows[4];

    // Transforms the eight corners of the box (minimum, maximum) as points and replaces the
    // box by the lane-wise bounds of the results. Encloses the transformed box; for a
    // rotation it is not the tightest box of the original box's contents.
    void TransformAABB(FVectorXMV& minimum, FVectorXMV& maximum) const;

    // With this matrix M: A' = A with its fourth row scaled lane-wise by s,
    // Q = B x A' x M and P = C x B x A' x M.
    void ComposeTransforms(const FGenericMatrixXMV4x4& a, const FGenericMatrixXMV4x4& b, const FGenericMatrixXMV4x4& c,
                           FVectorXMV scale, FGenericMatrixXMV4x4* p, FGenericMatrixXMV4x4* q) const;
};
