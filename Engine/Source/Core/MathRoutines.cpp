/*
 * Scalar and SSE math behind the engine's matrix, quaternion and angle functions. A matrix is four
 * SSE rows. Routines either work on the rows with intrinsics or store them into a float[4][4],
 * compute in scalar code and load the result back. The trigonometry reduces angles into
 * -pi/2..pi/2 and evaluates fixed polynomials lane by lane. MatrixDecompose builds on the
 * determinant and QuaternionRotationMatrix, and QuaternionSlerp builds on VectorATan2 and
 * VectorSin.
 */
#include "Core/MathRoutines.h"

#include "Core/MathVector.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float Pi = 3.141592654f;
constexpr float TwoPi = 6.283185307f;
constexpr float OneOverTwoPi = 0.159154943f;
constexpr float PiOverTwo = 1.570796327f;
constexpr float PiOverFour = 0.785398163f;
constexpr float ThreePiOverFour = Pi * 3.0f / 4.0f;

// Below this a scale counts as zero when decomposing, and the squared deviation of the
// basis determinant from 1 above it means the matrix has shear.
constexpr float DecomposeEpsilon = 1.0e-4f;

// Quaternions closer than this (absolute cosine) interpolate linearly.
constexpr float SlerpOneMinusEpsilon = 1.0f - 0.00001f;

// Row-major scalar copy of a matrix: M[row] holds the four lanes of Rows[row].
struct FFloats16
{
    float M[4][4];
};

FFloats16 ToFloats(const FGenericMatrixXMV4x4& matrix)
{
    FFloats16 floats;
    for (int row = 0; row < 4; ++row)
        VectorStore(floats.M[row], matrix.Rows[row]);
    return floats;
}

FGenericMatrixXMV4x4 FromFloats(const FFloats16& floats)
{
    FGenericMatrixXMV4x4 matrix;
    for (int row = 0; row < 4; ++row)
        matrix.Rows[row] = VectorLoad(floats.M[row]);
    return matrix;
}

// Applies a scalar function to each lane through a store to memory and a load back.
template <typename FFunction>
FVectorXMV PerLane(FVectorXMV v, FFunction function)
{
    float lanes[4];
    VectorStore(lanes, v);
    for (float& lane : lanes)
        lane = function(lane);
    return VectorLoad(lanes);
}

// Minimax polynomials over -pi/2..pi/2.
float SinPolynomial(float y)
{
    const float y2 = y * y;
    return (((((-2.3889859e-08f * y2 + 2.7525562e-06f) * y2 - 0.00019840874f) * y2 + 0.0083333310f) * y2 - 0.16666667f) *
                y2 +
            1.0f) *
           y;
}

float CosPolynomial(float y)
{
    const float y2 = y * y;
    return ((((-2.6051615e-07f * y2 + 2.4760495e-05f) * y2 - 0.0013888378f) * y2 + 0.041666638f) * y2 - 0.5f) * y2 + 1.0f;
}

// Reduces an angle to -pi..pi by removing whole turns. For 7, 7/2pi is 1.11, which rounds to 1
// turn and leaves 0.717; exact half turns round to the even count.
float ModAngleLane(float angle)
{
    // Round to nearest, ties to even (the default rounding mode).
    const float turns = std::nearbyint(angle * OneOverTwoPi);
    return angle - TwoPi * turns;
}

float SinLane(float angle)
{
    // For 2.5, which is above pi/2, the fold gives pi - 2.5 = 0.642, whose sine equals sin 2.5.
    float x = ModAngleLane(angle);
    // Fold into -pi/2..pi/2 keeping the sine.
    if (x > PiOverTwo)
        x = Pi - x;
    else if (x < -PiOverTwo)
        x = -Pi - x;
    return SinPolynomial(x);
}

