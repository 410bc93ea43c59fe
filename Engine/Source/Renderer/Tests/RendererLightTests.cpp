/*
 * Tests FRendererLight's local and world bounds, the matrices that place a unit light-volume mesh,
 * its screen bounds and camera-inside flag, and its copy assignment. MakeLight builds each light
 * from a rotation, a translation and a range, and the expected values are recomputed here in
 * double. Boxes come from transforming corners and the cone radius from the outer angle. Screen
 * bounds come from analytic tangents or from dense sampling of the sphere, projected through the
 * camera's own view and projection. FDBounds gathers extents in normalized device coordinates and
 * converts them to the clamped, y-down layout that ComputeScreenBounds writes.
 */
#include "RecordTestMath.h"
#include "Renderer/LightVolumeMeshes.h"
#include "Renderer/RendererCamera.h"
#include "Renderer/RendererLight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr double Pi = 3.14159265358979323846;

struct FLightCase
{
    FRendererLightType Type;
    // Full cone angle in degrees, which the radius formula halves. It is zero for lights other
    // than spots.
    float OuterAngle;
    // Used as the light's range: the spot's length, or the half-width of the cube and mesh scale
    // for other volumes.
    float Far;
    double AngleX, AngleY, AngleZ, X, Y, Z;
};

const FLightCase GLightCases[] = {
    {FRLT_Spot, 30.0f, 10.0f, 0, 0, 0, 0, 5, 0},
    {FRLT_Spot, 60.0f, 25.0f, 20, 40, -10, 1, 2, 3},
    {FRLT_Spot, 120.0f, 8.0f, -45, 10, 30, -3, 0, 6},
    {FRLT_Spot, 180.0f, 4.0f, 90, 0, 0, 0, 0, 0},
    {FRLT_Point, 0.0f, 12.0f, 15, 25, 35, 7, -1, 2},
    {FRLT_Rect, 0.0f, 3.0f, 0, 90, 0, 0, 1, 0},
    {FRLT_Directional, 0.0f, 0.0f, 30, 0, 0, 0, 0, 0},
};

double ExpectedConeRadius(const FLightCase& c, double distance)
{
    // Half the outer angle, capped at 89 degrees so a 180 degree cone gets a finite width. 30 deg
    // at distance 10 gives 10 x tan(15 deg) = 2.68; 180 deg at 4 gives 4 x tan(89 deg) = 229.2.
    return distance * std::tan(std::min(c.OuterAngle * Pi / 360.0, 89.0 * Pi / 180.0));
}

FRendererLight MakeLight(const FLightCase& c)
{
    FRendererLight light;
    light.Type = c.Type;
    light.OuterAngleDeg = c.OuterAngle;
    light.Range = c.Far;
    light.Transform = ToFloatMatrix(DRotationTranslation(c.AngleX, c.AngleY, c.AngleZ, c.X, c.Y, c.Z));
    // Called after Transform is set; the world bounds checked later are the local box carried
    // through this transform.
    light.UpdateBounds(c.Far);
    return light;
}

FDMat ExpectedVolumeToWorld(const FLightCase& c)
{
    const FDMat transform = DRotationTranslation(c.AngleX, c.AngleY, c.AngleZ, c.X, c.Y, c.Z);
    // The unit mesh is stretched to the cone radius across x and z and to the range along y, then
    // placed by the light's transform. Non-spot lights stretch by the range on all axes.
    const double across = c.Type == FRLT_Spot ? ExpectedConeRadius(c, c.Far) : c.Far;
    return DMultiply(DScale(across, c.Far, across), transform);
}
} // namespace

