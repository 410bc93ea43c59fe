// Volumetric lights read back from whole frames. The light scattered towards the camera along
// each view ray is integrated here in double precision from the scattering model (scattering
// x cone factor x distance attenuation x exp(-optical depth) x Henyey-Greenstein phase), over
// the exact cone or sphere, and compared with the frame, which marches it at half resolution
// and composes it back with linear filtering (done here over the half-resolution pixels'
// rays). A spot light's cone is lit inside and black outside; a directional light's medium
// dims the scene behind it by its transmittance. Settings cannot make the march unbounded.

#include "SceneRendererFixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
constexpr uint32_t HalfWidth = FrameWidth / 2, HalfHeight = FrameHeight / 2;
constexpr double FarPlane = 200.0;

struct FVec
{
    double X, Y, Z;
    FVec operator+(const FVec& o) const { return {X + o.X, Y + o.Y, Z + o.Z}; }
    FVec operator-(const FVec& o) const { return {X - o.X, Y - o.Y, Z - o.Z}; }
    FVec operator*(double s) const { return {X * s, Y * s, Z * s}; }
    double Dot(const FVec& o) const { return X * o.X + Y * o.Y + Z * o.Z; }
    double Length() const { return std::sqrt(Dot(*this)); }
    FVec Normalised() const { return *this * (1.0 / Length()); }
};

// A local light as the test places it: at Position, shining along Beam (its local -y).
struct FLocalLight
{
    const char* Name;
    FRendererLightType Type;
    FVec Position;
    double Range, OuterDeg, InnerDeg;
    bool CameraInside;
    bool HeightFog;
    // Noise scaled to nothing over a bias of one half: the medium at half density.
    bool FlatNoise = false;
};

struct FMedium
{
    double Scattering = 0.5, Extinction = 0.05, G = 0.3, Intensity = 10.0, Exponent = 1.0;
    double HeightScale = 0.0, Ground = 0.0;
};

// The direction of the ray through a point of the screen (u, v in 0..1, v down) of the test
// camera (at the origin, looking along +x, +y up, +z right).
FVec RayThrough(double u, double v)
{
    const double t = std::tan(FOV * M_PI / 360.0), aspect = double(FrameWidth) / FrameHeight;
    return FVec{1.0, (1.0 - 2.0 * v) * t, (2.0 * u - 1.0) * t * aspect}.Normalised();
}

double Phase(double g, double cosTheta)
{
    return (1.0 - g * g) / std::pow(1.0 + g * g - 2.0 * g * cosTheta, 1.5) / (4.0 * M_PI);
}

double Density(const FMedium& medium, const FLocalLight& light, const FVec& p)
{
    return (light.HeightFog ? std::exp(-std::max(p.Y - medium.Ground, 0.0) * medium.HeightScale) : 1.0) * (light.FlatNoise ? 0.5 : 1.0);
}

// The in-scattered light along the ray from the camera; the scene lies beyond the far plane.
// visible: whether the light reaches a point (nothing in its way by default).
double Scattered(const FLocalLight& light, const FMedium& medium, const FVec& direction,
    const std::function<bool(const FVec&)>& visible = [](const FVec&) { return true; })
{
    const FVec beam{0.0, -1.0, 0.0};
    const double cosOuter = std::cos(light.OuterDeg * M_PI / 360.0), cosInner = std::cos(light.InnerDeg * M_PI / 360.0);
    auto insideVolume = [&](const FVec& p) {
        const FVec offset = p - light.Position;
        if (light.Type != FRLT_Spot)
            return offset.Length() <= light.Range;
        const double along = offset.Dot(beam);
        return along > 0.0 && along <= light.Range && along >= offset.Length() * cosOuter;
    };
    // Nothing is lit farther than the range from the light.
    const double along = light.Position.Dot(direction);
    if ((light.Position - direction * along).Length() >= light.Range)
        return 0.0;
    // Where the march starts and its optical depth there: at the camera inside the volume,
    // else where the ray enters it, with half the extinction over the way there.
    const double end = along + light.Range;
    const int steps = 4000;
    const double dt = end / steps;
    double start = -1.0;
    if (light.CameraInside)
        start = 0.0;
    else
        for (int i = 0; i <= steps && start < 0.0; ++i)
            if (insideVolume(direction * (i * dt)))
                start = i * dt;
    if (start < 0.0)
        return 0.0;
    double tau = light.CameraInside ? 0.0 : 0.5 * medium.Extinction * start;
    double sum = 0.0;
    for (double t = start + 0.5 * dt; t < end; t += dt)
    {
        const FVec p = direction * t;
        const double density = Density(medium, light, p);
        const FVec offset = p - light.Position;
        const double distance = offset.Length();
        const FVec fromLight = offset * (1.0 / distance);
        const double cosAlpha = fromLight.Dot(beam);
        double factor = std::pow(1.0 - std::min(distance * distance / (light.Range * light.Range), 1.0), medium.Exponent);
        if (light.Type == FRLT_Spot)
        {
            const double spot = std::clamp((cosAlpha - cosOuter) / (cosInner - cosOuter), 0.0, 1.0);
            factor *= spot * spot;
        }
        if (light.Type == FRLT_Rect && cosAlpha < 0.0)
            factor = 0.0;
        if (factor > 0.0 && !visible(p))
            factor = 0.0;
        sum += medium.Scattering * density * dt * factor * std::exp(-tau) * Phase(medium.G, fromLight.Dot(direction * -1.0));
        tau += medium.Extinction * density * dt;
    }
    return sum * medium.Intensity;
}

