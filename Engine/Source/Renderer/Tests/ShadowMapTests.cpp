// Shadow maps drawn by the rasterising renderer into its atlas, read back after frames through
// FRenderer::RenderScene: a spot light's map holds the depths of its casters (worked out here
// from the light's perspective) where they project and the cleared depth elsewhere, and the
// worker path draws the same atlas and frame as the inline one.

#include "SceneRendererFixture.h"

#include <cmath>
#include <cstring>

namespace
{
// Spot light at x = 8 shining along +x (its local +y is -x), 90 degree cone, range 30.
constexpr double LightX = 8.0, Range = 30.0, ShadowNear = 1.0;

class FShadowMapTest : public FSceneRendererTest
{
protected:
    // The wall (half size 5) at x = 20 and the occluder (half size 1) at x = 14, both casting;
    // extra: that many more small casters far to the side, out of the light's cone.
    void Submit(uint32_t extra)
    {
        BeginFrame(MakeTestCamera(FOV, 64.0f / 48.0f));
        FSceneMeshData* wall = Square(5.0f);
        FSceneMeshData* occluder = Square(1.0f);
        AddTestInstance(*Renderer, wall, Material(0.5f, 0.5f, 0.5f), 20, 0, 0).CastsShadows = 1;
        AddTestInstance(*Renderer, occluder, Material(1.0f, 0.0f, 0.0f), 14, 0, 0).CastsShadows = 1;
        FSceneMeshData* pebble = Square(0.1f);
        FSceneMaterial* grey = Material(0.25f, 0.25f, 0.25f);
        for (uint32_t i = 0; i < extra; ++i)
            AddTestInstance(*Renderer, pebble, grey, 30, -20.0f + 0.5f * float(i), 60).CastsShadows = 1;
        FRendererLight& light = Renderer->AddLight();
        light.Type = FRLT_Spot;
        light.Transform = MatrixIdentity();
        light.Transform.Rows[0] = VectorSet(0, 1, 0, 0);
        light.Transform.Rows[1] = VectorSet(-1, 0, 0, 0);
        light.Transform.Rows[2] = VectorSet(0, 0, 1, 0);
        light.Transform.Rows[3] = VectorSet(float(LightX), 0, 0, 1);
        light.InverseTransform = MatrixInverse(light.Transform);
        light.Range = float(Range);
        light.OuterAngleDeg = 90.0f;
        light.InnerAngleDeg = 60.0f;
        light.Intensity = 1.0f;
        light.CastsShadows = 1;
        light.UpdateBounds(float(Range));
    }

    // Depth of a point at distance d in front of the light: f (n - d) / d with f = R / (n - R).
    static double DepthAt(double d) { return Range / (ShadowNear - Range) * (ShadowNear - d) / d; }

    // The atlas as the pool lends it again after the frame: 4096 x 4096 16-bit depths.
    std::vector<uint16_t> ReadAtlas()
    {
        FComPointer<FPooledRendertarget> atlas = FrontEnd->GetPooledRendertarget(
            FSceneRenderer::ShadowAtlasSize, FSceneRenderer::ShadowAtlasSize, 1, FRHIPF_R16UNorm, 0, FRHIPF_D16UNorm, 0, 0, 1, 0, 1, 1);
        EXPECT_TRUE(atlas);
        if (!atlas)
            return {};
        const std::vector<uint8_t> bytes = ReadTextureThrough(Device, atlas->GetTexture());
        std::vector<uint16_t> depths(bytes.size() / 2);
        memcpy(depths.data(), bytes.data(), depths.size() * 2);
        return depths;
    }
};
} // namespace

TEST_F(FShadowMapTest, ASpotLightsMapHoldsItsCastersDepths)
{
    if (!Start(64, 48, 1))
        return;
    Submit(0);
    Frame.Render(FrontEnd, Renderer.Get());
    ASSERT_EQ(Scene->VisibleLights.size(), 1u);
    const FRendererLight& light = *Scene->VisibleLights[0];
    ASSERT_EQ(light.ShadowViewIndex, 0);
    const FShadowView& view = Scene->ShadowViews[0];
    EXPECT_EQ(view.CasterLists[0].size(), 2u);
    const std::vector<uint16_t> atlas = ReadAtlas();
    ASSERT_EQ(atlas.size(), size_t(4096) * 4096);
    // Along the light's up axis (world +y, up in the map) at the region's centre column: the
    // occluder within 1/6 of the half height, the wall within 5/12, nothing beyond.
    const FVector4DFloat region = view.Regions[0];
    ASSERT_GT(region.z, 0.0f);
    const double left = std::floor(region.x * 4096.0), right = std::floor((region.x + region.z) * 4096.0);
    const double top = std::floor(region.y * 4096.0), bottom = std::floor((region.y + region.w) * 4096.0);
    const size_t column = size_t((left + right) * 0.5);
    struct FSample
    {
        double Ndc;
        double Depth;
    };
    const FSample samples[] = {{0.0, DepthAt(6.0)}, {0.1, DepthAt(6.0)}, {-0.1, DepthAt(6.0)}, {0.3, DepthAt(12.0)}, {-0.3, DepthAt(12.0)},
        {0.7, 1.0}, {-0.7, 1.0}};
    for (const FSample& s : samples)
    {
        const size_t row = size_t(top + (1.0 - s.Ndc) * 0.5 * (bottom - top));
        const double depth = atlas[row * 4096 + column] / 65535.0;
        EXPECT_NEAR(depth, s.Depth, 2.0 / 65535.0) << "at " << s.Ndc << " of the half height (row " << row << ")";
    }
    // Outside every region the atlas keeps the cleared depth.
    EXPECT_EQ(atlas[4095 * 4096 + 4095], 65535u);
}

TEST_F(FShadowMapTest, TheWorkerPathDrawsWhatTheInlinePathDraws)
{
    std::vector<uint16_t> atlases[2];
    std::vector<std::array<float, 4>> frames[2];
    for (int workers = 0; workers < 2; ++workers)
    {
        SCOPED_TRACE(workers ? "on workers" : "inline");
        if (!Start(64, 48, 1, workers != 0))
            return;
        // 33 instances hand the shadow lists to a worker (with a scheduler).
        Submit(31);
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->ShadowViews.size(), 1u);
        atlases[workers] = ReadAtlas();
        frames[workers] = ReadOutput();
        TearDown();
    }
    ASSERT_EQ(atlases[0].size(), atlases[1].size());
    EXPECT_TRUE(atlases[0] == atlases[1]);
    EXPECT_TRUE(frames[0] == frames[1]);
    size_t written = 0;
    for (uint16_t depth : atlases[0])
        written += depth != 65535u ? 1 : 0;
    EXPECT_GT(written, 1000u) << "the casters were drawn";
}
