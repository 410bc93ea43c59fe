/*
 * Tests the float validity checks, AABB transformation, the AABB–triangle intersection test and
 * the matrix builders against double-precision references. The helpers in the anonymous namespace
 * compute a separating-axis gap in double, and Point turns a reference vertex into a float point
 * with w = 1 for the code under test. Random inputs come from fixed seeds, so a failure repeats.
 * Values are rounded to float before either side sees them, so the reference and the tested code
 * work on identical numbers.
 */
#include "Core/MathChecks.h"
#include "Core/MathIntersection.h"
#include "Core/MathRoutines.h"
#include "Core/MathTransforms.h"

#include "Core/Tests/MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
// A plain double 3-vector, kept apart from the vector type under test so that the reference cannot
// share its rounding.
struct FRefVec3
{
    double x, y, z;
};

FRefVec3 Sub(const FRefVec3& a, const FRefVec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

FRefVec3 Cross(const FRefVec3& a, const FRefVec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Dot(const FRefVec3& a, const FRefVec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Separating-axis reference over the 13 candidate axes, in double precision. Returns the
// largest normalised gap found (positive: separated).
double RefSeparation(const FRefVec3& low, const FRefVec3& high, const FRefVec3 (&tri)[3])
{
    // The triangle is projected relative to the box's centre, so on every axis the box covers the
    // range -radius to +radius.
    const FRefVec3 center = {(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
    const FRefVec3 extents = {(high.x - low.x) / 2, (high.y - low.y) / 2, (high.z - low.z) / 2};
    // The three box face normals and the triangle normal come first. The nine pairings of a box
    // axis with a triangle edge are appended next, where edge e runs from tri[e] to tri[(e + 1) %
    // 3].
    std::vector<FRefVec3> axes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, Cross(Sub(tri[1], tri[0]), Sub(tri[2], tri[0]))};
    for (int i = 0; i < 3; ++i)
        for (int e = 0; e < 3; ++e)
            axes.push_back(Cross(axes[i], Sub(tri[(e + 1) % 3], tri[e])));
    double worst = -1e300;
    for (const FRefVec3& axis : axes)
    {
        const double length = std::sqrt(Dot(axis, axis));
        // An edge parallel to a box axis, or a zero-area triangle, gives a zero cross product that
        // has no direction to project onto.
        if (length < 1e-12)
            continue;
        double low = 1e300, high = -1e300;
        for (const FRefVec3& v : tri)
        {
            // Dividing by the length puts gaps from different axes into the same units, so the
            // largest of them is meaningful.
            const double p = Dot(Sub(v, center), axis) / length;
            low = std::min(low, p);
            high = std::max(high, p);
        }
        // The half-width of the box's shadow on the axis is the sum of each extent times the
        // absolute axis component.
        const double radius = (extents.x * std::fabs(axis.x) + extents.y * std::fabs(axis.y) + extents.z * std::fabs(axis.z)) / length;
        // A positive value means the triangle lies wholly past one side of the box on this axis.
        // For "vertex past face" on the x axis, the centre is 0.5, the radius 0.5 and the lowest
        // projection 0.501, so the gap is 0.001 > 0. Touching gives exactly 0.
        worst = std::max(worst, std::max(low - radius, -radius - high));
    }
    return worst;
}

FVectorXMV Point(const FRefVec3& v)
{
    return VectorSet(float(v.x), float(v.y), float(v.z), 1.0f);
}
} // namespace

TEST(MathChecks, InvalidFloatBoundaries)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct FCase
    {
        float Value;
        bool Invalid;
    };
    const FCase cases[] = {
        {0.0f, false},       {1e7f, false},  {-1e7f, false}, {std::nextafter(1e7f, 2e7f), true},
        {1.5e7f, true},      {-1.5e7f, true}, {inf, true},    {-inf, true},
        {std::nanf(""), true}, {-std::nanf(""), true}, {3.25f, false}, {-9999999.0f, false},
    };
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.Value);
        EXPECT_EQ(HasInvalidFloats(&test.Value, 1), test.Invalid);
        // The value sits last in a 16-float array, which shows that the 16-element and counted
        // forms read the final slot and that a count of 15 stops just before it.
        float matrix[16] = {};
        matrix[15] = test.Value;
        EXPECT_EQ(HasInvalidFloats16(matrix), test.Invalid);
        EXPECT_EQ(HasInvalidFloats(matrix, 16), test.Invalid);
        EXPECT_FALSE(HasInvalidFloats(matrix, 15));
    }

    const float bad = std::nanf("");
    // A count of 0 reads nothing, so even a NaN in the first slot goes unnoticed.
    EXPECT_FALSE(HasInvalidFloats(&bad, 0));
    // The 2, 3 and 4 forms read that many leading elements. The 1.5e7 at index 2 is therefore seen
    // by the 3 and 4 forms only.
    const float vector[4] = {1.0f, 2.0f, 1.5e7f, 4.0f};
    EXPECT_FALSE(HasInvalidFloats2(vector));
    EXPECT_TRUE(HasInvalidFloats3(vector));
    EXPECT_TRUE(HasInvalidFloats4(vector));
}

