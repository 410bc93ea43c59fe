// The scene-player effect on our Direct3D 12 layer (validation on) over the built data archive:
// scenes written by the scene builder from descriptions, loaded as tasks by the scene manager,
// drawn by the rasterising scene renderer and read back from the effect's target. Where an
// object must appear is worked out from the camera's lens in double precision.

#include "ASManager/ASManager.h"
#include "DemoPlayerRandomsProbe.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectPlayScene.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/DemoPlayerRandom.h"
#include "Player/SceneRenderingEffect.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/Tests/SceneRendererTestSupport.h"
#include "SceneBuilder/SceneAssembler.h"
#include "SceneBuilder/SceneDescription.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
constexpr uint32_t Size = 64;

class FTestTimeProvider : public IDemoTimeProvider
{
public:
    float GetTime() override { return Time; }
    bool IsPreroll(float) override { return false; }
    float Time = 0.0f;
};

// A red box ahead of one camera and a blue box ahead of the other, both unlit; the cameras
// stand at the origin. A render FOV of 30 degrees (the scene camera's 60 halved).
const char* const ProbeScene = R"(<Scene name="Probe" end="10">
  <Material name="Red" effect="Shaders/FXUnlit.efo"><Parameter name="IN_SolidEmission" value="1 0 0 1"/></Material>
  <Material name="Blue" effect="Shaders/FXUnlit.efo"><Parameter name="IN_SolidEmission" value="0 0 1 1"/></Material>
  <Mesh name="RedBox" shape="box" size="2 2 2" material="Red" position="10 0 0" castsShadows="false"/>
  <Mesh name="BlueBox" shape="box" size="2 2 2" material="Blue" position="0 0 -10" castsShadows="false"/>
  <Camera name="LookRed" fov="60" near="0.5" far="100" position="0 0 0" target="10 0 0"/>
  <Camera name="LookBlue" fov="60" near="0.5" far="100" position="0 0 0" target="0 0 -10"/>
</Scene>)";

// How far from the centre, in pixels, the near face of a box (half size 1 at distance 9) reaches
// on a render size of Size x Size with the given aspect and viewport extent.
double HalfExtentPixels(double aspect, double viewportPixels, bool horizontal)
{
    const double ndc = (1.0 / 9.0) / std::tan(15.0 * M_PI / 180.0) / (horizontal ? aspect : 1.0);
    return ndc * viewportPixels * 0.5;
}

bool WaitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// The channels of `accumulation` that are not the alpha-blended composite of `frame` (an
// opaque route's: alpha 1, so the opacity is the source's alpha) at `opacity` over transparent
// black: colour and alpha blend alike by the source's alpha, the alpha to opacity squared;
// within a half-float step of each channel, as the frame's colours are blended before they are
// stored rather than after.
size_t ChannelsOffTheFade(const std::vector<std::array<float, 4>>& frame, const std::vector<std::array<float, 4>>& accumulation,
    double opacity)
{
    size_t wrong = 0;
    for (size_t i = 0; i < frame.size() && i < accumulation.size(); ++i)
        for (size_t k = 0; k < 4; ++k)
        {
            const double want = (k < 3 ? double(frame[i][k]) : opacity) * opacity;
            wrong += std::abs(double(accumulation[i][k]) - want) > std::max(1e-3, std::abs(want) / 512.0);
        }
    return wrong;
}

class FScenePlayerRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App = std::make_unique<FSceneRendererTestApplication>(true, "Data.exe", true);
        ASSERT_TRUE(App->Mounted && App->DeviceReady && App->ScenesReady);
        FrontEnd = App->StartRenderer();
        ASSERT_TRUE(FrontEnd);
        SceneRenderer = FrontEnd->CreateSceneRenderer(Size, Size, 1, 0, VectorSet(0.0f, 1.0f, 0.0f, 0.0f));
        ASSERT_TRUE(SceneRenderer);
        // Scene files go beside the working directory, where names the archive lacks are found.
        Directory = "sceneplayer-" + std::to_string(::getpid());
        std::filesystem::create_directories(Directory);
        for (FComPointer<FPooledRendertarget>* target : {&A, &B, &C})
        {
            *target = FrontEnd->GetPooledRendertarget(Size, Size, 1, FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float, 0, 1, 0, 0, 0, 0);
            ASSERT_TRUE(*target);
        }
    }
    void TearDown() override
    {
        if (Effect)
            Effect->ReleaseResources();
        Effect.reset();
        FASManager::DestroyInstance();
        A.Reset();
        B.Reset();
        C.Reset();
        SceneRenderer.Reset();
        App.reset();
        std::error_code ignored;
        std::filesystem::remove_all(Directory, ignored);
    }

    // The described scene built and saved under the working directory; its archive name.
    std::string WriteScene(const char* name, const char* text)
    {
        FSceneDescription description;
        std::string error;
        EXPECT_TRUE(ReadSceneDescription(text, description, error)) << error;
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        EXPECT_TRUE(AssembleScene(description, *scene, error)) << error;
        const std::string path = Directory + "/" + name;
        EXPECT_TRUE(scene->SaveToFile(path.c_str()));
        return path;
    }

    // An effect over the scene, prepared with the application's scene renderer and loaded.
    void MakeEffect(const std::string& scene, const char* camera)
    {
        Effect = std::make_unique<FDemoPlayerEffectPlayScene>(0, 300);
        Effect->ScenePath = scene;
        Effect->CameraName = camera;
        // Green behind the scene; the image as rendered, without grading.
        Effect->BackgroundColor[1] = 1.0f;
        Effect->PostprocessingSettings.PassThruOnly = 1;
        Effect->Prepare(SceneRenderer);
        ASSERT_TRUE(WaitFor([&] { return Effect->IsReady(); }));
        Effect->Warmup(A, B, C);
    }

    // A script file beside the scenes; its name.
    std::string WriteScript(const char* name, const char* text)
    {
        const std::string path = Directory + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    void ClearTarget(float r, float g, float b)
    {
        const float color[4] = {r, g, b, 1.0f};
        A->GetFramebuffer()->ClearColor(App->GetDevice()->GetPrimaryContext(), 0, color);
    }

    std::vector<std::array<float, 4>> RenderFrame(float seconds)
    {
        Effect->Render(1.0f / 30.0f, seconds, A, B, C, false);
        return ReadHalfTexels(App->GetDevice(), A->GetTexture());
    }

    static const std::array<float, 4>& At(const std::vector<std::array<float, 4>>& texels, uint32_t x, uint32_t y)
    {
        return texels[size_t(y) * Size + x];
    }
    // Which of red, green or blue dominates the texel (by a factor of 4); -1 for none.
    static int Dominant(const std::array<float, 4>& texel)
    {
        for (int c = 0; c < 3; ++c)
        {
            bool dominant = texel[c] > 0.05f;
            for (int o = 0; o < 3; ++o)
                dominant = dominant && (o == c || texel[c] > 4.0f * std::max(texel[o], 0.0f));
            if (dominant)
                return c;
        }
        return -1;
    }

    std::unique_ptr<FSceneRendererTestApplication> App;
    FRenderer* FrontEnd = nullptr;
    FComPointer<FSceneRendererInterface> SceneRenderer;
    std::string Directory;
    FComPointer<FPooledRendertarget> A, B, C;
    std::unique_ptr<FDemoPlayerEffectPlayScene> Effect;
};
}