TEST(RendererLightTest, BoundsMatchTheFormulasAndHoldTheWholeVolume)
{
    for (const FLightCase& c : GLightCases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.Type << " outer " << c.OuterAngle);
        const FRendererLight light = MakeLight(c);
        FDVec low, high;
        if (c.Type == FRLT_Spot)
        {
            const double t = ExpectedConeRadius(c, c.Far);
            // The spot runs from its origin along local -y out to the range, widening to radius t.
            low = {-t, -c.Far, -t, 0}, high = {t, 0, t, 0};
        }
        else if (c.Type == FRLT_Directional)
            low = {-1, -1, -1, 0}, high = {1, 1, 1, 0};
        else
            low = {-c.Far, -c.Far, -c.Far, 0}, high = {c.Far, c.Far, c.Far, 0};
        ExpectVectorNear(light.LocalBoundsMin, low, 1e-5, 4, "local min");
        ExpectVectorNear(light.LocalBoundsMax, high, 1e-5, 4, "local max");

        const FDMat transform = DRotationTranslation(c.AngleX, c.AngleY, c.AngleZ, c.X, c.Y, c.Z);
        // Starts empty, with min at +1e30 and max at -1e30, so the first corner sets both.
        FDVec worldLow{1e30, 1e30, 1e30, 0}, worldHigh{-1e30, -1e30, -1e30, 0};
        for (int corner = 0; corner < 8; ++corner)
        {
            // Bits 0, 1 and 2 of corner choose high or low for x, y and z, which enumerates all 8
            // box corners. The world box is their axis-aligned hull.
            const FDVec p = DTransform({(corner & 1) ? high[0] : low[0], (corner & 2) ? high[1] : low[1], (corner & 4) ? high[2] : low[2], 1},
                transform);
            for (int k = 0; k < 3; ++k)
                worldLow[k] = std::min(worldLow[k], p[k]), worldHigh[k] = std::max(worldHigh[k], p[k]);
        }
        ExpectVectorNear(light.WorldBoundsMin, worldLow, 1e-4, 3, "world min");
        ExpectVectorNear(light.WorldBoundsMax, worldHigh, 1e-4, 3, "world max");

        if (c.Type == FRLT_Directional)
            continue;
        // Every vertex of the light volume lies inside the world bounds, wide cones included.
        const bool spot = c.Type == FRLT_Spot;
        const float* vertices = spot ? GetLightVolumeConeVertices() : GetLightVolumeSphereVertices();
        const FDMat toWorld = ExpectedVolumeToWorld(c);
        const FDVec boxLow = ToDVec(light.WorldBoundsMin), boxHigh = ToDVec(light.WorldBoundsMax);
        // Reads vertices 1 to 26 of the cone array or 1 to 92 of the sphere array, three floats
        // each. For the 180 degree spot this holds the mesh inside the box built with the 89
        // degree cap.
        for (int i = 1; i < (spot ? 27 : 93); ++i)
        {
            const FDVec p = DTransform({vertices[i * 3], vertices[i * 3 + 1], vertices[i * 3 + 2], 1}, toWorld);
            for (int k = 0; k < 3; ++k)
            {
                // Relative slack as in ExpectVectorNear, to allow for float rounding in the stored
                // bounds.
                const double slack = 1e-4 * std::max(1.0, std::fabs(p[k]));
                EXPECT_GE(p[k], boxLow[k] - slack) << "vertex " << i;
                EXPECT_LE(p[k], boxHigh[k] + slack) << "vertex " << i;
            }
        }
    }
}

TEST(RendererLightTest, VolumeMatricesFitTheUnitMeshes)
{
    for (const FLightCase& c : GLightCases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.Type << " outer " << c.OuterAngle);
        const FRendererLight light = MakeLight(c);
        FGenericMatrixXMV4x4 toWorld, toVolume;
        light.GetVolumeMatrices(toWorld, toVolume);
        // Directional lights get no volume transform, so toWorld is expected to be identity.
        const FDMat expected = c.Type == FRLT_Directional ? DIdentity() : ExpectedVolumeToWorld(c);
        ExpectMatrixNear(toWorld, expected, 1e-4, "volume to world");
        FDMat a, b;
        for (int i = 0; i < 4; ++i)
            a[i] = ToDVec(toWorld.Rows[i]), b[i] = ToDVec(toVolume.Rows[i]);
        // toWorld x toVolume must be identity, which makes toVolume the inverse that takes world
        // points back to the unit mesh.
        ExpectMatrixNear(ToFloatMatrix(DMultiply(a, b)), DIdentity(), 1e-4, "inverse");
    }
}