// Polynomial arc tangent over -1..1; larger magnitudes go through the reciprocal.
float ATanLane(float v)
{
    // A sign of 0 marks the direct case. Otherwise it is the sign of v, used in the identity
    // atan(v) = ±pi/2 - atan(1/v).
    float sign = 0.0f;
    float x = v;
    if (std::fabs(v) > 1.0f)
    {
        sign = v > 1.0f ? 1.0f : -1.0f;
        x = 1.0f / v;
    }
    const float x2 = x * x;
    float result = 0.0028662257f;
    result = result * x2 - 0.0161657367f;
    result = result * x2 + 0.0429096138f;
    result = result * x2 - 0.0752896400f;
    result = result * x2 + 0.1065626393f;
    result = result * x2 - 0.1420889944f;
    result = result * x2 + 0.1999355085f;
    result = result * x2 - 0.3333314528f;
    result = result * x2 + 1.0f;
    result *= x;
    if (sign == 0.0f)
        return result;
    // For v = 2: x = 0.5, the polynomial gives about 0.464, and the result is 1.571 - 0.464 =
    // 1.107. For v = -2 both signs flip, giving -1.107.
    return sign * PiOverTwo - result;
}

float ATan2Lane(float y, float x)
{
    // Zeros and infinities take fixed angles carrying the sign of y.
    const float pi = std::copysign(Pi, y);
    const float piOverTwo = std::copysign(PiOverTwo, y);
    // signbit rather than a comparison, so x = -0 counts as negative; y = 0 then gives pi.
    const bool xPositive = !std::signbit(x);
    if (std::isinf(y))
    {
        if (std::isinf(x))
            return xPositive ? std::copysign(PiOverFour, y) : std::copysign(ThreePiOverFour, y);
        return piOverTwo;
    }
    if (y == 0.0f)
        return xPositive ? std::copysign(0.0f, y) : pi;
    if (x == 0.0f)
        return piOverTwo;
    const float base = ATanLane(y / x);
    // A negative x moves the base angle by pi toward y's side. For example, y = 1, x = -1 gives
    // -pi/4 + pi = 3pi/4, and y = -1, x = -1 gives pi/4 - pi = -3pi/4.
    return xPositive ? base : base + pi;
}

// Index order of three values, largest first.
void RankDecompose(float x, float y, float z, int& a, int& b, int& c)
{
    // Ties go to the earlier index: with x == y, x ranks above y. For (3, 5, 1) the result is a =
    // 1, b = 0, c = 2.
    if (x < y)
    {
        if (y < z)
        {
            a = 2, b = 1, c = 0;
        }
        else
        {
            a = 1;
            if (x < z)
                b = 2, c = 0;
            else
                b = 0, c = 2;
        }
    }
    else
    {
        if (x < z)
        {
            a = 2, b = 0, c = 1;
        }
        else
        {
            a = 0;
            if (y < z)
                b = 2, c = 1;
            else
                b = 1, c = 2;
        }
    }
}
} // namespace

// Row r comes from source[4r..4r+3]: sixteen floats in row-major order.
FGenericMatrixXMV4x4 MatrixLoad(const float* source)
{
    FGenericMatrixXMV4x4 matrix;
    for (int row = 0; row < 4; ++row)
        matrix.Rows[row] = VectorLoad(source + 4 * row);
    return matrix;
}

FGenericMatrixXMV4x4 MatrixLoad(const FMatrix4X4Float& source)
{
    return MatrixLoad(source.M);
}

FGenericMatrixXMV4x4 MatrixIdentity()
{
    FGenericMatrixXMV4x4 matrix;
    matrix.Rows[0] = VectorSet(1.0f, 0.0f, 0.0f, 0.0f);
    matrix.Rows[1] = VectorSet(0.0f, 1.0f, 0.0f, 0.0f);
    matrix.Rows[2] = VectorSet(0.0f, 0.0f, 1.0f, 0.0f);
    matrix.Rows[3] = VectorSet(0.0f, 0.0f, 0.0f, 1.0f);
    return matrix;
}

void MatrixZero(float* destination)
{
    memset(destination, 0, 16 * sizeof(float));
}

FGenericMatrixXMV4x4 MatrixMultiply(const FGenericMatrixXMV4x4& a, const FGenericMatrixXMV4x4& b)
{
    FGenericMatrixXMV4x4 result;
    for (int row = 0; row < 4; ++row)
    {
        const FVectorXMV v = a.Rows[row];
        // Each result row is the sum of b's rows, weighted by the broadcast lanes of a's row; this
        // is the product a*b.
        FVectorXMV sum = _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)), b.Rows[0]);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)), b.Rows[1]));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)), b.Rows[2]));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)), b.Rows[3]));
        result.Rows[row] = sum;
    }
    return result;
}