TEST_F(FScenePlayerRenderTest, TheCameraNamedByTheEffectShowsItsObjectWhereItsLensPutsIt)
{
    const std::string scene = WriteScene("Probe.zv", ProbeScene);
    struct FCase
    {
        const char* Camera;
        int Colour;
    };
    for (const FCase& c : {FCase{"LookRed", 0}, FCase{"LookBlue", 2}})
    {
        SCOPED_TRACE(c.Camera);
        MakeEffect(scene, c.Camera);
        const std::vector<std::array<float, 4>> texels = RenderFrame(1.0f);
        const double reach = HalfExtentPixels(1.0, Size, true); // about 13.3 pixels
        const uint32_t inside = uint32_t(std::floor(reach)) - 2, outside = uint32_t(std::ceil(reach)) + 2;
        for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{32, 32}, {32 + inside, 32}, {32 - inside, 32}, {32, 32 + inside},
                 {32, 32 - inside}})
            EXPECT_EQ(Dominant(At(texels, x, y)), c.Colour) << x << "," << y;
        for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{32 + outside, 32}, {32 - outside, 32}, {32, 32 + outside}, {2, 2}})
            EXPECT_EQ(Dominant(At(texels, x, y)), 1) << x << "," << y; // the background
        Effect->ReleaseResources();
    }
}

// A scene of fixed aspect 16:9 on a square target: the frame is letterboxed (rows 14 to 49 of
// 64) and the lens is that of 16:9, so the box is narrower than it is tall.
TEST_F(FScenePlayerRenderTest, AFixedAspectOf16To9IsLetterboxedWithItsOwnLens)
{
    const std::string scene = WriteScene("Probe.zv", ProbeScene);
    MakeEffect(scene, "LookRed");
    Effect->GetHost()->GetScene()->FixedAspect = 1;
    ClearTarget(1.0f, 0.0f, 1.0f);
    const std::vector<std::array<float, 4>> texels = RenderFrame(1.0f);
    const double aspect = 16.0 / 9.0;
    const double rows = std::floor(Size / aspect + 0.5); // 36
    const double top = std::floor((Size - rows) / 2);    // 14
    // Above and below the box the target keeps what it held.
    for (uint32_t y : {0u, uint32_t(top) - 1, uint32_t(top + rows), Size - 1})
    {
        const std::array<float, 4>& texel = At(texels, 32, y);
        EXPECT_NEAR(texel[0], 1.0f, 1e-3) << y;
        EXPECT_NEAR(texel[1], 0.0f, 1e-3) << y;
        EXPECT_NEAR(texel[2], 1.0f, 1e-3) << y;
    }
    const uint32_t centreY = uint32_t(top + rows / 2);
    const double across = HalfExtentPixels(aspect, Size, true); // about 7.5 pixels
    const double down = HalfExtentPixels(aspect, rows, false);  // about 7.5 pixels
    EXPECT_EQ(Dominant(At(texels, 32, centreY)), 0);
    EXPECT_EQ(Dominant(At(texels, 32 + uint32_t(across) - 2, centreY)), 0);
    EXPECT_EQ(Dominant(At(texels, 32 + uint32_t(across) + 3, centreY)), 1); // red on a square lens
    EXPECT_EQ(Dominant(At(texels, 32, centreY + uint32_t(down) - 2)), 0);
    EXPECT_EQ(Dominant(At(texels, 32, centreY + uint32_t(down) + 3)), 1);
    EXPECT_EQ(Dominant(At(texels, 2, uint32_t(top) + 1)), 1);
}