namespace
{
// FOV 60, aspect 16:9, near 0.5 and far 200 are also hard-coded as tanHalf, aspect, nearPlane and
// farPlane in the near-plane test.
FRendererCamera MakeViewCamera(bool yUp = true)
{
    FRendererCamera camera;
    camera.SetCoordinateSystem(yUp);
    camera.FOV = 60.0f;
    camera.Aspect = 16.0f / 9.0f;
    camera.NearPlane = 0.5f;
    camera.FarPlane = 200.0f;
    camera.UpdateMatrices(); // at the origin looking along +x
    return camera;
}

FDMat ToDMat(const FGenericMatrixXMV4x4& m)
{
    FDMat r;
    for (int i = 0; i < 4; ++i)
        r[i] = ToDVec(m.Rows[i]);
    return r;
}

struct FDBounds
{
    // Minima start high and maxima low. Screen() on an empty set therefore clamps to minima of 1
    // and maxima of 0, so each minimum lies above its maximum.
    double Low[3] = {1e30, 1e30, 1e30};
    double High[3] = {-1e30, -1e30, -1e30};
    void Add(int axis, double value) { Low[axis] = std::min(Low[axis], value), High[axis] = std::max(High[axis], value); }
    // Screen x, y (down) and depth, clamped as the renderer stores them.
    std::array<double, 6> Screen() const
    {
        auto c = [](double v) { return std::clamp(v, 0.0, 1.0); };
        // Order is min x, min y, min depth, max x, max y, max depth. NDC x in [-1, 1] maps to [0,
        // 1], and y is flipped, so the top edge comes from High[1]: High[1] = 0.6 gives 0.5 - 0.3
        // = 0.2.
        return {c(0.5 + 0.5 * Low[0]), c(0.5 - 0.5 * High[1]), c(Low[2]), c(0.5 + 0.5 * High[0]), c(0.5 - 0.5 * Low[1]), c(High[2])};
    }
};

void ExpectBounds(const float actual[6], const std::array<double, 6>& expected)
{
    // Each of the six bounds must lie within 2e-4, absolute.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(actual[i], expected[i], 2e-4) << "bound " << i;
}
} // namespace

