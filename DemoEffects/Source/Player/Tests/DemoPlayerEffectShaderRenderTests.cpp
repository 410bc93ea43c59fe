// The shader effect on our Direct3D 12 layer (validation on), over the built pass-check effect
// (Data/Sources/Shaders/FXPassCheck.*): what its passes leave in the target, read back.

#include "Core/Tests/LogCapture.h"
#include "DemoPlayerRandomsProbe.h"
#include "DemoPlayerTestSupport.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/DemoPlayerEffectShader.h"
#include "Player/DemoPlayerRandom.h"
#include "Renderer/SceneRendererInterface.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/Tests/PostprocessingTestApplication.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace
{
constexpr uint32_t Width = 32;
constexpr uint32_t Height = 16;
constexpr uint32_t GainId = FDemoPlayerEffectShader::FirstParameterId;

std::vector<uint8_t> ReadGenerated(const std::string& name)
{
    std::ifstream file(std::string(FWS_GENERATED_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<uint8_t> Text(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Fills the target it is given with one colour: the images that a composition routes into
// the player's targets ahead of a shader effect.
class FFillEffect : public FDemoPlayerEffect
{
public:
    FFillEffect(uint8_t routeMode, const float (&color)[4]) : FDemoPlayerEffect(0, 300, FDPET_Image)
    {
        RouteMode = routeMode;
        std::copy(std::begin(color), std::end(color), Color);
    }
    void Render(float, float, FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>&,
        FComPointer<FPooledRendertarget>&, bool) override
    {
        target->GetFramebuffer()->ClearColor(FApplication::Get()->GetDevice()->GetPrimaryContext(), 0, Color);
    }
    float Color[4] = {};
};

class FShaderEffectRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App = std::make_unique<FPostprocessingTestApplication>(Width, Height, "");
        ASSERT_TRUE(App->DeviceReady);
        const std::vector<uint8_t> effect = ReadGenerated("Shaders/FXPassCheck.efo.dx11");
        const std::vector<uint8_t> description = ReadGenerated("Shaders/FXPassCheck.efx");
        App->Write("Shaders/FXPassCheck.efo.dx11", effect);
        App->Write("Shaders/FXPassCheck.efx", description);
        App->Write("Shaders/FXPassCheck_Count.efo.dx11", ReadGenerated("Shaders/FXPassCheck_Count.efo.dx11"));
        App->Write("Shaders/FXPassCheckProxy.efo.dx11", ReadGenerated("Shaders/FXPassCheckProxy.efo.dx11"));
        App->Write("Shaders/FXPassCheckProxy.efx", ReadGenerated("Shaders/FXPassCheckProxy.efx"));
        // The inverting pass with its compute passes, and the same pass without them.
        const std::vector<uint8_t> invert = ReadGenerated("Shaders/FXPassCheckInvert.efo.dx11");
        App->Write("Shaders/FXPassCheckInvert.efo.dx11", invert);
        App->Write("Shaders/FXPassCheckInvert.efx", ReadGenerated("Shaders/FXPassCheckInvert.efx"));
        App->Write("Shaders/FXPassCheck_Post.efo.dx11", ReadGenerated("Shaders/FXPassCheck_Post.efo.dx11"));
        App->Write("Shaders/FXPassCheckInvertAlone.efo.dx11", invert);
        App->Write("Shaders/FXPassCheckInvertAlone.efx", Text("<Effect/>"));
        App->Write("Shaders/FXPassCheckDiscard.efo.dx11", ReadGenerated("Shaders/FXPassCheckDiscard.efo.dx11"));
        App->Write("Shaders/FXPassCheckDiscard.efx", Text("<Effect/>"));
        // The pass check with a fluid and an attractor, whose shaders are the built ones.
        for (const char* name : {"FXFluidSim3D_Initialization", "FXFluidSim3D_Advection", "FXFluidSim3D_Densities",
                 "FXFluidSim3D_Integration", "FXAttractor_Initialization", "FXAttractor_Integration", "FXAttractor_MinMax"})
        {
            const std::string file = std::string("Shaders/") + name + ".efo.dx11";
            App->Write(file, ReadGenerated(file));
        }
        std::string withSimulations(description.begin(), description.end());
        withSimulations.replace(withSimulations.rfind("</Effect>"), 9,
            "<FluidSim3D SimSizeX=\"32\" SimSizeY=\"32\" SimSizeZ=\"32\" SimWarmupSteps=\"2\"/>"
            "<AttractableSystem SimSizeX=\"8\" SimSizeY=\"8\" SimWarmupSteps=\"3\"/></Effect>");
        App->Write("Shaders/FXPassCheckSimulations.efo.dx11", ReadGenerated("Shaders/FXPassCheck.efo.dx11"));
        App->Write("Shaders/FXPassCheckSimulations.efx", Text(withSimulations));
        // The pass check whose compute pass reads the randoms.
        std::string randoms(description.begin(), description.end());
        randoms.replace(randoms.find("FXPassCheck_Count"), 17, "FXRandomsProbe");
        App->Write("Shaders/FXRandomsProbe.efo.dx11", CompileShaderBytes(GRandomsProbeShader, "cs_5_0"));
        App->Write("Shaders/FXPassCheckRandoms.efo.dx11", effect);
        App->Write("Shaders/FXPassCheckRandoms.efx", Text(randoms));
        // The post-processing chain's own files, from the built data.
        ASSERT_TRUE(WritePostprocessingContent(*App, {}));
        // The same effect whose compute shader file is not there.
        std::string missing(description.begin(), description.end());
        missing.replace(missing.find("FXPassCheck_Count"), 17, "FXPassCheck_Gone");
        App->Write("Shaders/FXPassCheckMissing.efo.dx11", effect);
        App->Write("Shaders/FXPassCheckMissing.efx", Text(missing));
        Renderer = App->StartRenderer();
        ASSERT_TRUE(Renderer);
        for (FComPointer<FPooledRendertarget>* target : {&A, &B, &C})
        {
            *target = Renderer->GetPooledRendertarget(Width, Height, 1, FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float, 0, 1, 0,
                0, 0, 0);
            ASSERT_TRUE(*target);
        }
    }
    void TearDown() override
    {
        Effect.reset();
        A.Reset();
        B.Reset();
        C.Reset();
        App.reset();
    }

    void MakeEffect(const char* path)
    {
        Effect = std::make_unique<FDemoPlayerEffectShader>(0, 300);
        Effect->PostprocessingEnabled = 0;
        Effect->SetEffectPath(path);
        FComPointer<FSceneRendererInterface> none;
        Effect->Prepare(none);
        Effect->Warmup(A, B, C);
    }

    void RenderFrame(float seconds)
    {
        const float clear[4] = {0.9f, 0.9f, 0.9f, 0.9f};
        A->GetFramebuffer()->ClearColor(App->GetDevice()->GetPrimaryContext(), 0, clear);
        Effect->Render(1.0f / 30.0f, seconds, A, B, C, false);
    }

    std::array<float, 4> TexelOf(FRHITexture2D* texture, uint32_t x, uint32_t y)
    {
        const std::vector<uint8_t> bytes = ReadTextureThrough(App->GetDevice(), texture);
        const size_t at = (size_t(y) * texture->Width + x) * 8;
        std::array<float, 4> texel{};
        for (int c = 0; c < 4; ++c)
        {
            uint16_t half;
            std::memcpy(&half, &bytes[at + size_t(c) * 2], 2);
            texel[size_t(c)] = HalfToFloat(half);
        }
        return texel;
    }

    // The pass check's output for a gain and a count: (0.25 g, 0.5 g, 4 x 0.125, count / 16).
    static void ExpectOutput(const std::array<float, 4>& texel, double gain, double count)
    {
        EXPECT_NEAR(texel[0], 0.25 * gain, 1e-3);
        EXPECT_NEAR(texel[1], 0.5 * gain, 1e-3);
        EXPECT_NEAR(texel[2], 4 * 0.125, 1e-3);
        EXPECT_NEAR(texel[3], count / 16.0, 1e-3);
    }

    FLogCapture Log;
    std::unique_ptr<FPostprocessingTestApplication> App;
    FRenderer* Renderer = nullptr;
    FComPointer<FPooledRendertarget> A, B, C;
    std::unique_ptr<FDemoPlayerEffectShader> Effect;
};

TEST_F(FShaderEffectRenderTest, TheDescriptionsParametersBecomeAnimatableParameters)
{
    MakeEffect("Shaders/FXPassCheck.efx");
    ASSERT_TRUE(Effect->Effect);
    const FDemoPlayerEffectParam* gain = Effect->FindParameter(GainId);
    const FDemoPlayerEffectParam* base = Effect->FindParameter(GainId + 1);
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(gain->Name, "Gain");
    EXPECT_EQ(gain->MinValue, 0.0f);
    EXPECT_EQ(gain->MaxValue, 4.0f);
    EXPECT_EQ(gain->Value[0], 1.0f);
    EXPECT_EQ(base->Name, "BaseColor");
    EXPECT_EQ(base->IsColor, 1);
    EXPECT_EQ(base->Value[2], 0.75f);
    EXPECT_EQ(Effect->NextParameterId, GainId + 2);
    ASSERT_EQ(Effect->TweakableBindings.size(), 2u);
    EXPECT_EQ(Effect->TweakableBindings[0].Key, ComputeNameKey("IN_Gain"));

    // Setting the same path again keeps the parameters and their ids.
    Effect->SetEffectPath("Shaders/FXPassCheck.efx");
    EXPECT_EQ(Effect->NextParameterId, GainId + 2);
    EXPECT_EQ(Effect->TweakableBindings.size(), 2u);
}

TEST_F(FShaderEffectRenderTest, PassesRenderIntoTheTargetWithTheCustomPassAndTheInstances)
{
    MakeEffect("Shaders/FXPassCheck.efx");
    RenderFrame(1.0f);
    // Count 2: the warm-up wrote 1, the first frame the other target's 1 + 1.
    ExpectOutput(TexelOf(A->GetTexture(), 0, 0), 1.0, 2.0);
    ExpectOutput(TexelOf(A->GetTexture(), Width - 1, Height - 1), 1.0, 2.0);
    // The custom pass was drawn into its own target only, and went back to the pool.
    EXPECT_FALSE(Effect->CustomPasses[0].Target);
}

// The simulations' initialisation and warm-up steps run in the effect's warm-up, while the
// demo loads: the frame profiler shows them there, and the first played frame only steps the
// fluid and the attractor.
TEST_F(FShaderEffectRenderTest, TheSimulationsInitialiseInTheWarmUpNotOnTheFirstFrame)
{
    FRHIDevice* device = App->GetDevice();
    FComPointer<FFrameProfiler> profiler = MakeComPointer<FFrameProfiler>(device, device->GetPrimaryContext());
    ASSERT_TRUE(profiler->IsValid());
    FFrameProfiler* listener = profiler.Get();
    std::vector<std::vector<std::string>> frames;
    profiler->SetFrameCallback([&](const FFrameProfiler::FFrameTimes& times) {
        std::vector<std::string> names;
        for (const FFrameProfiler::FScopeTime& scope : times.Scopes)
            names.push_back(listener->GetLabel(scope.Label));
        frames.push_back(names);
    });
    profiler->BeginFrame();
    MakeEffect("Shaders/FXPassCheckSimulations.efx");
    profiler->EndFrame();
    ASSERT_TRUE(Effect->FluidSim && Effect->FluidSim->CanRun());
    ASSERT_EQ(Effect->Attractors.size(), 1u);
    profiler->BeginFrame();
    RenderFrame(1.0f / 30.0f);
    profiler->EndFrame();
    profiler->Flush();

    ASSERT_EQ(frames.size(), 2u);
    const auto shows = [](const std::vector<std::string>& names, const char* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const char* name : {"FFluidSim3D_Init", "FAttractorSystem3D_Init", "FFluidSim3D_Advec", "FAttractorSystem3D_Advec"})
        EXPECT_TRUE(shows(frames[0], name)) << "warm-up: " << name;
    for (const char* name : {"FFluidSim3D_Advec", "FAttractorSystem3D_Advec"})
        EXPECT_TRUE(shows(frames[1], name)) << "first frame: " << name;
    for (const char* name : {"FFluidSim3D_Init", "FAttractorSystem3D_Init"})
        EXPECT_FALSE(shows(frames[1], name)) << "first frame: " << name;
    // The frame itself is drawn: the pass check's output after its warm-up and one frame.
    ExpectOutput(TexelOf(A->GetTexture(), 3, 3), 1.0, 2.0);
}

TEST_F(FShaderEffectRenderTest, AnAnimatedParameterReachesTheShader)
{
    MakeEffect("Shaders/FXPassCheck.efx");
    FDemoPlayerEffectParam* gain = Effect->FindParameter(GainId);
    ASSERT_NE(gain, nullptr);
    const float two[4] = {2, 2, 2, 2};
    gain->SetKey(0, two);
    gain->SetKey(300, two);
    RenderFrame(2.0f);
    ExpectOutput(TexelOf(A->GetTexture(), 5, 5), 2.0, 2.0);
}

TEST_F(FShaderEffectRenderTest, ThePingPongPassAlternatesItsTargets)
{
    MakeEffect("Shaders/FXPassCheck.efx");
    ASSERT_EQ(Effect->ComputePasses.size(), 1u);
    FDemoPlayerEffectShader::FComputePass& pass = Effect->ComputePasses[0];
    ASSERT_TRUE(pass.Shader);
    ASSERT_TRUE(pass.Targets[0]);
    ASSERT_TRUE(pass.Targets[1]);
    EXPECT_EQ(pass.Targets[0]->GetDesc().Width, 8);
    EXPECT_EQ(pass.CurrentIndex, 0u);
    EXPECT_EQ(TexelOf(pass.Targets[0]->GetTexture(), 3, 3)[0], 1.0f); // the warm-up's write

    for (uint32_t frame = 1; frame <= 4; ++frame)
    {
        SCOPED_TRACE(frame);
        RenderFrame(float(frame) / 30.0f);
        const uint32_t written = frame & 1;
        EXPECT_EQ(pass.CurrentIndex, written);
        EXPECT_EQ(TexelOf(pass.Targets[written]->GetTexture(), 7, 7)[0], float(frame + 1));
        EXPECT_EQ(TexelOf(pass.Targets[written ^ 1]->GetTexture(), 7, 7)[0], float(frame));
        ExpectOutput(TexelOf(A->GetTexture(), 1, 2), 1.0, frame + 1.0);
    }
}

// "IN_Randoms" and "IN_IRandoms" as a compute pass's binding state holds them, frame after
// frame: four draws of the player's 15-bit generator scaled into [-1, 1] (w takes the first
// draw, x the fourth), three integers of four further draws each (z first, then y, then x),
// and the frame counter.
TEST_F(FShaderEffectRenderTest, TheRandomsAreFifteenBitDrawsScaledIntoMinusOneToOne)
{
    MakeEffect("Shaders/FXPassCheckRandoms.efx");
    ASSERT_EQ(Effect->ComputePasses.size(), 1u);
    const FDemoPlayerEffectShader::FComputePass& pass = Effect->ComputePasses[0];
    ASSERT_TRUE(pass.Shader && pass.BindingState);
    for (uint32_t frame = 0; frame < 100; ++frame)
    {
        SCOPED_TRACE(frame);
        FRandom15Replay expected{GetDemoPlayerRandom().State};
        RenderFrame(float(frame + 1) / 30.0f);
        const FRandomsInBindingState read = ReadRandomsProbe(*pass.BindingState);
        for (int i = 3; i >= 0; --i)
            ExpectScaledDraw(read.Randoms[i], expected.Next());
        for (int i = 2; i >= 0; --i)
            EXPECT_EQ(read.IntRandoms[i], expected.NextInteger());
        EXPECT_EQ(read.IntRandoms[3], frame);
    }
}

TEST_F(FShaderEffectRenderTest, AMissingComputeShaderLeavesThePassOutAndSaysSo)
{
    MakeEffect("Shaders/FXPassCheckMissing.efx");
    ASSERT_EQ(Effect->ComputePasses.size(), 1u);
    EXPECT_FALSE(Effect->ComputePasses[0].Shader);
    EXPECT_FALSE(Effect->ComputePasses[0].Targets[0]);
    bool said = false;
    for (const FLogCapture::FEntry& entry : Log.Entries())
        said = said || entry.Message.find("\"Shaders/FXPassCheck_Gone.efo.dx11\" is missing or does not compile") != std::string::npos;
    EXPECT_TRUE(said);
    RenderFrame(1.0f);
    const std::array<float, 4> texel = TexelOf(A->GetTexture(), 4, 4);
    EXPECT_NEAR(texel[0], 0.25, 1e-3);
    EXPECT_NEAR(texel[2], 0.5, 1e-3);
}

TEST_F(FShaderEffectRenderTest, RouteModesHandTheAuxiliaryOrAccumulatedImagesAsProxies)
{
    FRHIContext* context = App->GetDevice()->GetPrimaryContext();
    const float aux0[4] = {0.2f, 0.4f, 0.6f, 1.0f}, aux1[4] = {0.8f, 0.1f, 0.3f, 1.0f};
    // The player hands B and C: the two auxiliary images (5, 7) or, as C, the accumulation (6).
    const std::pair<uint8_t, std::array<float, 3>> cases[] = {
        {5, {0.2f, 0.4f, 0.3f}}, {7, {0.2f, 0.4f, 0.3f}}, {6, {0.8f, 0.1f, -1.0f}}};
    for (const auto& [route, expected] : cases)
    {
        SCOPED_TRACE(int(route));
        MakeEffect("Shaders/FXPassCheckProxy.efx");
        Effect->RouteMode = route;
        B->GetFramebuffer()->ClearColor(context, 0, aux0);
        C->GetFramebuffer()->ClearColor(context, 0, aux1);
        RenderFrame(1.0f);
        const std::array<float, 4> texel = TexelOf(A->GetTexture(), 3, 7);
        EXPECT_NEAR(texel[0], expected[0], 1e-3);
        EXPECT_NEAR(texel[1], expected[1], 1e-3);
        if (expected[2] >= 0.0f) // mode 6 hands one image only
        {
            EXPECT_NEAR(texel[2], expected[2], 1e-3);
        }
    }
}

TEST_F(FShaderEffectRenderTest, WithPostprocessingThePassesGoThroughTheChainIntoTheTarget)
{
    MakeEffect("Shaders/FXPassCheck.efx");
    Effect->PostprocessingEnabled = 1; // pass-through settings, as the effect is made with
    ASSERT_EQ(Effect->PostprocessingSettings.PassThruOnly, 1);
    RenderFrame(1.0f);
    // The passes drew into B (the scratch image), and A holds what the chain makes of it: the
    // same as the chain run on B by hand into another target.
    ExpectOutput(TexelOf(B->GetTexture(), 6, 6), 1.0, 2.0);
    FComPointer<FPooledRendertarget> reference =
        Renderer->GetPooledRendertarget(Width, Height, 1, FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float, 0, 1, 0, 0, 0, 0);
    ASSERT_TRUE(reference);
    FPostprocessingSettings settings = Effect->PostprocessingSettings;
    Renderer->GetPostprocessingEngine()->Process(B->GetTexture(), settings, reference->GetFramebuffer(), nullptr, true, false, 1.0f);
    const std::vector<uint8_t> expected = ReadTextureThrough(App->GetDevice(), reference->GetTexture());
    EXPECT_EQ(ReadTextureThrough(App->GetDevice(), A->GetTexture()), expected);
    // And the chain changed the image (so the comparison says something).
    EXPECT_NE(ReadTextureThrough(App->GetDevice(), B->GetTexture()), expected);
}

// A post-draw pass without ping-pong reads, as IN_PreCompute0, what the ping-pong counter
// wrote in the same frame, whichever of its two targets that was.
TEST_F(FShaderEffectRenderTest, APostDrawPassReadsWhatThePreDrawPassWroteThisFrame)
{
    MakeEffect("Shaders/FXPassCheckInvert.efx");
    ASSERT_EQ(Effect->ComputePasses.size(), 2u);
    const FDemoPlayerEffectShader::FComputePass& counter = Effect->ComputePasses[0];
    const FDemoPlayerEffectShader::FComputePass& post = Effect->ComputePasses[1];
    ASSERT_TRUE(counter.Shader && counter.PingPong && counter.PreDraw);
    ASSERT_TRUE(post.Shader && !post.PingPong && !post.PreDraw);
    ASSERT_TRUE(post.Targets[0]);
    EXPECT_EQ(TexelOf(post.Targets[0]->GetTexture(), 0, 0)[0], 1.0f); // the warm-up's count
    for (uint32_t frame = 1; frame <= 4; ++frame)
    {
        SCOPED_TRACE(frame);
        RenderFrame(float(frame) / 30.0f);
        EXPECT_EQ(TexelOf(counter.Targets[frame & 1]->GetTexture(), 0, 0)[0], float(frame + 1));
        EXPECT_EQ(TexelOf(post.Targets[0]->GetTexture(), 5, 3)[0], float(frame + 1));
    }
}

// Route modes 5 to 7 hand an effect the player's auxiliary images or its accumulation. With
// FXAA and a post-draw compute pass (a copy of the drawn image) the effect leaves them as they
// were, and the player's frame is the one the same pass gives without either: the auxiliary
// images keep what the effects routed into them, and a half-faded effect in mode 6 is blended
// over the accumulation it read, not over itself.
TEST_F(FShaderEffectRenderTest, FXAAAndAPostDrawPassLeaveThePlayersImagesInRouteModes5To7)
{
    const float aux0[4] = {0.2f, 0.4f, 0.6f, 1.0f}, aux1[4] = {0.7f, 0.1f, 0.3f, 1.0f}, base[4] = {0.9f, 0.5f, 0.1f, 1.0f};
    FTestTimeProvider clock;
    clock.Time = 1.0f; // frame 30: half-way through the effect's 2-second linear fade-in
    struct FFrame
    {
        std::vector<uint8_t> Accumulation;
        std::array<float, 4> Aux0, Aux1;
    };
    const auto play = [&](uint8_t routeMode, bool extras) {
        FDemoPlayer player(&clock, 0);
        FComPointer<FSceneRendererInterface> none;
        player.Init(none);
        player.Effects.emplace_back(new FFillEffect(FDPRM_RenderToAux0, aux0));
        player.Effects.emplace_back(new FFillEffect(FDPRM_RenderToAux1, aux1));
        player.Effects.emplace_back(new FFillEffect(FDPRM_Replace, base));
        auto* shader = new FDemoPlayerEffectShader(0, 300);
        shader->SetEffectPath(extras ? "Shaders/FXPassCheckInvert.efx" : "Shaders/FXPassCheckInvertAlone.efx");
        shader->PostprocessingEnabled = 1;
        shader->FXAAEnabled = extras ? 1 : 0;
        shader->RouteMode = routeMode;
        shader->FadeInEasing = 1;
        shader->FadeInSeconds = 2.0f;
        player.Effects.emplace_back(shader);
        for (const auto& effect : player.Effects)
            player.EffectsToPrepare.push_back(effect.get());
        while (player.PrepareNext())
        {
        }
        EXPECT_EQ(shader->ComputePasses.size(), extras ? 2u : 0u);
        player.Render(1.0f / 30.0f);
        FFrame frame{ReadTextureThrough(App->GetDevice(), player.AccumulationTarget->GetTexture()),
            TexelOf(player.AuxTarget0->GetTexture(), 3, 5), TexelOf(player.AuxTarget1->GetTexture(), 3, 5)};
        player.Shutdown();
        return frame;
    };
    for (uint8_t routeMode : {FDPRM_ReplaceWithAux, FDPRM_ReplaceWithAccumulation, FDPRM_BlendWithAux})
    {
        SCOPED_TRACE(int(routeMode));
        const FFrame plain = play(routeMode, false);
        const FFrame full = play(routeMode, true);
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_NEAR(full.Aux0[c], aux0[c], 1e-3) << c;
            EXPECT_NEAR(full.Aux1[c], aux1[c], 1e-3) << c;
        }
        ASSERT_EQ(full.Accumulation.size(), plain.Accumulation.size());
        double largest = 0.0;
        for (size_t at = 0; at < plain.Accumulation.size(); at += 2)
        {
            uint16_t a, b;
            std::memcpy(&a, &full.Accumulation[at], 2);
            std::memcpy(&b, &plain.Accumulation[at], 2);
            largest = std::max(largest, double(std::abs(HalfToFloat(a) - HalfToFloat(b))));
        }
        EXPECT_LT(largest, 2e-3);
        // The frame shows the effect at all: half of it over the base colour.
        uint16_t blue;
        std::memcpy(&blue, &plain.Accumulation[4], 2);
        EXPECT_GT(std::abs(HalfToFloat(blue) - base[2]), 0.1f);
    }
}

TEST_F(FShaderEffectRenderTest, AnEffectWithoutTechniquesRendersOpaqueBlack)
{
    MakeEffect("Shaders/NotThere.efx");
    RenderFrame(1.0f);
    const std::array<float, 4> texel = TexelOf(A->GetTexture(), 0, 0);
    EXPECT_EQ(texel[0], 0.0f);
    EXPECT_EQ(texel[1], 0.0f);
    EXPECT_EQ(texel[2], 0.0f);
    EXPECT_EQ(texel[3], 1.0f);
}

TEST_F(FShaderEffectRenderTest, SaveLoadKeepsWhatRenders)
{
    MakeEffect("Shaders/FXPassCheck.efx");
    const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { Effect->Save(archive); });
    auto loaded = std::make_unique<FDemoPlayerEffectShader>(0, 100);
    ASSERT_TRUE(loaded->Load(*MakeReader(saved)));
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& archive) { loaded->Save(archive); }), saved);
    Effect = std::move(loaded);
    FComPointer<FSceneRendererInterface> none;
    Effect->Prepare(none);
    Effect->Warmup(A, B, C);
    EXPECT_EQ(Effect->TweakableBindings.size(), 2u);
    EXPECT_EQ(Effect->NextParameterId, GainId + 2);
    RenderFrame(1.0f);
    ExpectOutput(TexelOf(A->GetTexture(), 9, 9), 1.0, 2.0);
}
}