// The pass-check counter, ping-pong: each frame reads the other target and writes it plus 1.
// The target just written becomes the tweakable under the pass's result key every frame.
TEST_F(FScenePlayerRenderTest, TheComputePassRunsEachFrameAndFeedsItsResultToTheSceneParameter)
{
    const std::string scene = WriteScene("Probe.zv", ProbeScene);
    Effect = std::make_unique<FDemoPlayerEffectPlayScene>(0, 300);
    Effect->ScenePath = scene;
    Effect->CameraName = "LookRed";
    const std::string description = R"(<Effect>
  <Parameter Name="IN_Gain" UIName="Gain" Type="Float" VMin="0" VMax="4" Default="1"/>
  <Parameter Name="IN_Feedback" UIName="Feedback" Type="Texture2D"/>
  <PerFrameCompute Name="Shaders/FXPassCheck_Count.efo.dx11" ParamName="IN_Feedback" UAVFormat="1" UAVSizeX="8" UAVSizeY="8"
                   DispatchX="8" DispatchY="8" PingPong="true"/>
</Effect>)";
    Effect->ImportComputeDescriptionText(description.c_str(), description.size());
    Effect->RebuildTweakableParameters(true);
    Effect->Prepare(SceneRenderer);
    ASSERT_TRUE(WaitFor([&] { return Effect->IsReady(); }));
    ASSERT_EQ(Effect->ComputePasses.size(), 1u);
    FPerFrameComputePass& pass = Effect->ComputePasses[0];
    ASSERT_TRUE(pass.Shader) << "the built archive holds Shaders/FXPassCheck_Count.efo.dx11";
    ASSERT_TRUE(Effect->Tweakables);
    const uint64_t feedback = ComputeNameKey("IN_Feedback");

    float previous = 0.0f;
    for (uint32_t frame = 1; frame <= 4; ++frame)
    {
        RenderFrame(float(frame) / 30.0f);
        EXPECT_EQ(pass.CurrentIndex, frame & 1);
        FComPointer<FRHITexture> fed = Effect->Tweakables->GetTexture(feedback);
        ASSERT_TRUE(fed);
        EXPECT_EQ(fed.Get(), pass.Targets[frame & 1]->GetTexture());
        const std::vector<std::array<float, 4>> counter = ReadHalfTexels(App->GetDevice(), pass.Targets[frame & 1]->GetTexture());
        ASSERT_EQ(counter.size(), 64u);
        if (frame > 1)
        {
            EXPECT_EQ(counter[9][0], previous + 1.0f) << frame;
        }
        previous = counter[9][0];
    }
    EXPECT_EQ(Effect->FrameCounter, 4u);
}

// In a composition: the effect saved with the player's composition, loaded back, prepared one
// step at a time until its scene has loaded, and drawn into the player's effect target.
TEST_F(FScenePlayerRenderTest, AScenePlayerInACompositionRendersItsSceneIntoItsTarget)
{
    const std::string scene = WriteScene("Probe.zv", ProbeScene);
    RegisterDemoPlayerEffectTypes();
    FTestTimeProvider clock;
    std::vector<uint8_t> composition;
    {
        FDemoPlayer writer(&clock, 0);
        auto* effect = static_cast<FDemoPlayerEffectPlayScene*>(writer.CreateEffect(FDPET_PlayScene, true, -1));
        ASSERT_TRUE(effect);
        effect->ScenePath = scene;
        effect->CameraName = "LookBlue";
        effect->BackgroundColor[1] = 1.0f;
        effect->PostprocessingSettings.PassThruOnly = 1;
        effect->EndFrame = 300;
        composition = WriteToBytes([&](FArchiveWrite& archive) { writer.SaveComposition(archive); });
    }
    FDemoPlayer player(&clock, 0);
    player.LoadComposition(*MakeReader(composition));
    ASSERT_EQ(player.Effects.size(), 1u);
    player.Init(SceneRenderer);
    ASSERT_TRUE(WaitFor([&] { return !player.PrepareNext() && player.IsPrepared(); }));
    EXPECT_TRUE(player.Effects[0]->IsReady());
    clock.Time = 2.0f;
    player.Render(1.0f / 30.0f);
    const std::vector<std::array<float, 4>> texels = ReadHalfTexels(App->GetDevice(), player.EffectTarget->GetTexture());
    const uint32_t width = player.EffectTarget->GetTexture()->Width, height = player.EffectTarget->GetTexture()->Height;
    EXPECT_EQ(Dominant(texels[size_t(height / 2) * width + width / 2]), 2);
    EXPECT_EQ(Dominant(texels[size_t(2) * width + 2]), 1);
    player.Shutdown();
}

// The demo's Orbits scene from the built archive, through its own camera: "Observer" looks at
// the origin, where the unlit core (emission 1, 0.9, 0.7) sits. The scene renderer's image
// holds the core's hue at the centre; the effect's target shows it post-processed, brighter
// than the dark background in the corner.
TEST_F(FScenePlayerRenderTest, TheDemosOrbitsSceneShowsItsCoreWhereItsCameraLooks)
{
    MakeEffect("Scenes/Orbits.zv", "Observer");
    Effect->BackgroundColor[1] = 0.0f;
    for (float seconds : {0.5f, 5.0f})
    {
        const std::vector<std::array<float, 4>> target = RenderFrame(seconds);
        const std::array<float, 4> core = At(ReadHalfTexels(App->GetDevice(), SceneRenderer->GetOutputTexture()), Size / 2, Size / 2);
        ASSERT_GT(core[0], 0.1f) << seconds;
        EXPECT_NEAR(core[1] / core[0], 0.9f, 0.01f) << seconds;
        EXPECT_NEAR(core[2] / core[0], 0.7f, 0.01f) << seconds;
        EXPECT_GT(At(target, Size / 2, Size / 2)[0], 0.1f) << seconds;
        EXPECT_GT(At(target, Size / 2, Size / 2)[0], 4.0f * At(target, 0, 0)[0]) << seconds;
    }
}

