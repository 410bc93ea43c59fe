/*
 * Transforms points and boxes by row-vector matrices and builds rotation frames from axes. A point
 * (x, y, z) is taken as the row (x, y, z, 1) times the matrix, so the fourth row adds the
 * translation. TransformAABB pushes all eight box corners through that and keeps lane-wise bounds,
 * while the frame builders clear w before crossing and normalising.
 */
#include "Core/MathTransforms.h"

#include "Core/MathRoutines.h"
#include "Core/MathVector.h"

namespace
{
// Keeps x, y and z; w becomes 0.
FVectorXMV WithZeroW(FVectorXMV v)
{
    return VectorSet(VectorGetX(v), VectorGetY(v), VectorGetZ(v), 0.0f);
}

// Row (x, y, z, 1) times the matrix: each coordinate scales its row, and the fourth row is added
// whole.
FVectorXMV TransformPoint(const FGenericMatrixXMV4x4& matrix, float x, float y, float z)
{
    FVectorXMV result = _mm_mul_ps(VectorReplicate(x), matrix.Rows[0]);
    result = _mm_add_ps(result, _mm_mul_ps(VectorReplicate(y), matrix.Rows[1]));
    result = _mm_add_ps(result, _mm_mul_ps(VectorReplicate(z), matrix.Rows[2]));
    return _mm_add_ps(result, matrix.Rows[3]);
}
} // namespace

void FGenericMatrixXMV4x4::TransformAABB(FVectorXMV& minimum, FVectorXMV& maximum) const
{
    float low[4], high[4];
    VectorStore(low, minimum);
    VectorStore(high, maximum);

    // Starting at +inf and -inf lets the first corner set both bounds.
    FVectorXMV resultMin = VectorReplicate(INFINITY);
    FVectorXMV resultMax = VectorReplicate(-INFINITY);
    for (int corner = 0; corner < 8; ++corner)
    {
        // Bits 0, 1 and 2 of corner pick the maximum for x, y and z: corner 5 (binary 101) is
        // (high x, low y, high z). The input w lanes are never read.
        const FVectorXMV point = TransformPoint(*this, (corner & 1) ? high[0] : low[0], (corner & 2) ? high[1] : low[1],
                                                (corner & 4) ? high[2] : low[2]);
        resultMin = _mm_min_ps(resultMin, point);
        resultMax = _mm_max_ps(resultMax, point);
    }
    minimum = resultMin;
    maximum = resultMax;
}

void FGenericMatrixXMV4x4::ComposeTransforms(const FGenericMatrixXMV4x4& a, const FGenericMatrixXMV4x4& b,
                                             const FGenericMatrixXMV4x4& c, FVectorXMV scale, FGenericMatrixXMV4x4* p,
                                             FGenericMatrixXMV4x4* q) const
{
    FGenericMatrixXMV4x4 scaledA = a;
    scaledA.Rows[3] = _mm_mul_ps(a.Rows[3], scale);
    // Both products are held in locals before either output is written, so p or q may be the same
    // object as an input.
    const FGenericMatrixXMV4x4 local = MatrixMultiply(MatrixMultiply(b, scaledA), *this);
    const FGenericMatrixXMV4x4 outer = MatrixMultiply(c, local);
    *q = local;
    *p = outer;
}

void MatrixFromAxes(FGenericMatrixXMV4x4* matrix, FVectorXMV secondAxis, FVectorXMV thirdAxis, FVectorXMV position)
{
    // Axes enter as directions (w = 0), so a finite row keeps w = 0 and an infinite one is
    // NaN throughout.
    secondAxis = WithZeroW(secondAxis);
    thirdAxis = WithZeroW(thirdAxis);
    matrix->Rows[0] = Vector3Normalize(Vector3Cross(secondAxis, thirdAxis));
    matrix->Rows[1] = Vector3Normalize(secondAxis);
    matrix->Rows[2] = Vector3Normalize(thirdAxis);
    matrix->Rows[3] = VectorSet(VectorGetX(position), VectorGetY(position), VectorGetZ(position), 1.0f);
}

void MatrixRotationLookTo(FGenericMatrixXMV4x4* matrix, FVectorXMV direction, FVectorXMV up)
{
    const FVectorXMV z = Vector3Normalize(WithZeroW(_mm_sub_ps(VectorZero(), direction)));
    const FVectorXMV upAxis = Vector3Normalize(WithZeroW(up));
    // When up is parallel to direction, the cross product has length 0 and Vector3Normalize gives
    // zero, so x and y become zero rows.
    const FVectorXMV x = Vector3Normalize(Vector3Cross(upAxis, z));
    // z and x are unit length and perpendicular, so their cross product is already unit length.
    const FVectorXMV y = Vector3Cross(z, x);
    matrix->Rows[0] = x;
    matrix->Rows[1] = y;
    matrix->Rows[2] = z;
    matrix->Rows[3] = VectorSet(0.0f, 0.0f, 0.0f, 1.0f);
}