namespace
{
// A fill that the player may count on to replace its whole target (or not, as the case says).
class FReplacingFillEffect : public FFillEffect
{
public:
    FReplacingFillEffect(uint8_t routeMode, const float (&color)[4], bool replaces) : FFillEffect(routeMode, color), Replaces(replaces)
    {
    }
    bool ReplacesTarget(float) override { return Replaces; }
    bool Replaces;
};
} // namespace

// The pass check in a route mode of the player, over an opaque background and before a later
// fill of the effect target that is composited invisibly (alpha 0). Which pixels a technique's
// passes write is up to its shaders, so the effect is rendered into the effect target and
// composited in every route, also when the later fill replaces the effect target or nothing
// after it uses the target (the next frame's first user then decides what becomes of it). In
// the opaque routes at full opacity the accumulation holds the pass check's colours
// (0.25, 0.5, 4 x 0.125) with the alpha 1 of an opaque composite, although its passes leave
// the alpha of their count (2 / 16) in the target, frame after frame.
TEST_F(FShaderEffectRenderTest, EveryRouteGoesThroughTheEffectTargetAndItsComposite)
{
    struct FCase
    {
        uint8_t Route;
        bool Fades;
        bool LaterReplaces;
        bool LaterInFrame;
        bool FirstReplaces;
        bool NewcomerNextFrame;
    };
    const FCase cases[] = {
        {0, false, true, true, false, false},
        {5, false, true, true, false, false},
        {0, false, false, true, false, false},
        {5, false, false, true, false, false},
        {0, false, true, false, false, false},
        {0, false, true, false, true, false},
        {5, false, true, false, true, false},
        {0, false, true, false, true, true},
        {0, true, true, true, false, false},
        {1, false, true, true, false, false},
        {2, false, true, true, false, false},
        {6, false, true, true, false, false},
        {6, false, false, true, false, false},
        {6, true, true, true, false, false},
        {7, false, true, true, false, false},
    };
    const float background[4] = {0.1f, 0.2f, 0.3f, 1.0f}, invisible[4] = {0.3f, 0.6f, 0.9f, 0.0f};
    FTestTimeProvider clock;
    clock.Time = 1.0f;
    for (const FCase& c : cases)
    {
        SCOPED_TRACE("route " + std::to_string(c.Route) + (c.Fades ? " fading" : "") + (c.LaterReplaces ? "" : ", later reads") +
                     (c.LaterInFrame ? "" : ", nothing later") + (c.FirstReplaces ? ", first replaces" : "") +
                     (c.NewcomerNextFrame ? ", newcomer" : ""));
        FDemoPlayer player(&clock, 0);
        FComPointer<FSceneRendererInterface> none;
        player.Init(none);
        if (c.NewcomerNextFrame)
        {
            // Starts at the next frame (1 s + 1/30 s at 30 timeline frames a second).
            auto* newcomer = new FReplacingFillEffect(1, invisible, false);
            newcomer->StartFrame = 31;
            player.Effects.emplace_back(newcomer);
        }
        player.Effects.emplace_back(new FReplacingFillEffect(0, background, c.FirstReplaces));
        MakeEffect("Shaders/FXPassCheck.efx");
        FDemoPlayerEffectShader* shader = Effect.get();
        shader->RouteMode = c.Route;
        shader->FadeInSeconds = c.Fades ? 2.0f : 0.0f;
        shader->FadeInEasing = 1;
        player.Effects.emplace_back(Effect.release());
        auto* later = new FReplacingFillEffect(1, invisible, c.LaterReplaces);
        if (!c.LaterInFrame)
            later->StartFrame = 200;
        player.Effects.emplace_back(later);

        FRHIDevice* device = App->GetDevice();
        FComPointer<FFrameProfiler> profiler = MakeComPointer<FFrameProfiler>(device, device->GetPrimaryContext());
        ASSERT_TRUE(profiler->IsValid());
        std::vector<std::pair<uint32_t, std::string>> scopes;
        profiler->SetFrameCallback([&](const FFrameProfiler::FFrameTimes& times) {
            for (const FFrameProfiler::FScopeTime& scope : times.Scopes)
                scopes.emplace_back(scope.Depth, profiler->GetLabel(scope.Label));
        });
        profiler->BeginFrame();
        player.Render(1.0f / 30.0f);
        profiler->EndFrame();
        profiler->Flush();

        // The composite is a scope inside the effect's own.
        bool composited = false;
        const std::string name = c.NewcomerNextFrame ? "Effect 2 (Shader effect)" : "Effect 1 (Shader effect)";
        const auto own = std::find(scopes.begin(), scopes.end(), std::make_pair(0u, name));
        ASSERT_NE(own, scopes.end());
        for (auto scope = own + 1; scope != scopes.end() && scope->first > 0; ++scope)
            composited = composited || (scope->first == 1 && scope->second == "Composite");
        EXPECT_TRUE(composited);
        // The next frame draws over what this one left: the same picture.
        for (int frame = 0; frame < 2; ++frame)
        {
            if (frame == 1)
                player.Render(1.0f / 30.0f);
            if ((c.Route == 0 || c.Route == 5 || c.Route == 6) && !c.Fades)
            {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const std::array<float, 4> texel = TexelOf(player.AccumulationTarget->GetTexture(), 5, 9);
                EXPECT_EQ(texel[0], 0.25f);
                EXPECT_EQ(texel[1], 0.5f);
                EXPECT_EQ(texel[2], 0.5f);
                EXPECT_EQ(texel[3], 1.0f);
            }
        }
        player.Shutdown();
    }
}