// Preparation draws the scene's first frame: the effect's target shows the Orbits core after
// the warm-up alone, and the first played frame at the effect's start makes no pipeline state
// (the warm-up made those of the compute, shadow, depth, main-view and composition passes). The
// warm-up draws no randoms: the player's sequence goes on as it would without it.
TEST_F(FScenePlayerRenderTest, TheWarmupDrawsTheFirstFrameSoThatPlayingItMakesNoPipeline)
{
    ClearTarget(0.0f, 0.0f, 0.0f);
    MakeEffect("Scenes/Orbits.zv", "Observer");
    const std::vector<std::array<float, 4>> warmed = ReadHalfTexels(App->GetDevice(), A->GetTexture());
    EXPECT_GT(At(warmed, Size / 2, Size / 2)[0], 0.1f);
    EXPECT_GT(At(warmed, Size / 2, Size / 2)[0], 4.0f * At(warmed, 0, 0)[0]);

    FRHIDevice* device = App->GetDevice();
    const uint64_t pipelines = device->GetPipelineStateCount();
    const std::vector<std::array<float, 4>> played = RenderFrame(0.0f);
    EXPECT_EQ(device->GetPipelineStateCount(), pipelines);
    EXPECT_GT(At(played, Size / 2, Size / 2)[0], 0.1f);

    const uint32_t state = GetDemoPlayerRandom().State;
    Effect->Warmup(A, B, C);
    EXPECT_EQ(GetDemoPlayerRandom().State, state);
}

// "IN_Randoms" and "IN_IRandoms" as a per-frame compute pass's binding state holds them, frame
// after frame: four draws of the player's 15-bit generator scaled into [-1, 1], three integers
// of four further draws each, and the frame counter.
TEST_F(FScenePlayerRenderTest, TheComputePassesRandomsAreFifteenBitDrawsScaledIntoMinusOneToOne)
{
    const std::string scene = WriteScene("Probe.zv", ProbeScene);
    const std::string shader = Directory + "/RandomsProbe.efo.dx11";
    {
        const std::vector<uint8_t> bytes = CompileShaderBytes(GRandomsProbeShader, "cs_5_0");
        std::ofstream(shader, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Effect = std::make_unique<FDemoPlayerEffectPlayScene>(0, 300);
    Effect->ScenePath = scene;
    Effect->CameraName = "LookRed";
    Effect->ComputePasses.resize(1);
    Effect->ComputePasses[0].ShaderPath = shader;
    Effect->ComputePasses[0].FormatCode = 1;
    Effect->ComputePasses[0].Width = Effect->ComputePasses[0].Height = 8;
    Effect->Prepare(SceneRenderer);
    ASSERT_TRUE(WaitFor([&] { return Effect->IsReady(); }));
    const FPerFrameComputePass& pass = Effect->ComputePasses[0];
    ASSERT_TRUE(pass.Shader && pass.BindingState);
    for (uint32_t frame = 0; frame < 100; ++frame)
    {
        SCOPED_TRACE(frame);
        FRandom15Replay expected{GetDemoPlayerRandom().State};
        Effect->Render(1.0f / 30.0f, float(frame) / 30.0f, A, B, C, false);
        const FRandomsInBindingState read = ReadRandomsProbe(*pass.BindingState);
        for (float value : read.Randoms)
            ExpectScaledDraw(value, expected.Next());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(read.IntRandoms[i], expected.NextInteger());
        EXPECT_EQ(read.IntRandoms[3], frame);
    }
}

// The scene script lifts the red box by 1.5 and drains the colour from the post-processing,
// whose chain is otherwise left with grading alone (exposure 1, the clamping operator, no
// blooms, flares, aberration or sharpening): every texel of the effect's target is then the
// luminance (0.2126, 0.7152, 0.0722) of the scene renderer's texel in all three channels.
// Through "LookRed" (at the origin, looking along +x, render FOV 30 degrees) the lifted box's
// near face (x = 9, y from 0.5 to 2.5) spans the rows above 32 - (0.5 / 9) / tan 15 x 32,
// about 25.4, and its underside reaches down to row 32 - (0.5 / 11) / tan 15 x 32, about 26.6;
// the centre shows the background. The script's transform is taken up by the scene's next
// update, so the box has moved from the second frame on.
TEST_F(FScenePlayerRenderTest, ASceneScriptMovesAnObjectAndDrainsTheColourEveryFrame)
{
    const std::string scene = WriteScene("Probe.zv", ProbeScene);
    FASManager::CreateInstance();
    const char* const script = "void PerFrameUpdate(FScene @Scene, float Time)\n"
                               "{\n"
                               "    FSceneGizmo@ box = Scene.GetObjectByName('RedBox');\n"
                               "    FMatrix4X4Float m = box.GetLocalTransform();\n"
                               "    m.wy = 1.5;\n"
                               "    box.SetLocalTransform(m);\n"
                               "}\n"
                               "void PerFrameUpdatePP(FPostprocessingSettings @PP, float Time)\n"
                               "{\n"
                               "    PP.SetGlobalSaturation(0);\n"
                               "}\n";
    const double tanHalf = std::tan(15.0 * M_PI / 180.0);
    const double faceBottom = 32.0 - (0.5 / 9.0) / tanHalf * 32.0; // about 25.4
    const double underside = 32.0 - (0.5 / 11.0) / tanHalf * 32.0; // about 26.6
    const double faceHalfWidth = HalfExtentPixels(1.0, Size, true); // about 13.3
    const uint32_t boxRow = uint32_t(faceBottom) - 4, belowRow = uint32_t(std::ceil(underside)) + 2;
    const uint32_t insideX = 32 + uint32_t(faceHalfWidth) - 3;

    const auto prepare = [&](const std::string& scriptPath) {
        Effect = std::make_unique<FDemoPlayerEffectPlayScene>(0, 300);
        Effect->ScenePath = scene;
        Effect->CameraName = "LookRed";
        Effect->ScriptPath = scriptPath;
        Effect->BackgroundColor[1] = 1.0f;
        // Grading alone: the animated settings that would set the other stages are removed.
        for (uint32_t id : {0xFFF01u, 0xFFF02u, 0xFFF05u, 0xFFF08u, 0xFFF0Au, 0xFFF0Bu})
            Effect->RemoveParameter(id);
        FPostprocessingSettings& pp = Effect->PostprocessingSettings;
        pp.Tonemapper = 0;
        pp.ExposureCtrl = 1.0f;
        pp.BloomIntensity = pp.DirectionalBloomIntensity = pp.ChromaticFlares = pp.ChromaticAberration = pp.SharpenMask = 0.0f;
        Effect->Prepare(SceneRenderer);
        ASSERT_TRUE(WaitFor([&] { return Effect->IsReady(); }));
    };

    // Without the script: the red box at the centre, in colour.
    prepare("");
    std::vector<std::array<float, 4>> texels = RenderFrame(1.0f);
    EXPECT_EQ(Dominant(At(texels, 32, 32)), 0);
    EXPECT_EQ(Dominant(At(texels, 32, 8)), 1); // above the box as it stands
    Effect->ReleaseResources();

    prepare(WriteScript("Lift.as", script));
    ASSERT_TRUE(Effect->ScriptContext);
    for (float seconds : {1.0f, 2.0f, 3.0f})
    {
        SCOPED_TRACE(seconds);
        texels = RenderFrame(seconds);
        const std::vector<std::array<float, 4>> rendered = ReadHalfTexels(App->GetDevice(), SceneRenderer->GetOutputTexture());
        ASSERT_EQ(rendered.size(), texels.size());
        for (size_t i = 0; i < texels.size(); ++i)
        {
            double grey = 0.0;
            for (int c = 0; c < 3; ++c)
                grey += std::clamp(double(rendered[i][c]), 0.0, 1.0) * (c == 0 ? 0.2126 : c == 1 ? 0.7152 : 0.0722);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(texels[i][c], grey, 0.01) << "texel " << i % Size << "," << i / Size << " channel " << c;
        }
        if (seconds == 1.0f)
        {
            EXPECT_EQ(Dominant(At(rendered, 32, 32)), 0);
            continue;
        }
        for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{32, boxRow}, {insideX, boxRow}, {32, 8}})
        {
            EXPECT_EQ(Dominant(At(rendered, x, y)), 0) << x << "," << y;
            EXPECT_LT(At(texels, x, y)[1], 0.5f * At(texels, 2, 2)[1]) << x << "," << y;
        }
        for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{32, 32}, {32, belowRow}, {insideX, belowRow}, {2, 2}, {2, 60}})
        {
            EXPECT_EQ(Dominant(At(rendered, x, y)), 1) << x << "," << y;
            EXPECT_NEAR(At(texels, x, y)[1], 0.7152f, 0.01f) << x << "," << y;
        }
    }
}

