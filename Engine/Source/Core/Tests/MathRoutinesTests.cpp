/*
 * Tests the scalar and vector trigonometry, quaternion slerp, matrix inverse, determinant,
 * multiply and load, the left-handed look-to matrix and matrix decomposition. Each result is
 * compared with a double-precision reference from MathTestSupport or from the local helpers.
 * Random inputs come from seeded generators and are rounded to float first, so the reference and
 * the code under test see the same numbers. Tolerances grow with the angle or the magnitude
 * involved, because float error does.
 */
#include "Core/MathRoutines.h"

#include "Core/Tests/MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
// Each element is drawn from [-4, 4] and rounded to float, so FromRef loses nothing.
FRefMatrix RandomMatrix(std::mt19937& random)
{
    std::uniform_real_distribution<double> value(-4.0, 4.0);
    FRefMatrix m;
    for (auto& row : m)
        for (double& element : row)
            element = float(value(random));
    return m;
}

// Four independent normal draws, normalised, give a direction spread evenly over the unit
// 4-sphere. Rounding to float after normalising leaves the length 1 only to within float
// precision.
FRefVector RandomUnitQuaternion(std::mt19937& random)
{
    std::normal_distribution<double> value;
    FRefVector q = {value(random), value(random), value(random), value(random)};
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& lane : q)
        lane = float(lane / length);
    return q;
}

// q1 is taken by value because it may be negated to pick the short arc.
FRefVector RefSlerp(const FRefVector& q0, FRefVector q1, double t)
{
    double cosine = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    // A negative dot means the long way round. -q1 is the same rotation, and switching to it keeps
    // the interpolation on the shorter arc.
    if (cosine < 0)
    {
        cosine = -cosine;
        for (double& lane : q1)
            lane = -lane;
    }
    double w0 = 1 - t, w1 = t;
    // Near cosine 1, sin(omega) approaches zero and the division would blow up, so the linear
    // weights 1 - t and t are kept instead.
    if (cosine < 1 - 1e-9)
    {
        // The min keeps acos inside its domain when rounding pushes the dot just above 1.
        const double omega = std::acos(std::min(cosine, 1.0));
        w0 = std::sin((1 - t) * omega) / std::sin(omega);
        w1 = std::sin(t * omega) / std::sin(omega);
    }
    return {q0[0] * w0 + q1[0] * w1, q0[1] * w0 + q1[1] * w1, q0[2] * w0 + q1[2] * w1, q0[3] * w0 + q1[3] * w1};
}

FRefMatrix ScaleRotationTranslation(const FRefVector& scale, const FRefVector& rotation, const FRefVector& translation)
{
    FRefMatrix s = RefIdentity();
    s[0][0] = scale[0];
    s[1][1] = scale[1];
    s[2][2] = scale[2];
    // Scale first, then rotation, in row-vector order, with the translation placed in row 3.
    FRefMatrix m = RefMultiply(s, RefRotation(rotation));
    m[3] = {translation[0], translation[1], translation[2], 1.0};
    return m;
}
} // namespace