// Linear filtering of values at the half-resolution pixels' centres, sampled at a full-
// resolution pixel's centre (clamped at the borders).
template <typename Value> double Upsampled(const std::vector<double>& half, uint32_t x, uint32_t y, Value&& neighbours)
{
    const double hx = (x + 0.5) * 0.5 - 0.5, hy = (y + 0.5) * 0.5 - 0.5;
    const int x0 = int(std::floor(hx)), y0 = int(std::floor(hy));
    const double fx = hx - x0, fy = hy - y0;
    auto at = [&](int i, int j) {
        i = std::clamp(i, 0, int(HalfWidth) - 1);
        j = std::clamp(j, 0, int(HalfHeight) - 1);
        neighbours(half[size_t(j) * HalfWidth + i]);
        return half[size_t(j) * HalfWidth + i];
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

class FVolumetricLightsTest : public FSceneRendererTest
{
protected:
    FRendererLight& AddVolumetricLight(FRendererLightType type, const FVec& position, const FMedium& medium)
    {
        FRendererLight& light = Renderer->AddLight();
        light.Type = type;
        light.Intensity = float(medium.Intensity);
        light.AttenuationExp = float(medium.Exponent);
        light.Transform = MatrixIdentity();
        light.Transform.Rows[3] = VectorSet(float(position.X), float(position.Y), float(position.Z), 1.0f);
        light.InverseTransform = MatrixInverse(light.Transform);
        light.VolumetricLight = 1;
        light.VolumeSamplesCount = 128;
        light.ScatteringCoef = float(medium.Scattering);
        light.ExtinctionCoef = float(medium.Extinction);
        light.MieG = float(medium.G);
        light.HeightScale = float(medium.HeightScale);
        light.GroundLevel = float(medium.Ground);
        return light;
    }

    // A square of the given half size in the plane x = 0 facing -x, like Square, cut into a
    // grid of cells: a paraboloid shadow view maps each triangle's depth linearly, which is
    // only true to a flat surface near the light over small triangles.
    FSceneMeshData* Grid(float halfSize, int cells)
    {
        std::vector<FSceneMeshBuildVertex> vertices;
        for (int j = 0; j <= cells; ++j)
            for (int i = 0; i <= cells; ++i)
                vertices.push_back(MakeVertex(0, -halfSize + 2.0f * halfSize * float(i) / float(cells),
                    -halfSize + 2.0f * halfSize * float(j) / float(cells)));
        std::vector<uint32_t> indices;
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i)
            {
                const uint32_t a = uint32_t(j * (cells + 1) + i), b = a + 1, c = a + uint32_t(cells + 1), d = c + 1;
                indices.insert(indices.end(), {a, b, d, a, d, c});
            }
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device);
        EXPECT_TRUE(mesh->Build(vertices.data(), 0x7, uint32_t(vertices.size()), indices.data(), uint32_t(indices.size()), 0x27, nullptr));
        Meshes.push_back(mesh);
        return mesh.Get();
    }

    void Begin()
    {
        BeginFrame(MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight), 0.5f, float(FarPlane)));
        Frame.ClearColor = VectorSet(0, 0, 0, 0);
    }
};
} // namespace