// A script that does not build is reported and left out: the scene renders as without it.
// One that throws is reported and the frames go on.
TEST_F(FScenePlayerRenderTest, AScriptThatDoesNotBuildOrThrowsLeavesTheScenePlaying)
{
    const std::string scene = WriteScene("Probe.zv", ProbeScene);
    FASManager::CreateInstance();
    struct FCase
    {
        const char* Name;
        const char* Text;
        bool Builds;
    };
    for (const FCase& c : {FCase{"Broken.as", "void PerFrameUpdate(FScene @Scene, float Time) { undeclared = 1 }\n", false},
             FCase{"Throws.as",
                 "void PerFrameUpdate(FScene @Scene, float Time) { FSceneGizmo@ none; none.SetVisible(false, true); }\n"
                 "void PerFrameUpdatePP(FPostprocessingSettings @PP, float Time) { int zero = 0; PP.SetGlobalSaturation(1 / zero); }\n",
                 true}})
    {
        SCOPED_TRACE(c.Name);
        Effect = std::make_unique<FDemoPlayerEffectPlayScene>(0, 300);
        Effect->ScenePath = scene;
        Effect->CameraName = "LookRed";
        Effect->ScriptPath = WriteScript(c.Name, c.Text);
        Effect->BackgroundColor[1] = 1.0f;
        Effect->PostprocessingSettings.PassThruOnly = 1;
        Effect->Prepare(SceneRenderer);
        ASSERT_TRUE(WaitFor([&] { return Effect->IsReady(); }));
        EXPECT_EQ(bool(Effect->ScriptModule), c.Builds);
        EXPECT_EQ(bool(Effect->ScriptContext), c.Builds);
        Effect->Warmup(A, B, C);
        for (float seconds : {1.0f, 2.0f})
        {
            ClearTarget(0.0f, 0.0f, 0.0f);
            const std::vector<std::array<float, 4>> texels = RenderFrame(seconds);
            EXPECT_EQ(Dominant(At(texels, 32, 32)), 0) << seconds;
            EXPECT_EQ(Dominant(At(texels, 2, 2)), 1) << seconds;
        }
        Effect->ReleaseResources();
        Effect.reset();
    }
}