TEST(MathSinCos, ReferenceAngles)
{
    float s, c;
    ScalarSinCos(0.0f, &s, &c);
    // At zero both results must be exact, not just near.
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(c, 1.0f);

    ScalarSinCos(float(RefPi / 2), &s, &c);
    EXPECT_FLOAT_EQ(s, 1.0f);
    EXPECT_NEAR(c, 0.0f, 1e-6);

    // -pi and pi sit on either side of the reduction boundary, and both must give cosine -1.
    ScalarSinCos(float(-RefPi), &s, &c);
    EXPECT_NEAR(s, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(c, -1.0f);

    ScalarSinCos(float(RefPi), &s, &c);
    EXPECT_NEAR(s, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(c, -1.0f);
}

TEST(MathSinCos, MatchesDoublePrecision)
{
    // Every quadrant and several turns in both directions; the reduction error grows with the
    // number of turns.
    for (int step = -4000; step <= 4000; ++step)
    {
        // Steps of 0.00713 reach ±28.52 radians, about four and a half turns each way.
        const float angle = float(step) * 0.00713f;
        float s, c;
        ScalarSinCos(angle, &s, &c);
        // At the ends of the sweep this allows 1.5e-6 + 4e-8 × 28.52, about 2.6e-6.
        const double tolerance = 1.5e-6 + 4e-8 * std::fabs(angle);
        ASSERT_NEAR(s, std::sin(double(angle)), tolerance) << angle;
        ASSERT_NEAR(c, std::cos(double(angle)), tolerance) << angle;
    }
    float s, c;
    ScalarSinCos(1000.0f, &s, &c);
    EXPECT_NEAR(s, std::sin(1000.0), 1e-4);
    EXPECT_NEAR(c, std::cos(1000.0), 1e-4);
}

TEST(MathAngles, ModAnglesAndSine)
{
    for (float angle : {0.0f, 1.0f, -1.0f, 3.0f, 3.2f, -3.2f, 7.0f, -20.5f, 100.0f})
    {
        SCOPED_TRACE(angle);
        // VectorModAngles must land in [-pi, pi] and differ from the input by a whole number of
        // turns. For 7, that is 7 - 2pi ≈ 0.717.
        const FRefVector reduced = ToRef(VectorModAngles(VectorReplicate(angle)));
        EXPECT_LE(std::fabs(reduced[0]), RefPi + 1e-6);
        const double turns = (double(angle) - reduced[0]) / (2 * RefPi);
        EXPECT_NEAR(turns, std::round(turns), 1e-5);
        EXPECT_NEAR(ToRef(VectorSin(VectorReplicate(angle)))[0], std::sin(double(angle)), 2e-6 + 4e-8 * std::fabs(angle));
    }
    const FRefVector lanes = ToRef(VectorModAngles(VectorSet(0.5f, 7.0f, -7.0f, 13.0f)));
    EXPECT_NEAR(lanes[0], 0.5, 1e-6);
    EXPECT_NEAR(lanes[1], 7.0 - 2 * RefPi, 1e-5);
    EXPECT_NEAR(lanes[2], -7.0 + 2 * RefPi, 1e-5);
    EXPECT_NEAR(lanes[3], 13.0 - 4 * RefPi, 1e-5);
}

TEST(MathAngles, ATan2MatchesTheStandardLibrary)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Signed zeros, very small and very large values and both infinities reach every quadrant and
    // every special case; all 121 (y, x) pairs are run.
    const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -2.0f, 3.7f, 1e-20f, -1e20f, inf, -inf};
    for (float y : values)
    {
        for (float x : values)
        {
            SCOPED_TRACE(testing::Message() << "y " << y << " x " << x);
            const FRefVector result = ToRef(VectorATan2(VectorSet(y, y, y, y), VectorSet(x, x, x, x)));
            const double expected = std::atan2(double(y), double(x));
            EXPECT_NEAR(result[0], expected, 1e-6);
            // The same input sits in every lane, so lane 3 must equal lane 0 exactly.
            EXPECT_EQ(result[3], result[0]);
            // The sign must match even for zero results: atan2(-0, 1) is -0, and atan2(-0, -1) is
            // -pi.
            EXPECT_EQ(std::signbit(result[0]), std::signbit(expected));
        }
    }
    // Lanes are independent.
    const FRefVector mixed = ToRef(VectorATan2(VectorSet(1.0f, -1.0f, 0.0f, 2.0f), VectorSet(1.0f, -1.0f, -1.0f, 0.0f)));
    // Lane by lane: (1, 1) gives pi/4, (-1, -1) gives -3pi/4, (0, -1) gives pi, and (2, 0) gives
    // pi/2.
    ExpectNear(mixed, {RefPi / 4, -3 * RefPi / 4, RefPi, RefPi / 2}, 1e-6);
    EXPECT_TRUE(std::isnan(ToRef(VectorATan2(VectorReplicate(NAN), VectorReplicate(1.0f)))[0]));

    for (int step = -200; step <= 200; ++step)
    {
        // v runs from -34.6 to 34.6, well into the flat tails of atan.
        const float v = float(step) * 0.173f;
        ASSERT_NEAR(ToRef(VectorATan(VectorReplicate(v)))[0], std::atan(double(v)), 1e-6) << v;
    }
}