TEST_F(FVolumetricLightsTest, ALocalLightsMediumGlowsInsideItsVolumeAndNowhereElse)
{
    FMedium medium;
    const FLocalLight cases[] = {
        {"spot seen from outside", FRLT_Spot, {20, 8, 0}, 12, 40, 30, false, false},
        {"spot around the camera", FRLT_Spot, {4, 6, 0}, 30, 100, 80, true, false},
        {"spot in height fog", FRLT_Spot, {20, 8, 0}, 12, 40, 30, false, true},
        {"spot in flat noise", FRLT_Spot, {20, 8, 0}, 12, 40, 30, false, false, true},
        {"spot in height fog and flat noise", FRLT_Spot, {20, 8, 0}, 12, 40, 30, false, true, true},
        {"point seen from outside", FRLT_Point, {25, 0, 4}, 6, 0, 0, false, false},
        {"point around the camera", FRLT_Point, {4, 1, 0}, 12, 0, 0, true, false},
        {"rect seen from outside", FRLT_Rect, {25, 0, -4}, 6, 0, 0, false, false},
    };
    for (int32_t samples : {1, 4})
    {
        if (!Start(FrameWidth, FrameHeight, samples))
            return;
        for (const FLocalLight& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.Name << ", samples " << samples);
            FMedium used = medium;
            if (c.HeightFog)
            {
                used.HeightScale = 0.4;
                used.Ground = 2.0;
            }
            Begin();
            FRendererLight& light = AddVolumetricLight(c.Type, c.Position, used);
            light.Range = float(c.Range);
            light.OuterAngleDeg = float(c.OuterDeg);
            light.InnerAngleDeg = float(c.InnerDeg);
            light.HeightFog = c.HeightFog ? 1 : 0;
            if (c.FlatNoise)
            {
                light.VolumetricNoise = 1;
                light.VolumetricNoiseOutputScale = 0.0f;
                light.VolumetricNoiseOutputBias = 0.5f;
            }
            light.UpdateBounds(light.Range);
            Frame.Render(FrontEnd, Renderer.Get());
            ASSERT_EQ(Scene->VisibleLights.size(), 1u);
            EXPECT_EQ(Scene->VisibleLights[0]->CameraInside != 0, c.CameraInside) << "the technique the case means to use";

            std::vector<double> half(size_t(HalfWidth) * HalfHeight);
            double brightest = 0.0;
            for (uint32_t j = 0; j < HalfHeight; ++j)
                for (uint32_t i = 0; i < HalfWidth; ++i)
                {
                    half[size_t(j) * HalfWidth + i] = Scattered(c, used, RayThrough((i + 0.5) / HalfWidth, (j + 0.5) / HalfHeight));
                    brightest = std::max(brightest, half[size_t(j) * HalfWidth + i]);
                }
            ASSERT_GT(brightest, 0.05);

            const std::vector<std::array<float, 4>> pixels = ReadOutput();
            ASSERT_EQ(pixels.size(), size_t(FrameWidth) * FrameHeight);
            int dark = 0, lit = 0;
            for (uint32_t y = 0; y < FrameHeight; ++y)
                for (uint32_t x = 0; x < FrameWidth; ++x)
                {
                    double least = INFINITY, most = 0.0;
                    const double expected = Upsampled(half, x, y, [&](double v) {
                        least = std::min(least, v);
                        most = std::max(most, v);
                    });
                    const std::array<float, 4>& pixel = At(pixels, x, y);
                    // A white light: every channel carries the same light.
                    if (most == 0.0)
                    {
                        // No ray near the pixel meets the lit medium.
                        EXPECT_EQ(pixel[0], 0.0f) << x << ", " << y;
                        ++dark;
                    }
                    else if (least > 0.2 * brightest)
                    {
                        EXPECT_NEAR(pixel[0], expected, 0.05 * expected + 2e-3) << x << ", " << y;
                        EXPECT_EQ(pixel[0], pixel[1]) << x << ", " << y;
                        ++lit;
                    }
                }
            EXPECT_GT(lit, 40);
            if (!c.CameraInside)
            {
                EXPECT_GT(dark, 2000);
            }
        }
        TearDown();
    }
}

