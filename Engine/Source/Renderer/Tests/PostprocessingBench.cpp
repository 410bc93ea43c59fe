// The default post-processing chain at 1600 x 900, waited for on the GPU, beside a plain copy
// of a 1600 x 900 texture into the same target (the floor of any full-screen pass) and one
// full-screen draw, measured in the same run; printed as milliseconds per frame and as ratios.
// The demo's own global post-process (its settings in Data/Sources/Compositions/Demo.xml) runs
// the same way over a half-float source like the player's accumulation target. Then both
// chains once more under the frame profiler, for a table of GPU time per pass.

#include "PostprocessingTestApplication.h"

#include "Core/Tests/BenchmarkRatios.h"
#include "GPUBenchTimer.h"
#include "RHI/RHIContext.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/PostprocessingSettings.h"

#include <array>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t Width = 1600, Height = 900;

// Round to nearest; the bench's values are normal or zero.
uint16_t FloatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
    if (exponent <= 0)
        return uint16_t(sign);
    const uint32_t mantissa = (bits & 0x7FFFFFu) + 0x1000u;
    return uint16_t(sign | ((uint32_t(exponent) << 10) + (mantissa >> 13)));
}

// The global post-process of the demo's composition (Demo.xml), at its resting exposure and
// saturation.
FPostprocessingSettings DemoSettings()
{
    FPostprocessingSettings settings;
    settings.Tonemapper = 2;
    settings.BloomClamp = 4.0f;
    settings.BloomIntensity = 0.55f;
    settings.ChromaticFlares = 0.1f;
    settings.ChromaticAberration = 0.25f;
    settings.SharpenMask = 0.2f;
    settings.GlobalContrast = 1.08f;
    settings.GlobalSaturation = 1.12f;
    settings.ExposureCtrl = 1.25f;
    return settings;
}

// The same from the first scene to the last shader section, where the flares, the aberration
// and the sharpening are off.
FPostprocessingSettings DemoMiddleSettings()
{
    FPostprocessingSettings settings = DemoSettings();
    settings.ChromaticFlares = 0.0f;
    settings.ChromaticAberration = 0.0f;
    settings.SharpenMask = 0.0f;
    return settings;
}

struct FBench
{
    std::unique_ptr<FPostprocessingTestApplication> App;
    FRenderer* Renderer = nullptr;
    FComPointer<FRHITexture2D> Source;  // the rendered HDR image
    FComPointer<FRHITexture2D> HalfSource; // the same in four half floats, as the player hands it over
    FComPointer<FRHITexture2D> Picture; // a finished picture, in the output's format
    FComPointer<FPooledRendertarget> Output;
    bool Ready = false;

