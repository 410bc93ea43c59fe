// The light table and the light tiles of the rasterising renderer, read back after frames
// through FRenderer::RenderScene: each visible light's row against values worked out here, the
// tile masks against the pixels whose view rays meet each light's volume, ray by ray, masks
// cleared when no light is visible, and never more than 32 rows.

#include "LightTileTestMath.h"
#include "Renderer/LightVolumeMeshes.h"
#include "SceneRendererFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace
{

double LinearOf(double c)
{
    c = std::max(c, 0.0);
    return c > 0.04045 ? std::pow(c * 0.94786733 + 0.0521327, 2.4) : c * 0.07739938;
}

uint32_t FlagsOf(const float* texel1)
{
    uint32_t flags = 0;
    memcpy(&flags, &texel1[2], 4);
    return flags;
}

class FLightTableTest : public FSceneRendererTest
{
protected:
    FRendererLight& AddLight(FRendererLightType type, float x, float y, float z, float range)
    {
        FRendererLight& light = Renderer->AddLight();
        light.Type = type;
        light.Transform = Translation(x, y, z);
        light.InverseTransform = MatrixInverse(light.Transform);
        light.Range = range;
        light.Intensity = 2.0f;
        light.Color = FVector4DFloat(0.5f, 0.25f, 1.0f, 1.0f);
        light.AttenuationExp = 2.0f;
        if (type == FRLT_Spot)
        {
            light.OuterAngleDeg = 60.0f;
            light.InnerAngleDeg = 30.0f;
        }
        light.UpdateBounds(range);
        return light;
    }

    // The current table's texels: 32 rows of 32 float4.
    std::vector<float> ReadTable()
    {
        return ReadFloatTexels(Device, Scene->LightsInformationTextures[Scene->LightsInformationIndex].Get());
    }
    std::vector<uint32_t> ReadMasks()
    {
        const std::vector<uint8_t> bytes = ReadTextureThrough(Device, Scene->LightsGridAcceleration.Get());
        std::vector<uint32_t> masks(bytes.size() / 4);
        memcpy(masks.data(), bytes.data(), masks.size() * 4);
        return masks;
    }
};
} // namespace

namespace
{
// The box of the screen in normalised device coordinates (x right, y up) round the part of a
// volume beyond the near plane, from points spread densely over that part's boundary (or
// empty). A rectangle per light can be no tighter than this.
struct FDScreenBox
{
    double Low[2] = {1e30, 1e30}, High[2] = {-1e30, -1e30};

