/*
 * Checks FRendererCamera against matrices recomputed in double from the same inputs. MakeCamera
 * sets the handedness, transform and lens, then calls UpdateMatrices. Expect rebuilds the camera
 * basis from the transform, the view matrix from that basis and the eye, and the projection from
 * the lens for the chosen handedness. The tests compare view, projection and their product, and
 * multiply each stored inverse back to identity. They also check the corner and edge factors, the
 * near frustum corners and the centre pick ray, and that degenerate lenses stay finite.
 */
#include "RecordTestMath.h"
#include "Renderer/RendererCamera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct FCameraCase
{
    // Rotation angles in degrees and the eye position, fed to DRotationTranslation. YUp true
    // selects the right-handed convention and false the left-handed one.
    double AngleX, AngleY, AngleZ, X, Y, Z;
    float FOV, Aspect, Near, Far;
    bool YUp;
};

const FCameraCase GCameraCases[] = {
    {0, 0, 0, 0, 0, 0, 45.0f, 1.0f, 1.0f, 1024.0f, true},
    {10, 35, -20, 3, -2, 7, 60.0f, 16.0f / 9.0f, 0.1f, 500.0f, true},
    {-30, 120, 45, -12, 4, 1.5, 90.0f, 2.0f, 0.5f, 100.0f, true},
    {5, -60, 15, 1, 2, 3, 30.0f, 0.75f, 2.0f, 3000.0f, false},
    {0, 90, 0, 0, 10, 0, 120.0f, 1.25f, 0.25f, 50.0f, false},
};

struct FExpectedCamera
{
    FDVec Eye, X, Y, Z;
    FDMat View, Projection;
    // Reciprocals of the x and y projection scales: the half-width and half-height of the view at
    // unit depth.
    double InverseX, InverseY;
};

FExpectedCamera Expect(const FCameraCase& c, const FRendererCamera& camera)
{
    FExpectedCamera e;
    const FDMat transform = DRotationTranslation(c.AngleX, c.AngleY, c.AngleZ, c.X, c.Y, c.Z);
    const FDVec forwardAxis{1, 0, 0, 0};
    const FDVec upAxis = c.YUp ? FDVec{0, 1, 0, 0} : FDVec{0, 0, 1, 0};
    // The camera looks along its transformed +x axis. It takes its transformed y axis (YUp) or z
    // axis as up.
    const FDVec forward = DNormalize(DTransform(forwardAxis, transform));
    const FDVec up = DNormalize(DTransform(upAxis, transform));
    e.Eye = transform[3];
    // Right-handed views look down -z, so z is the reversed forward; left-handed views look down
    // +z. X = up x Z and Y = Z x X then complete an orthonormal basis.
    e.Z = c.YUp ? FDVec{-forward[0], -forward[1], -forward[2], 0} : forward;
    e.X = DNormalize(DCross(up, e.Z));
    e.Y = DCross(e.Z, e.X);
    e.View = DIdentity();
    // The basis vectors become the view matrix's columns, and the last row subtracts the eye, so
    // the eye maps to the view origin.
    for (int i = 0; i < 3; ++i)
    {
        e.View[i][0] = e.X[i];
        e.View[i][1] = e.Y[i];
        e.View[i][2] = e.Z[i];
    }
    e.View[3] = {-DDot3(e.X, e.Eye), -DDot3(e.Y, e.Eye), -DDot3(e.Z, e.Eye), 1.0};
    const double half = c.FOV * 3.14159265358979323846 / 360.0;
    // For case 0, 45 degrees gives yScale = 1 / tan(22.5 deg) = 2.414, and aspect 1 leaves xScale
    // the same.
    const double yScale = 1.0 / std::tan(half), xScale = yScale / c.Aspect;
    e.Projection = FDMat{};
    e.Projection[0][0] = xScale;
    e.Projection[1][1] = yScale;
    if (c.YUp)
    {
        // Right-handed: depth maps near to 0 and far to 1 with w = -z. Near 1 and far 1024 give q
        // = 1024 / -1023 = -1.000978.
        const double q = double(c.Far) / (double(c.Near) - c.Far);
        e.Projection[2] = {0, 0, q, -1};
        e.Projection[3] = {0, 0, q * c.Near, 0};
    }
    else
    {
        // Left-handed: the same 0 to 1 depth range with w = +z, so the signs of q and of the last
        // row flip.
        const double q = double(c.Far) / (double(c.Far) - c.Near);
        e.Projection[2] = {0, 0, q, 1};
        e.Projection[3] = {0, 0, -q * c.Near, 0};
    }
    e.InverseX = 1.0 / xScale;
    e.InverseY = 1.0 / yScale;
    return e;
}