TEST_F(FVolumetricLightsTest, AnOccluderUnderTheLightShadowsTheMediumBelowIt)
{
    // A square below the light, facing it (the camera below sees its back, which is culled):
    // the medium in its shadow, a pyramid from the light through the square, is not lit. The
    // spot light's shadow comes through its perspective map, the point and rect lights' through
    // the lower paraboloid view.
    struct FCase
    {
        FLocalLight Light;
        double OccluderY, OccluderHalf;
    };
    const FCase cases[] = {{{"spot", FRLT_Spot, {20, 8, 0}, 12, 40, 30, false, false}, 5.0, 0.6},
        {{"point", FRLT_Point, {20, 8, 0}, 12, 0, 0, false, false}, 7.0, 2.0},
        {{"rect", FRLT_Rect, {20, 8, 0}, 12, 0, 0, false, false}, 7.0, 2.0}};
    const FMedium medium;
    for (int32_t samples : {1, 4})
        for (const FCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.Light.Name << ", samples " << samples);
            const FLocalLight& lamp = c.Light;
            const double occluderY = c.OccluderY, occluderHalf = c.OccluderHalf;
            auto lightReaches = [&](const FVec& p) {
                if (p.Y >= occluderY)
                    return true;
                const double s = (lamp.Position.Y - occluderY) / (lamp.Position.Y - p.Y);
                const FVec q = lamp.Position + (p - lamp.Position) * s;
                return std::abs(q.X - lamp.Position.X) > occluderHalf || std::abs(q.Z - lamp.Position.Z) > occluderHalf;
            };
            if (!Start(FrameWidth, FrameHeight, samples))
                return;
            FRendererCamera camera = MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight), 0.5f, float(FarPlane));
            camera.ShadowsFarPlane = 60.0f;
            BeginFrame(camera);
            Frame.ClearColor = VectorSet(0, 0, 0, 0);
            FRendererMeshInstance& occluder = AddTestInstance(*Renderer, Grid(float(occluderHalf), 32), Material(1, 1, 1), 0, 0, 0);
            // The square's front (its -x side) turned to +y, then moved under the light.
            occluder.ToWorld = MatrixIdentity();
            occluder.ToWorld.Rows[0] = VectorSet(0, -1, 0, 0);
            occluder.ToWorld.Rows[1] = VectorSet(1, 0, 0, 0);
            occluder.ToWorld.Rows[3] = VectorSet(float(lamp.Position.X), float(occluderY), float(lamp.Position.Z), 1);
            occluder.ToWorldInverse = MatrixInverse(occluder.ToWorld);
            occluder.WorldBoundsMin = occluder.LocalBoundsMin;
            occluder.WorldBoundsMax = occluder.LocalBoundsMax;
            occluder.ToWorld.TransformAABB(occluder.WorldBoundsMin, occluder.WorldBoundsMax);
            occluder.CastsShadows = 1;
            FRendererLight& light = AddVolumetricLight(lamp.Type, lamp.Position, medium);
            light.Range = float(lamp.Range);
            light.OuterAngleDeg = float(lamp.OuterDeg);
            light.InnerAngleDeg = float(lamp.InnerDeg);
            light.CastsShadows = 1;
            light.UpdateBounds(light.Range);
            Frame.Render(FrontEnd, Renderer.Get());
            ASSERT_EQ(Scene->VisibleLights.size(), 1u);
            ASSERT_NE(Scene->VisibleLights[0]->ShadowViewIndex, -1) << "the light has its shadow map";

            std::vector<double> shadowed(size_t(HalfWidth) * HalfHeight), open(shadowed.size());
            double brightest = 0.0;
            for (uint32_t j = 0; j < HalfHeight; ++j)
                for (uint32_t i = 0; i < HalfWidth; ++i)
                {
                    const FVec d = RayThrough((i + 0.5) / HalfWidth, (j + 0.5) / HalfHeight);
                    const size_t k = size_t(j) * HalfWidth + i;
                    shadowed[k] = Scattered(lamp, medium, d, lightReaches);
                    open[k] = Scattered(lamp, medium, d);
                    brightest = std::max(brightest, open[k]);
                }
            const std::vector<std::array<float, 4>> pixels = ReadOutput();
            ASSERT_EQ(pixels.size(), size_t(FrameWidth) * FrameHeight);
            int lit = 0, darkened = 0;
            for (uint32_t y = 0; y < FrameHeight; ++y)
                for (uint32_t x = 0; x < FrameWidth; ++x)
                {
                    double least = INFINITY;
                    const double expected = Upsampled(shadowed, x, y, [&](double v) { least = std::min(least, v); });
                    const double unshadowed = Upsampled(open, x, y, [](double) {});
                    const float value = At(pixels, x, y)[0];
                    if (least > 0.2 * brightest)
                    {
                        EXPECT_NEAR(value, expected, 0.08 * expected + 2e-3) << x << ", " << y;
                        ++lit;
                    }
                    // Where the shadow takes more than half of the light away.
                    if (unshadowed > 0.2 * brightest && expected < 0.4 * unshadowed)
                    {
                        EXPECT_LT(value, 0.6 * unshadowed) << x << ", " << y;
                        ++darkened;
                    }
                }
            EXPECT_GT(lit, 20);
            EXPECT_GT(darkened, 10);
            TearDown();
        }
}

