/*
 * Lets tests compute expected results for the engine's four-lane float vectors and 4x4 matrices in
 * double precision. Values cross between the two worlds through ToRef and FromRef or ToVector,
 * which copy one lane at a time. The double-side builders make identities, products, inverses and
 * quaternion rotations. The ExpectNear overloads then compare engine output with those references
 * element by element within a tolerance. Matrices are handled as four row vectors throughout, so
 * element [row][column] is lane column of Rows[row].
 */
#pragma once

#include "Core/MathTypes.h"
#include "Core/MathVector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

// Double-precision references for the float math tests.
constexpr double RefPi = 3.14159265358979323846;
using FRefVector = std::array<double, 4>;
using FRefMatrix = std::array<std::array<double, 4>, 4>;

// Stores the four lanes to memory and widens each to double, so lane 0 comes out as element 0.
inline FRefVector ToRef(FVectorXMV v)
{
    float lanes[4];
    VectorStore(lanes, v);
    return {lanes[0], lanes[1], lanes[2], lanes[3]};
}

inline FRefMatrix ToRef(const FGenericMatrixXMV4x4& matrix)
{
    FRefMatrix result;
    for (int row = 0; row < 4; ++row)
    {
        // Each row is converted through the vector overload, so row order and lane order both
        // carry over unchanged.
        FRefVector lanes = ToRef(matrix.Rows[row]);
        for (int column = 0; column < 4; ++column)
            result[row][column] = lanes[column];
    }
    return result;
}

inline FGenericMatrixXMV4x4 FromRef(const FRefMatrix& matrix)
{
    FGenericMatrixXMV4x4 result;
    for (int row = 0; row < 4; ++row)
        result.Rows[row] = VectorSet(float(matrix[row][0]), float(matrix[row][1]), float(matrix[row][2]), float(matrix[row][3]));
    return result;
}

inline FRefMatrix RefIdentity()
{
    FRefMatrix m{};
    for (int i = 0; i < 4; ++i)
        m[i][i] = 1.0;
    return m;
}

// Row-by-column product, r[i][j] = Σk a[i][k]·b[k][j]; r starts zeroed so the sums accumulate from
// nothing.
inline FRefMatrix RefMultiply(const FRefMatrix& a, const FRefMatrix& b)
{
    FRefMatrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Gauss-Jordan with partial pivoting; returns the determinant.
inline double RefInverse(FRefMatrix m, FRefMatrix& inverse)
{
    // m is a copy, so reducing it leaves the caller's matrix intact. Every row operation applied
    // to m is repeated on inverse, which starts as identity, so once m reaches identity inverse
    // holds the inverse.
    inverse = RefIdentity();
    double determinant = 1.0;
    for (int column = 0; column < 4; ++column)
    {
        // Picks the row with the largest magnitude in this column at or below the diagonal, which
        // keeps rounding small; each swap negates the determinant.
        int pivot = column;
        for (int row = column + 1; row < 4; ++row)
            if (std::fabs(m[row][column]) > std::fabs(m[pivot][column]))
                pivot = row;
        if (pivot != column)
        {
            std::swap(m[pivot], m[column]);
            std::swap(inverse[pivot], inverse[column]);
            determinant = -determinant;
        }
        const double p = m[column][column];
        // The determinant is the product of the pivots with the swap signs applied; for
        // diag(2,3,1,1) it ends as 6.
        determinant *= p;
        // A zero pivot means the matrix is singular: 0 is returned and inverse is left only partly
        // reduced, so callers must check the result before using it.
        if (p == 0.0)
            return 0.0;
        for (int k = 0; k < 4; ++k)
        {
            m[column][k] /= p;
            inverse[column][k] /= p;
        }
        // Clears the column from rows above the pivot as well as below, so no back substitution is
        // needed afterwards.
        for (int row = 0; row < 4; ++row)
        {
            if (row == column)
                continue;
            const double factor = m[row][column];
            for (int k = 0; k < 4; ++k)
            {
                m[row][k] -= factor * m[column][k];
                inverse[row][k] -= factor * inverse[column][k];
            }
        }
    }
    return determinant;
}

// Rotation matrix of a unit quaternion (x, y, z, w), row-vector convention.
inline FRefMatrix RefRotation(const FRefVector& q)
{
    // Rows are the images of the x, y and z axes. For 90° about z, q=(0,0,0.7071,0.7071), row 0
    // becomes (0,1,0,0): x maps to y. The fourth row and column stay as the identity set them.
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    FRefMatrix m = RefIdentity();
    m[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
    m[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0};
    m[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0};
    return m;
}

inline FRefVector RefAxisAngle(double ax, double ay, double az, double angle)
{
    // Dividing by the axis length lets any nonzero axis be used; for (0,0,2) and angle π, s=0.5
    // and the quaternion is (0,0,1,0).
    const double length = std::sqrt(ax * ax + ay * ay + az * az);
    const double s = std::sin(angle / 2) / length;
    return {ax * s, ay * s, az * s, std::cos(angle / 2)};
}

inline FVectorXMV ToVector(const FRefVector& v)
{
    return VectorSet(float(v[0]), float(v[1]), float(v[2]), float(v[3]));
}

inline void ExpectNear(const FRefVector& actual, const FRefVector& expected, double tolerance)
{
    // EXPECT_NEAR does not stop the test, so every lane outside the tolerance is reported, each
    // tagged with its index.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "lane " << i;
}

inline void ExpectNear(const FRefMatrix& actual, const FRefMatrix& expected, double tolerance)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(actual[i][j], expected[i][j], tolerance) << "element " << i << "," << j;
}
