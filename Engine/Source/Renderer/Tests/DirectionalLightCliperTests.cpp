// The directional light cliper for a table of cameras (both handedness flags) and lights: its
// matrices against a double-precision look-to view and orthographic projection built here from
// the camera's slice corners, its planes against the slice's faces and silhouette worked out
// here, and caster boxes inside the slice or between it and the light always kept.

#include "Renderer/RendererCamera.h"
#include "Renderer/RendererDirectionalLightCliper.h"
#include "Renderer/RendererLight.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
using FD3 = std::array<double, 3>;

FD3 Sub(const FD3& a, const FD3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
FD3 Add(const FD3& a, const FD3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
FD3 Scale(const FD3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double Dot(const FD3& a, const FD3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
FD3 Cross(const FD3& a, const FD3& b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
FD3 Normalize(const FD3& a) { return Scale(a, 1.0 / std::sqrt(Dot(a, a))); }
FD3 ToD3(FVectorXMV v) { return {VectorGetX(v), VectorGetY(v), VectorGetZ(v)}; }

struct FPlane
{
    FD3 Normal;
    double Offset;
};

struct FCameraCase
{
    const char* Name;
    bool YUp;
    FD3 Position;
    double YawDegrees; // about the up axis
    double Fov, Aspect;
};

struct FLightCase
{
    const char* Name;
    FD3 Axis; // local +y: the light shines along its negative
    FD3 Side; // local +x
};

FRendererCamera MakeCamera(const FCameraCase& c)
{
    FRendererCamera camera;
    camera.SetCoordinateSystem(c.YUp);
    camera.FOV = float(c.Fov);
    camera.Aspect = float(c.Aspect);
    camera.NearPlane = 0.5f;
    camera.FarPlane = 500.0f;
    camera.ShadowNearPlane = 1.0f;
    // Forward x turned about the up axis (y for y-up cameras, z otherwise).
    const double yaw = c.YawDegrees * M_PI / 180.0;
    const FD3 up = c.YUp ? FD3{0, 1, 0} : FD3{0, 0, 1};
    const FD3 forward = c.YUp ? FD3{std::cos(yaw), 0, -std::sin(yaw)} : FD3{std::cos(yaw), std::sin(yaw), 0};
    const FD3 side = c.YUp ? Cross(forward, up) : Cross(up, forward);
    camera.Transform = MatrixIdentity();
    camera.Transform.Rows[0] = VectorSet(float(forward[0]), float(forward[1]), float(forward[2]), 0);
    camera.Transform.Rows[c.YUp ? 2 : 1] = VectorSet(float(side[0]), float(side[1]), float(side[2]), 0);
    camera.Transform.Rows[c.YUp ? 1 : 2] = VectorSet(float(up[0]), float(up[1]), float(up[2]), 0);
    camera.Transform.Rows[3] = VectorSet(float(c.Position[0]), float(c.Position[1]), float(c.Position[2]), 1);
    camera.UpdateMatrices();
    return camera;
}

FRendererLight MakeLight(const FLightCase& c)
{
    FRendererLight light;
    light.Type = FRLT_Directional;
    const FD3 axis = Normalize(c.Axis), side = Normalize(c.Side);
    const FD3 third = Cross(side, axis);
    light.Transform = MatrixIdentity();
    light.Transform.Rows[0] = VectorSet(float(side[0]), float(side[1]), float(side[2]), 0);
    light.Transform.Rows[1] = VectorSet(float(axis[0]), float(axis[1]), float(axis[2]), 0);
    light.Transform.Rows[2] = VectorSet(float(third[0]), float(third[1]), float(third[2]), 0);
    return light;
}

// The slice's corners from the lens: rays through the screen corners, top-left, top-right,
// bottom-right, bottom-left, along the view direction; near corners on the near depth, far
// ones at the far depth times the camera's edge factor (its own convention). For a y-up
// camera these are the camera's own frustum corners.
std::array<FD3, 8> SliceCorners(const FCameraCase& c, const FRendererCamera& camera, double nearDepth, double farDepth)
{
    const double yaw = c.YawDegrees * M_PI / 180.0;
    const FD3 up = c.YUp ? FD3{0, 1, 0} : FD3{0, 0, 1};
    const FD3 forward = c.YUp ? FD3{std::cos(yaw), 0, -std::sin(yaw)} : FD3{std::cos(yaw), std::sin(yaw), 0};
    // Screen right: forward x up for the right-handed (y-up) camera, mirrored for the other.
    const FD3 right = Normalize(c.YUp ? Cross(forward, up) : Cross(up, forward));
    const double iy = std::tan(c.Fov * M_PI / 360.0), ix = iy * c.Aspect;
    const double signs[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    std::array<FD3, 8> corners;
    for (int i = 0; i < 4; ++i)
    {
        const FD3 ray = Add(forward, Add(Scale(right, signs[i][0] * ix), Scale(up, signs[i][1] * iy)));
        const FD3 direction = Normalize(ray);
        corners[i] = Add(c.Position, Scale(ray, nearDepth));
        corners[i + 4] = Add(c.Position, Scale(direction, farDepth * camera.EdgeFactor));
    }
    if (c.YUp)
    {
        FVectorXMV own[8];
        camera.GetFrustumCorners(own, float(nearDepth), float(farDepth));
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(ToD3(own[i])[k], corners[i][k], 1e-3 * (1.0 + std::fabs(corners[i][k]))) << "corner " << i;
    }
    return corners;
}

// The expected planes: faces of the slice that face away from the light, then planes through
// the silhouette edges parallel to the light; outward normals, then all negated.
std::vector<FPlane> ExpectedPlanes(const std::array<FD3, 8>& k, const FD3& light)
{
    const int faces[6][4] = {{0, 1, 2, 3}, {0, 3, 7, 4}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 2, 6, 7}, {4, 5, 6, 7}};
    const int edges[12][4] = {{0, 2, 1, 2}, {0, 4, 2, 3}, {0, 1, 3, 0}, {0, 3, 0, 1}, {2, 3, 1, 5}, {4, 2, 2, 6}, {1, 4, 3, 7}, {3, 1, 0, 4},
        {2, 5, 5, 6}, {4, 5, 6, 7}, {1, 5, 7, 4}, {3, 5, 4, 5}};
    FD3 centre{0, 0, 0};
    for (const FD3& p : k)
        centre = Add(centre, Scale(p, 0.125));
    auto outward = [&](FD3 n, const FD3& on) { return Dot(n, Sub(centre, on)) > 0 ? Scale(n, -1.0) : n; };
    std::vector<FPlane> planes;
    double facing[6];
    for (int f = 0; f < 6; ++f)
    {
        const FD3& a = k[faces[f][0]];
        const FD3 n = outward(Normalize(Cross(Sub(k[faces[f][1]], a), Sub(k[faces[f][2]], a))), a);
        facing[f] = Dot(n, light);
        if (facing[f] < 0)
            planes.push_back({n, Dot(n, a)});
    }
    for (const auto& e : edges)
        if (facing[e[0]] * facing[e[1]] < 0)
        {
            const FD3 n = outward(Normalize(Cross(Sub(k[e[2]], k[e[3]]), light)), k[e[2]]);
            planes.push_back({n, Dot(n, k[e[2]])});
        }
    for (FPlane& p : planes)
    {
        p.Normal = Scale(p.Normal, -1.0);
        p.Offset = -p.Offset;
    }
    return planes;
}

void ExpectMatrixNear(const FGenericMatrixXMV4x4& actual, const double expected[4][4], const char* name)
{
    for (int r = 0; r < 4; ++r)
    {
        alignas(16) float row[4];
        VectorStore(row, actual.Rows[r]);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(row[c], expected[r][c], 1e-4 * std::max(1.0, std::fabs(expected[r][c]))) << name << " row " << r << " column " << c;
    }
}

const FCameraCase Cameras[] = {
    {"y-up camera at the origin", true, {0, 0, 0}, 0, 60, 16.0 / 9.0},
    {"y-up camera turned and moved", true, {12, 3, -7}, 35, 45, 1.5},
    {"z-up (left-handed flag) camera", false, {-4, 2, 1}, -20, 70, 4.0 / 3.0},
    {"z-up camera at the origin", false, {0, 0, 0}, 0, 60, 16.0 / 9.0},
};
const FLightCase Lights[] = {
    {"from above", {0.1, 1, 0.2}, {1, 0, -0.1}},
    {"slanted", {-0.5, 0.6, 0.6}, {0.8, 0.6, 0}},
    {"from below and behind", {-0.3, -0.8, 0.5}, {0, 0.5, 0.8}},
};
} // namespace

TEST(FDirectionalLightCliperTest, MatricesAndPlanesMatchTheSliceForEveryCameraAndLight)
{
    for (const FCameraCase& cameraCase : Cameras)
        for (const FLightCase& lightCase : Lights)
        {
            SCOPED_TRACE(testing::Message() << cameraCase.Name << ", light " << lightCase.Name);
            const FRendererCamera camera = MakeCamera(cameraCase);
            const FRendererLight light = MakeLight(lightCase);
            const float nearDepth = 2.0f, farDepth = 40.0f, hiLo = 5.0f;
            const FDirectionalLightCliper cliper(camera, light, nearDepth, farDepth, hiLo, 2048.0f);
            EXPECT_EQ(cliper.SliceNear, nearDepth);
            EXPECT_EQ(cliper.SliceFar, farDepth);

            const std::array<FD3, 8> corners = SliceCorners(cameraCase, camera, nearDepth, farDepth);
            FD3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
            for (int i = 0; i < 8; ++i)
            {
                for (int c = 0; c < 3; ++c)
                {
                    lo[c] = std::min(lo[c], corners[i][c]);
                    hi[c] = std::max(hi[c], corners[i][c]);
                }
            }
            const FD3 eye = Scale(Add(lo, hi), 0.5);
            const FD3 z = Normalize(lightCase.Axis), up = Normalize(lightCase.Side);
            EXPECT_NEAR(cliper.LightAxis.x, z[0], 1e-6);
            EXPECT_NEAR(cliper.LightAxis.y, z[1], 1e-6);
            EXPECT_NEAR(cliper.LightAxis.z, z[2], 1e-6);
            // Left-handed look-to view: rows are the axes' components, the eye's projections negated.
            const FD3 x = Normalize(Cross(up, z)), y = Cross(z, x);
            const double view[4][4] = {{x[0], y[0], z[0], 0}, {x[1], y[1], z[1], 0}, {x[2], y[2], z[2], 0},
                {-Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1}};
            ExpectMatrixNear(cliper.View, view, "view");
            // The world box's corners in light space.
            FD3 lmin{INFINITY, INFINITY, INFINITY}, lmax{-INFINITY, -INFINITY, -INFINITY};
            for (int i = 0; i < 8; ++i)
            {
                const FD3 p{(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]};
                const FD3 q = Sub(p, eye);
                const FD3 l{Dot(q, x), Dot(q, y), Dot(q, z)};
                for (int c = 0; c < 3; ++c)
                {
                    lmin[c] = std::min(lmin[c], l[c]);
                    lmax[c] = std::max(lmax[c], l[c]);
                }
            }
            const double e = std::min((farDepth - nearDepth) * 0.75 * hiLo, 2048.0);
            const double n = lmin[2] - e, f = lmax[2] + e;
            const double projection[4][4] = {{2 / (lmax[0] - lmin[0]), 0, 0, 0}, {0, 2 / (lmax[1] - lmin[1]), 0, 0}, {0, 0, 1 / (n - f), 0},
                {-(lmin[0] + lmax[0]) / (lmax[0] - lmin[0]), -(lmin[1] + lmax[1]) / (lmax[1] - lmin[1]), n / (n - f), 1}};
            ExpectMatrixNear(cliper.Projection, projection, "projection");
            double product[4][4];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                {
                    product[r][c] = 0;
                    for (int k = 0; k < 4; ++k)
                        product[r][c] += view[r][k] * projection[k][c];
                }
            ExpectMatrixNear(cliper.ViewProjection, product, "view x projection");
            const FGenericMatrixXMV4x4 identity = MatrixMultiply(cliper.ViewProjection, cliper.ViewProjectionInverse);
            const double unit[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
            ExpectMatrixNear(identity, unit, "view x projection x its inverse");

            const std::vector<FPlane> planes = ExpectedPlanes(corners, z);
            ASSERT_EQ(cliper.PlaneCount, planes.size());
            for (size_t i = 0; i < planes.size(); ++i)
            {
                const FVector4DFloat& p = cliper.Planes[i];
                EXPECT_NEAR(p.x, planes[i].Normal[0], 1e-4) << "plane " << i;
                EXPECT_NEAR(p.y, planes[i].Normal[1], 1e-4) << "plane " << i;
                EXPECT_NEAR(p.z, planes[i].Normal[2], 1e-4) << "plane " << i;
                EXPECT_NEAR(p.w, planes[i].Offset, 1e-3 * std::max(1.0, std::fabs(planes[i].Offset))) << "plane " << i;
            }

            // Casters: small boxes at points inside the slice, and the same moved up to 300
            // units towards the light, are all kept; boxes well beyond the far face (away from
            // the light and the camera) are dropped.
            uint32_t seed = 99;
            auto next = [&seed]() {
                seed = seed * 1664525u + 1013904223u;
                return double(seed >> 8) / double(1u << 24);
            };
            for (int i = 0; i < 200; ++i)
            {
                // A point of the slice as a blend of its corners.
                const double u = next(), v = next(), w = next();
                auto lerp = [](const FD3& a, const FD3& b, double t) { return Add(a, Scale(Sub(b, a), t)); };
                const FD3 nearPoint = lerp(lerp(corners[0], corners[1], u), lerp(corners[3], corners[2], u), v);
                const FD3 farPoint = lerp(lerp(corners[4], corners[5], u), lerp(corners[7], corners[6], u), v);
                const FD3 inside = lerp(lerp(nearPoint, farPoint, 0.02 + 0.96 * w), eye, 0.02);
                const FD3 caster = Add(inside, Scale(z, 300.0 * next()));
                const FVectorXMV half = VectorReplicate(0.25f);
                const FVectorXMV centre = VectorSet(float(caster[0]), float(caster[1]), float(caster[2]), 0);
                EXPECT_TRUE(cliper.IsBoxVisible(_mm_sub_ps(centre, half), _mm_add_ps(centre, half))) << "caster " << i;
            }
            const FD3 forward = ToD3(camera.Forward);
            const FD3 farCentre = Scale(Add(Add(corners[4], corners[5]), Add(corners[6], corners[7])), 0.25);
            // Beyond the far face, pushed away from the light too (a shadow there falls further away).
            const FD3 beyond = Sub(Add(farCentre, Scale(forward, 60.0)), Scale(z, 60.0));
            const FVectorXMV centre = VectorSet(float(beyond[0]), float(beyond[1]), float(beyond[2]), 0);
            EXPECT_FALSE(cliper.IsBoxVisible(_mm_sub_ps(centre, VectorReplicate(1.0f)), _mm_add_ps(centre, VectorReplicate(1.0f))));
        }
}

TEST(FDirectionalLightCliperTest, ALightAlongTheViewKeepsTheFarFaceAndFourSilhouettePlanes)
{
    for (bool yUp : {true, false})
    {
        SCOPED_TRACE(yUp ? "y-up" : "z-up");
        const FRendererCamera camera = MakeCamera({"", yUp, {0, 0, 0}, 0, 60, 16.0 / 9.0});
        // The camera looks along +x; the light shines the same way, so its axis is -x.
        const FRendererLight light = MakeLight({"", {-1, 0, 0}, {0, yUp ? 0.0 : 1.0, yUp ? 1.0 : 0.0}});
        const FDirectionalLightCliper cliper(camera, light, 1.0f, 50.0f, 1.0f, 2048.0f);
        ASSERT_EQ(cliper.PlaneCount, 5u);
        // The far face, negated so that its normal points back into the slice: -x, offset -50 x
        // the corner factor's distance.
        EXPECT_NEAR(cliper.Planes[0].x, -1.0f, 1e-5);
        EXPECT_NEAR(cliper.Planes[0].y, 0.0f, 1e-5);
        EXPECT_NEAR(cliper.Planes[0].z, 0.0f, 1e-5);
        for (uint32_t i = 1; i < 5; ++i)
            EXPECT_NEAR(cliper.Planes[i].x, 0.0f, 1e-5) << "silhouette planes are parallel to the light";
        // A box between the camera and the slice passes the planes but is too small on screen
        // when it is a point.
        EXPECT_TRUE(cliper.IsBoxVisible(VectorSet(0.2f, -0.1f, -0.1f, 0), VectorSet(0.4f, 0.1f, 0.1f, 0)));
        EXPECT_FALSE(cliper.IsBoxVisible(VectorSet(10, 0, 0, 0), VectorSet(10.0001f, 0.0001f, 0.0001f, 0)));
    }
}

TEST(FDirectionalLightCliperTest, SliceDepthsAndExtensionFollowTheirLimits)
{
    const FRendererCamera camera = MakeCamera({"", true, {0, 0, 0}, 0, 60, 1.0});
    const FRendererLight light = MakeLight({"", {0, 1, 0}, {1, 0, 0}});
    struct FCase
    {
        float Near, Far, Extension;
        float SliceNear, SliceFar;
        double Added;
    };
    // Added: the depth the projection adds on each side, min((far - near) x 0.75 x extension, 2048).
    const FCase cases[] = {{0.001f, 10, 1, 0.01f, 10, (10 - 0.01) * 0.75}, {5, 3, 1, 5, 6, 0.75}, {1, 100, 5, 1, 100, 371.25},
        {1, 1000, 5, 1, 1000, 2048}};
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "near " << c.Near << " far " << c.Far);
        const FDirectionalLightCliper cliper(camera, light, c.Near, c.Far, c.Extension, 2048.0f);
        EXPECT_FLOAT_EQ(cliper.SliceNear, c.SliceNear);
        EXPECT_FLOAT_EQ(cliper.SliceFar, c.SliceFar);
        // Without extension the depth range would be the light-space box's; with the eye at the
        // box centre it is symmetric: 1 / (near - far) = -1 / (2 half + 2 added).
        const FDirectionalLightCliper bare(camera, light, c.Near, c.Far, 0.0f, 2048.0f);
        const double halfDepth = -0.5 / VectorGetZ(bare.Projection.Rows[2]);
        EXPECT_NEAR(-1.0 / VectorGetZ(cliper.Projection.Rows[2]), 2.0 * (halfDepth + c.Added), 1e-3 * (halfDepth + c.Added));
    }
}