TEST(MathTransformAABB, IdentityRotationAndGeneralMatrices)
{
    FVectorXMV low = VectorSet(0, 0, 0, 1), high = VectorSet(1, 2, 3, 1);
    // TransformAABB overwrites low and high with the bounds of the transformed box; the identity
    // leaves them unchanged.
    MatrixIdentity().TransformAABB(low, high);
    ExpectNear(ToRef(low), {0, 0, 0, 1}, 0.0);
    ExpectNear(ToRef(high), {1, 2, 3, 1}, 0.0);

    // A quarter turn about z: (x, y) goes to (-y, x).
    FGenericMatrixXMV4x4 rotation = MatrixIdentity();
    // Row-vector convention: row 0 is where x goes and row 1 where y goes. The box x in [0, 1], y
    // in [0, 2] becomes x' = -y in [-2, 0] and y' = x in [0, 1].
    rotation.Rows[0] = VectorSet(0, 1, 0, 0);
    rotation.Rows[1] = VectorSet(-1, 0, 0, 0);
    low = VectorSet(0, 0, 0, 1);
    high = VectorSet(1, 2, 3, 1);
    rotation.TransformAABB(low, high);
    ExpectNear(ToRef(low), {-2, 0, 0, 1}, 0.0);
    ExpectNear(ToRef(high), {0, 1, 3, 1}, 0.0);

    // Any matrix: the bounds of the eight transformed corners, all four lanes.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (int i = 0; i < 50; ++i)
    {
        FRefMatrix m;
        for (auto& row : m)
            for (double& element : row)
                element = float(value(random));
        const FRefVector a = {float(value(random)), float(value(random)), float(value(random)), 1};
        const FRefVector b = {float(a[0] + 1.5), float(a[1] + 0.25), float(a[2] + 2), 1};
        // Starting at ±1e300 lets the first corner set both bounds in every lane.
        FRefVector expectedLow = {1e300, 1e300, 1e300, 1e300}, expectedHigh = {-1e300, -1e300, -1e300, -1e300};
        for (int corner = 0; corner < 8; ++corner)
        {
            // Bits 0, 1 and 2 of corner choose a or b on x, y and z, giving all eight corners.
            const double p[4] = {(corner & 1) ? b[0] : a[0], (corner & 2) ? b[1] : a[1], (corner & 4) ? b[2] : a[2], 1};
            for (int lane = 0; lane < 4; ++lane)
            {
                double sum = 0;
                for (int k = 0; k < 4; ++k)
                    sum += p[k] * m[k][lane];
                expectedLow[lane] = std::min(expectedLow[lane], sum);
                expectedHigh[lane] = std::max(expectedHigh[lane], sum);
            }
        }
        low = ToVector(a);
        high = ToVector(b);
        FromRef(m).TransformAABB(low, high);
        ExpectNear(ToRef(low), expectedLow, 1e-5);
        ExpectNear(ToRef(high), expectedHigh, 1e-5);
    }
}

