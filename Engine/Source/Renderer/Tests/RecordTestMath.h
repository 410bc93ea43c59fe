/*
 * Gives the tests a double-precision 4x4 matrix and vector toolkit using row vectors, so a point v
 * maps to v x M and DMultiply(A, B) applies A before B. Reference matrices are built here in
 * double and narrowed to the engine's float matrix with ToFloatMatrix. Engine results are widened
 * back with ToDVec and compared by the Expect helpers, which report each element through gtest
 * with a tolerance scaled by magnitude.
 */
#pragma once

// Double-precision reference math for the record tests: row vectors, A x B applies A first.

#include "Core/MathTypes.h"
#include "Core/MathVector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using FDMat = std::array<std::array<double, 4>, 4>;
using FDVec = std::array<double, 4>;

inline FDMat DIdentity()
{
    FDMat m{};
    for (int i = 0; i < 4; ++i)
        m[i][i] = 1.0;
    return m;
}

// Row-by-column product into a zeroed result. With row vectors, v x (a x b) equals (v x a) x b, so
// a acts first.
inline FDMat DMultiply(const FDMat& a, const FDMat& b)
{
    FDMat r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Treats v as a row vector. A point needs w = 1 to pick up the translation row; a direction with w
// = 0 ignores it.
inline FDVec DTransform(const FDVec& v, const FDMat& m)
{
    FDVec r{};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            r[j] += v[k] * m[k][j];
    return r;
}

// Only x, y and z take part and the w lane is set to 0, so the result is a direction.
inline FDVec DCross(const FDVec& a, const FDVec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0};
}

inline FDVec DSubtract(const FDVec& a, const FDVec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2], 0.0}; }

inline double DDot3(const FDVec& a, const FDVec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline FDVec DNormalize(const FDVec& v)
{
    const double length = std::sqrt(DDot3(v, v));
    return {v[0] / length, v[1] / length, v[2] / length, 0.0};
}

// Rotation about x, then y, then z (degrees), then the translation.
inline FDMat DRotationTranslation(double ax, double ay, double az, double tx, double ty, double tz)
{
    // Degrees to radians. Each matrix below is the row-vector rotation about its axis: ax = 90
    // gives rx row 1 = (0, 0, 1, 0), turning the y axis to +z.
    const double d = 3.14159265358979323846 / 180.0;
    FDMat rx = DIdentity(), ry = DIdentity(), rz = DIdentity();
    rx[1][1] = std::cos(ax * d), rx[1][2] = std::sin(ax * d), rx[2][1] = -std::sin(ax * d), rx[2][2] = std::cos(ax * d);
    ry[0][0] = std::cos(ay * d), ry[0][2] = -std::sin(ay * d), ry[2][0] = std::sin(ay * d), ry[2][2] = std::cos(ay * d);
    rz[0][0] = std::cos(az * d), rz[0][1] = std::sin(az * d), rz[1][0] = -std::sin(az * d), rz[1][1] = std::cos(az * d);
    // rx acts first, then ry, then rz. Row 3 then holds the translation, which is applied after
    // all three rotations.
    FDMat m = DMultiply(DMultiply(rx, ry), rz);
    m[3] = {tx, ty, tz, 1.0};
    return m;
}

inline FDMat DScale(double x, double y, double z)
{
    FDMat m = DIdentity();
    m[0][0] = x, m[1][1] = y, m[2][2] = z;
    return m;
}

inline FGenericMatrixXMV4x4 ToFloatMatrix(const FDMat& m)
{
    FGenericMatrixXMV4x4 r;
    for (int i = 0; i < 4; ++i)
        r.Rows[i] = VectorSet(float(m[i][0]), float(m[i][1]), float(m[i][2]), float(m[i][3]));
    return r;
}

inline FDVec ToDVec(FVectorXMV v)
{
    float lanes[4];
    VectorStore(lanes, v);
    return {lanes[0], lanes[1], lanes[2], lanes[3]};
}

// Each element within a tolerance relative to the larger of 1 and the expected magnitude.
inline void ExpectMatrixNear(const FGenericMatrixXMV4x4& actual, const FDMat& expected, double tolerance, const char* what)
{
    // The error allowed is absolute below magnitude 1 and relative above it: tolerance 1e-5 on an
    // expected 1000 allows 0.01.
    for (int i = 0; i < 4; ++i)
    {
        const FDVec row = ToDVec(actual.Rows[i]);
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(row[j], expected[i][j], tolerance * std::max(1.0, std::fabs(expected[i][j])))
                << what << " [" << i << "][" << j << "]";
    }
}

inline void ExpectVectorNear(FVectorXMV actual, const FDVec& expected, double tolerance, int lanes, const char* what)
{
    const FDVec a = ToDVec(actual);
    // Only the first lanes lanes are checked, so passing 3 compares a point or direction and
    // leaves w free.
    for (int j = 0; j < lanes; ++j)
        EXPECT_NEAR(a[j], expected[j], tolerance * std::max(1.0, std::fabs(expected[j]))) << what << " lane " << j;
}
