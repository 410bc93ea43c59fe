#pragma once

#include "Core/MathTypes.h"

// Primitive vector and matrix routines shared by the scene model, the renderers and the
// effects. Quaternions are (x, y, z, w) vectors; angles are in radians.

// The matrix from 16 floats in memory (row-major, no alignment needed).
FGenericMatrixXMV4x4 MatrixLoad(const float* source);
FGenericMatrixXMV4x4 MatrixLoad(const FMatrix4X4Float& source);
FGenericMatrixXMV4x4 MatrixIdentity();
// Writes 16 zero floats.
void MatrixZero(float* destination);
FGenericMatrixXMV4x4 MatrixMultiply(const FGenericMatrixXMV4x4& a, const FGenericMatrixXMV4x4& b);
FGenericMatrixXMV4x4 MatrixTranspose(const FGenericMatrixXMV4x4& matrix);
// Determinant replicated to four lanes.
FVectorXMV MatrixDeterminant(const FGenericMatrixXMV4x4& matrix);
// Inverse by cofactors. The determinant (four lanes) is written when asked for. A singular
// matrix gives non-finite values; it is not an error.
FGenericMatrixXMV4x4 MatrixInverse(const FGenericMatrixXMV4x4& matrix, FVectorXMV* determinant = nullptr);
// Left-handed view matrix looking from eye along direction.
FGenericMatrixXMV4x4 MatrixLookToLH(FVectorXMV eye, FVectorXMV direction, FVectorXMV up);

// Sine and cosine by minimax polynomials after reducing the angle to -pi..pi.
void ScalarSinCos(float angle, float* sine, float* cosine);

// Splits a scale * rotation * translation matrix. Returns false for a matrix with shear.
bool MatrixDecompose(const FGenericMatrixXMV4x4& matrix, FVectorXMV* scale, FVectorXMV* rotation,
                     FVectorXMV* translation);
// Rotation quaternion of the rotation held in the upper 3x3 of the matrix.
FVectorXMV QuaternionRotationMatrix(const FGenericMatrixXMV4x4& matrix);
// Spherical interpolation along the shorter arc; nearly equal quaternions interpolate
// linearly.
FVectorXMV QuaternionSlerp(FVectorXMV q0, FVectorXMV q1, float t);

// Lane-wise arc tangent of y / x in -pi..pi, defined for zeros and infinities.
FVectorXMV VectorATan2(FVectorXMV y, FVectorXMV x);
// Lane-wise arc tangent.
FVectorXMV VectorATan(FVectorXMV v);
// Lane-wise angles reduced to -pi..pi.
FVectorXMV VectorModAngles(FVectorXMV angles);
// Lane-wise sine.
FVectorXMV VectorSin(FVectorXMV angles);

void CopyVector4(FVectorXMV* destination, const FVectorXMV* source);
