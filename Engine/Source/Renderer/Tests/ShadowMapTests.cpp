// Shadow maps drawn by the rasterising renderer into its atlas, read back after frames through
// FRenderer::RenderScene: a spot light's map holds the depths of its casters (worked out here
// from the light's perspective) where they project and the cleared depth elsewhere, the
// worker path draws the same atlas and frame as the inline one, and a blend-shaped caster
// leaves nothing behind as its map moves between whole and quarter cells.

#include "SceneRendererFixture.h"

#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIComputeShader.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/SceneMeshDataRecord.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneMeshDataRecordSupport.h"

#include <algorithm>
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
        AddSpotLight();
    }

    FRendererLight& AddSpotLight()
    {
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
        return light;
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

// A blend-shaped caster that grows beyond its rest shape, under a spot light whose map moves
// between a whole atlas cell and a quarter of one as the light's box covers more or less of
// the screen. The atlas is cleared only where its record says something was drawn, so every
// texel a map leaves must lie in that record, and each frame's map must hold its own caster
// alone (however the maps of earlier frames lay).
TEST_F(FShadowMapTest, ADeformedCastersTexelsAreClearedWhenTheMapMovesBetweenWholeAndQuarterCells)
{
    if (!Start(64, 48, 1))
        return;
    // The scene manager's blend-shape pass, as the archive holds it.
    FComPointer<FFileSystemManager> archive = MakeComPointer<FFileSystemManager>();
    ASSERT_TRUE(archive->Mount("Data.exe"));
    std::vector<uint8_t> code;
    ASSERT_TRUE(archive->ReadWholeFile("Shaders/SYSComputeMorphs.efo.dx11", code));
    FComPointer<FRHIComputeShader> morph = Device->CreateComputeShaderFromBytecode(code.data(), code.size());
    ASSERT_TRUE(morph);
    FComPointer<FRHIBaseShaderCB> morphBindings;
    morph->CreateBindingState(morphBindings);
    FSceneMeshDeformationShaders shaders;
    shaders.Morph = morph.Get();
    shaders.MorphBindings = morphBindings.Get();

    // A square of half size 0.25 in the plane x = 0 facing -x (texture coordinates in slot 0,
    // positions and normals in slot 1); its one target moves every vertex by three times its
    // position: half size 1 at full weight.
    constexpr float Rest = 0.25f;
    const std::vector<float> corners = {0, -Rest, -Rest, 0, Rest, -Rest, 0, -Rest, Rest, 0, Rest, Rest};
    std::vector<float> deltas;
    for (float c : corners)
        deltas.push_back(3 * c);
    const float towardsLight[3] = {-1.0f, 0.0f, 0.0f};
    const FSceneMeshDataRecord record =
        MakeBlendShapedRecord(corners, FSceneMeshData::PackUnitVector(towardsLight), {0, 1, 3, 0, 3, 2}, {{{0.0f, 1.0f, deltas}}});
    const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& out) { record.Write(out); });
    FComPointer<FSceneMeshData> data = MakeComPointer<FSceneMeshData>(*MakeReader(bytes), Device);
    ASSERT_FALSE(data->IsDamaged());
    data->DeformationShaders = &shaders;
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneMesh> occluder;
    occluder.Attach(new FSceneMesh(scene.Get(), "Occluder", FComPointer<FSceneMaterial>(Material(1, 0, 0)), data,
        _mm_loadu_ps(record.BoundsMin), _mm_loadu_ps(record.BoundsMax)));
    occluder->CastsShadows = 1;
    occluder->SetLocalTransform(Translation(14, 0, 0));
    occluder->Update(nullptr, 0.0f, 0.0f, {});

    const struct
    {
        bool WholeCell;
        float Weight;
    } frames[] = {{true, 1.0f}, {false, 0.0f}, {false, 1.0f}, {true, 0.0f}, {true, 1.0f}, {false, 0.0f}};
    for (const auto& frame : frames)
    {
        SCOPED_TRACE(testing::Message() << (frame.WholeCell ? "whole cell" : "quarter cell") << ", weight " << frame.Weight);
        BeginFrame(MakeTestCamera(FOV, 64.0f / 48.0f));
        occluder->BlendWeights = {frame.Weight};
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        occluder->CollectRenderables(*Renderer, root);
        FRendererLight& light = AddSpotLight();
        // The light's box decides how much of the screen it covers: a third or more takes a
        // whole cell, less a quarter.
        if (!frame.WholeCell)
        {
            light.LocalBoundsMin = VectorSet(-0.2f, -0.2f, -0.2f, 0.0f);
            light.LocalBoundsMax = VectorSet(0.2f, 0.2f, 0.2f, 0.0f);
        }
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->VisibleLights.size(), 1u);
        ASSERT_EQ(Scene->VisibleLights[0]->ShadowViewIndex, 0);
        const FVector4DFloat region = Scene->ShadowViews[0].Regions[0];
        EXPECT_EQ(region.z * 4096.0f > 760.0f, frame.WholeCell) << "the map's width " << region.z * 4096.0f;

        const std::vector<uint16_t> atlas = ReadAtlas();
        ASSERT_EQ(atlas.size(), size_t(4096) * 4096);
        FComPointer<FPooledRendertarget> pooled = FrontEnd->GetPooledRendertarget(
            FSceneRenderer::ShadowAtlasSize, FSceneRenderer::ShadowAtlasSize, 1, FRHIPF_R16UNorm, 0, FRHIPF_D16UNorm, 0, 0, 1, 0, 1, 1);
        ASSERT_TRUE(pooled);
        const std::vector<D3D12_RECT>& noted = pooled->DrawnRects;
        size_t unnoted = 0, stray = 0, drawn = 0;
        const double left = std::floor(region.x * 4096.0), right = std::floor((region.x + region.z) * 4096.0);
        const double top = std::floor(region.y * 4096.0), bottom = std::floor((region.y + region.w) * 4096.0);
        for (uint32_t y = 0; y < 4096; ++y)
            for (uint32_t x = 0; x < 4096; ++x)
            {
                if (atlas[size_t(y) * 4096 + x] == 65535u)
                    continue;
                const bool inRecord = std::any_of(noted.begin(), noted.end(), [&](const D3D12_RECT& r) {
                    return LONG(x) >= r.left && LONG(x) < r.right && LONG(y) >= r.top && LONG(y) < r.bottom;
                });
                unnoted += inRecord ? 0 : 1;
                // Inside this frame's map the caster (at 6 units, half size 1 at most) stays
                // within 1/6 of the map's half size of its centre; 0.2 leaves room for the edges.
                const double u = ((x + 0.5) - left) / (right - left) * 2.0 - 1.0, v = ((y + 0.5) - top) / (bottom - top) * 2.0 - 1.0;
                if (std::abs(u) <= 1.0 && std::abs(v) <= 1.0)
                    (std::max(std::abs(u), std::abs(v)) > 0.2 ? stray : drawn) += 1;
            }
        EXPECT_EQ(unnoted, 0u) << "texels drawn outside the atlas's record of what was drawn";
        EXPECT_EQ(stray, 0u) << "texels of earlier maps left in this frame's map";
        EXPECT_GT(drawn, 0u) << "the caster was drawn";
    }
    occluder->UnregisterFromScene(scene);
}