TEST_F(FVolumetricLightsTest, AHalfResolutionInstanceAndTheLightsShareTheHalfResolutionTargetsInOneFrame)
{
    // Both half-resolution stages in one frame over a blue background: a red half-resolution
    // square in the lower left and a spot light's cone up to the right. The lights' stage
    // clears the colour the square's stage left (to no light, transmittance 1) and keeps the
    // depth it downsampled: the square stays red, the background blue, the cone adds its light.
    const FMedium medium;
    const FLocalLight spot{"spot", FRLT_Spot, {20, 8, 0}, 12, 40, 30, false, false};
    const double squareX = 10.0, squareY = -3.0, squareZ = -5.0, squareHalf = 1.5;
    for (int32_t samples : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << "samples " << samples);
        if (!Start(FrameWidth, FrameHeight, samples))
            return;
        Begin();
        Frame.ClearColor = VectorSet(0, 0, 1, 0);
        AddTestInstance(*Renderer, Square(float(squareHalf)), HalfResolutionMaterial(1, 0, 0, 1.0f), float(squareX), float(squareY),
            float(squareZ));
        FRendererLight& light = AddVolumetricLight(spot.Type, spot.Position, medium);
        light.Range = float(spot.Range);
        light.OuterAngleDeg = float(spot.OuterDeg);
        light.InnerAngleDeg = float(spot.InnerDeg);
        light.UpdateBounds(light.Range);
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->HalfResolutionInstances.size(), 1u);

        std::vector<double> half(size_t(HalfWidth) * HalfHeight);
        double brightest = 0.0;
        for (uint32_t j = 0; j < HalfHeight; ++j)
            for (uint32_t i = 0; i < HalfWidth; ++i)
            {
                half[size_t(j) * HalfWidth + i] = Scattered(spot, medium, RayThrough((i + 0.5) / HalfWidth, (j + 0.5) / HalfHeight));
                brightest = std::max(brightest, half[size_t(j) * HalfWidth + i]);
            }
        const FTestProjection lens{FOV, double(FrameWidth) / FrameHeight, double(FrameWidth), double(FrameHeight)};
        const double left = lens.PixelX(squareX, squareZ - squareHalf), right = lens.PixelX(squareX, squareZ + squareHalf);
        const double top = lens.PixelY(squareX, squareY + squareHalf), bottom = lens.PixelY(squareX, squareY - squareHalf);
        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        ASSERT_EQ(pixels.size(), size_t(FrameWidth) * FrameHeight);
        int red = 0, blue = 0, lit = 0;
        for (uint32_t y = 0; y < FrameHeight; ++y)
            for (uint32_t x = 0; x < FrameWidth; ++x)
            {
                double least = INFINITY, most = 0.0;
                const double expected = Upsampled(half, x, y, [&](double v) {
                    least = std::min(least, v);
                    most = std::max(most, v);
                });
                const double cx = x + 0.5, cy = y + 0.5;
                const double inside = std::min({cx - left, right - cx, cy - top, bottom - cy});
                const std::array<float, 4>& pixel = At(pixels, x, y);
                if (inside > 6.0 && most == 0.0)
                {
                    EXPECT_NEAR(pixel[0], 1.0f, 2e-3) << x << ", " << y;
                    EXPECT_NEAR(pixel[2], 0.0f, 2e-3) << x << ", " << y;
                    ++red;
                }
                else if (inside < -6.0 && most == 0.0)
                {
                    EXPECT_EQ(pixel[0], 0.0f) << x << ", " << y;
                    EXPECT_EQ(pixel[2], 1.0f) << x << ", " << y;
                    ++blue;
                }
                else if (inside < -6.0 && least > 0.2 * brightest)
                {
                    EXPECT_NEAR(pixel[0], expected, 0.05 * expected + 2e-3) << x << ", " << y;
                    EXPECT_NEAR(pixel[2], 1.0 + expected, 0.05 * expected + 2e-3) << x << ", " << y;
                    ++lit;
                }
            }
        EXPECT_GT(red, 10);
        EXPECT_GT(blue, 2000);
        EXPECT_GT(lit, 40);
        TearDown();
    }
}