FGenericMatrixXMV4x4 MatrixTranspose(const FGenericMatrixXMV4x4& matrix)
{
    FGenericMatrixXMV4x4 result = matrix;
    // The macro transposes its four arguments in place, so it works on the copy.
    _MM_TRANSPOSE4_PS(result.Rows[0], result.Rows[1], result.Rows[2], result.Rows[3]);
    return result;
}

namespace
{
// The 2x2 minors of the upper and lower row pairs: every cofactor and the determinant are
// sums of their products.
struct FMinors
{
    float S[6];
    float C[6];
    float Determinant;
};

// S holds the 2x2 minors of rows 0 and 1 and C those of rows 2 and 3, each over one pair of
// columns. The determinant is the Laplace expansion along the first two rows, pairing each S minor
// with the C minor on the complementary columns.
FMinors ComputeMinors(const float (&m)[4][4])
{
    FMinors minors;
    float* s = minors.S;
    float* c = minors.C;
    s[0] = m[0][0] * m[1][1] - m[1][0] * m[0][1];
    s[1] = m[0][0] * m[1][2] - m[1][0] * m[0][2];
    s[2] = m[0][0] * m[1][3] - m[1][0] * m[0][3];
    s[3] = m[0][1] * m[1][2] - m[1][1] * m[0][2];
    s[4] = m[0][1] * m[1][3] - m[1][1] * m[0][3];
    s[5] = m[0][2] * m[1][3] - m[1][2] * m[0][3];
    c[5] = m[2][2] * m[3][3] - m[3][2] * m[2][3];
    c[4] = m[2][1] * m[3][3] - m[3][1] * m[2][3];
    c[3] = m[2][1] * m[3][2] - m[3][1] * m[2][2];
    c[2] = m[2][0] * m[3][3] - m[3][0] * m[2][3];
    c[1] = m[2][0] * m[3][2] - m[3][0] * m[2][2];
    c[0] = m[2][0] * m[3][1] - m[3][0] * m[2][1];
    minors.Determinant = s[0] * c[5] - s[1] * c[4] + s[2] * c[3] + s[3] * c[2] - s[4] * c[1] + s[5] * c[0];
    return minors;
}
} // namespace

FVectorXMV MatrixDeterminant(const FGenericMatrixXMV4x4& matrix)
{
    return VectorReplicate(ComputeMinors(ToFloats(matrix).M).Determinant);
}

FGenericMatrixXMV4x4 MatrixInverse(const FGenericMatrixXMV4x4& matrix, FVectorXMV* determinant)
{
    const FFloats16 in = ToFloats(matrix);
    const float(&m)[4][4] = in.M;
    const FMinors minors = ComputeMinors(m);
    const float* s = minors.S;
    const float* c = minors.C;

    FFloats16 out;
    float(&r)[4][4] = out.M;
    // Each entry is a cofactor, written as a row times complementary minors and placed transposed;
    // r is the adjugate before the division.
    r[0][0] = m[1][1] * c[5] - m[1][2] * c[4] + m[1][3] * c[3];
    r[0][1] = -m[0][1] * c[5] + m[0][2] * c[4] - m[0][3] * c[3];
    r[0][2] = m[3][1] * s[5] - m[3][2] * s[4] + m[3][3] * s[3];
    r[0][3] = -m[2][1] * s[5] + m[2][2] * s[4] - m[2][3] * s[3];
    r[1][0] = -m[1][0] * c[5] + m[1][2] * c[2] - m[1][3] * c[1];
    r[1][1] = m[0][0] * c[5] - m[0][2] * c[2] + m[0][3] * c[1];
    r[1][2] = -m[3][0] * s[5] + m[3][2] * s[2] - m[3][3] * s[1];
    r[1][3] = m[2][0] * s[5] - m[2][2] * s[2] + m[2][3] * s[1];
    r[2][0] = m[1][0] * c[4] - m[1][1] * c[2] + m[1][3] * c[0];
    r[2][1] = -m[0][0] * c[4] + m[0][1] * c[2] - m[0][3] * c[0];
    r[2][2] = m[3][0] * s[4] - m[3][1] * s[2] + m[3][3] * s[0];
    r[2][3] = -m[2][0] * s[4] + m[2][1] * s[2] - m[2][3] * s[0];
    r[3][0] = -m[1][0] * c[3] + m[1][1] * c[1] - m[1][2] * c[0];
    r[3][1] = m[0][0] * c[3] - m[0][1] * c[1] + m[0][2] * c[0];
    r[3][2] = -m[3][0] * s[3] + m[3][1] * s[1] - m[3][2] * s[0];
    r[3][3] = m[2][0] * s[3] - m[2][1] * s[1] + m[2][2] * s[0];

    // A singular matrix gives an infinite reciprocal and so non-finite results.
    const float reciprocal = 1.0f / minors.Determinant;
    for (auto& row : r)
        for (float& value : row)
            value *= reciprocal;

    // The determinant output is optional; null skips it.
    if (determinant)
        *determinant = VectorReplicate(minors.Determinant);
    return FromFloats(out);
}

