#pragma once

// The player render tests' fixture: an application with the renderer over our Direct3D 12
// layer, a player on it, and a probe effect that clears its target to its colour.

#include "DemoPlayerTestSupport.h"
#include "Player/DemoFramePlan.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffect.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/Renderer.h"
#include "Renderer/Tests/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// An effect that clears the target it is given to its colour and records what the player
// asked of it.
class FProbeEffect : public FDemoPlayerEffect
{
public:
    FProbeEffect(int32_t start, int32_t end, uint32_t typeId, const FVector4DFloat& color, std::vector<std::string>* log = nullptr)
        : FDemoPlayerEffect(start, end, typeId), Color(color), Log(log)
    {
    }
    ~FProbeEffect() override { Note("destroyed"); }

    bool IsAlwaysRendered() override { return Always; }
    // It clears its whole target.
    bool ReplacesTarget(float) override { return Replaces; }
    bool ReplacesTargetOpaque(float) override { return Replaces && OpaqueReplace; }
    // With DrawsComposited: its colour with alpha 1, as its target would hold it, times the
    // tint, one full-canvas quad; only for a colour its target holds unrounded.
    bool RenderComposited(float, float, FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>&,
        FComPointer<FPooledRendertarget>&, bool, const float (&tint)[4], uint8_t blend) override
    {
        if (!DrawsComposited || !target || !IsHeldByDemoFrameTarget(Color.x) || !IsHeldByDemoFrameTarget(Color.y) ||
            !IsHeldByDemoFrameTarget(Color.z))
            return false;
        ++Renders;
        FApplication::Get()->GetRenderer()->DrawTexturedQuad(FRendererRect{0.0f, 1600.0f, 0.0f, 900.0f}, nullptr,
            FRendererRect{0.0f, 1.0f, 0.0f, 1.0f}, FVector4DFloat(Color.x * tint[0], Color.y * tint[1], Color.z * tint[2], tint[3]), 1, 0,
            0, blend, target->GetFramebuffer());
        return true;
    }
    void Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer) override
    {
        Note("prepare");
        Prepared = 1;
    }
    bool IsReady() override
    {
        Note("ready?");
        return ReadyAfter-- <= 0;
    }
    void ContinuePrepare() override { Note("continue"); }
    void OnResize(FComPointer<FSceneRendererInterface>&) override { Note("resize"); }
    void Warmup(FComPointer<FPooledRendertarget>&, FComPointer<FPooledRendertarget>&, FComPointer<FPooledRendertarget>&) override
    {
        Note("warmup");
    }
    void ReleaseResources() override { Note("release"); }
    void Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& a, FComPointer<FPooledRendertarget>& b,
        FComPointer<FPooledRendertarget>& c, bool preroll) override
    {
        ++Renders;
        Targets[0] = a.Get();
        Targets[1] = b.Get();
        Targets[2] = c.Get();
        Preroll = preroll;
        // What the third target held when the effect was rendered (before its own drawing).
        if (ReadThird && c)
        {
            const std::vector<uint8_t> bytes = ReadTextureThrough(FApplication::Get()->GetDevice(), c->GetTexture());
            const size_t at = (size_t(ReadHeight / 2) * ReadWidth + ReadWidth / 2) * 8;
            for (int i = 0; i < 4 && at + 8 <= bytes.size(); ++i)
                ThirdCentre[size_t(i)] = HalfToFloat(uint16_t(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8));
        }
        if (a)
        {
            const float color[4] = {Color.x, Color.y, Color.z, Color.w};
            a->GetFramebuffer()->ClearColor(FApplication::Get()->GetDevice()->GetPrimaryContext(), 0, color);
        }
        // With ScratchesThird, C is used as scratch (cleared to a colour of its own).
        if (ScratchesThird && c)
        {
            const float scratch[4] = {0.3f, 0.3f, 0.3f, 0.125f};
            c->GetFramebuffer()->ClearColor(FApplication::Get()->GetDevice()->GetPrimaryContext(), 0, scratch);
        }
    }
    // With SaysNothingChanged: an empty rectangle, which speaks for its target only.
    bool GetChangedRect(FRendererRect& rect) const override
    {
        rect = FRendererRect{0.0f, 0.0f, 0.0f, 0.0f};
        return SaysNothingChanged;
    }

    void Note(const char* what)
    {
        if (Log)
            Log->push_back(Name + " " + what);
    }

    FVector4DFloat Color;
    std::vector<std::string>* Log;
    std::string Name;
    bool Always = false;
    bool Replaces = false;
    // Its colour's alpha is 1: ReplacesTargetOpaque when it replaces its target.
    bool OpaqueReplace = false;
    bool DrawsComposited = false;
    bool ScratchesThird = false;
    bool SaysNothingChanged = false;
    int ReadyAfter = 0;
    int Renders = 0;
    bool Preroll = false;
    FPooledRendertarget* Targets[3] = {};
    bool ReadThird = false;
    uint32_t ReadWidth = 0, ReadHeight = 0;
    std::array<float, 4> ThirdCentre{-1, -1, -1, -1};
};