// Both handednesses: in the left-handed view the spheres lie at positive view z, beyond the
// near plane, where no point of them is on it.
TEST(RendererLightTest, PointLightScreenBoundsAreTheSpheresProjectedExtent)
{
  for (bool yUp : {true, false})
  {
    SCOPED_TRACE(yUp ? "right-handed" : "left-handed");
    const FRendererCamera camera = MakeViewCamera(yUp);
    const FDMat view = ToDMat(camera.View), projection = ToDMat(camera.Projection);
    struct FCase
    {
        double X, Y, Z, Scale, Range;
    };
    // X, Y and Z place the centre, Scale scales the transform uniformly, and Range is the unscaled
    // radius.
    const FCase cases[] = {{20, 1, -2, 1, 3}, {40, -4, 6, 2, 2.5}, {12, 2, 2, 0.5, 4}};
    for (const FCase& c : cases)
    {
        FRendererLight light;
        light.Type = FRLT_Point;
        light.Range = float(c.Range);
        // Uniform scale times range gives the world radius r: case {12, 2, 2, 0.5, 4} has r = 2.
        FDMat transform = DScale(c.Scale, c.Scale, c.Scale);
        transform[3] = {c.X, c.Y, c.Z, 1};
        light.Transform = ToFloatMatrix(transform);
        float bounds[6];
        // A non-zero sentinel, so the test sees ComputeScreenBounds write 0 for a sphere away from
        // the camera.
        uint8_t inside = 7;
        light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, inside);
        EXPECT_EQ(inside, 0);

        // Tangents from the eye in the planes (x, z) and (y, z) of view space.
        const double r = c.Scale * c.Range;
        // The sphere centre in view space, with the eye at the origin; the tangent construction
        // below works in that space.
        const FDVec centre = DTransform({c.X, c.Y, c.Z, 1}, view);
        FDBounds expected;
        for (int axis = 0; axis < 2; ++axis)
        {
            const double length = std::hypot(centre[axis], centre[2]);
            // phi is the centre's angle in the plane, and alpha is the half-angle the sphere
            // subtends there. For case 1 in the right-handed y-z plane, r = 3 at distance 20.02
            // gives alpha = asin(0.1498) = 0.150 rad.
            const double phi = std::atan2(centre[axis], centre[2]), alpha = std::asin(r / length);
            // Distance from the eye to each tangent point. The points sit at angles phi + alpha
            // and phi - alpha.
            const double tangent = std::sqrt(length * length - r * r);
            for (double side : {-1.0, 1.0})
            {
                FDVec p{0, 0, tangent * std::cos(phi + side * alpha), 1};
                p[axis] = tangent * std::sin(phi + side * alpha);
                const FDVec clip = DTransform(p, projection);
                expected.Add(axis, clip[axis] / clip[3]);
            }
        }
        // Clip depth and w depend only on view z, so these corners give the depths at centre z + r
        // and centre z - r.
        for (int corner = 0; corner < 8; ++corner)
        {
            const FDVec clip = DTransform({centre[0] + ((corner & 1) ? r : -r), centre[1] + ((corner & 2) ? r : -r),
                                              centre[2] + ((corner & 4) ? r : -r), 1},
                projection);
            expected.Add(2, clip[2] / clip[3]);
        }
        ExpectBounds(bounds, expected.Screen());
    }
  }
}