    // A point in the camera's frame (right, up, depth).
    void Add(const FDCamera& camera, const FDVec& p)
    {
        if (p[2] < camera.Near)
            return;
        const double x = p[0] / (p[2] * camera.TanHalfY * camera.Aspect), y = p[1] / (p[2] * camera.TanHalfY);
        Low[0] = std::min(Low[0], x), High[0] = std::max(High[0], x);
        Low[1] = std::min(Low[1], y), High[1] = std::max(High[1], y);
    }
    // Where the segment from a to b crosses the near plane.
    void AddCrossing(const FDCamera& camera, const FDVec& a, const FDVec& b)
    {
        if ((a[2] < camera.Near) == (b[2] < camera.Near))
            return;
        const double t = (camera.Near - a[2]) / (b[2] - a[2]);
        Add(camera, {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, camera.Near, 0.0});
    }
    // The tiles of a width x height frame that the box touches, widened by one tile each way;
    // false when the box misses the screen.
    bool Tiles(uint32_t width, uint32_t height, uint32_t low[2], uint32_t high[2]) const
    {
        const double size[2] = {double(width), double(height)};
        for (int axis = 0; axis < 2; ++axis)
        {
            if (Low[axis] > 1.0 || High[axis] < -1.0 || Low[axis] > High[axis])
                return false;
            // Pixels from the left and from the top.
            double a = (0.5 + 0.5 * std::max(Low[axis], -1.0)) * size[axis];
            double b = (0.5 + 0.5 * std::min(High[axis], 1.0)) * size[axis];
            if (axis == 1)
                std::tie(a, b) = std::pair(size[1] - b, size[1] - a);
            const double last = std::ceil(size[axis] / 16.0) - 1.0;
            low[axis] = uint32_t(std::max(std::floor(a / 16.0) - 1.0, 0.0));
            high[axis] = uint32_t(std::min(std::floor(b / 16.0) + 1.0, last));
        }
        return true;
    }
};

// The box round the volume beyond the near plane: of a ball from its sphere and the circle the
// near plane cuts from it, of a spot light's cone out to the range (its half angle at most 89
// degrees, as the light-volume cone takes it) from its apex, its base circle and the points
// where its sides cross the near plane.
FDScreenBox VolumeBox(const FDCamera& camera, const FDLightVolume& volume)
{
    FDScreenBox box;
    const FDVec centre = camera.Local(volume.Centre);
    const double radius = volume.Radius;
    if (!volume.Cone)
    {
        for (int a = 0; a <= 180; ++a)
            for (int b = 0; b < 360; ++b)
            {
                const double polar = a * M_PI / 180.0, around = b * M_PI / 180.0;
                const double across = radius * std::sin(polar);
                box.Add(camera, {centre[0] + across * std::cos(around), centre[1] + across * std::sin(around),
                                    centre[2] + radius * std::cos(polar), 0.0});
            }
        const double offset = camera.Near - centre[2];
        if (std::fabs(offset) < radius)
            for (int b = 0; b < 3600; ++b)
            {
                const double k = std::sqrt(radius * radius - offset * offset), around = b * M_PI / 1800.0;
                box.Add(camera, {centre[0] + k * std::cos(around), centre[1] + k * std::sin(around), camera.Near, 0.0});
            }
        return box;
    }
    const FDVec axis = camera.LocalDirection(volume.Beam);
    const FDVec side = DNormalize(DCross(axis, std::fabs(axis[0]) < 0.9 ? FDVec{1, 0, 0, 0} : FDVec{0, 1, 0, 0}));
    const FDVec other = DCross(axis, side);
    const double across = radius * std::tan(std::min(std::acos(volume.CosHalfAngle), 89.0 * M_PI / 180.0));
    box.Add(camera, centre);
    for (int b = 0; b < 3600; ++b)
    {
        const double around = b * M_PI / 1800.0;
        FDVec rim{};
        for (int k = 0; k < 3; ++k)
            rim[k] = centre[k] + radius * axis[k] + across * (std::cos(around) * side[k] + std::sin(around) * other[k]);
        box.Add(camera, rim);
        box.AddCrossing(camera, centre, rim);
    }
    return box;
}

// A light placed in the camera's own frame (along its right, up and forward axes), so that one
// case means the same place for either handedness.
struct FTileLightCase
{
    const char* Name;
    FRendererLightType Type;
    double Right, Up, Depth, Range;
    double Scale = 1.0;
    // Spot lights: the beam in the camera's frame and the full cone angle in degrees.
    double BeamRight = 0.0, BeamUp = 0.0, BeamForward = 0.0, OuterAngle = 0.0;
};

// Near plane 1: the cases' distances are in its units.
const FTileLightCase GTileLightCases[] = {
    {"point in front", FRLT_Point, 0, 0, 10, 2},
    {"point in front, off the axis", FRLT_Point, 6, 3, 14, 3},
    {"point in front, past the left edge", FRLT_Point, -9, -2, 12, 2.5},
    {"point in front, scaled by 2", FRLT_Point, 2, -1, 8, 0.75, 2.0},
    {"point crossing the near plane, centre beyond it", FRLT_Point, 0.5, 0.3, 1.2, 0.9},
    {"point crossing the near plane, centre before it", FRLT_Point, 3, 0, 1.5, 2},
    {"point crossing the near plane, centre off the axis", FRLT_Point, -2, 1, 0.3, 1.5},
    {"point crossing the near plane, centre behind the eye", FRLT_Point, 4, 0, -1, 3},
    {"point crossing the near plane, below and behind", FRLT_Point, 0.5, -4, -2, 4.2},
    {"point crossing the near plane beside the eye", FRLT_Point, 1.2, 0, 0.5, 1.1},
    {"point holding the camera", FRLT_Point, 0.5, -0.5, 0.5, 2},
    {"point holding the camera, centre behind", FRLT_Point, 1, 0, -1, 2.5},
    {"point holding the camera, its edge near the eye", FRLT_Point, 1.8, 0, 0, 2},
    {"point holding the camera, ending before the near plane", FRLT_Point, 0, 0, 0.4, 0.5},
    {"point between the eye and the near plane", FRLT_Point, -1, 0.5, 0.2, 0.6},
    {"point behind", FRLT_Point, 0, 0, -5, 3},
    {"point behind, off the axis", FRLT_Point, 2, 1, -3, 2.5},
    {"rect in front", FRLT_Rect, -3, 2, 9, 2},
    {"rect crossing the near plane", FRLT_Rect, -3, 0, 0.5, 2.5},
    {"rect holding the camera", FRLT_Rect, 0, 1, -0.5, 2},
    {"rect behind", FRLT_Rect, 1, -1, -4, 3},
    {"spot in front, shining down", FRLT_Spot, 0, 3, 5, 8, 1.0, 0, -1, 0.3, 50},
    {"spot in front, shining away", FRLT_Spot, -2, 0, 6, 12, 1.0, 0.2, 0, 1, 40},
    {"spot shining at the camera", FRLT_Spot, 0, 0, 12, 15, 1.0, 0, 0, -1, 40},
    {"spot behind, shining past the camera", FRLT_Spot, 2, 0, -2, 10, 1.0, 0, 0, 1, 60},
    {"spot holding the camera", FRLT_Spot, 0, 0, -1, 10, 1.0, 0, 0, 1, 60},
    {"spot wide, crossing the near plane", FRLT_Spot, 0, 2, 6, 6, 1.0, 0, -1, 0, 150},
    {"spot crossing the near plane sideways", FRLT_Spot, -2, 0, 0.5, 5, 1.0, 1, 0, 0.4, 30},
    {"spot behind, shining back", FRLT_Spot, 0, 0, -2, 8, 1.0, 0, 0, -1, 60},
    {"spot behind, shining aside", FRLT_Spot, 3, 1, -1.5, 6, 1.0, 1, 0, -0.2, 60},
};

FDVec Scaled(const FDVec& v, double s)
{
    return {v[0] * s, v[1] * s, v[2] * s, 0.0};
}
} // namespace