TEST(MathSlerp, EqualAndOppositeQuaternions)
{
    const FRefVector q = RefAxisAngle(1, 2, 3, 0.7);
    const FRefVector negated = {-q[0], -q[1], -q[2], -q[3]};
    // Slerp from q towards -q must stay at q for every t and stay finite. A plain blend at t = 0.5
    // would give the zero quaternion.
    for (float t : {0.0f, 0.3f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(t);
        const FRefVector same = ToRef(QuaternionSlerp(ToVector(q), ToVector(q), t));
        ExpectNear(same, q, 1e-6);
        const FRefVector opposite = ToRef(QuaternionSlerp(ToVector(q), ToVector(negated), t));
        ExpectNear(opposite, q, 1e-6);
        for (double lane : opposite)
            EXPECT_TRUE(std::isfinite(lane));
    }
}

TEST(MathSlerp, MatchesDoublePrecision)
{
    const FRefVector identity = {0, 0, 0, 1};
    const FRefVector quarterTurnZ = RefAxisAngle(0, 0, 1, RefPi / 2);
    // Halfway between the identity and a quarter turn about z is an eighth turn about z.
    ExpectNear(ToRef(QuaternionSlerp(ToVector(identity), ToVector(quarterTurnZ), 0.5f)), RefAxisAngle(0, 0, 1, RefPi / 4), 2e-6);

    std::mt19937 random(1234);
    for (int i = 0; i < 200; ++i)
    {
        const FRefVector q0 = RandomUnitQuaternion(random);
        const FRefVector q1 = RandomUnitQuaternion(random);
        // t runs from 0 to 1 in tenths and repeats.
        const float t = float(i % 11) / 10.0f;
        SCOPED_TRACE(i);
        ExpectNear(ToRef(QuaternionSlerp(ToVector(q0), ToVector(q1), t)), RefSlerp(q0, q1, t), 1e-5);
        // The shorter arc: q1 and -q1 are the same rotation and give the same result.
        const FRefVector negated = {-q1[0], -q1[1], -q1[2], -q1[3]};
        ExpectNear(ToRef(QuaternionSlerp(ToVector(q0), ToVector(negated), t)), RefSlerp(q0, q1, t), 1e-5);
    }

    // Either side of the linear threshold stays close to the true arc.
    for (double angle : {0.0035, 0.0055, 0.02})
    {
        // The small angles land on both sides of the point where QuaternionSlerp switches to
        // linear weights, and each is checked against the true arc.
        const FRefVector q1 = RefAxisAngle(0, 1, 0, angle);
        for (float t : {0.25f, 0.5f, 0.9f})
            ExpectNear(ToRef(QuaternionSlerp(ToVector(identity), ToVector(q1), t)), RefSlerp(identity, q1, t), 2e-6);
    }
}

TEST(MathMatrix, InverseAndDeterminant)
{
    FVectorXMV determinant;
    // The determinant comes back replicated in every lane; for the identity it is exactly 1.
    const FGenericMatrixXMV4x4 identityInverse = MatrixInverse(MatrixIdentity(), &determinant);
    ExpectNear(ToRef(determinant), {1, 1, 1, 1}, 0.0);
    ExpectNear(ToRef(identityInverse), RefIdentity(), 0.0);

    std::mt19937 random(99);
    int tested = 0;
    while (tested < 100)
    {
        const FRefMatrix m = RandomMatrix(random);
        FRefMatrix expected;
        const double expectedDeterminant = RefInverse(m, expected);
        if (std::fabs(expectedDeterminant) < 1.0)
            continue; // keep the conditioning reasonable for float comparisons
        ++tested;
        const FGenericMatrixXMV4x4 matrix = FromRef(m);
        const FGenericMatrixXMV4x4 inverse = MatrixInverse(matrix, &determinant);
        const FRefVector lanes = ToRef(determinant);
        for (double lane : lanes)
            EXPECT_NEAR(lane, expectedDeterminant, 1e-5 * std::max(1.0, std::fabs(expectedDeterminant)));
        EXPECT_NEAR(ToRef(MatrixDeterminant(matrix))[0], expectedDeterminant, 1e-5 * std::max(1.0, std::fabs(expectedDeterminant)));

        const FRefMatrix actual = ToRef(inverse);
        // The allowed error scales with the largest element of the true inverse, since float error
        // grows with the size of the values.
        double scale = 0.0;
        for (auto& row : expected)
            for (double element : row)
                scale = std::max(scale, std::fabs(element));
        ExpectNear(actual, expected, 1e-5 * std::max(1.0, scale) * 8);
        ExpectNear(ToRef(MatrixMultiply(inverse, matrix)), RefIdentity(), 2e-4);
        ExpectNear(ToRef(MatrixMultiply(matrix, inverse)), RefIdentity(), 2e-4);
    }

    // A singular matrix gives non-finite values and a zero determinant.
    FRefMatrix singular = RefIdentity();
    // Row 3 is twice row 2, so the matrix is singular and its determinant is zero.
    singular[2] = {1, 2, 3, 4};
    singular[3] = {2, 4, 6, 8};
    const FRefMatrix bad = ToRef(MatrixInverse(FromRef(singular), &determinant));
    EXPECT_EQ(ToRef(determinant)[0], 0.0);
    bool anyNonFinite = false;
    for (auto& row : bad)
        for (double element : row)
            anyNonFinite |= !std::isfinite(element);
    EXPECT_TRUE(anyNonFinite);
}

TEST(MathMatrix, MultiplyLoadAndZero)
{
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = float(i + 1);
    FMatrix4X4Float record;
    for (int i = 0; i < 16; ++i)
        record.M[i] = values[i];
    // The named fields alias M in row-major order: xy is index 1, yx is index 4 and ww is index
    // 15.
    EXPECT_EQ(record.xy, 2.0f);
    EXPECT_EQ(record.yx, 5.0f);
    EXPECT_EQ(record.ww, 16.0f);

    const FRefMatrix loaded = ToRef(MatrixLoad(record));
    // Element i of the array lands in row i / 4, column i % 4.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(loaded[i / 4][i % 4], values[i]);
    ExpectNear(ToRef(MatrixLoad(values)), loaded, 0.0);

    // Row x matrix: the translation row moves points.
    FRefMatrix a = RefIdentity();
    a[3] = {10, 20, 30, 1};
    FRefMatrix b = loaded;
    ExpectNear(ToRef(MatrixMultiply(FromRef(a), FromRef(b))), RefMultiply(a, b), 1e-4);
    // Both orders are compared, since the product is not commutative.
    ExpectNear(ToRef(MatrixMultiply(FromRef(b), FromRef(a))), RefMultiply(b, a), 1e-4);

    MatrixZero(values);
    for (float value : values)
        EXPECT_EQ(value, 0.0f);
}

TEST(MathMatrix, LookToLeftHanded)
{
    // Looking along +z from (1, 2, 3): the identity rotation and the negated eye.
    FRefMatrix expected = RefIdentity();
    // The rotation part is the identity, and row 3 is the negated eye, so the eye maps to the
    // origin.
    expected[3] = {-1, -2, -3, 1};
    ExpectNear(ToRef(MatrixLookToLH(VectorSet(1, 2, 3, 1), VectorSet(0, 0, 5, 0), VectorSet(0, 1, 0, 0))), expected, 1e-7);

    // Looking along +x: view x is world -z, view z is world x.
    FRefMatrix alongX{};
    // The view axes sit in the columns: column 0, the view x, is (0, 0, -1), which is world -z,
    // and column 2 is world +x.
    alongX[0] = {0, 0, 1, 0};
    alongX[1] = {0, 1, 0, 0};
    alongX[2] = {-1, 0, 0, 0};
    alongX[3] = {0, 0, 0, 1};
    ExpectNear(ToRef(MatrixLookToLH(VectorSet(0, 0, 0, 1), VectorSet(2, 0, 0, 0), VectorSet(0, 1, 0, 0))), alongX, 1e-7);

    // A general case by hand: z = normalize(direction), x = normalize(up x z), y = z x x.
    const double eye[3] = {3, -1, 2}, direction[3] = {1, 2, -2}, up[3] = {0.3, 1, 0.1};
    auto cross = [](const double* a, const double* b, double* r) {
        r[0] = a[1] * b[2] - a[2] * b[1];
        r[1] = a[2] * b[0] - a[0] * b[2];
        r[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto normalize = [](double* v) {
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
    };
    double z[3] = {direction[0], direction[1], direction[2]}, x[3], y[3];
    normalize(z);
    cross(up, z, x);
    normalize(x);
    cross(z, x, y);
    FRefMatrix general = RefIdentity();
    const double* axes[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis)
    {
        for (int row = 0; row < 3; ++row)
            general[row][axis] = axes[axis][row];
        // Each translation lane is minus the dot product of that view axis with the eye.
        general[3][axis] = -(axes[axis][0] * eye[0] + axes[axis][1] * eye[1] + axes[axis][2] * eye[2]);
    }
    ExpectNear(ToRef(MatrixLookToLH(VectorSet(3, -1, 2, 1), VectorSet(1, 2, -2, 0), VectorSet(0.3f, 1, 0.1f, 0))), general, 1e-6);
}

TEST(MathDecompose, ScaleRotationTranslation)
{
    struct FCase
    {
        FRefVector Scale;
        FRefVector Rotation;
    };
    // The cases include the identity, a quarter turn and a turn of 0.999pi, where the quaternion's
    // w is close to zero.
    const FCase cases[] = {
        {{2, 3, 4, 0}, RefAxisAngle(1, 2, 3, 0.9)},
        {{1, 1, 1, 0}, {0, 0, 0, 1}},
        {{0.5, 7, 0.25, 0}, RefAxisAngle(0, 0, 1, RefPi / 2)},
        {{5, 1, 2, 0}, RefAxisAngle(-1, 0.5, 0, 2.5)},
        {{3, 3, 3, 0}, RefAxisAngle(0.2, -1, 0.4, RefPi * 0.999)},
    };
    const FRefVector translation = {5, -6, 7, 1};
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.Scale[0] << " " << test.Scale[1] << " " << test.Scale[2]);
        const FRefMatrix m = ScaleRotationTranslation(test.Scale, test.Rotation, translation);
        FVectorXMV scale, rotation, outTranslation;
        ASSERT_TRUE(MatrixDecompose(FromRef(m), &scale, &rotation, &outTranslation));
        ExpectNear(ToRef(scale), test.Scale, 1e-5);
        ExpectNear(ToRef(outTranslation), translation, 1e-6);
        const FRefVector q = ToRef(rotation);
        const double dot = q[0] * test.Rotation[0] + q[1] * test.Rotation[1] + q[2] * test.Rotation[2] + q[3] * test.Rotation[3];
        // q and -q are the same rotation, so only the absolute dot product must reach 1.
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5);
    }
}