// Spheres that the near plane cuts, that hold the camera or that lie before the near plane, for
// both handednesses: the bounds are the box round the part of the sphere beyond the near plane,
// found here from points spread over that part's boundary (the sphere beyond the plane and the
// circle the plane cuts from it); nothing beyond it gives minima above maxima.
TEST(RendererLightTest, PointLightScreenBoundsHoldThePartBeyondTheNearPlane)
{
    struct FCase
    {
        // Centre along the camera's right, up and forward axes; radius.
        double Right, Up, Depth, Radius;
        // Marks cases where no part of the sphere lies beyond the near plane.
        bool Empty;
    };
    const FCase cases[] = {
        {3, 0, 1.5, 2, false},     // cut by the near plane, both tangent points beyond it
        {0.4, 0.2, 0.8, 0.6, false}, // cut, centre beyond it
        {-2, 1, 0.2, 1.5, false},  // cut, centre before it
        {2.5, -1, -1, 3, false},   // cut, centre behind the eye
        {0.2, -0.1, 0.3, 1.0, false}, // holding the camera
        {1.3, 0, 0, 1.5, false},   // holding the camera, its edge near the eye
        {0, 0, 0.2, 0.25, true},   // holding the camera, ending before the near plane
        {1, 1, -4, 3, true},       // behind
    };
    for (bool yUp : {true, false})
    {
        SCOPED_TRACE(yUp ? "right-handed" : "left-handed");
        const FRendererCamera camera = MakeViewCamera(yUp);
        // Lens values matching MakeViewCamera, used to project points without the camera's
        // matrices; tan(30 deg) = 0.577.
        const double tanHalf = std::tan(30.0 * Pi / 180.0), aspect = 16.0 / 9.0, nearPlane = 0.5, farPlane = 200.0;
        for (const FCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "centre " << c.Right << ", " << c.Up << ", " << c.Depth << " radius " << c.Radius);
            // At the origin looking along +x; right = forward x up, or up x forward.
            FRendererLight light;
            light.Type = FRLT_Point;
            light.Range = float(c.Radius);
            // Right-handed, right is world z and up is world y. Left-handed, right is world y and
            // up is world z. Depth is world x in both.
            light.Transform.Rows[3] = yUp ? VectorSet(float(c.Depth), float(c.Up), float(c.Right), 1.0f)
                                          : VectorSet(float(c.Depth), float(c.Right), float(c.Up), 1.0f);
            float bounds[6];
            uint8_t inside = 0;
            light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, inside);
            // Inside when the sphere comes nearer the eye than the near distance. {3, 0, 1.5, 2}
            // is 3.354 - 2 = 1.354 away, giving 0; {0.4, 0.2, 0.8, 0.6} is 0.917 - 0.6 = 0.317
            // away, giving 1.
            EXPECT_EQ(inside, std::sqrt(c.Right * c.Right + c.Up * c.Up + c.Depth * c.Depth) - c.Radius < nearPlane ? 1 : 0);
            if (c.Empty)
            {
                // For an empty part only x and y need min above max; the depth bounds are not
                // checked.
                EXPECT_GT(bounds[0], bounds[3]);
                EXPECT_GT(bounds[1], bounds[4]);
                continue;
            }
            FDBounds expected;
            // Projects a view-space point to NDC by similar triangles, skipping points in front of
            // the near plane.
            auto add = [&](double right, double up, double depth) {
                if (depth < nearPlane)
                    return;
                expected.Add(0, right / (depth * tanHalf * aspect));
                expected.Add(1, up / (depth * tanHalf));
            };
            // Spherical grid around the depth axis: polar angle from 0 to pi in 361 steps, azimuth
            // in 720 steps.
            for (int a = 0; a <= 360; ++a)
                for (int b = 0; b < 720; ++b)
                {
                    const double polar = a * Pi / 360.0, around = b * Pi / 360.0;
                    const double across = c.Radius * std::sin(polar);
                    add(c.Right + across * std::cos(around), c.Up + across * std::sin(around), c.Depth + c.Radius * std::cos(polar));
                }
            // Radius of the circle that the near plane cuts from the sphere. Every non-empty case
            // has |offset| below the radius: {3, 0, 1.5, 2} gives offset -1 and k = sqrt(3) =
            // 1.732.
            const double offset = nearPlane - c.Depth, k = std::sqrt(c.Radius * c.Radius - offset * offset);
            for (int b = 0; b < 3600; ++b)
                add(c.Right + k * std::cos(b * Pi / 1800.0), c.Up + k * std::sin(b * Pi / 1800.0), nearPlane);
            // Projected depth by distance along forward, the same for both handednesses: 0 at the
            // near plane and 1 at the far plane. Distance 1 gives 200 / 199.5 x 0.5 = 0.501.
            auto depthOf = [&](double d) { return farPlane / (farPlane - nearPlane) * (1.0 - nearPlane / d); };
            // The nearest depth is held at the near plane when the sphere crosses it.
            expected.Add(2, depthOf(std::max(c.Depth - c.Radius, nearPlane)));
            expected.Add(2, depthOf(c.Depth + c.Radius));
            // Each non-empty case must overlap the screen in x and y, so clamping leaves real
            // extents to compare.
            ASSERT_TRUE(expected.Low[0] < 1 && expected.High[0] > -1 && expected.Low[1] < 1 && expected.High[1] > -1)
                << "on the screen";
            const std::array<double, 6> screen = expected.Screen();
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(bounds[i], screen[i], 1e-3) << "bound " << i;
        }
    }
}