TEST_F(FLightTableTest, RowsHoldEachLightsValues)
{
    if (!Start(64, 48, 1))
        return;
    BeginFrame(MakeTestCamera(FOV, 64.0f / 48.0f));
    // Spot light with a sized source, shining along -y (its axis row 1 is +y).
    FRendererLight& spot = AddLight(FRLT_Spot, 20, 2, -3, 10);
    spot.SourceRadius = 0.5f;
    spot.SourceLength = 2.0f;
    spot.ShadowSoftness = 0.25f;
    // Spot light whose cone edges nearly agree: falloff scale 128.
    FRendererLight& narrow = AddLight(FRLT_Spot, 15, 0, 2, 6);
    narrow.InnerAngleDeg = 59.999f;
    // Point light without a source, its transform scaled by 2 and rotated a quarter turn.
    FRendererLight& point = AddLight(FRLT_Point, 12, -1, 1, 4);
    point.Transform.Rows[0] = VectorSet(0, 2, 0, 0);
    point.Transform.Rows[1] = VectorSet(-2, 0, 0, 0);
    point.Transform.Rows[2] = VectorSet(0, 0, 2, 0);
    point.AttenuationExp = 100.0f;
    point.UpdateBounds(4.0f);
    // Rect light without a size; directional light.
    FRendererLight& rect = AddLight(FRLT_Rect, 18, 1, 0, 5);
    FRendererLight& sun = AddLight(FRLT_Directional, 0, 0, 0, 0);
    sun.Transform.Rows[0] = VectorSet(3, 0, 4, 0);
    sun.Intensity = 0.5f;
    // A negative channel counts as 0; 0.04 takes the linear segment of the sRGB curve.
    sun.Color = FVector4DFloat(-0.5f, 0.04f, 2.0f, 1.0f);
    // A light of a type the table does not know.
    FRendererLight& unknown = AddLight(FRendererLightType(4), 16, 0, 1, 3);
    Frame.Render(FrontEnd, Renderer.Get());
    ASSERT_EQ(Scene->VisibleLights.size(), 6u);

    const std::vector<float> table = ReadTable();
    ASSERT_EQ(table.size(), 32u * 32u * 4u);
    auto texel = [&](size_t row, size_t index) { return &table[(row * 32 + index) * 4]; };
    const FRendererLight* lights[5] = {&spot, &narrow, &point, &rect, &sun};
    // The test camera at the origin looking along +x, +y up, +z to the right.
    FDCamera view;
    view.Eye = {0, 0, 0, 1};
    view.Forward = {1, 0, 0, 0};
    view.Up = {0, 1, 0, 0};
    view.Right = {0, 0, 1, 0};
    view.TanHalfY = std::tan(FOV * M_PI / 360.0);
    view.Aspect = 64.0 / 48.0;
    view.Near = Scene->Camera.NearPlane;
    view.Far = Scene->Camera.FarPlane;
    const uint32_t kinds[5] = {1, 2, 2, 3, 0};
    for (size_t r = 0; r < 5; ++r)
    {
        SCOPED_TRACE(testing::Message() << "row " << r);
        const FRendererLight& light = *lights[r];
        const float* t1 = texel(r, 1);
        const uint32_t flags = FlagsOf(t1);
        EXPECT_EQ(flags & 3u, r == 1 ? 1u : kinds[r]) << "kind";
        EXPECT_EQ(flags & 0x40u, 0u) << "no shadow view";
        // Colour: sRGB to linear of each channel clamped at 0, times the intensity.
        const float* t5 = texel(r, 5);
        EXPECT_NEAR(t5[0], LinearOf(light.Color.x) * light.Intensity, 1e-5);
        EXPECT_NEAR(t5[1], LinearOf(light.Color.y) * light.Intensity, 1e-5);
        EXPECT_NEAR(t5[2], LinearOf(light.Color.z) * light.Intensity, 1e-4);
        EXPECT_FLOAT_EQ(t5[3], std::min(std::max(light.AttenuationExp, 0.01f), 32.0f));
        // Identity shadow matrices without a shadow.
        for (int m = 0; m < 8; ++m)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(texel(r, 10 + size_t(m))[c], (m % 4) == c ? 1.0f : 0.0f);
        EXPECT_EQ(texel(r, 4)[0], light.ShadowSoftness);
        if (light.Type != FRLT_Directional)
        {
            // Range x scale, the scale being |(row0 + row1 + row2) / sqrt(3)|.
            const double scale = light.Type == FRLT_Point ? 2.0 : 1.0;
            EXPECT_NEAR(t1[3], light.Range * scale, 1e-4);
            EXPECT_NEAR(texel(r, 2)[3], 1.0 / (light.Range * scale), 1e-6);
            EXPECT_EQ(texel(r, 2)[0], VectorGetX(light.Transform.Rows[3]));
            // Screen rectangle and depth range: a spot light's light-volume cone (its 27
            // vertices) projected; the box round a point or rect light's sphere of radius range x
            // scale. Screen x = 0.5 + 0.5 x, y = 0.5 - 0.5 y; a point at distance d along the
            // view has depth far / (far - near) x (1 - near / d).
            FDMat transform;
            for (int i = 0; i < 4; ++i)
                transform[i] = ToDVec(light.Transform.Rows[i]);
            FDScreenBox box;
            double depths[2] = {1e30, -1e30};
            if (light.Type == FRLT_Spot)
            {
                const double t = light.Range * std::tan(std::min(light.OuterAngleDeg * M_PI / 360.0, 89.0 * M_PI / 180.0));
                const float* vertices = GetLightVolumeConeVertices();
                for (int i = 0; i < 27; ++i)
                {
                    const FDVec vertex{vertices[i * 3] * t, vertices[i * 3 + 1] * light.Range, vertices[i * 3 + 2] * t, 1.0};
                    const FDVec p = view.Local(DTransform(vertex, transform));
                    box.Add(view, p);
                    depths[0] = std::min(depths[0], p[2]), depths[1] = std::max(depths[1], p[2]);
                }
            }
            else
            {
                FDLightVolume sphere;
                sphere.Centre = transform[3];
                sphere.Radius = light.Range * scale;
                box = VolumeBox(view, sphere);
                const double centre = view.Local(sphere.Centre)[2];
                depths[0] = centre - sphere.Radius, depths[1] = centre + sphere.Radius;
            }
            const double expected[4] = {
                0.5 + 0.5 * box.Low[0], 0.5 - 0.5 * box.High[1], 0.5 + 0.5 * box.High[0], 0.5 - 0.5 * box.Low[1]};
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(texel(r, 0)[c], std::clamp(expected[c], 0.0, 1.0), 1e-3) << "screen rectangle " << c;
            for (int c = 0; c < 2; ++c)
                EXPECT_NEAR(t1[c], std::clamp(view.Far / (view.Far - view.Near) * (1.0 - view.Near / depths[c]), 0.0, 1.0), 1e-4)
                    << "depth " << c;
        }
    }
    // Spot: cos of the half angles; a sized source with the flag.
    EXPECT_NEAR(texel(0, 4)[2], std::cos(30.0 * M_PI / 180.0), 1e-5);
    EXPECT_NEAR(texel(0, 4)[3], 1.0 / (std::cos(15.0 * M_PI / 180.0) - std::cos(30.0 * M_PI / 180.0)), 1e-3);
    EXPECT_EQ(FlagsOf(texel(0, 1)), 0x81u);
    EXPECT_EQ(texel(0, 6)[0], 0.5f);
    EXPECT_EQ(texel(0, 6)[1], 2.0f);
    EXPECT_EQ(texel(0, 3)[1], 1.0f) << "the axis is the second row, normalised";
    EXPECT_EQ(texel(1, 4)[3], 128.0f);
    EXPECT_EQ(FlagsOf(texel(1, 1)), 0x01u);
    // Point: no source, no flag; axes normalised from the scaled rows.
    EXPECT_EQ(FlagsOf(texel(2, 1)), 0x02u);
    EXPECT_EQ(texel(2, 6)[0], 0.0f);
    EXPECT_EQ(texel(2, 3)[0], -1.0f);
    EXPECT_EQ(texel(2, 18)[1], 1.0f);
    EXPECT_EQ(texel(2, 4)[2], -10.0f);
    EXPECT_EQ(texel(2, 4)[3], 1.0f);
    // Rect: sizes at least 0.01, never the flag.
    EXPECT_EQ(FlagsOf(texel(3, 1)), 0x03u);
    EXPECT_FLOAT_EQ(texel(3, 6)[0], 0.01f);
    EXPECT_FLOAT_EQ(texel(3, 6)[1], 0.01f);
    // Directional: whole screen, kind 0, camera inside, position texel (0, 0, 0, 1), its side
    // axis (3, 0, 4) normalised.
    EXPECT_EQ(sun.CameraInside, 1);
    const float wholeScreen[4] = {0, 0, 1, 1};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(texel(4, 0)[c], wholeScreen[c]);
    EXPECT_EQ(texel(4, 1)[0], 0.0f);
    EXPECT_EQ(texel(4, 1)[1], 1.0f);
    EXPECT_EQ(texel(4, 2)[3], 1.0f);
    EXPECT_FLOAT_EQ(texel(4, 18)[0], 0.6f);
    EXPECT_FLOAT_EQ(texel(4, 18)[2], 0.8f);
    // Another type: the defaults, kind 0 with the whole screen, and the camera not inside.
    EXPECT_EQ(FlagsOf(texel(5, 1)), 0u);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(texel(5, 0)[c], wholeScreen[c]);
    EXPECT_EQ(texel(5, 2)[3], 1.0f);
    EXPECT_EQ(texel(5, 4)[2], -10.0f);
    EXPECT_EQ(unknown.CameraInside, 0);
}