FGenericMatrixXMV4x4 MatrixLookToLH(FVectorXMV eye, FVectorXMV direction, FVectorXMV up)
{
    // View basis: z along the direction, x perpendicular to up and z, and y completing the set
    // from the two unit vectors.
    const FVectorXMV z = Vector3Normalize(direction);
    const FVectorXMV x = Vector3Normalize(Vector3Cross(up, z));
    const FVectorXMV y = Vector3Cross(z, x);
    const FVectorXMV negativeEye = _mm_sub_ps(VectorZero(), eye);

    // Rows (axis, -dot(axis, eye)), transposed so the axes become columns.
    FGenericMatrixXMV4x4 matrix;
    matrix.Rows[0] = VectorSet(VectorGetX(x), VectorGetY(x), VectorGetZ(x), VectorGetX(Vector3Dot(x, negativeEye)));
    matrix.Rows[1] = VectorSet(VectorGetX(y), VectorGetY(y), VectorGetZ(y), VectorGetX(Vector3Dot(y, negativeEye)));
    matrix.Rows[2] = VectorSet(VectorGetX(z), VectorGetY(z), VectorGetZ(z), VectorGetX(Vector3Dot(z, negativeEye)));
    matrix.Rows[3] = VectorSet(0.0f, 0.0f, 0.0f, 1.0f);
    // After transposing, the axes are columns and the translation terms sit in row 3, the layout
    // for multiplying row vectors on the left.
    return MatrixTranspose(matrix);
}

void ScalarSinCos(float angle, float* sine, float* cosine)
{
    // angle = 2*pi*quotient + y with y in -pi..pi; the quotient is rounded half away from
    // zero (truncation in float keeps huge angles defined).
    float quotient = OneOverTwoPi * angle;
    // For angle 4: 4/2pi = 0.637 and trunc(1.137) = 1, so y = 4 - 6.283 = -2.283. The fold then
    // gives y = -0.858 with sign -1, so the sine is sin(-0.858) = -0.757 and the cosine is
    // -cos(0.858) = -0.654, both matching angle 4.
    quotient = angle >= 0.0f ? std::trunc(quotient + 0.5f) : std::trunc(quotient - 0.5f);
    float y = angle - TwoPi * quotient;

    // Fold into -pi/2..pi/2: the sine stays, the cosine changes sign.
    float sign = 1.0f;
    if (y > PiOverTwo)
    {
        y = Pi - y;
        sign = -1.0f;
    }
    else if (y < -PiOverTwo)
    {
        y = -Pi - y;
        sign = -1.0f;
    }

    *sine = SinPolynomial(y);
    *cosine = sign * CosPolynomial(y);
}