FRendererCamera MakeCamera(const FCameraCase& c)
{
    FRendererCamera camera;
    camera.SetCoordinateSystem(c.YUp);
    camera.Transform = ToFloatMatrix(DRotationTranslation(c.AngleX, c.AngleY, c.AngleZ, c.X, c.Y, c.Z));
    camera.FOV = c.FOV;
    camera.Aspect = c.Aspect;
    camera.NearPlane = c.Near;
    camera.FarPlane = c.Far;
    // Called after every input is set; the tests read View, Projection and the factors only after
    // this call.
    camera.UpdateMatrices();
    return camera;
}

void ExpectInverse(const FGenericMatrixXMV4x4& matrix, const FGenericMatrixXMV4x4& inverse, const char* what)
{
    FDMat a, b;
    for (int i = 0; i < 4; ++i)
    {
        a[i] = ToDVec(matrix.Rows[i]);
        b[i] = ToDVec(inverse.Rows[i]);
    }
    // The double product is narrowed to float only to reuse ExpectMatrixNear. The 1e-4 tolerance
    // covers float rounding in both the matrix and its inverse.
    ExpectMatrixNear(ToFloatMatrix(DMultiply(a, b)), DIdentity(), 1e-4, what);
}
} // namespace

TEST(RendererCameraTest, MatricesAndFactorsMatchTheFormulas)
{
    for (const FCameraCase& c : GCameraCases)
    {
        SCOPED_TRACE(testing::Message() << "fov " << c.FOV << " aspect " << c.Aspect << " yUp " << c.YUp);
        const FRendererCamera camera = MakeCamera(c);
        const FExpectedCamera e = Expect(c, camera);
        ExpectMatrixNear(camera.View, e.View, 1e-5, "view");
        ExpectMatrixNear(camera.Projection, e.Projection, 1e-5, "projection");
        // View x Projection, with the view applied first in the row-vector convention. The
        // tolerance is looser for the float error this product accumulates.
        ExpectMatrixNear(camera.ViewProjection, DMultiply(e.View, e.Projection), 1e-4, "view-projection");
        ExpectInverse(camera.View, camera.InverseView, "inverse view");
        ExpectInverse(camera.Projection, camera.InverseProjection, "inverse projection");
        ExpectInverse(camera.ViewProjection, camera.InverseViewProjection, "inverse view-projection");
        ExpectVectorNear(camera.Eye, e.Eye, 1e-6, 4, "eye");
        // Length of the ray through a near-plane corner at unit depth, |(ix, iy, 1)|. Case 0 gives
        // sqrt(1 + 0.1716 + 0.1716) = 1.159.
        EXPECT_NEAR(camera.CornerFactor, std::sqrt(1.0 + e.InverseX * e.InverseX + e.InverseY * e.InverseY), 1e-4);
        // The edge factor looks along the forward axis; a left-handed view looks the other way.
        const double edge = c.YUp ? std::max({1.0, std::sqrt(1.0 + e.InverseX * e.InverseX), std::sqrt(1.0 + e.InverseY * e.InverseY)})
                                  : 1.0;
        EXPECT_NEAR(camera.EdgeFactor, edge, 1e-4);
    }
}