// Every tile holding a pixel whose view ray meets a light's volume between the near and far
// planes carries the light's bit, worked out ray by ray here in double precision; a tile
// carries it only within a tile of the box round those tiles (none for a light lighting no
// pixel), but in every tile for a spot light whose light-volume cone reaches behind the eye
// (the whole screen). Both handednesses, lights in front, crossing the near plane, holding the camera and
// behind it. Then a frame without lights clears every mask.
TEST_F(FLightTableTest, TileMasksHoldEveryTileWhosePixelsTheLightReaches)
{
    constexpr uint32_t width = 256, height = 192;
    if (!Start(width, height, 1))
        return;
    const uint32_t gridWidth = width / 16, gridHeight = height / 16;
    static_assert(std::size(GTileLightCases) <= 32);
    for (bool rightHanded : {true, false})
    {
        SCOPED_TRACE(rightHanded ? "right-handed camera" : "left-handed camera");
        const FDMat placement = DRotationTranslation(15, -30, 10, 2, 1, -3);
        const FRendererCamera camera = CameraOf(placement, rightHanded, 60.0, double(width) / double(height), 1.0, 60.0);
        const FDCamera view = DCameraOf(placement, rightHanded, 60.0, double(width) / double(height), 1.0, 60.0);

        BeginFrame(camera);
        std::vector<FRendererLight*> lights;
        std::vector<FDLightVolume> volumes;
        std::vector<bool> wholeScreen;
        const FDMat turn = DRotationTranslation(20, 40, 0, 0, 0, 0);
        for (const FTileLightCase& c : GTileLightCases)
        {
            FDLightVolume volume;
            volume.Centre = view.Point(c.Right, c.Up, c.Depth);
            volume.Radius = c.Range * c.Scale;
            FDMat transform = turn;
            if (c.Type == FRLT_Spot)
            {
                // The light shines along its local -y axis.
                volume.Cone = true;
                volume.Beam = DNormalize(view.Direction(c.BeamRight, c.BeamUp, c.BeamForward));
                volume.CosHalfAngle = std::cos(c.OuterAngle * M_PI / 360.0);
                const FDVec axisY = Scaled(volume.Beam, -1.0);
                const FDVec helper = std::fabs(axisY[0]) < 0.9 ? FDVec{1, 0, 0, 0} : FDVec{0, 0, 1, 0};
                const FDVec axisZ = DNormalize(DCross(helper, axisY));
                transform[0] = DCross(axisY, axisZ);
                transform[1] = axisY;
                transform[2] = axisZ;
            }
            for (int r = 0; r < 3; ++r)
                transform[r] = Scaled(transform[r], c.Scale);
            transform[3] = volume.Centre;
            FRendererLight& light = Renderer->AddLight();
            light.Type = c.Type;
            light.Transform = ToFloatMatrix(transform);
            light.InverseTransform = MatrixInverse(light.Transform);
            light.Range = float(c.Range);
            light.Intensity = 1.0f;
            light.OuterAngleDeg = float(c.OuterAngle);
            light.InnerAngleDeg = float(c.OuterAngle * 0.5);
            light.UpdateBounds(float(c.Range));
            lights.push_back(&light);
            volumes.push_back(volume);
            // A spot light's volume reaching behind the eye is given the whole screen.
            wholeScreen.push_back(c.Type == FRLT_Spot && ConeMeshNearestDepth(view, transform, c.Range, c.OuterAngle) <= 0.0);
        }
        Frame.Render(FrontEnd, Renderer.Get());
        const std::vector<uint32_t> masks = ReadMasks();
        ASSERT_EQ(masks.size(), size_t(gridWidth) * gridHeight);

        for (size_t i = 0; i < lights.size(); ++i)
        {
            const FTileLightCase& c = GTileLightCases[i];
            const FDLightVolume& volume = volumes[i];
            std::vector<uint8_t> lit(masks.size(), 0);
            bool any = false;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                {
                    const uint32_t tile = (y / 16) * gridWidth + x / 16;
                    if (!lit[tile] && volume.MetBy(view.Eye, view.PixelRay(x, y, width, height), view.Near, view.Far))
                        lit[tile] = 1, any = true;
                }

            const FDScreenBox box = VolumeBox(view, volume);
            uint32_t low[2] = {0, 0}, high[2] = {0, 0};
            const bool reachesScreen = box.Tiles(width, height, low, high);
            const auto row = std::find(Scene->VisibleLights.begin(), Scene->VisibleLights.end(), lights[i]);
            if (row == Scene->VisibleLights.end())
            {
                EXPECT_FALSE(any) << c.Name << ": culled although it lights pixels";
                continue;
            }
            const uint32_t bit = 1u << uint32_t(row - Scene->VisibleLights.begin());
            uint32_t litTiles = 0, missing = 0, marked = 0, beyond = 0;
            for (uint32_t ty = 0; ty < gridHeight; ++ty)
                for (uint32_t tx = 0; tx < gridWidth; ++tx)
                {
                    const bool has = (masks[ty * gridWidth + tx] & bit) != 0;
                    litTiles += lit[ty * gridWidth + tx];
                    missing += lit[ty * gridWidth + tx] && !has;
                    marked += has;
                    const bool near = reachesScreen && tx >= low[0] && tx <= high[0] && ty >= low[1] && ty <= high[1];
                    beyond += has && !near;
                }
            EXPECT_EQ(missing, 0u) << c.Name << ": " << missing << " of its " << litTiles << " lit tiles lack its bit";
            if (wholeScreen[i])
            {
                EXPECT_EQ(marked, masks.size()) << c.Name << ": reaches behind the eye";
                continue;
            }
            EXPECT_EQ(beyond, 0u) << c.Name << ": " << beyond << " of its " << marked
                                  << " marked tiles lie beyond the box round its volume (it lights " << litTiles << ")";
        }
    }

    // No light at all: every mask is cleared, the table index stays.
    const uint32_t index = Scene->LightsInformationIndex;
    BeginFrame(MakeTestCamera(FOV, float(width) / float(height)));
    Frame.Render(FrontEnd, Renderer.Get());
    EXPECT_EQ(Scene->LightsInformationIndex, index);
    const std::vector<uint32_t> masks = ReadMasks();
    for (size_t i = 0; i < masks.size(); ++i)
        EXPECT_EQ(masks[i], 0u) << "tile " << i;
}

TEST_F(FLightTableTest, ThirtyTwoOfFortyLightsFillEveryRowAndEveryMaskBit)
{
    if (!Start(40, 40, 1))
        return;
    BeginFrame(MakeTestCamera(FOV, 1.0f));
    for (int i = 0; i < 40; ++i)
    {
        FRendererLight& sun = AddLight(FRLT_Directional, 0, 0, 0, 0);
        sun.Intensity = 0.01f * float(i + 1);
    }
    Frame.Render(FrontEnd, Renderer.Get());
    ASSERT_EQ(Scene->VisibleLights.size(), 32u);
    const std::vector<float> table = ReadTable();
    for (size_t r = 0; r < 32; ++r)
        EXPECT_EQ(table[(r * 32 + 0) * 4 + 2], 1.0f) << "row " << r << " holds a light reaching the whole screen";
    for (uint32_t mask : ReadMasks())
        EXPECT_EQ(mask, 0xFFFFFFFFu);
}
