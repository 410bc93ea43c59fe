/*
 * Builds a list of script statements, each paired with the result it should produce, for the
 * script value types. The vector results are written out by hand, and the matrix results are
 * worked out in double precision by Multiply and Invert. Literal turns the two fixed matrices A
 * and B into constructor calls inside the statements. Values flattens a matrix into the expected
 * list. Prologue declares the globals v3, v4, f, b and m and the helper functions Mix and Twice,
 * which the statements write to and call, so it has to be compiled before any statement.
 */
#pragma once

// Statements that compute with the script value types, each with the value the test works out
// in double precision (or by hand): run by the value-type tests, and seeds of the script fuzz
// target.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace ASExpressionTable
{
// No NaN compares equal to anything, itself included, so a NaN entry in Expected cannot be checked
// with ==.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Names the Prologue global each statement leaves its result in: Vector3 is v3, Vector4 is v4,
// Scalar is f, Boolean is b and Matrix is m.
enum EResult
{
    Vector3,
    Vector4,
    Scalar,
    Boolean,
    Matrix,
};

// Expected holds one value per component: 3, 4, 1, 1 or 16 by Kind, with Boolean written as 1 for
// true and 0 for false.
struct FExpression
{
    std::string Statement;
    EResult Kind;
    std::vector<double> Expected; // NaN: the component must be NaN
    double Tolerance = 0.0;       // absolute; 0 = exactly the float nearest the expected value
};

using FMatrix = std::array<double, 16>;

// Row-major product with r[i*4+j] = sum over k of a[i*4+k]*b[k*4+j], so r[0] = a[0]b[0] + a[1]b[4]
// + a[2]b[8] + a[3]b[12]. The {} zeroing of r is needed because the loop only adds with +=.
inline FMatrix Multiply(const FMatrix& a, const FMatrix& b)
{
    FMatrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
    return r;
}

// Gauss-Jordan elimination with partial pivoting.
inline FMatrix Invert(FMatrix a)
{
    // r starts as the identity, whose diagonal indices i*5 are 0, 5, 10 and 15. Every row
    // operation done on a is repeated on r, so r is the inverse once a has become the identity.
    // The argument a is a copy, so the caller's matrix is left untouched.
    FMatrix r{};
    for (int i = 0; i < 4; ++i)
        r[i * 5] = 1.0;
    for (int column = 0; column < 4; ++column)
    {
        // Picks the row, at or below the diagonal, with the largest magnitude in this column,
        // which limits the growth of rounding error.
        int pivot = column;
        for (int row = column + 1; row < 4; ++row)
            if (std::fabs(a[row * 4 + column]) > std::fabs(a[pivot * 4 + column]))
                pivot = row;
        for (int k = 0; k < 4; ++k)
        {
            std::swap(a[column * 4 + k], a[pivot * 4 + k]);
            std::swap(r[column * 4 + k], r[pivot * 4 + k]);
        }
        // A zero pivot, as in a singular matrix, makes scale infinite, and the whole result
        // becomes non-finite.
        const double scale = 1.0 / a[column * 5];
        for (int k = 0; k < 4; ++k)
        {
            a[column * 4 + k] *= scale;
            r[column * 4 + k] *= scale;
        }
        // Clears this column from every other row. factor is read before that row is changed, and
        // the pivot row itself is skipped because its factor would zero it.
        for (int row = 0; row < 4; ++row)
        {
            if (row == column)
                continue;
            const double factor = a[row * 4 + column];
            for (int k = 0; k < 4; ++k)
            {
                a[row * 4 + k] -= factor * a[column * 4 + k];
                r[row * 4 + k] -= factor * r[column * 4 + k];
            }
        }
    }
    return r;
}

// %.9g prints 9 significant digits, enough to give back any float exactly. The 16 numbers come out
// in row order, matching the xx, xy, … ww parameters of the constructor.
inline std::string Literal(const FMatrix& m)
{
    std::string text = "FMatrix4X4Float(";
    for (int i = 0; i < 16; ++i)
    {
        char number[32];
        snprintf(number, sizeof(number), "%.9g", m[i]);
        text += number;
        text += i < 15 ? ", " : ")";
    }
    return text;
}

inline std::vector<double> Values(const FMatrix& m)
{
    return std::vector<double>(m.begin(), m.end());
}

// A is used in the f entry as m.zx + m.wy * 10 = A[8] + A[13] * 10 = -0.5 + -30 = -30.5.
inline const FMatrix A = {2, 0.5, -1, 0, 1, 3, 0.25, 0, -0.5, 1, 4, 0, 7, -3, 2, 1};
// A 90-degree turn in the x-y plane with a last row of (10, 20, 30, 1). Multiplying it with A in
// each order (A*B and B*A) checks that the product is not mixed up with its reverse.
inline const FMatrix B = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};