// Reads only the upper 3x3 and returns (x, y, z, w). r22 and the first two diagonal entries choose
// the largest component, whose fourfold square comes from the diagonal; the off-diagonal sums and
// differences are divided by four times it, so the square root is never taken of a small value.
// For the identity, fourWSquared = 4 and inverse = 0.25, giving (0, 0, 0, 1).
FVectorXMV QuaternionRotationMatrix(const FGenericMatrixXMV4x4& matrix)
{
    const FFloats16 in = ToFloats(matrix);
    const float(&m)[4][4] = in.M;
    const float r22 = m[2][2];
    if (r22 <= 0.0f)
    {
        // x^2 + y^2 >= z^2 + w^2
        const float difference10 = m[1][1] - m[0][0];
        const float oneMinusR22 = 1.0f - r22;
        if (difference10 <= 0.0f)
        {
            const float fourXSquared = oneMinusR22 - difference10;
            // 0.5 / sqrt(4x^2) is 1 / (4x): multiplying 4x^2 by it gives x, and the symmetric sums
            // give the other components.
            const float inverse = 0.5f / std::sqrt(fourXSquared);
            return VectorSet(fourXSquared * inverse, (m[0][1] + m[1][0]) * inverse, (m[0][2] + m[2][0]) * inverse,
                             (m[1][2] - m[2][1]) * inverse);
        }
        const float fourYSquared = oneMinusR22 + difference10;
        const float inverse = 0.5f / std::sqrt(fourYSquared);
        return VectorSet((m[0][1] + m[1][0]) * inverse, fourYSquared * inverse, (m[1][2] + m[2][1]) * inverse,
                         (m[2][0] - m[0][2]) * inverse);
    }
    // x^2 + y^2 < z^2 + w^2
    const float sum10 = m[1][1] + m[0][0];
    const float onePlusR22 = 1.0f + r22;
    if (sum10 <= 0.0f)
    {
        const float fourZSquared = onePlusR22 - sum10;
        const float inverse = 0.5f / std::sqrt(fourZSquared);
        return VectorSet((m[0][2] + m[2][0]) * inverse, (m[1][2] + m[2][1]) * inverse, fourZSquared * inverse,
                         (m[0][1] - m[1][0]) * inverse);
    }
    const float fourWSquared = onePlusR22 + sum10;
    const float inverse = 0.5f / std::sqrt(fourWSquared);
    return VectorSet((m[1][2] - m[2][1]) * inverse, (m[2][0] - m[0][2]) * inverse, (m[0][1] - m[1][0]) * inverse,
                     fourWSquared * inverse);
}

bool MatrixDecompose(const FGenericMatrixXMV4x4& matrix, FVectorXMV* scale, FVectorXMV* rotation,
                     FVectorXMV* translation)
{
    static const FVectorXMV CanonicalBasis[3] = {
        VectorSet(1.0f, 0.0f, 0.0f, 0.0f),
        VectorSet(0.0f, 1.0f, 0.0f, 0.0f),
        VectorSet(0.0f, 0.0f, 1.0f, 0.0f),
    };

    *translation = matrix.Rows[3];

    // The translation is row 3 as stored, w lane included. The basis keeps the three upper rows
    // plus a unit fourth row, so its determinant is that of the 3x3 part.
    FGenericMatrixXMV4x4 basis;
    basis.Rows[0] = matrix.Rows[0];
    basis.Rows[1] = matrix.Rows[1];
    basis.Rows[2] = matrix.Rows[2];
    basis.Rows[3] = VectorSet(0.0f, 0.0f, 0.0f, 1.0f);

    // The row lengths are the scales; the fourth lane of the scale output is 0.
    float scales[4] = {VectorGetX(Vector3Length(basis.Rows[0])), VectorGetX(Vector3Length(basis.Rows[1])),
                       VectorGetX(Vector3Length(basis.Rows[2])), 0.0f};

    int a, b, c;
    // a, b and c index the rows from largest to smallest scale, so repairs start from the longest
    // row.
    RankDecompose(scales[0], scales[1], scales[2], a, b, c);

    // Rows too short to carry a direction are rebuilt so the basis stays orthonormal.
    if (scales[a] < DecomposeEpsilon)
        basis.Rows[a] = CanonicalBasis[a];
    basis.Rows[a] = Vector3Normalize(basis.Rows[a]);

    if (scales[b] < DecomposeEpsilon)
    {
        int aa, bb, cc;
        // cc is the axis of row a's smallest component; crossing with that canonical axis gives a
        // vector that cannot be parallel to row a.
        RankDecompose(std::fabs(VectorGetX(basis.Rows[a])), std::fabs(VectorGetY(basis.Rows[a])),
                      std::fabs(VectorGetZ(basis.Rows[a])), aa, bb, cc);
        basis.Rows[b] = Vector3Cross(basis.Rows[a], CanonicalBasis[cc]);
    }
    basis.Rows[b] = Vector3Normalize(basis.Rows[b]);

    // A degenerate smallest row becomes perpendicular to the other two.
    if (scales[c] < DecomposeEpsilon)
        basis.Rows[c] = Vector3Cross(basis.Rows[a], basis.Rows[b]);
    basis.Rows[c] = Vector3Normalize(basis.Rows[c]);

    // Example: rows (2,0,0), (0,2,0), (0,0,2) rank as a = 0, b = 1, c = 2 and normalize to the
    // identity with determinant 1. The results are scale (2, 2, 2, 0) and rotation (0, 0, 0, 1).
    float determinant = VectorGetX(MatrixDeterminant(basis));
    if (determinant < 0.0f)
    {
        // A mirroring basis: the largest scale takes the reflection.
        scales[a] = -scales[a];
        // Example: a first row (-1, 0, 0) with the other rows unit gives determinant -1. The row
        // is negated back to (1, 0, 0) and the X scale becomes -1.
        basis.Rows[a] = _mm_sub_ps(VectorZero(), basis.Rows[a]);
        determinant = -determinant;
    }

    *scale = VectorLoad(scales);

    // On the shear failure, scale and translation have already been written and rotation is not.
    determinant -= 1.0f;
    determinant *= determinant;
    if (DecomposeEpsilon < determinant)
        return false; // the rows are not orthogonal: shear

    *rotation = QuaternionRotationMatrix(basis);
    return true;
}