TEST(RendererLightTest, SpotLightScreenBoundsProjectTheCone)
{
    const FRendererCamera camera = MakeViewCamera();
    const FDMat view = ToDMat(camera.View), projection = ToDMat(camera.Projection);
    // Pointing down from above the view axis (-y of the light is -y of the world).
    const FLightCase c{FRLT_Spot, 50.0f, 6.0f, 0, 0, 0, 25, 4, 1};
    // Outer angle 50 and range 6 give a base radius of 6 x tan(25 deg) = 2.80, 25 units ahead of
    // the eye.
    FRendererLight light = MakeLight(c);
    float bounds[6];
    uint8_t inside = 7;
    light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, inside);
    EXPECT_EQ(inside, 0);
    // Takes a unit cone vertex to world, then view, then clip in one matrix, applied left to
    // right.
    const FDMat toClip = DMultiply(DMultiply(ExpectedVolumeToWorld(c), view), projection);
    const float* vertices = GetLightVolumeConeVertices();
    FDBounds expected;
    // All 27 vertices, vertex 0 included, go into the expected box in NDC.
    for (int i = 0; i < 27; ++i)
    {
        const FDVec clip = DTransform({vertices[i * 3], vertices[i * 3 + 1], vertices[i * 3 + 2], 1}, toClip);
        for (int axis = 0; axis < 3; ++axis)
            expected.Add(axis, clip[axis] / clip[3]);
    }
    ExpectBounds(bounds, expected.Screen());

    // A cone reaching behind the eye gets the whole screen and every depth; the camera is
    // inside. At x = 2 shining back along -x past the eye at the origin.
    light.Transform = ToFloatMatrix(DRotationTranslation(0, 0, -90, 2, 0, 0));
    // Rotating -90 degrees about z turns local -y into world -x, so from x = 2 the cone points
    // back through the eye.
    light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, inside);
    ExpectBounds(bounds, {0, 0, 0, 1, 1, 1});
    EXPECT_EQ(inside, 1);
    // A directional light covers the screen.
    light.Type = FRLT_Directional;
    // Reset, so the directional case must set the flag itself.
    inside = 0;
    light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, inside);
    ExpectBounds(bounds, {0, 0, 0, 1, 1, 1});
    EXPECT_EQ(inside, 1);
}

TEST(RendererLightTest, PointLightNearTheEyeHasTheCameraInside)
{
    FRendererCamera camera;
    camera.UpdateMatrices();
    FRendererLight light;
    light.Range = 10.0f;
    // Range 10 centred at x = 10.5 leaves the sphere's surface 0.5 from the origin.
    light.Transform.Rows[3] = VectorSet(10.5f, 0, 0, 1);
    float bounds[6];
    uint8_t inside = 0;
    light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, inside);
    EXPECT_EQ(inside, 1);
    // Every one of the six bounds must be finite, with no inf or NaN, even this close to the eye.
    for (float value : bounds)
        EXPECT_TRUE(std::isfinite(value));
}

TEST(RendererLightTest, AssignmentCopiesEveryField)
{
    // Case 1 gives a rotated, translated spot with outer angle 60, so Transform and OuterAngleDeg
    // hold non-identity values.
    FRendererLight source = MakeLight(GLightCases[1]);
    source.CastsShadows = 1;
    source.VolumeSamplesCount = 17;
    source.VolumetricNoiseVelocity = FVector3DFloat(1, 2, 3);
    source.ShadowViewIndex = 4;
    source.CameraInside = 1;
    FRendererLight copy;
    copy = source;
    // Byte-wise comparison of all four rows of the transform.
    EXPECT_EQ(memcmp(&copy.Transform, &source.Transform, sizeof(source.Transform)), 0);
    EXPECT_EQ(copy.CastsShadows, 1);
    EXPECT_EQ(copy.VolumeSamplesCount, 17u);
    EXPECT_EQ(copy.VolumetricNoiseVelocity.z, 3.0f);
    EXPECT_EQ(copy.ShadowViewIndex, 4);
    EXPECT_EQ(copy.CameraInside, 1);
    EXPECT_EQ(copy.OuterAngleDeg, source.OuterAngleDeg);
}