TEST(MathDecompose, MirroredAndDegenerateBasesRecompose)
{
    const FRefVector rotation = RefAxisAngle(1, 1, 0, 0.6);
    const FRefVector translation = {1, 2, 3, 1};
    struct FCase
    {
        FRefVector Scale;
        FRefVector ExpectedScale;
    };
    const FCase cases[] = {
        // A mirroring basis negates the largest scale.
        {{2, 3, -4, 0}, {2, 3, -4, 0}},
        {{-2, 3, 4, 0}, {2, 3, -4, 0}},
        // Rows of length 0 are rebuilt from the canonical axes.
        {{2, 0, 3, 0}, {2, 0, 3, 0}},
        {{0, 0, 3, 0}, {0, 0, 3, 0}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.Scale[0] << " " << test.Scale[1] << " " << test.Scale[2]);
        const FRefMatrix m = ScaleRotationTranslation(test.Scale, rotation, translation);
        FVectorXMV scale, outRotation, outTranslation;
        ASSERT_TRUE(MatrixDecompose(FromRef(m), &scale, &outRotation, &outTranslation));
        ExpectNear(ToRef(scale), test.ExpectedScale, 1e-5);
        const FRefVector q = ToRef(outRotation);
        // Even when the rows are zero, the rotation returned is a unit quaternion.
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-5);
        // Whatever rotation was chosen, scale x rotation x translation gives the matrix back.
        ExpectNear(ScaleRotationTranslation(ToRef(scale), q, ToRef(outTranslation)), m, 1e-5);
    }
}