// Frame after frame the accumulation holds the pass check's colours with the alpha 1 of its
// opaque composite, plus a later additive layer (alpha 1 added): alpha 2 at every frame, not
// one more a frame.
TEST_F(FShaderEffectRenderTest, TheAccumulationTakesTheOpaqueCompositeEveryFrame)
{
    FTestTimeProvider clock;
    clock.Time = 1.0f;
    FDemoPlayer player(&clock, 0);
    FComPointer<FSceneRendererInterface> none;
    player.Init(none);
    MakeEffect("Shaders/FXPassCheck.efx");
    Effect->RouteMode = 5;
    player.Effects.emplace_back(Effect.release());
    const float dark[4] = {0.0f, 0.0f, 0.0f, 0.25f};
    player.Effects.emplace_back(new FReplacingFillEffect(2, dark, true));
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        player.Render(1.0f / 30.0f);
        const std::array<float, 4> texel = TexelOf(player.AccumulationTarget->GetTexture(), 5, 9);
        EXPECT_EQ(texel[0], 0.25f);
        EXPECT_EQ(texel[1], 0.5f);
        EXPECT_EQ(texel[2], 0.5f);
        EXPECT_EQ(texel[3], 2.0f);
    }
    player.Shutdown();
}

// A shader effect counts on its target being replaced only without a technique (opaque
// black): a technique's passes, the pass check's or a discarding one, may leave pixels as they
// were.
TEST_F(FShaderEffectRenderTest, OnlyAnEffectWithoutATechniqueReplacesItsTarget)
{
    for (const char* path : {"Shaders/FXPassCheck.efx", "Shaders/FXPassCheckDiscard.efx"})
    {
        MakeEffect(path);
        EXPECT_FALSE(Effect->ReplacesTarget(1.0f)) << path;
    }
    MakeEffect("Shaders/FXNone.efx");
    EXPECT_TRUE(Effect->ReplacesTarget(1.0f));
}