// Stands for a later effect of the frame that replaces the effect target (or, with Replaces
// false, one that draws over it): it draws nothing, so the effect target shows after the frame
// what the scene left in it. Always rendered and out of its range, it is never composited.
class FLaterUserOfTheEffectTarget : public FDemoPlayerEffect
{
public:
    FLaterUserOfTheEffectTarget() : FDemoPlayerEffect(0, 1, FDPET_Image) {}
    bool IsAlwaysRendered() override { return true; }
    bool ReplacesTarget(float) override { return Replaces; }
    void Render(float, float, FComPointer<FPooledRendertarget>&, FComPointer<FPooledRendertarget>&, FComPointer<FPooledRendertarget>&,
        bool) override
    {
        ++Renders;
    }
    bool Replaces = true;
    int Renders = 0;
};

// The probe scene in a player, its red box over a green background, before a later user of the
// effect target. In an opaque route at full opacity (0 and 5), when that later user replaces
// the effect target, the scene's frame is drawn straight into the accumulation: the effect
// target keeps what it held, and the accumulation holds the colours the effect renders into a
// target of its own, with alpha 1, as the opaque composite of that target leaves them (the
// frame's own alpha is 1 too: a scene covers what it is drawn over). Fading in, blending,
// adding, a letterboxed frame (which leaves the target's edges as they were) and a frame
// whose effect target is drawn over later go through the effect target (a frame blended
// straight into the accumulation would skip the rounding into that target): it then holds
// exactly the effect's own frame, its alpha included, and the opaque composite leaves the
// same colours with alpha 1. The frames are
// passed through, but for one through the whole chain, whose post composition writes the
// frame. Every case starts from an accumulation of another colour, so that a pixel left
// unwritten shows.
TEST_F(FScenePlayerRenderTest, AnOpaqueSceneFrameGoesStraightIntoTheAccumulationWithTheColoursOfItsOwnTarget)
{
    MakeEffect(WriteScene("Probe.zv", ProbeScene), "LookRed");
    FTestTimeProvider clock;
    FDemoPlayer player(&clock, 0);
    player.Init(SceneRenderer);
    FDemoPlayerEffectPlayScene* scene = Effect.get();
    player.Effects.emplace_back(Effect.release());
    auto* later = new FLaterUserOfTheEffectTarget;
    player.Effects.emplace_back(later);
    const uint32_t width = player.EffectTarget->GetTexture()->Width, height = player.EffectTarget->GetTexture()->Height;
    FComPointer<FPooledRendertarget> own =
        FrontEnd->GetPooledRendertarget(int32_t(width), int32_t(height), 1, FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float, 0, 1, 0, 0, 0, 0);
    ASSERT_TRUE(own);
    FRHIContextPrimary* context = App->GetDevice()->GetPrimaryContext();
    const float magenta[4] = {1.0f, 0.0f, 1.0f, 0.5f};
    const std::array<float, 4> untouched{1.0f, 0.0f, 1.0f, 0.5f};
    const float blue[4] = {0.0f, 0.0f, 1.0f, 0.25f};
    const float seconds = 7.0f;
    clock.Time = seconds;

    struct FCase
    {
        const char* Name;
        uint8_t Route;
        float FadeInSeconds;
        bool Letterboxed;
        bool LaterReplaces;
        bool Direct;
        bool WholeChain = false;
    };
    std::vector<FPostprocessingStep> steps;
    FrontEnd->GetPostprocessingEngine()->SetStepRecorder(&steps);
    for (const FCase& c : {FCase{"replace", 0, 0.0f, false, true, true}, FCase{"replace with the auxiliary targets", 5, 0.0f, false, true, true},
             FCase{"replace, drawn over later", 0, 0.0f, false, false, false}, FCase{"fading in", 0, 14.0f, false, true, false},
             FCase{"blend", 1, 0.0f, false, true, false}, FCase{"add", 2, 0.0f, false, true, false},
             FCase{"letterboxed", 0, 0.0f, true, true, false}, FCase{"replace, through the whole chain", 0, 0.0f, false, true, true, true},
             FCase{"fading in through the whole chain", 0, 14.0f, false, true, false, true}})
    {
        SCOPED_TRACE(c.Name);
        // The whole chain with sharpening ends in the post composition, which writes the frame.
        scene->PostprocessingSettings.PassThruOnly = c.WholeChain ? 0 : 1;
        scene->FindParameter(0xFFF0B)->Value[0] = c.WholeChain ? 0.5f : 0.0f;
        scene->RouteMode = c.Route;
        scene->FadeInSeconds = c.FadeInSeconds;
        scene->FadeInEasing = 1;
        scene->GetHost()->GetScene()->FixedAspect = c.Letterboxed ? 1 : 0;
        scene->GetHost()->GetScene()->AspectWord = 16 | 9 << 8;
        later->Replaces = c.LaterReplaces;
        EXPECT_EQ(scene->ReplacesTarget(seconds), !c.Letterboxed);

        own->GetFramebuffer()->ClearColor(context, 0, magenta);
        scene->Render(1.0f / 30.0f, seconds, own, player.ScratchTarget0, player.ScratchTarget1, false);
        const std::vector<std::array<float, 4>> expected = ReadHalfTexels(App->GetDevice(), own->GetTexture());
        player.EffectTarget->GetFramebuffer()->ClearColor(context, 0, magenta);
        player.AccumulationTarget->GetFramebuffer()->ClearColor(context, 0, blue);
        const int renders = later->Renders;
        steps.clear();
        player.Render(1.0f / 30.0f);
        EXPECT_EQ(std::any_of(steps.begin(), steps.end(), [](const FPostprocessingStep& step) { return step.Name == "PostComposition"; }),
            c.WholeChain);
        EXPECT_EQ(later->Renders, renders + 1);
        const std::vector<std::array<float, 4>> effectTarget = ReadHalfTexels(App->GetDevice(), player.EffectTarget->GetTexture());
        const std::vector<std::array<float, 4>> accumulation = ReadHalfTexels(App->GetDevice(), player.AccumulationTarget->GetTexture());
        ASSERT_EQ(expected.size(), size_t(width) * height);
        ASSERT_EQ(effectTarget.size(), expected.size());
        ASSERT_EQ(accumulation.size(), expected.size());

        // The box at the centre (in the whole chain with the background's bloom over it), the
        // background in the corner of the frame.
        const std::array<float, 4>& centre = expected[size_t(height / 2) * width + width / 2];
        const size_t corner = size_t(c.Letterboxed ? height / 2 : 1) * width + 1;
        EXPECT_EQ(Dominant(expected[corner]), 1);
        if (c.WholeChain)
        {
            EXPECT_GT(centre[0], 0.1f);
        }
        else
        {
            EXPECT_EQ(Dominant(centre), 0);
            EXPECT_EQ(expected[corner][3], 1.0f) << "the frame's alpha over the background";
        }
        if (c.Letterboxed)
        {
            EXPECT_EQ(expected[width / 2], untouched);
        }
        size_t wrongTarget = 0, wrongAccumulation = 0;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            wrongTarget += effectTarget[i] != (c.Direct ? untouched : expected[i]);
            if ((c.Route == 0 || c.Route == 5) && c.FadeInSeconds == 0.0f)
                wrongAccumulation += accumulation[i] != std::array<float, 4>{expected[i][0], expected[i][1], expected[i][2], 1.0f};
        }
        EXPECT_EQ(wrongTarget, 0u);
        EXPECT_EQ(wrongAccumulation, 0u);
        if (c.FadeInSeconds > 0.0f)
        {
            // The alpha-blended composite of the frame with alpha 1 at the fade's opacity, over
            // the accumulation the player starts each frame with, transparent black.
            const double opacity = scene->ComputeOpacity(seconds * 30.0f);
            ASSERT_GT(opacity, 0.05);
            ASSERT_LT(opacity, 0.95);
            EXPECT_EQ(ChannelsOffTheFade(expected, accumulation, opacity), 0u);
        }
    }
    FrontEnd->GetPostprocessingEngine()->SetStepRecorder(nullptr);
    player.Shutdown();

    // Not prepared, the effect has no scene to draw and leaves its target as it was.
    FDemoPlayerEffectPlayScene unprepared(0, 300);
    EXPECT_FALSE(unprepared.ReplacesTarget(seconds));
}

