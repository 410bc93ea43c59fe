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
    float OuterAngle;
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
    return distance * std::tan(std::min(c.OuterAngle * Pi / 360.0, 89.0 * Pi / 180.0));
}

FRendererLight MakeLight(const FLightCase& c)
{
    FRendererLight light;
    light.Type = c.Type;
    light.OuterAngleDeg = c.OuterAngle;
    light.Range = c.Far;
    light.Transform = ToFloatMatrix(DRotationTranslation(c.AngleX, c.AngleY, c.AngleZ, c.X, c.Y, c.Z));
    light.UpdateBounds(c.Far);
    return light;
}

FDMat ExpectedVolumeToWorld(const FLightCase& c)
{
    const FDMat transform = DRotationTranslation(c.AngleX, c.AngleY, c.AngleZ, c.X, c.Y, c.Z);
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
            low = {-t, -c.Far, -t, 0}, high = {t, 0, t, 0};
        }
        else if (c.Type == FRLT_Directional)
            low = {-1, -1, -1, 0}, high = {1, 1, 1, 0};
        else
            low = {-c.Far, -c.Far, -c.Far, 0}, high = {c.Far, c.Far, c.Far, 0};
        ExpectVectorNear(light.LocalBoundsMin, low, 1e-5, 4, "local min");
        ExpectVectorNear(light.LocalBoundsMax, high, 1e-5, 4, "local max");

        const FDMat transform = DRotationTranslation(c.AngleX, c.AngleY, c.AngleZ, c.X, c.Y, c.Z);
        FDVec worldLow{1e30, 1e30, 1e30, 0}, worldHigh{-1e30, -1e30, -1e30, 0};
        for (int corner = 0; corner < 8; ++corner)
        {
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
        for (int i = 1; i < (spot ? 27 : 93); ++i)
        {
            const FDVec p = DTransform({vertices[i * 3], vertices[i * 3 + 1], vertices[i * 3 + 2], 1}, toWorld);
            for (int k = 0; k < 3; ++k)
            {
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
        const FDMat expected = c.Type == FRLT_Directional ? DIdentity() : ExpectedVolumeToWorld(c);
        ExpectMatrixNear(toWorld, expected, 1e-4, "volume to world");
        FDMat a, b;
        for (int i = 0; i < 4; ++i)
            a[i] = ToDVec(toWorld.Rows[i]), b[i] = ToDVec(toVolume.Rows[i]);
        ExpectMatrixNear(ToFloatMatrix(DMultiply(a, b)), DIdentity(), 1e-4, "inverse");
    }
}

namespace
{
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
    double Low[3] = {1e30, 1e30, 1e30};
    double High[3] = {-1e30, -1e30, -1e30};
    void Add(int axis, double value) { Low[axis] = std::min(Low[axis], value), High[axis] = std::max(High[axis], value); }
    // Screen x, y (down) and depth, clamped as the renderer stores them.
    std::array<double, 6> Screen() const
    {
        auto c = [](double v) { return std::clamp(v, 0.0, 1.0); };
        return {c(0.5 + 0.5 * Low[0]), c(0.5 - 0.5 * High[1]), c(Low[2]), c(0.5 + 0.5 * High[0]), c(0.5 - 0.5 * Low[1]), c(High[2])};
    }
};

void ExpectBounds(const float actual[6], const std::array<double, 6>& expected)
{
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
    const FCase cases[] = {{20, 1, -2, 1, 3}, {40, -4, 6, 2, 2.5}, {12, 2, 2, 0.5, 4}};
    for (const FCase& c : cases)
    {
        FRendererLight light;
        light.Type = FRLT_Point;
        light.Range = float(c.Range);
        FDMat transform = DScale(c.Scale, c.Scale, c.Scale);
        transform[3] = {c.X, c.Y, c.Z, 1};
        light.Transform = ToFloatMatrix(transform);
        float bounds[6];
        uint8_t inside = 7;
        light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, inside);
        EXPECT_EQ(inside, 0);

        // Tangents from the eye in the planes (x, z) and (y, z) of view space.
        const double r = c.Scale * c.Range;
        const FDVec centre = DTransform({c.X, c.Y, c.Z, 1}, view);
        FDBounds expected;
        for (int axis = 0; axis < 2; ++axis)
        {
            const double length = std::hypot(centre[axis], centre[2]);
            const double phi = std::atan2(centre[axis], centre[2]), alpha = std::asin(r / length);
            const double tangent = std::sqrt(length * length - r * r);
            for (double side : {-1.0, 1.0})
            {
                FDVec p{0, 0, tangent * std::cos(phi + side * alpha), 1};
                p[axis] = tangent * std::sin(phi + side * alpha);
                const FDVec clip = DTransform(p, projection);
                expected.Add(axis, clip[axis] / clip[3]);
            }
        }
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

TEST(RendererLightTest, SpotLightScreenBoundsProjectTheCone)
{
    const FRendererCamera camera = MakeViewCamera();
    const FDMat view = ToDMat(camera.View), projection = ToDMat(camera.Projection);
    // Pointing down from above the view axis (-y of the light is -y of the world).
    const FLightCase c{FRLT_Spot, 50.0f, 6.0f, 0, 0, 0, 25, 4, 1};
    FRendererLight light = MakeLight(c);
    float bounds[6];
    uint8_t inside = 7;
    light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, inside);
    EXPECT_EQ(inside, 0);
    const FDMat toClip = DMultiply(DMultiply(ExpectedVolumeToWorld(c), view), projection);
    const float* vertices = GetLightVolumeConeVertices();
    FDBounds expected;
    for (int i = 0; i < 27; ++i)
    {
        const FDVec clip = DTransform({vertices[i * 3], vertices[i * 3 + 1], vertices[i * 3 + 2], 1}, toClip);
        for (int axis = 0; axis < 3; ++axis)
            expected.Add(axis, clip[axis] / clip[3]);
    }
    ExpectBounds(bounds, expected.Screen());

    // A cone reaching behind the camera covers the screen; so does a directional light.
    // At x = 2 shining back along -x past the eye at the origin.
    light.Transform = ToFloatMatrix(DRotationTranslation(0, 0, -90, 2, 0, 0));
    light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, inside);
    ExpectBounds(bounds, {0, 0, 0, 1, 1, 1});
    EXPECT_EQ(inside, 1);
    light.Type = FRLT_Directional;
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
    light.Transform.Rows[3] = VectorSet(10.5f, 0, 0, 1);
    float bounds[6];
    uint8_t inside = 0;
    light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, inside);
    EXPECT_EQ(inside, 1);
    for (float value : bounds)
        EXPECT_TRUE(std::isfinite(value));
}

TEST(RendererLightTest, AssignmentCopiesEveryField)
{
    FRendererLight source = MakeLight(GLightCases[1]);
    source.CastsShadows = 1;
    source.VolumeSamplesCount = 17;
    source.VolumetricNoiseVelocity = FVector3DFloat(1, 2, 3);
    source.ShadowViewIndex = 4;
    source.CameraInside = 1;
    FRendererLight copy;
    copy = source;
    EXPECT_EQ(memcmp(&copy.Transform, &source.Transform, sizeof(source.Transform)), 0);
    EXPECT_EQ(copy.CastsShadows, 1);
    EXPECT_EQ(copy.VolumeSamplesCount, 17u);
    EXPECT_EQ(copy.VolumetricNoiseVelocity.z, 3.0f);
    EXPECT_EQ(copy.ShadowViewIndex, 4);
    EXPECT_EQ(copy.CameraInside, 1);
    EXPECT_EQ(copy.OuterAngleDeg, source.OuterAngleDeg);
}