TEST_F(FVolumetricLightsTest, ADirectionalLightsMediumLightsTheViewAndDimsTheSceneBehindIt)
{
    FMedium medium;
    medium.Scattering = 0.1;
    medium.Extinction = 0.02;
    medium.Intensity = 2.0;
    const double skyExtinction = 0.75;
    // A grey wall at x = 30 in the upper left of the view, sky (black) elsewhere; the light
    // shines down and forwards.
    const FVec toLight = FVec{-1.0, 2.0, 0.5}.Normalised();
    const double wallX = 30.0, wallY = 8.0, wallZ = -12.0, wallHalf = 6.0;
    const double grey = 0.5;
    // The wall in the depth pre-pass, or left out of it (as small objects and those that write
    // no depth there are) while a square hidden behind it enters it: the light tiles then
    // resolve the multisampled depth before the wall is drawn, and the march must not take the
    // scene behind the wall from that.
    for (const bool wallInPrePass : {true, false})
        for (int32_t samples : {1, 4})
        {
            SCOPED_TRACE(testing::Message() << "samples " << samples << (wallInPrePass ? "" : ", wall outside the depth pre-pass"));
            if (!Start(FrameWidth, FrameHeight, samples))
                return;
            Begin();
            Frame.ClearColor = VectorSet(0.25f, 0.25f, 0.25f, 0.0f);
            FSceneMeshData* wall = Square(float(wallHalf));
            AddTestInstance(*Renderer, wall, Material(float(grey), float(grey), float(grey)), float(wallX), float(wallY), float(wallZ))
                .WritesDepth = wallInPrePass ? 1 : 0;
            if (!wallInPrePass)
                AddTestInstance(
                    *Renderer, Square(float(wallHalf) * 0.5f), Material(1, 0, 0), float(wallX) + 10.0f, float(wallY), float(wallZ));
            FRendererLight& sun = AddVolumetricLight(FRLT_Directional, {0, 0, 0}, medium);
            sun.SkyExtinctionCoef = float(skyExtinction);
            sun.Transform.Rows[1] = VectorSet(float(toLight.X), float(toLight.Y), float(toLight.Z), 0.0f);
            sun.Transform.Rows[0] = Vector3Normalize(Vector3Cross(VectorSet(0, 0, 1, 0), sun.Transform.Rows[1]));
            sun.Transform.Rows[2] = Vector3Cross(sun.Transform.Rows[0], sun.Transform.Rows[1]);
            sun.InverseTransform = MatrixInverse(sun.Transform);
            sun.UpdateBounds(1.0f);
            Frame.Render(FrontEnd, Renderer.Get());
            ASSERT_EQ(Scene->VisibleLights.size(), 1u);
            ASSERT_EQ(Scene->ZPrePassInstances.size(), 1u);
            EXPECT_EQ(Scene->ZPrePassInstances[0]->Mesh.Get() == wall, wallInPrePass);

            // Per half-resolution ray: the light scattered over the way to the scene (the wall or
            // the far plane), and the transmittance the compose multiplies the scene with.
            std::vector<double> light(size_t(HalfWidth) * HalfHeight), transmittance(light.size());
            const FTestProjection lens{FOV, double(FrameWidth) / FrameHeight, double(FrameWidth), double(FrameHeight)};
            for (uint32_t j = 0; j < HalfHeight; ++j)
                for (uint32_t i = 0; i < HalfWidth; ++i)
                {
                    const FVec d = RayThrough((i + 0.5) / HalfWidth, (j + 0.5) / HalfHeight);
                    const FVec hit = d * (wallX / d.X);
                    const bool wall = std::abs(hit.Y - wallY) < wallHalf && std::abs(hit.Z - wallZ) < wallHalf;
                    const double distance = wall ? wallX / d.X : FarPlane / d.X;
                    const double t = std::exp(-medium.Extinction * distance);
                    const double beamCos = (toLight * -1.0).Dot(d * -1.0);
                    const size_t k = size_t(j) * HalfWidth + i;
                    light[k] = medium.Scattering / medium.Extinction * (1.0 - t) * Phase(medium.G, beamCos) * medium.Intensity;
                    transmittance[k] = wall ? t : t + skyExtinction * (1.0 - t);
                }

            const std::vector<std::array<float, 4>> pixels = ReadOutput();
            ASSERT_EQ(pixels.size(), size_t(FrameWidth) * FrameHeight);
            int wallPixels = 0, skyPixels = 0;
            for (uint32_t y = 0; y < FrameHeight; ++y)
                for (uint32_t x = 0; x < FrameWidth; ++x)
                {
                    // Away from the wall's edges, where both the scene and the half-resolution
                    // neighbours agree on what lies behind.
                    const double left = lens.PixelX(wallX, wallZ - wallHalf), right = lens.PixelX(wallX, wallZ + wallHalf);
                    const double top = lens.PixelY(wallX, wallY + wallHalf), bottom = lens.PixelY(wallX, wallY - wallHalf);
                    const double cx = x + 0.5, cy = y + 0.5;
                    const double inside = std::min({cx - left, right - cx, cy - top, bottom - cy});
                    if (std::abs(inside) < 4.0)
                        continue;
                    const double scene = inside > 0.0 ? grey : 0.25;
                    auto none = [](double) {};
                    const double expected = Upsampled(light, x, y, none) + scene * Upsampled(transmittance, x, y, none);
                    EXPECT_NEAR(At(pixels, x, y)[0], expected, 0.03 * expected) << x << ", " << y << (inside > 0.0 ? " (wall)" : " (sky)");
                    (inside > 0.0 ? wallPixels : skyPixels) += 1;
                }
            EXPECT_GT(wallPixels, 100);
            EXPECT_GT(skyPixels, 4000);
            TearDown();
        }
}