// An overlay over the probe scene, drawn into the effect target after the scene and composited
// by the target's alpha (route modes 1 and 7): a quad of colour O at alpha 1/2 over the left
// half. The scene, composited by a copy, leaves its frame with its alpha a in the effect
// target, and the overlay blends over it there: the target holds
// T = (O / 2 + S / 2, 1/4 + a / 2) under the quad and the frame (S, a) elsewhere, and its blend
// over the scene's copy leaves T.rgb T.a + S (1 - T.a), alpha T.a^2 + 1 - T.a. The frame's
// alpha a is no distance: the scene's composite gives it the alpha of an opaque picture.
TEST_F(FScenePlayerRenderTest, AnOverlayBlendedByTheTargetsAlphaSeesTheScenesAlpha)
{
    MakeEffect(WriteScene("Probe.zv", ProbeScene), "LookRed");
    FTestTimeProvider clock;
    FDemoPlayer player(&clock, 0);
    player.Init(SceneRenderer);
    FDemoPlayerEffectPlayScene* scene = Effect.get();
    scene->RouteMode = 0;
    scene->FadeInSeconds = scene->FadeOutSeconds = 0.0f;
    player.Effects.emplace_back(Effect.release());
    auto* overlay = new FDemoPlayerEffectImage(0, 300);
    FComPointer<FSceneRendererInterface> none;
    overlay->Prepare(none);
    const double colour[4] = {0.2, 0.4, 0.9, 0.5};
    const float rect[4] = {0.0f, 0.0f, 0.5f, 1.0f};
    std::copy(rect, rect + 4, overlay->FindParameter(2)->Value);
    for (int k = 0; k < 4; ++k)
        overlay->FindParameter(0)->Value[k] = float(colour[k]);
    player.Effects.emplace_back(overlay);
    const uint32_t width = player.EffectTarget->GetTexture()->Width, height = player.EffectTarget->GetTexture()->Height;
    FComPointer<FPooledRendertarget> own =
        FrontEnd->GetPooledRendertarget(int32_t(width), int32_t(height), 1, FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float, 0, 1, 0, 0, 0, 0);
    ASSERT_TRUE(own);
    const float seconds = 7.0f;
    clock.Time = seconds;
    scene->PostprocessingSettings.PassThruOnly = 1;
    scene->Render(1.0f / 30.0f, seconds, own, player.ScratchTarget0, player.ScratchTarget1, false);
    const std::vector<std::array<float, 4>> frame = ReadHalfTexels(App->GetDevice(), own->GetTexture());
    ASSERT_EQ(frame.size(), size_t(width) * height);
    for (const uint8_t route : {uint8_t(1), uint8_t(7)})
    {
        SCOPED_TRACE(testing::Message() << "route " << int(route));
        overlay->RouteMode = route;
        player.Render(1.0f / 30.0f);
        const std::vector<std::array<float, 4>> accumulation = ReadHalfTexels(App->GetDevice(), player.AccumulationTarget->GetTexture());
        ASSERT_EQ(accumulation.size(), frame.size());
        size_t wrong = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                // The quad's edge column is left out.
                if (x + 1 == width / 2 || x == width / 2)
                    continue;
                const std::array<float, 4>& s = frame[size_t(y) * width + x];
                const bool under = x < width / 2;
                double target[4];
                for (int k = 0; k < 3; ++k)
                    target[k] = under ? colour[k] * colour[3] + s[size_t(k)] * (1.0 - colour[3]) : s[size_t(k)];
                target[3] = under ? colour[3] * colour[3] + s[3] * (1.0 - colour[3]) : s[3];
                const std::array<float, 4>& got = accumulation[size_t(y) * width + x];
                const double alpha = target[3] * target[3] + 1.0 - target[3];
                wrong += std::abs(double(got[3]) - alpha) > 2e-3 * std::max(1.0, alpha);
                for (int k = 0; k < 3; ++k)
                {
                    const double want = target[k] * target[3] + s[size_t(k)] * (1.0 - target[3]);
                    wrong += std::abs(double(got[size_t(k)]) - want) > 4e-3 * std::max(1.0, target[3]);
                }
            }
        EXPECT_EQ(wrong, 0u);
    }
    player.Shutdown();
}