TEST(MathIntersection, TouchingAndSeparatedTable)
{
    const FRefVec3 low = {0, 0, 0}, high = {1, 1, 1};
    struct FCase
    {
        const char* Name;
        FRefVec3 Triangle[3];
        bool Intersects;
    };
    // The edge-axis triangle is separated only by the cross product of the x axis and an
    // edge; moved by -1.5 in z it touches along that axis.
    const FCase cases[] = {
        {"inside", {{0.2, 0.2, 0.2}, {0.8, 0.3, 0.5}, {0.4, 0.9, 0.7}}, true},
        {"vertex on face", {{1, 0.5, 0.5}, {2, 0.5, 0.5}, {2, 1, 0.5}}, true},
        {"vertex past face", {{1.001, 0.5, 0.5}, {2, 0.5, 0.5}, {2, 1, 0.5}}, false},
        {"lying on top face", {{0.2, 0.2, 1}, {3, 0.2, 1}, {0.2, 3, 1}}, true},
        {"above top face", {{0.2, 0.2, 1.001}, {3, 0.2, 1.001}, {0.2, 3, 1.001}}, false},
        {"spanning, vertices outside", {{-5, -5, 0.5}, {5, -5, 0.5}, {0, 5, 0.5}}, true},
        {"plane through corner", {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}}, true},
        {"plane past corner", {{3.1, 0, 0}, {0, 3.1, 0}, {0, 0, 3.1}}, false},
        {"edge axis separates", {{2, -2, -0.5}, {1, 0, 2.5}, {0, -1, -2}}, false},
        {"edge axis touches", {{2, -2, -2}, {1, 0, 1}, {0, -1, -3.5}}, true},
        {"edge axis gap", {{2, -2, -1.984375}, {1, 0, 1.015625}, {0, -1, -3.484375}}, false},
    };
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        const bool result = AABBIntersectsTriangle(Point(low), Point(high), Point(test.Triangle[0]), Point(test.Triangle[1]),
                                                   Point(test.Triangle[2]));
        EXPECT_EQ(result, test.Intersects);
        // The reference must agree with every table entry too, so table and reference check each
        // other; "<= 0" makes a touching contact count as intersecting.
        EXPECT_EQ(RefSeparation(low, high, test.Triangle) <= 0.0, test.Intersects);
        // Vertex order does not matter.
        EXPECT_EQ(AABBIntersectsTriangle(Point(low), Point(high), Point(test.Triangle[2]), Point(test.Triangle[1]),
                                         Point(test.Triangle[0])),
                  test.Intersects);
    }
}

TEST(MathIntersection, AgreesWithReferenceOnRandomTriangles)
{
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> coordinate(-2.0, 3.0);
    int separated = 0, intersecting = 0;
    for (int i = 0; i < 20000; ++i)
    {
        // A box that is off the origin and has unequal sides, so axis or centring mix-ups would
        // show.
        const FRefVec3 low = {-0.5, 0, 0.25}, high = {1, 1.5, 1};
        FRefVec3 tri[3];
        for (FRefVec3& v : tri)
            v = {float(coordinate(random)), float(coordinate(random)), float(coordinate(random))};
        const double gap = RefSeparation(low, high, tri);
        // Gaps within 1e-4 of zero are skipped, because float rounding can decide those either
        // way.
        if (std::fabs(gap) < 1e-4)
            continue; // too close to call in float
        const bool expected = gap < 0;
        (expected ? intersecting : separated)++;
        ASSERT_EQ(AABBIntersectsTriangle(Point(low), Point(high), Point(tri[0]), Point(tri[1]), Point(tri[2])), expected) << i;
    }
    // Both outcomes must occur often, so that a function always giving one answer cannot pass.
    EXPECT_GT(separated, 1000);
    EXPECT_GT(intersecting, 1000);
}