FVectorXMV VectorModAngles(FVectorXMV angles)
{
    // Each of the four lanes is reduced on its own; VectorSin and VectorATan work the same way.
    return PerLane(angles, ModAngleLane);
}

FVectorXMV VectorSin(FVectorXMV angles)
{
    return PerLane(angles, SinLane);
}

FVectorXMV VectorATan(FVectorXMV v)
{
    return PerLane(v, ATanLane);
}

FVectorXMV VectorATan2(FVectorXMV y, FVectorXMV x)
{
    float ly[4], lx[4];
    VectorStore(ly, y);
    VectorStore(lx, x);
    // Lanes pair up: lane i of the result is the angle of (x[i], y[i]).
    for (int i = 0; i < 4; ++i)
        ly[i] = ATan2Lane(ly[i], lx[i]);
    return VectorLoad(ly);
}

void CopyVector4(FVectorXMV* destination, const FVectorXMV* source)
{
    // Uses an aligned SSE load and store, so both addresses must be 16-byte aligned.
    _mm_store_ps(reinterpret_cast<float*>(destination), _mm_load_ps(reinterpret_cast<const float*>(source)));
}

FVectorXMV QuaternionSlerp(FVectorXMV q0, FVectorXMV q1, float t)
{
    float cosOmega = VectorGetX(Vector4Dot(q0, q1));
    // The shorter arc: with a negative cosine q1 enters with a negated weight.
    const float sign = cosOmega < 0.0f ? -1.0f : 1.0f;
    cosOmega *= sign;

    // Linear weights (1 - t, t) by default; lanes z and w are unused and stay 0.
    FVectorXMV weights = VectorSet(1.0f - t, t, 0.0f, 0.0f);
    if (cosOmega < SlerpOneMinusEpsilon)
    {
        // For a dot product of 0: sinOmega = 1 and omega = pi/2, so at t = 0.5 both weights are
        // sin(pi/4) / 1 = 0.707, giving 0.707 * (q0 + q1).
        const float sinOmega = std::sqrt(1.0f - cosOmega * cosOmega);
        const FVectorXMV omega = VectorATan2(VectorReplicate(sinOmega), VectorReplicate(cosOmega));
        const FVectorXMV sines = VectorSin(_mm_mul_ps(weights, omega));
        weights = _mm_mul_ps(sines, VectorReplicate(1.0f / sinOmega));
    }

    FVectorXMV result;
    CopyVector4(&result, &q0);
    result = _mm_mul_ps(result, VectorReplicate(VectorGetX(weights)));
    return _mm_add_ps(result, _mm_mul_ps(q1, VectorReplicate(VectorGetY(weights) * sign)));
}