// Debug lines belong to the scene's frame: drawn over it in the effect's own target, they fade
// with it when the frame is composited. The probe scene fading in before a later user of the
// effect target goes straight into the accumulation; a white cross in front of its box, over
// the box and the background alike, comes out there as the alpha-blended composite of the
// frame with its lines at the fade's opacity, as the composite of the effect's own target
// would leave it.
TEST_F(FScenePlayerRenderTest, DebugLinesFadeWithTheSceneFrameTheyAreDrawnOver)
{
    MakeEffect(WriteScene("Probe.zv", ProbeScene), "LookRed");
    FTestTimeProvider clock;
    FDemoPlayer player(&clock, 0);
    player.Init(SceneRenderer);
    FDemoPlayerEffectPlayScene* scene = Effect.get();
    player.Effects.emplace_back(Effect.release());
    player.Effects.emplace_back(new FLaterUserOfTheEffectTarget);
    scene->RouteMode = 0;
    scene->FadeInSeconds = 14.0f;
    scene->FadeInEasing = 1;
    const float seconds = 7.0f;
    clock.Time = seconds;
    const double opacity = scene->ComputeOpacity(seconds * 30.0f);
    ASSERT_GT(opacity, 0.05);
    ASSERT_LT(opacity, 0.95);
    // The camera looks along +x from the origin: the cross stands at x = 5, before the box at 10.
    const auto addCross = [&] {
        SceneRenderer->AddDebugLine(FVector3DFloat(5.0f, -3.0f, 0.0f), FVector3DFloat(5.0f, 3.0f, 0.0f), FVector4DFloat(1, 1, 1, 1));
        SceneRenderer->AddDebugLine(FVector3DFloat(5.0f, 0.0f, -3.0f), FVector3DFloat(5.0f, 0.0f, 3.0f), FVector4DFloat(1, 1, 1, 1));
    };

    const uint32_t width = player.EffectTarget->GetTexture()->Width, height = player.EffectTarget->GetTexture()->Height;
    FComPointer<FPooledRendertarget> own =
        FrontEnd->GetPooledRendertarget(int32_t(width), int32_t(height), 1, FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float, 0, 1, 0, 0, 0, 0);
    ASSERT_TRUE(own);
    addCross();
    scene->Render(1.0f / 30.0f, seconds, own, player.ScratchTarget0, player.ScratchTarget1, false);
    EXPECT_FALSE(SceneRenderer->HasDebugGeometry());
    const std::vector<std::array<float, 4>> expected = ReadHalfTexels(App->GetDevice(), own->GetTexture());
    ASSERT_EQ(expected.size(), size_t(width) * height);
    // The lines are there: white where the horizontal one (on the rows either side of the
    // middle) crosses the red box and the green background.
    int onBox = 0, onBackground = 0;
    for (uint32_t x = 0; x < width; ++x)
    {
        bool white = false;
        for (uint32_t y : {height / 2 - 1, height / 2})
        {
            const std::array<float, 4>& texel = expected[size_t(y) * width + x];
            white = white || (texel[0] > 0.99f && texel[1] > 0.99f && texel[2] > 0.99f);
        }
        (std::abs(int(x) - int(width / 2)) < int(width / 16) ? onBox : onBackground) += white ? 1 : 0;
    }
    EXPECT_GT(onBox, 0);
    EXPECT_GT(onBackground, 0);

    addCross();
    player.Render(1.0f / 30.0f);
    EXPECT_FALSE(SceneRenderer->HasDebugGeometry());
    const std::vector<std::array<float, 4>> accumulation = ReadHalfTexels(App->GetDevice(), player.AccumulationTarget->GetTexture());
    ASSERT_EQ(accumulation.size(), expected.size());
    // Over the transparent black the player starts the accumulation with.
    EXPECT_EQ(ChannelsOffTheFade(expected, accumulation, opacity), 0u);
    player.Shutdown();
}