    FBench()
    {
        // The chain's files copied from the generated data, as the demo's archive holds them: a
        // directory mounted as it is would not resolve the colour lookup's lower-case path, and
        // the compositions would read a black texel instead of the 1024 x 32 lookup.
        App = std::make_unique<FPostprocessingTestApplication>(64, 64, "");
        if (!App->DeviceReady)
            return;
        {
            FComPointer<FFileSystemManager> built;
            built.Attach(new FFileSystemManager);
            if (!built->Mount(FWS_GENERATED_DATA_DIR))
                return;
            for (const std::string& name : PostprocessingContentFiles())
            {
                std::vector<uint8_t> bytes;
                if (!built->ReadWholeFile(name.c_str(), bytes))
                    return;
                App->Write(name, bytes);
            }
        }
        Renderer = App->StartRenderer();
        if (!Renderer || !Renderer->GetPostprocessingEngine() || !Renderer->GetPostprocessingEngine()->GetEffect() ||
            !Renderer->GetColorLUT(FPostprocessingSettings::DefaultColorLUTPath))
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
        std::vector<uint16_t> halves(texels.size());
        for (size_t i = 0; i < texels.size(); ++i)
            halves[i] = FloatToHalf(texels[i]);
        HalfSource = device->CreateTexture2D(Width, Height, FRHIPF_R16G16B16A16Float, 1, false, false, false, false, false, false,
            false, false, 0, false, halves.data(), Width * 8);
        Picture = device->CreateTexture2D(Width, Height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false, false,
            false, 0, false);
        Output = Renderer->GetPooledRendertarget(Width, Height, 1, FRHIPF_R8G8B8A8UNorm, 0, FRHIPF_R8G8B8A8UNorm, 0, 0, 0, 0, 0, 0);
        Ready = Source && HalfSource && Picture && Output;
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
        HalfSource.Reset();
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
    FEffectPass* pass = FGPUBenchTimer::FindFullScreenPass(engine, bench.Picture.Get());
    if (!pass)
        return state.SkipWithError("no DownsampleRGBA pass");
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
void BM_DemoChain(benchmark::State& state)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device or no post-processing effect");
    FRHIDevice* device = bench.App->GetDevice();
    FPostprocessingEngine* engine = bench.Renderer->GetPostprocessingEngine();
    FPostprocessingSettings settings = DemoSettings();
    engine->Process(bench.HalfSource.Get(), settings, bench.Output->GetFramebuffer(), nullptr, false, false, 1.0f);
    device->WaitForGPU();
    for (auto _ : state)
    {
        engine->Process(bench.HalfSource.Get(), settings, bench.Output->GetFramebuffer(), nullptr, false, false, 1.0f);
        device->WaitForGPU();
    }
}

// GPU time per pass of a few frames of one chain, each frame beside the full-screen pass: one
// line per event in the order the frame ran them (stages, and the passes within), with the
// median over the frames and its ratio to the full-screen pass of the same frames.
void PrintPassTable(const char* title, FRHITexture2D* source, FPostprocessingSettings settings, int frames)
{
    FBench& bench = Bench();
    FRHIDevice* device = bench.App->GetDevice();
    FRHIContext* context = device->GetPrimaryContext();
    FPostprocessingEngine* engine = bench.Renderer->GetPostprocessingEngine();
    FEffectPass* pass = FGPUBenchTimer::FindFullScreenPass(engine, bench.Picture.Get());
    FComPointer<FFrameProfiler> profiler = MakeComPointer<FFrameProfiler>(device, context);
    if (!profiler->IsValid() || !pass)
        return;
    // Per event of the frame (by position): label, depth and the milliseconds of each frame.
    std::vector<std::vector<FFrameProfiler::FScopeTime>> delivered;
    profiler->SetFrameCallback([&](const FFrameProfiler::FFrameTimes& times) { delivered.push_back(times.Scopes); });
    for (int frame = 0; frame < frames; ++frame)
    {
        profiler->BeginFrame();
        {
            FRHIGPUEventScope event(context, L"FullScreenPass");
            // The chain binds its own inputs to the pass: the picture again every frame.
            FGPUBenchTimer::FindFullScreenPass(engine, bench.Picture.Get());
            engine->DrawQuad(pass, context, bench.Output->GetFramebuffer(), nullptr);
        }
        engine->Process(source, settings, bench.Output->GetFramebuffer(), nullptr, false, false, 1.0f);
        profiler->EndFrame();
        device->WaitForGPU();
    }
    profiler->Flush();
    if (delivered.empty())
        return;
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    };
    const std::vector<FFrameProfiler::FScopeTime>& layout = delivered.front();
    std::vector<double> medians(layout.size());
    for (size_t i = 0; i < layout.size(); ++i)
    {
        std::vector<double> values;
        for (const auto& frame : delivered)
            if (i < frame.size() && frame[i].Label == layout[i].Label)
                values.push_back(frame[i].Milliseconds);
        medians[i] = median(values);
    }
    const double unit = medians.empty() ? 0.0 : medians[0];
    std::printf("\n%s: GPU time per event, median of %zu frames, and in full-screen passes (the first line)\n", title,
        delivered.size());
    for (size_t i = 0; i < layout.size(); ++i)
    {
        const std::string name = std::string(size_t(layout[i].Depth) * 2, ' ') + profiler->GetLabel(layout[i].Label);
        std::printf("  %-44s %9.2f ms %7.2f\n", name.c_str(), medians[i], unit > 0.0 ? medians[i] / unit : 0.0);
    }
}
} // namespace

BENCHMARK(BM_FullScreenCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(5));
BENCHMARK(BM_FullScreenPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(5));
BENCHMARK(BM_DefaultChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(5));
BENCHMARK(BM_DemoChain)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(5));

const char* const Usage =
    "usage: postprocessing_bench [Google Benchmark flags]\n"
    "Times the default post-processing chain and the demo's global post-process at 1600 x 900 on the\n"
    "GPU, beside a full-screen copy and one full-screen pass, and prints the ratios and a table of\n"
    "GPU time per pass. Needs a Vulkan device (lavapipe will do).\n";

int main(int argc, char** argv)
{
    const int status = BenchCommandLine(argc, argv, Usage);
    if (status >= 0)
        return status;
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto chain = reporter.Times.find("BM_DefaultChain");
    if (chain != reporter.Times.end())
        std::printf("default chain at %u x %u: %.3f ms per frame\n", Width, Height, chain->second);
    reporter.PrintRatio("BM_DefaultChain", "BM_FullScreenCopy", "(chain / full-screen copy)");
    reporter.PrintRatio("BM_DefaultChain", "BM_FullScreenPass", "(chain / one full-screen pass)");
    reporter.PrintRatio("BM_DemoChain", "BM_FullScreenPass", "(demo's global post-process / one full-screen pass)");
    if (Bench().Ready)
    {
        PrintPassTable("Default chain", Bench().Source.Get(), FPostprocessingSettings(), 8);
        PrintPassTable("Demo's global post-process", Bench().HalfSource.Get(), DemoSettings(), 8);
        PrintPassTable("Demo's global post-process between the title and the night", Bench().HalfSource.Get(),
            DemoMiddleSettings(), 8);
        FPostprocessingSettings passThrough;
        passThrough.PassThruOnly = 1;
        PrintPassTable("A scene's pass-through", Bench().HalfSource.Get(), passThrough, 8);
    }
    Bench().Release(); // the device goes before the statics
    benchmark::Shutdown();
    return 0;
}