TEST_F(FVolumetricLightsTest, ARoofShadowsADirectionalLightsMediumThroughTheCascades)
{
    // The sun straight overhead, a black wall ending every ray, and a roof at y = 6 (z from -12
    // to 12) facing the sun: the medium under the roof is in its shadow, through the first
    // cascade (camera depths up to 20.3 with the shadows' far plane at 60) or the second (from
    // 16.7). The roofs keep clear of the cascades' overlap.
    struct FCase
    {
        const char* Name;
        double RoofX, RoofHalf, WallX;
        bool MostlyShadowed;
    };
    const FCase cases[] = {{"first cascade", 10.0, 6.0, 18.0, true}, {"second cascade", 31.0, 9.0, 42.0, false}};
    FMedium medium;
    medium.Scattering = 0.2;
    medium.Extinction = 0.02;
    medium.Intensity = 2.0;
    const double roofY = 6.0, roofSide = 12.0;
    for (int32_t samples : {1, 4})
        for (const FCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.Name << ", samples " << samples);
            auto sunReaches = [&](const FVec& p) { return !(p.Y < roofY && std::abs(p.X - c.RoofX) <= c.RoofHalf && std::abs(p.Z) <= roofSide); };
            if (!Start(FrameWidth, FrameHeight, samples))
                return;
            FRendererCamera camera = MakeTestCamera(FOV, float(FrameWidth) / float(FrameHeight), 0.5f, float(FarPlane));
            camera.ShadowsFarPlane = 60.0f;
            BeginFrame(camera);
            Frame.ClearColor = VectorSet(0, 0, 0, 0);
            AddTestInstance(*Renderer, Square(60.0f), Material(0, 0, 0), float(c.WallX), 0, 0);
            FRendererMeshInstance& roof = AddTestInstance(*Renderer, Grid(1.0f, 8), Material(1, 1, 1), 0, 0, 0);
            // The unit grid's front (its -x side) turned to +y, stretched and moved over the medium.
            roof.ToWorld = MatrixIdentity();
            roof.ToWorld.Rows[0] = VectorSet(0, -1, 0, 0);
            roof.ToWorld.Rows[1] = VectorSet(float(c.RoofHalf), 0, 0, 0);
            roof.ToWorld.Rows[2] = VectorSet(0, 0, float(roofSide), 0);
            roof.ToWorld.Rows[3] = VectorSet(float(c.RoofX), float(roofY), 0, 1);
            roof.ToWorldInverse = MatrixInverse(roof.ToWorld);
            roof.WorldBoundsMin = roof.LocalBoundsMin;
            roof.WorldBoundsMax = roof.LocalBoundsMax;
            roof.ToWorld.TransformAABB(roof.WorldBoundsMin, roof.WorldBoundsMax);
            roof.CastsShadows = 1;
            // Identity: the local +y, towards the sun, is the world's +y.
            FRendererLight& sun = AddVolumetricLight(FRLT_Directional, {0, 0, 0}, medium);
            sun.CastsShadows = 1;
            sun.UpdateBounds(1.0f);
            Frame.Render(FrontEnd, Renderer.Get());
            ASSERT_EQ(Scene->VisibleLights.size(), 1u);
            ASSERT_NE(Scene->VisibleLights[0]->ShadowViewIndex, -1) << "the sun has its cascades";

            std::vector<double> shadowed(size_t(HalfWidth) * HalfHeight), open(shadowed.size());
            for (uint32_t j = 0; j < HalfHeight; ++j)
                for (uint32_t i = 0; i < HalfWidth; ++i)
                {
                    const FVec d = RayThrough((i + 0.5) / HalfWidth, (j + 0.5) / HalfHeight);
                    const double length = c.WallX / d.X, phase = Phase(medium.G, FVec{0, -1, 0}.Dot(d * -1.0));
                    const int steps = 4000;
                    const double dt = length / steps;
                    double lit = 0.0, all = 0.0;
                    for (int k = 0; k < steps; ++k)
                    {
                        const double t = (k + 0.5) * dt, step = medium.Scattering * dt * std::exp(-medium.Extinction * t);
                        all += step;
                        lit += sunReaches(d * t) ? step : 0.0;
                    }
                    const size_t k = size_t(j) * HalfWidth + i;
                    shadowed[k] = lit * phase * medium.Intensity;
                    open[k] = all * phase * medium.Intensity;
                }
            const std::vector<std::array<float, 4>> pixels = ReadOutput();
            ASSERT_EQ(pixels.size(), size_t(FrameWidth) * FrameHeight);
            int agreed = 0, inShadow = 0, darkened = 0;
            for (uint32_t y = 0; y < FrameHeight; ++y)
                for (uint32_t x = 0; x < FrameWidth; ++x)
                {
                    double least = INFINITY, most = 0.0;
                    const double expected = Upsampled(shadowed, x, y, [&](double v) {
                        least = std::min(least, v);
                        most = std::max(most, v);
                    });
                    const double unshadowed = Upsampled(open, x, y, [](double) {});
                    const float value = At(pixels, x, y)[0];
                    // Where the neighbouring rays agree on how much of them lies in the shadow.
                    if (most - least < 0.05 * most)
                    {
                        EXPECT_NEAR(value, expected, 0.05 * expected + 2e-3) << x << ", " << y;
                        ++agreed;
                        inShadow += expected < 0.9 * unshadowed;
                    }
                    if (expected < 0.4 * unshadowed)
                    {
                        EXPECT_LT(value, 0.6 * unshadowed) << x << ", " << y;
                        ++darkened;
                    }
                }
            EXPECT_GT(agreed, 1000);
            EXPECT_GT(inShadow, 200);
            if (c.MostlyShadowed)
            {
                EXPECT_GT(darkened, 100);
            }
            TearDown();
        }
}

