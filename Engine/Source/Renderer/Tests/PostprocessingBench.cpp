// The default post-processing chain at 1600 x 900, waited for on the GPU, beside a plain copy
// of a 1600 x 900 texture into the same target (the floor of any full-screen pass) and one
// full-screen draw, measured in the same run; printed as milliseconds per frame and as ratios.

#include "PostprocessingTestApplication.h"

#include "Core/Tests/BenchmarkRatios.h"
#include "EffectSystem/Effect.h"
#include "RHI/RHIContext.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/PostprocessingSettings.h"

#include <memory>

namespace
{
constexpr uint32_t Width = 1600, Height = 900;

struct FBench
{
    std::unique_ptr<FPostprocessingTestApplication> App;
    FRenderer* Renderer = nullptr;
    FComPointer<FRHITexture2D> Source;  // the rendered HDR image
    FComPointer<FRHITexture2D> Picture; // a finished picture, in the output's format
    FComPointer<FPooledRendertarget> Output;
    bool Ready = false;

    FBench()
    {
        App = std::make_unique<FPostprocessingTestApplication>(64, 64, FWS_GENERATED_DATA_DIR);
        if (!App->Mounted || !App->DeviceReady)
            return;
        Renderer = App->StartRenderer();
        if (!Renderer || !Renderer->GetPostprocessingEngine() || !Renderer->GetPostprocessingEngine()->GetEffect())
            return;
        // A scene-like image: gradients with bright spots, so that every stage has work.
        std::vector<float> texels(size_t(Width) * Height * 4);
        for (uint32_t y = 0; y < Height; ++y)
            for (uint32_t x = 0; x < Width; ++x)
            {
                float* t = &texels[(size_t(y) * Width + x) * 4];
                const bool spot = (x % 200) < 6 && (y % 150) < 6;
                t[0] = spot ? 40.0f : float(x) / Width;
                t[1] = spot ? 40.0f : float(y) / Height;
                t[2] = spot ? 40.0f : 0.25f;
                t[3] = 1.0f;
            }
        FRHIDevice* device = App->GetDevice();
        Source = device->CreateTexture2D(Width, Height, FRHIPF_R32G32B32A32Float, 1, false, false, false, false, false, false,
            false, false, 0, false, texels.data(), Width * 16);
        Picture = device->CreateTexture2D(Width, Height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false, false,
            false, 0, false);
        Output = Renderer->GetPooledRendertarget(Width, Height, 1, FRHIPF_R8G8B8A8UNorm, 0, FRHIPF_R8G8B8A8UNorm, 0, 0, 0, 0, 0, 0);
        Ready = Source && Picture && Output;
        // The output is cleared once before anything draws: a draw recorded first on the fresh
        // context currently finds no descriptor set bound (validation error, then a crash in the
        // validation layer).
        if (Ready)
        {
            const float zero[4] = {0, 0, 0, 0};
            device->GetPrimaryContext()->BindFramebuffer(Output->GetFramebuffer());
            Output->GetFramebuffer()->ClearColor(device->GetPrimaryContext(), 0, zero);
            device->GetPrimaryContext()->UnbindFramebuffer();
        }
    }
    void Release()
    {
        Output.Reset();
        Picture.Reset();
        Source.Reset();
        App.reset();
    }
};

FBench& Bench()
{
    static FBench bench;
    return bench;
}

void BM_FullScreenCopy(benchmark::State& state)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device or no post-processing effect");
    FRHIDevice* device = bench.App->GetDevice();
    for (auto _ : state)
    {
        device->GetPrimaryContext()->CopyResource(bench.Output->GetTexture(), bench.Picture.Get());
        device->WaitForGPU();
    }
}

// One full-screen draw of the chain's simplest pass (four taps of the picture) for scale.
void BM_FullScreenPass(benchmark::State& state)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device or no post-processing effect");
    FRHIDevice* device = bench.App->GetDevice();
    FPostprocessingEngine* engine = bench.Renderer->GetPostprocessingEngine();
    FEffectPass* pass = engine->GetEffect()->GetTechniques()[0]->FindPass(ComputeNameKey("DownsampleRGBA"));
    if (!pass || !pass->GetProgram())
        return state.SkipWithError("no DownsampleRGBA pass");
    pass->GetProgram()->SetResource(ComputeNameKey("IN_BaseTexture"), bench.Picture.Get());
    float size[4];
    MakeTextureSizeVector(bench.Picture.Get(), size);
    pass->GetProgram()->SetVector(ComputeNameKey("IN_BaseTextureSize"), size);
    for (auto _ : state)
    {
        engine->DrawQuad(pass, device->GetPrimaryContext(), bench.Output->GetFramebuffer(), nullptr);
        device->WaitForGPU();
    }
}

void BM_DefaultChain(benchmark::State& state)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device or no post-processing effect");
    FRHIDevice* device = bench.App->GetDevice();
    FPostprocessingEngine* engine = bench.Renderer->GetPostprocessingEngine();
    FPostprocessingSettings settings;
    engine->Process(bench.Source.Get(), settings, bench.Output->GetFramebuffer(), nullptr, false, false, 1.0f);
    device->WaitForGPU();
    for (auto _ : state)
    {
        engine->Process(bench.Source.Get(), settings, bench.Output->GetFramebuffer(), nullptr, false, false, 1.0f);
        device->WaitForGPU();
    }
}
} // namespace

BENCHMARK(BM_FullScreenCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScreenPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DefaultChain)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto chain = reporter.Times.find("BM_DefaultChain");
    if (chain != reporter.Times.end())
        std::printf("default chain at %u x %u: %.3f ms per frame\n", Width, Height, chain->second);
    reporter.PrintRatio("BM_DefaultChain", "BM_FullScreenCopy", "(chain / full-screen copy)");
    reporter.PrintRatio("BM_DefaultChain", "BM_FullScreenPass", "(chain / one full-screen pass)");
    Bench().Release(); // the device goes before the statics
    benchmark::Shutdown();
    return 0;
}