// A first pass that discards its left half, in a player over an effect target that an earlier
// effect fills with red, before a later user of the target that replaces it and is not
// composited. The effect target keeps what a discarded pixel does not write: without
// ClearCustomTargets the earlier red, with it the transparent black of the clear; the opaque
// composite copies it with alpha 1, every frame, and the drawn half with it.
TEST_F(FShaderEffectRenderTest, ADiscardingPassLeavesTheTargetsPixelsForTheComposite)
{
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f}, grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    FTestTimeProvider clock;
    clock.Time = 1.0f;
    for (const bool clear : {false, true})
    {
        SCOPED_TRACE(clear ? "ClearCustomTargets" : "no clear");
        FDemoPlayer player(&clock, 0);
        FComPointer<FSceneRendererInterface> none;
        player.Init(none);
        player.Effects.emplace_back(new FFillEffect(0, red));
        MakeEffect("Shaders/FXPassCheckDiscard.efx");
        Effect->ClearCustomTargets = clear ? 1 : 0;
        player.Effects.emplace_back(Effect.release());
        // Route 9: the targets of route 0, no composite.
        player.Effects.emplace_back(new FReplacingFillEffect(9, grey, true));
        const std::array<float, 4> discarded = clear ? std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f} : std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f};
        const std::array<float, 4> drawn{0.25f, 0.5f, 0.75f, 1.0f};
        for (int frame = 0; frame < 3; ++frame)
        {
            SCOPED_TRACE("frame " + std::to_string(frame));
            player.Render(1.0f / 30.0f);
            for (const uint32_t x : {0u, 15u})
                EXPECT_EQ(TexelOf(player.AccumulationTarget->GetTexture(), x, 7), discarded) << x;
            for (const uint32_t x : {16u, 31u})
                EXPECT_EQ(TexelOf(player.AccumulationTarget->GetTexture(), x, 7), drawn) << x;
        }
        player.Shutdown();
    }
}