TEST(MathTransforms, MatrixFromAxes)
{
    FGenericMatrixXMV4x4 matrix;
    // The results show that row 1 is the first axis normalised, row 2 the second axis normalised,
    // row 0 their cross product, and row 3 the position with w = 1. (0, 3, 0) and (0, 0, 0.5)
    // therefore give the identity rotation.
    MatrixFromAxes(&matrix, VectorSet(0, 3, 0, 0), VectorSet(0, 0, 0.5f, 0), VectorSet(4, 5, 6, 0));
    FRefMatrix expected = RefIdentity();
    expected[3] = {4, 5, 6, 1};
    ExpectNear(ToRef(matrix), expected, 1e-7);

    // With row 1 = (h, h, 0) and row 2 = (0, 0, 1), row 0 = row1 × row2 = (h, -h, 0), where h =
    // sqrt(0.5).
    MatrixFromAxes(&matrix, VectorSet(1, 1, 0, 0), VectorSet(0, 0, 2, 0), VectorSet(0, 0, 0, 0));
    const double h = std::sqrt(0.5);
    expected = RefIdentity();
    expected[0] = {h, -h, 0, 0};
    expected[1] = {h, h, 0, 0};
    ExpectNear(ToRef(matrix), expected, 1e-6);

    // A zero axis gives zero rows; an infinite one NaN rows.
    MatrixFromAxes(&matrix, VectorSet(0, 0, 0, 0), VectorSet(0, 0, 1, 0), VectorSet(1, 2, 3, 0));
    ExpectNear(ToRef(matrix.Rows[0]), {0, 0, 0, 0}, 0.0);
    ExpectNear(ToRef(matrix.Rows[1]), {0, 0, 0, 0}, 0.0);
    ExpectNear(ToRef(matrix.Rows[2]), {0, 0, 1, 0}, 0.0);
    MatrixFromAxes(&matrix, VectorSet(INFINITY, 0, 0, 0), VectorSet(0, 0, 1, 0), VectorSet(1, 2, 3, 0));
    for (double lane : ToRef(matrix.Rows[1]))
        EXPECT_TRUE(std::isnan(lane));
    // Even with a NaN rotation, the position row is still written as (1, 2, 3, 1).
    ExpectNear(ToRef(matrix.Rows[3]), {1, 2, 3, 1}, 0.0);
}

TEST(MathTransforms, RotationLookTo)
{
    FGenericMatrixXMV4x4 matrix;
    MatrixRotationLookTo(&matrix, VectorSet(2, -1, 3, 0), VectorSet(0.2f, 1, 0, 0));
    const FRefMatrix m = ToRef(matrix);
    const double length = std::sqrt(14.0);
    // Row 2 is the negated, normalised direction: (2, -1, 3) has length sqrt(14).
    ExpectNear(ToRef(matrix.Rows[2]), {-2 / length, 1 / length, -3 / length, 0}, 1e-6);
    ExpectNear(ToRef(matrix.Rows[3]), {0, 0, 0, 1}, 0.0);
    // Orthonormal, right-handed basis (a rotation: determinant 1).
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m[i][0] * m[j][0] + m[i][1] * m[j][1] + m[i][2] * m[j][2], i == j ? 1.0 : 0.0, 1e-6);
    // Orthonormal rows with determinant 1 rule out a mirrored basis, which would give -1.
    EXPECT_NEAR(ToRef(MatrixDeterminant(matrix))[0], 1.0, 1e-6);
    // The second row leans towards up.
    EXPECT_GT(m[1][0] * 0.2 + m[1][1], 0.0);
}

TEST(MathTransforms, ComposeTransforms)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    auto make = [&]() {
        FRefMatrix m;
        for (auto& row : m)
            for (double& element : row)
                element = float(value(random));
        return m;
    };
    const FRefMatrix m = make(), a = make(), b = make(), c = make();
    const FRefVector s = {2, -0.5, 3, 1.5};
    FRefMatrix scaledA = a;
    // Lane i of a's translation row is multiplied by lane i of s before composing.
    for (int lane = 0; lane < 4; ++lane)
        scaledA[3][lane] *= s[lane];
    // The expected q is b × scaled a × m, and p is c × q. p involves one more product, hence its
    // looser tolerance below.
    const FRefMatrix expectedQ = RefMultiply(RefMultiply(b, scaledA), m);
    const FRefMatrix expectedP = RefMultiply(c, expectedQ);

    FGenericMatrixXMV4x4 p, q;
    FromRef(m).ComposeTransforms(FromRef(a), FromRef(b), FromRef(c), ToVector(s), &p, &q);
    ExpectNear(ToRef(q), expectedQ, 1e-4);
    ExpectNear(ToRef(p), expectedP, 1e-3);
}