// Rebuilt on every call, and the matrix expectations are computed then, from A and B.
inline std::vector<FExpression> Expressions()
{
    const double third = 1.0 / 3.0;
    const FMatrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The Length and Normalize cut-offs can be checked by squaring. For Length, 0.005² = 2.5e-5 is
    // below 2^-14 ≈ 6.1e-5, so the result is 0, while 0.01² = 1e-4 is above it. For Normalize,
    // 0.04² = 0.0016 > 0.001, so the vector is normalised, while 0.03² = 0.0009 gives zero.
    // Clamp(1, 0) gives 0 for the 3D vector and 1 for the 4D one because the two apply their
    // bounds in opposite orders. Neg gives -0 for a 3D zero and +0 for a 4D one.
    std::vector<FExpression> table = {
        // FVector3DFloat
        {"v3 = FVector3DFloat(1, 2, 3) + FVector3DFloat(0.5, 0.25, -4);", Vector3, {1.5, 2.25, -1}},
        {"v3 = FVector3DFloat(1, 2, 3) - FVector3DFloat(0.5, 0.25, -4);", Vector3, {0.5, 1.75, 7}},
        {"v3 = FVector3DFloat(1, 2, 3) * FVector3DFloat(0.5, 0.25, -4);", Vector3, {0.5, 0.5, -12}},
        {"v3 = FVector3DFloat(1, 2, 3) / FVector3DFloat(0.5, 0.25, -4);", Vector3, {2, 8, -0.75}},
        {"v3 = FVector3DFloat(1, 2, 3) + 1.5f;", Vector3, {2.5, 3.5, 4.5}},
        {"v3 = FVector3DFloat(1, 2, 3) - 1.5f;", Vector3, {-0.5, 0.5, 1.5}},
        {"v3 = FVector3DFloat(1, 2, 3) * -2.0f;", Vector3, {-2, -4, -6}},
        {"v3 = FVector3DFloat(1, 2, 3) / 2.0f;", Vector3, {0.5, 1, 1.5}},
        {"v3 = FVector3DFloat(1, 2, 3) / 3.0f;", Vector3, {third, 2 * third, 1}, 1e-6},
        {"v3 = -FVector3DFloat(0, 1, -2);", Vector3, {-0.0, -1, 2}},
        {"v3 = FVector3DFloat(1, 2, 3); v3 += FVector3DFloat(1, 1, 1); v3 *= FVector3DFloat(2, 3, 4); v3 -= 1.0f; v3 /= 2.0f; "
         "v3 *= 3.0f; v3 += 0.5f; v3 /= FVector3DFloat(1, 2, 4); v3 -= FVector3DFloat(1, 1, 1);",
         Vector3, {((2 * 2 - 1) / 2.0 * 3 + 0.5) / 1 - 1, ((3 * 3 - 1) / 2.0 * 3 + 0.5) / 2 - 1, ((4 * 4 - 1) / 2.0 * 3 + 0.5) / 4 - 1}},
        {"v3 = FVector3DFloat(-1, 0, 2.5); v3.Abs();", Vector3, {1, 0, 2.5}},
        {"f = FVector3DFloat(3, 4, 12).Length();", Scalar, {13}},
        {"f = FVector3DFloat(0.005, 0, 0).Length();", Scalar, {0}},
        {"f = FVector3DFloat(0.01, 0, 0).Length();", Scalar, {0.01}, 1e-8},
        {"v3 = FVector3DFloat(1, 2, 2); v3.Normalize();", Vector3, {third, 2 * third, 2 * third}, 1e-7},
        {"v3 = FVector3DFloat(0.04, 0, 0); v3.Normalize();", Vector3, {1, 0, 0}, 1e-7},
        {"v3 = FVector3DFloat(0.03, 0, 0); v3.Normalize();", Vector3, {0, 0, 0}},
        {"v3.CrossProduct(FVector3DFloat(1, 2, 3), FVector3DFloat(-2, 0.5, 4));", Vector3,
         {2 * 4 - 3 * 0.5, 3 * -2 - 1 * 4, 1 * 0.5 - 2 * -2}},
        {"v3 = FVector3DFloat(1, 0, 0); v3.CrossProduct(v3, FVector3DFloat(0, 1, 0));", Vector3, {0, 0, 1}},
        {"f = FVector3DFloat(1, 2, 3).Dot(FVector3DFloat(4, -5, 6));", Scalar, {4 - 10 + 18}},
        {"b = FVector3DFloat(1, 2, 3).Equal(FVector3DFloat(1.05, 2, 3), 0.1);", Boolean, {1}},
        {"b = FVector3DFloat(1, 2, 3).Equal(FVector3DFloat(1.05, 2, 3), 0.01);", Boolean, {0}},
        {"b = FVector3DFloat(1, 2, 3).Equal(FVector3DFloat(1, 2, fpFromIEEE(0x7FC00000)), 0.01);", Boolean, {1}},
        {"v3 = FVector3DFloat(-5, 0.5, 7); v3.Clamp(0, 1);", Vector3, {0, 0.5, 1}},
        {"v3 = FVector3DFloat(-5, 0.5, 7); v3.Clamp(1, 0);", Vector3, {0, 0, 0}},
        {"v3 = FVector3DFloat(fpFromIEEE(0x7FC00000), 0.5, 7); v3.Clamp(0, 1);", Vector3, {1, 0.5, 1}},
        {"v3 = FVector3DFloat(1, 2, 3); v3.x = 9; v3.z -= 1;", Vector3, {9, 2, 2}},

        // FVector4DFloat
        {"v4 = FVector4DFloat(1, 2, 3, 4) + FVector4DFloat(0.5, 0.25, -4, 8);", Vector4, {1.5, 2.25, -1, 12}},
        {"v4 = FVector4DFloat(1, 2, 3, 4) - FVector4DFloat(0.5, 0.25, -4, 8);", Vector4, {0.5, 1.75, 7, -4}},
        {"v4 = FVector4DFloat(1, 2, 3, 4) * FVector4DFloat(0.5, 0.25, -4, 8);", Vector4, {0.5, 0.5, -12, 32}},
        {"v4 = FVector4DFloat(1, 2, 3, 4) / FVector4DFloat(0.5, 0.25, -4, 8);", Vector4, {2, 8, -0.75, 0.5}},
        {"v4 = FVector4DFloat(1, 2, 3, 4) + 1.5f;", Vector4, {2.5, 3.5, 4.5, 5.5}},
        {"v4 = FVector4DFloat(1, 2, 3, 4) - 1.5f;", Vector4, {-0.5, 0.5, 1.5, 2.5}},
        {"v4 = FVector4DFloat(1, 2, 3, 4) * 0.5f;", Vector4, {0.5, 1, 1.5, 2}},
        {"v4 = FVector4DFloat(1, 2, 3, 4) / 2.0f;", Vector4, {0.5, 1, 1.5, 2}},
        {"v4 = FVector4DFloat(1, 2, 3, 4) / 3.0f;", Vector4, {third, 2 * third, 1, 4 * third}},
        {"v4 = -FVector4DFloat(0, 1, -2, 3);", Vector4, {0.0, -1, 2, -3}},
        {"v4 = FVector4DFloat(1, 2, 3, 4); v4 += FVector4DFloat(1, 1, 1, 1); v4 *= FVector4DFloat(2, 3, 4, 5); v4 -= 1.0f; "
         "v4 /= 2.0f; v4 *= 3.0f; v4 += 0.5f; v4 /= FVector4DFloat(1, 2, 4, 8); v4 -= FVector4DFloat(1, 1, 1, 1);",
         Vector4,
         {((2 * 2 - 1) / 2.0 * 3 + 0.5) / 1 - 1, ((3 * 3 - 1) / 2.0 * 3 + 0.5) / 2 - 1, ((4 * 4 - 1) / 2.0 * 3 + 0.5) / 4 - 1,
          ((5 * 5 - 1) / 2.0 * 3 + 0.5) / 8 - 1}},
        {"v4 = FVector4DFloat(-1, 0, 2.5, -0.25); v4.Abs();", Vector4, {1, 0, 2.5, 0.25}},
        {"f = FVector4DFloat(3, 4, 12, 100).Length3D();", Scalar, {13}},
        {"f = FVector4DFloat(0.005, 0, 0, 0).Length3D();", Scalar, {0.005}, 1e-8},
        {"v4 = FVector4DFloat(3, 0, 4, 10); v4.Normalize3D();", Vector4, {0.6, 0, 0.8, 2}, 1e-6},
        {"v4 = FVector4DFloat(0, 0, 0, 5); v4.Normalize3D();", Vector4, {0, 0, 0, 0}},
        {"v4 = FVector4DFloat(1e30, 1e30, 0, 1); v4.Normalize3D();", Vector4, {NaN, NaN, NaN, NaN}},
        {"v4.CrossProduct3D(FVector4DFloat(1, 0, 0, 7), FVector4DFloat(0, 1, 0, 9));", Vector4, {0, 0, 1, 0}},
        {"v4.CrossProduct3D(FVector4DFloat(1, 2, 3, 7), FVector4DFloat(-2, 0.5, 4, 9));", Vector4,
         {2 * 4 - 3 * 0.5, 3 * -2 - 1 * 4, 1 * 0.5 - 2 * -2, 0}},
        {"f = FVector4DFloat(1, 2, 3, 100).Dot3D(FVector4DFloat(4, -5, 6, 100));", Scalar, {12}},
        {"b = FVector4DFloat(1, 2, 3, 4).Equal(FVector4DFloat(1, 2, 3, 4.5), 0.1);", Boolean, {0}},
        {"b = FVector4DFloat(1, 2, 3, 4).Equal(FVector4DFloat(1, 2, 3, 4.5), 1);", Boolean, {1}},
        {"v4 = FVector4DFloat(-5, 0.5, 7, 2); v4.Clamp(0, 1);", Vector4, {0, 0.5, 1, 1}},
        {"v4 = FVector4DFloat(-5, 0.5, 7, 2); v4.Clamp(1, 0);", Vector4, {1, 1, 1, 1}},
        {"v4 = FVector4DFloat(fpFromIEEE(0x7FC00000), 0.5, 7, 2); v4.Clamp(0, 1);", Vector4, {NaN, 0.5, 1, 1}},

        // Values through script functions, arrays and handles to natives' results.
        {"v4 = Mix(FVector4DFloat(1, 2, 3, 4), FVector4DFloat(5, 6, 7, 8), 0.25f);", Vector4, {2, 3, 4, 5}},
        {"v3 = Twice(FVector3DFloat(1, -2, 3)) + Twice(FVector3DFloat(0.5, 0.5, 0.5));", Vector3, {3, -3, 7}},
        {"array<FVector3DFloat> a = {FVector3DFloat(1, 2, 3), FVector3DFloat(4, 5, 6)}; a.insertLast(a[0] * 2.0f); "
         "v3 = a[0] + a[1] + a[2];",
         Vector3, {7, 11, 15}},

        // FMatrix4X4Float
        {"m = " + Literal(A) + " * " + Literal(B) + ";", Matrix, Values(Multiply(A, B)), 1e-5},
        {"m = " + Literal(B) + "; m *= " + Literal(A) + ";", Matrix, Values(Multiply(B, A)), 1e-5},
        {"m = " + Literal(A) + "; m.Identity();", Matrix, Values(identity)},
        {"m = " + Literal(A) + "; m.Inverse();", Matrix, Values(Invert(A)), 1e-4},
        {"m = " + Literal(A) + "; FMatrix4X4Float n = m; n.Inverse(); m = m * n;", Matrix, Values(identity), 1e-4},
        {"m.Identity(); m.Inverse();", Matrix, Values(identity)},
        {"m = " + Literal(A) + "; f = m.zx + m.wy * 10;", Scalar, {A[8] + A[13] * 10}},
        {"m.Identity(); m.wx = 5; m.wy = -2; FMatrix4X4Float r = m * m; v3 = FVector3DFloat(r.wx, r.wy, r.ww);", Vector3, {10, -4, 1}},
    };
    // Returned by value, so a caller may change its copy freely.
    return table;
}

// Mix(a, b, 0.25) is a*0.75 + b*0.25, which for the table's arguments is (2, 3, 4, 5). Twice
// copies its argument into r before r *= 2.0f, so the caller's value is not changed.
inline const char* const Prologue = "FVector3DFloat v3; FVector4DFloat v4; float f; bool b; FMatrix4X4Float m;\n"
                             "FVector4DFloat Mix(FVector4DFloat a, FVector4DFloat b, float t) { return a * (1 - t) + b * t; }\n"
                             "FVector3DFloat Twice(FVector3DFloat v) { FVector3DFloat r = v; r *= 2.0f; return r; }\n";

} // namespace ASExpressionTable