TEST(RendererCameraTest, DefaultsGiveTheKnownProjection)
{
    FRendererCamera camera;
    camera.UpdateMatrices();
    // These equal what Expect gives for case 0's near 1 and far 1024: q = -1.000978 in both rows.
    ExpectVectorNear(camera.Projection.Rows[2], {0, 0, -1.000978, -1}, 1e-6, 4, "row 2");
    ExpectVectorNear(camera.Projection.Rows[3], {0, 0, -1.000978, 0}, 1e-6, 4, "row 3");
    // 1 / cos(22.5 deg) = sqrt(1 + tan^2(22.5 deg)) = 1.0824, the edge factor of a 45 degree lens
    // with aspect 1.
    EXPECT_NEAR(camera.EdgeFactor, 1.0 / std::cos(22.5 * 3.14159265358979323846 / 180.0), 1e-4);
    // UpdateMatrices is called again before the projection is read. Left-handed, row 2's w is +1,
    // as in Expect.
    camera.SetCoordinateSystem(false);
    camera.UpdateMatrices();
    EXPECT_EQ(VectorGetW(camera.Projection.Rows[2]), 1.0f);
}

TEST(RendererCameraTest, FrustumCornersLieOnTheNearPlaneCorners)
{
    for (const FCameraCase& c : GCameraCases)
    {
        // The expected corners use the right-handed basis, so left-handed cases are skipped.
        if (!c.YUp)
            continue;
        const FRendererCamera camera = MakeCamera(c);
        const FExpectedCamera e = Expect(c, camera);
        FVectorXMV corners[8];
        // Near distance 2 and far distance 10. Only the first four corners, the near ones, are
        // compared.
        camera.GetFrustumCorners(corners, 2.0f, 10.0f);
        // Corner order is (-x, +y), (+x, +y), (+x, -y), (-x, -y) in view space.
        const double signs[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
        for (int i = 0; i < 4; ++i)
        {
            // View-space (sx ix, sy iy, -1) at depth 2, where z = -forward.
            FDVec expected{};
            for (int k = 0; k < 3; ++k)
                expected[k] = e.Eye[k] + 2.0 * (signs[i][0] * e.InverseX * e.X[k] + signs[i][1] * e.InverseY * e.Y[k] - e.Z[k]);
            ExpectVectorNear(corners[i], expected, 1e-4, 3, "near corner");
        }
        FVectorXMV origin, direction;
        camera.GetPickRay(0.5f, 0.5f, origin, direction);
        // The ray through the screen centre points along forward, which is -Z in the right-handed
        // basis. Only its direction is checked.
        ExpectVectorNear(direction, {-e.Z[0], -e.Z[1], -e.Z[2], 0}, 1e-5, 3, "centre pick ray");
    }
}

// A lens of 0 would give infinite scales and a projection without inverse.
TEST(RendererCameraTest, ZeroFieldOfViewOrAspectGivesFiniteMatrices)
{
    // FOV 0 makes tan 0, and aspect 0 divides yScale by 0; both give infinite scales. NaN carries
    // NaN through every formula. 180 degrees makes tan(90 deg) huge and yScale near 0.
    const float lenses[][2] = {{0.0f, 1.0f}, {45.0f, 0.0f}, {0.0f, 0.0f}, {NAN, NAN}, {180.0f, 1.0f}};
    for (const auto& lens : lenses)
    {
        FRendererCamera camera;
        camera.FOV = lens[0];
        camera.Aspect = lens[1];
        camera.UpdateMatrices();
        const FGenericMatrixXMV4x4* matrices[] = {&camera.View, &camera.InverseView, &camera.Projection, &camera.InverseProjection,
            &camera.ViewProjection, &camera.InverseViewProjection};
        for (const FGenericMatrixXMV4x4* matrix : matrices)
            for (const FVectorXMV& row : matrix->Rows)
            {
                const FDVec lanes = ToDVec(row);
                for (double value : lanes)
                    EXPECT_TRUE(std::isfinite(value)) << "fov " << lens[0] << " aspect " << lens[1];
            }
        EXPECT_TRUE(std::isfinite(camera.CornerFactor));
        EXPECT_TRUE(std::isfinite(camera.EdgeFactor));
    }
}