class FDemoPlayerRenderTest : public ::testing::Test
{
protected:
    void Start(uint32_t width = 32, uint32_t height = 18, bool enable2D = false)
    {
        App = std::make_unique<FRendererTestApplication>("", width, height, nullptr, enable2D);
        ASSERT_TRUE(App->DeviceReady);
        App->WriteSolidTexture("System/FullWhite.dds", PackRGBA8(255, 255, 255, 255));
        for (const auto& [name, bytes] : ExtraFiles)
            App->Write(name, bytes);
        Renderer = App->StartRenderer();
        Player = std::make_unique<FDemoPlayer>(&Clock, 0);
        FComPointer<FSceneRendererInterface> none;
        Player->Init(none);
        Width = width;
        Height = height;
    }
    void TearDown() override
    {
        if (Player)
            Player->Shutdown();
        Player.reset();
        App.reset();
    }

    FProbeEffect* Add(int32_t start, int32_t end, uint32_t typeId, const FVector4DFloat& color)
    {
        auto* probe = new FProbeEffect(start, end, typeId, color, &Log);
        Player->Effects.emplace_back(probe);
        return probe;
    }

    void Clear(FComPointer<FPooledRendertarget>& target, float r, float g, float b, float a)
    {
        const float color[4] = {r, g, b, a};
        target->GetFramebuffer()->ClearColor(App->GetDevice()->GetPrimaryContext(), 0, color);
    }

    // One player frame at the time, then the end-of-frame pass onto the output (cleared first).
    std::vector<uint8_t> Frame(float time, float clearR = 0, float clearG = 0, float clearB = 0)
    {
        Clock.Time = time;
        App->ClearOutput(clearR, clearG, clearB, 1);
        Player->Render(1.0f / 60.0f);
        Renderer->FinishFrame(0, 0);
        return App->ReadOutput();
    }

    // Frame(time) under the frame profiler; its scopes, indented two spaces a level, in `scopes`.
    std::vector<uint8_t> ProfiledFrame(float time, std::vector<std::string>& scopes)
    {
        FComPointer<FFrameProfiler> profiler = MakeComPointer<FFrameProfiler>(App->GetDevice(), App->GetDevice()->GetPrimaryContext());
        EXPECT_TRUE(profiler->IsValid());
        profiler->SetFrameCallback([&](const FFrameProfiler::FFrameTimes& times) {
            for (const FFrameProfiler::FScopeTime& scope : times.Scopes)
                scopes.push_back(std::string(scope.Depth * 2, ' ') + profiler->GetLabel(scope.Label));
        });
        profiler->BeginFrame();
        std::vector<uint8_t> pixels = Frame(time);
        profiler->EndFrame();
        profiler->Flush();
        return pixels;
    }

    std::array<int, 4> Centre(const std::vector<uint8_t>& pixels) { return TexelAt(pixels, Width, Width / 2, Height / 2); }

    std::unique_ptr<FRendererTestApplication> App;
    FRenderer* Renderer = nullptr;
    FTestTimeProvider Clock;
    std::unique_ptr<FDemoPlayer> Player;
    std::vector<std::string> Log;
    uint32_t Width = 0, Height = 0;
    // Files that Start adds to the test's archive.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> ExtraFiles;
};

inline void ExpectPixel(const std::array<int, 4>& pixel, const double (&expected)[3], const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(pixel[i], expected[i] * 255.0, 2.0) << what << " channel " << i;
}

inline std::vector<std::array<float, 4>> HalfTexelsOf(FRHITexture2D* texture)
{
    const std::vector<uint8_t> bytes = ReadTextureThrough(FApplication::Get()->GetDevice(), texture);
    std::vector<std::array<float, 4>> texels(bytes.size() / 8);
    for (size_t i = 0; i < texels.size(); ++i)
        for (size_t c = 0; c < 4; ++c)
            texels[i][c] = HalfToFloat(uint16_t(bytes[i * 8 + c * 2] | bytes[i * 8 + c * 2 + 1] << 8));
    return texels;
}
