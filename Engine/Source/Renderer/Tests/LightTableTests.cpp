// The light table and the light tiles of the rasterising renderer, read back after frames
// through FRenderer::RenderScene: each visible light's row against values worked out here, the
// tile masks against the overlap of every tile with every light's screen rectangle computed
// here, masks cleared when no light is visible, and never more than 32 rows.

#include "SceneRendererFixture.h"

#include <cmath>
#include <cstring>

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
    Frame.Render(FrontEnd, Renderer.Get());
    ASSERT_EQ(Scene->VisibleLights.size(), 5u);

    const std::vector<float> table = ReadTable();
    ASSERT_EQ(table.size(), 32u * 32u * 4u);
    auto texel = [&](size_t row, size_t index) { return &table[(row * 32 + index) * 4]; };
    const FRendererLight* lights[5] = {&spot, &narrow, &point, &rect, &sun};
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
            // Screen bounds as the light reports them.
            float bounds[6];
            uint8_t inside = 0;
            lights[r]->ComputeScreenBounds(Scene->Camera.Transform.Rows[3], Scene->Camera.View, Scene->Camera.Projection,
                Scene->Camera.NearPlane, bounds, inside);
            EXPECT_EQ(texel(r, 0)[0], bounds[0]);
            EXPECT_EQ(texel(r, 0)[1], bounds[1]);
            EXPECT_EQ(texel(r, 0)[2], bounds[3]);
            EXPECT_EQ(texel(r, 0)[3], bounds[4]);
            EXPECT_EQ(t1[0], bounds[2]);
            EXPECT_EQ(t1[1], bounds[5]);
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
}

TEST_F(FLightTableTest, TileMasksMatchTheLightsScreenRectanglesAndClearWithoutLights)
{
    if (!Start(100, 52, 1))
        return;
    const FRendererCamera camera = MakeTestCamera(FOV, 100.0f / 52.0f);
    BeginFrame(camera);
    AddLight(FRLT_Point, 10, 0, 0, 1.0f);
    AddLight(FRLT_Point, 14, 2, -6, 1.5f);
    AddLight(FRLT_Spot, 20, 3, 5, 6.0f);
    AddLight(FRLT_Point, 8, -2.5f, 3, 0.7f);
    Frame.Render(FrontEnd, Renderer.Get());
    ASSERT_EQ(Scene->VisibleLights.size(), 4u);
    const uint32_t gridWidth = (100 + 15) / 16, gridHeight = (52 + 15) / 16;
    const std::vector<float> table = ReadTable();
    std::vector<uint32_t> masks = ReadMasks();
    ASSERT_EQ(masks.size(), size_t(gridWidth) * gridHeight);
    uint32_t touched = 0;
    for (uint32_t ty = 0; ty < gridHeight; ++ty)
        for (uint32_t tx = 0; tx < gridWidth; ++tx)
        {
            // A tile covers pixels 16 tx .. 16 tx + 15 (and so on down): in screen units
            // [16 tx / width, 16 (tx + 1) / width]; a light touches it when the rectangles
            // overlap, edges included.
            const double x0 = 16.0 * tx / 100.0, x1 = 16.0 * (tx + 1) / 100.0, y0 = 16.0 * ty / 52.0, y1 = 16.0 * (ty + 1) / 52.0;
            uint32_t expected = 0;
            for (uint32_t light = 0; light < 4; ++light)
            {
                const float* r = &table[size_t(light) * 32 * 4];
                if (r[0] <= x1 && r[2] >= x0 && r[1] <= y1 && r[3] >= y0)
                    expected |= 1u << light;
            }
            touched |= expected;
            EXPECT_EQ(masks[ty * gridWidth + tx], expected) << "tile " << tx << "," << ty;
        }
    EXPECT_EQ(touched, 0xFu) << "every light lands on some tile";

    // No light at all: every mask is cleared, the table index stays.
    const uint32_t index = Scene->LightsInformationIndex;
    BeginFrame(camera);
    Frame.Render(FrontEnd, Renderer.Get());
    EXPECT_EQ(Scene->LightsInformationIndex, index);
    masks = ReadMasks();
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