TEST(MathDecompose, ShearIsRejected)
{
    FRefMatrix shear = RefIdentity();
    // Row 0 is (1, 0.5, 0) and row 1 is (0, 1, 0); their dot product of 0.5 makes the basis
    // non-orthogonal.
    shear[0] = {1, 0.5, 0, 0};
    FVectorXMV scale, rotation, translation;
    EXPECT_FALSE(MatrixDecompose(FromRef(shear), &scale, &rotation, &translation));

    FRefMatrix sheared = RefMultiply(shear, ScaleRotationTranslation({2, 1, 3, 0}, RefAxisAngle(0, 1, 0, 1.0), {4, 5, 6, 1}));
    EXPECT_FALSE(MatrixDecompose(FromRef(sheared), &scale, &rotation, &translation));
    // Decomposition fails here, yet the translation is still written.
    ExpectNear(ToRef(translation), {4, 5, 6, 1}, 1e-6);

    // Round-off far below the tolerance is still a rotation.
    FRefMatrix almost = RefIdentity();
    // An off-diagonal of 1e-6 is far below the shear tolerance, so decomposition succeeds.
    almost[0] = {1, 1e-6, 0, 0};
    EXPECT_TRUE(MatrixDecompose(FromRef(almost), &scale, &rotation, &translation));
}