TEST_F(FVolumetricLightsTest, SettingsBeyondWhatTheShadersHoldKeepTheFrameBoundedAndFinite)
{
    if (!Start(FrameWidth, FrameHeight, 1))
        return;
    FMedium medium;
    auto render = [&](uint32_t samples, auto&& adjust) {
        Begin();
        FRendererLight& light = AddVolumetricLight(FRLT_Spot, {20, 8, 0}, medium);
        light.Range = 12.0f;
        light.OuterAngleDeg = 40.0f;
        light.InnerAngleDeg = 30.0f;
        light.VolumeSamplesCount = samples;
        adjust(light);
        light.UpdateBounds(light.Range);
        Frame.Render(FrontEnd, Renderer.Get());
        return ReadOutput();
    };
    auto keep = [](FRendererLight&) {};
    const std::vector<std::array<float, 4>> fewest = render(1, keep), most = render(FSceneRenderer::MaxVolumeSamples, keep);
    ASSERT_EQ(fewest.size(), size_t(FrameWidth) * FrameHeight);
    EXPECT_NE(fewest, most) << "the sample count changes the march";

    // Counts beyond what a march may take (before, 2^31 - 1 steps per pixel never finished)
    // march the most it may; none marches the least.
    struct FCountCase
    {
        uint32_t Samples;
        const std::vector<std::array<float, 4>>* Expected;
    };
    for (const FCountCase& c : {FCountCase{0x7FFFFFFFu, &most}, FCountCase{0xFFFFFFFFu, &most}, FCountCase{100000u, &most},
             FCountCase{0u, &fewest}})
    {
        SCOPED_TRACE(testing::Message() << "samples " << c.Samples);
        const std::vector<std::array<float, 4>> pixels = render(c.Samples, keep);
        ASSERT_EQ(pixels.size(), c.Expected->size());
        size_t differing = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            differing += pixels[i] != (*c.Expected)[i];
        EXPECT_EQ(differing, 0u);
    }

    // Values that no medium has still leave every colour finite and not negative.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct FBrokenCase
    {
        const char* Name;
        std::function<void(FRendererLight&)> Adjust;
    };
    const FBrokenCase broken[] = {
        {"NaN phase", [&](FRendererLight& l) { l.MieG = nan; }},
        {"phase beyond 1", [&](FRendererLight& l) { l.MieG = 3.0f; }},
        {"infinite scattering", [&](FRendererLight& l) { l.ScatteringCoef = inf; }},
        {"negative extinction", [&](FRendererLight& l) { l.ExtinctionCoef = -5.0f; }},
        {"huge range", [&](FRendererLight& l) { l.Range = 1e30f; }},
        {"NaN height fog and noise", [&](FRendererLight& l) {
             l.HeightFog = 1;
             l.VolumetricNoise = 1;
             l.HeightScale = nan;
             l.VolumetricNoiseFrequency = nan;
             l.VolumetricNoiseGain = 1e30f;
         }},
    };
    for (const FBrokenCase& c : broken)
    {
        SCOPED_TRACE(c.Name);
        const std::vector<std::array<float, 4>> pixels = render(64, c.Adjust);
        ASSERT_EQ(pixels.size(), size_t(FrameWidth) * FrameHeight);
        size_t bad = 0;
        for (const std::array<float, 4>& pixel : pixels)
            for (int channel = 0; channel < 3; ++channel)
                bad += !(std::isfinite(pixel[channel]) && pixel[channel] >= 0.0f);
        EXPECT_EQ(bad, 0u);
    }
}
