// The volumetric-light stage of the rasterising renderer's main view at 1600 x 900, split into
// its passes with the frame profiler's GPU timestamps, each as a ratio to one full-screen pass
// (the post-processing chain's four-tap downsample) timed the same way in the same run: a spot
// light's cone over a wall and a directional light's medium over the whole view, at the
// default 8 steps and at 32, with one sample and with the demo's multisampling.

#include "SceneRendererTestSupport.h"

#include "Core/Tests/BenchmarkRatios.h"
#include "GPUBenchTimer.h"
#include "Renderer/FrameProfiler.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
constexpr uint32_t Width = 1600, Height = 900;

struct FBench
{
    std::unique_ptr<FSceneRendererTestApplication> App;
    // One sample, and the most the device offers (what the demo asks for).
    FComPointer<FSceneRendererInterface> Renderers[2];
    FComPointer<FSceneMaterial> WallMaterial;
    FComPointer<FSceneMeshData> Wall;
    FGPUBenchTimer Timer;
    bool Ready = false;

    // Medians are taken over these, by benchmark and label.
    std::map<std::string, std::map<std::string, std::vector<double>>> Samples;

    FBench()
    {
        App = std::make_unique<FSceneRendererTestApplication>(true);
        if (!App->Mounted || !App->DeviceReady)
            return;
        if (!Timer.Start(*App, Width, Height))
            return;
        Renderers[0] = Timer.FrontEnd->CreateSceneRenderer(Width, Height, 1, 0, VectorSet(0, 1, 0, 0));
        Renderers[1] = Timer.FrontEnd->CreateSceneRenderer(Width, Height, 16, 16, VectorSet(0, 1, 0, 0));
        if (!Renderers[0] || !Renderers[1])
            return;
        WallMaterial = MakeUnlitMaterial(Timer.Device, App->GetEffectManager(), 0.4f, 0.4f, 0.45f);
        Wall = MakeSquareMesh(Timer.Device, 40.0f);

        Ready = true;
    }

    void Release()
    {
        for (FComPointer<FSceneRendererInterface>& renderer : Renderers)
            renderer.Reset();
        WallMaterial.Reset();
        Wall.Reset();
        Timer.Release();
        App.reset();
    }

    // The last timed frame: milliseconds by scope label inside "VolumetricLights" (the stage
    // itself under its own name).
    std::map<std::string, double> LastStage() const
    {
        std::map<std::string, double> stage;
        for (const auto& [path, milliseconds] : Timer.LastScopes)
        {
            const size_t at = ("/" + path + "/").find("/VolumetricLights/");
            if (at != std::string::npos)
                stage[path.substr(path.rfind('/') + 1)] += milliseconds;
        }
        return stage;
    }

    // A wall at x = 30 filling the view and one volumetric light (a spot light shining down
    // before the wall, or a directional light).
    void RenderFrame(FSceneRendererInterface& renderer, bool directional, uint32_t steps)
    {
        FRendererCamera camera = MakeTestCamera(60.0f, float(Width) / float(Height));
        renderer.SetCamera(camera);
        renderer.SetFogSettings(FFogSettings());
        renderer.SetAOSettings(FAOSettings());
        renderer.SetSkyBox(nullptr, false);
        renderer.ClearSubmissions();
        AddTestInstance(renderer, Wall.Get(), WallMaterial.Get(), 30, 0, 0);
        FRendererLight& light = renderer.AddLight();
        light.Type = directional ? FRLT_Directional : FRLT_Spot;
        light.Intensity = 10.0f;
        light.AttenuationExp = 1.0f;
        light.Transform = MatrixIdentity();
        if (directional)
            light.Transform.Rows[1] = Vector3Normalize(VectorSet(-1, 2, 0.5f, 0));
        else
            light.Transform.Rows[3] = VectorSet(20, 8, 0, 1);
        light.InverseTransform = MatrixInverse(light.Transform);
        light.Range = 14.0f;
        light.OuterAngleDeg = 50.0f;
        light.InnerAngleDeg = 40.0f;
        light.VolumetricLight = 1;
        light.VolumeSamplesCount = steps;
        light.ScatteringCoef = 0.3f;
        light.ExtinctionCoef = 0.02f;
        light.UpdateBounds(light.Range);
        FTestFrame frame;
        frame.Render(Timer.FrontEnd, &renderer);
    }
};

FBench& Bench()
{
    static FBench bench;
    return bench;
}

void BM_FullScreenPass(benchmark::State& state)
{
    Bench().Timer.RunFullScreenPass(state);
}

// The stage's GPU time (iteration time) with its passes kept for the table.
void VolumetricStage(benchmark::State& state, const std::string& name, int samples, bool directional, uint32_t steps)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or renderer");
    FSceneRendererInterface& renderer = *bench.Renderers[samples];
    // One untimed frame first: pooled targets and pipeline states are made on first use.
    bench.RenderFrame(renderer, directional, steps);
    bench.Timer.Device->WaitForGPU();
    for (auto _ : state)
    {
        bench.Timer.TimeOnGPU([&]() { bench.RenderFrame(renderer, directional, steps); });
        const std::map<std::string, double> passes = bench.LastStage();
        auto stage = passes.find("VolumetricLights");
        state.SetIterationTime((stage != passes.end() ? stage->second : 0.0) / 1000.0);
        for (const auto& [label, milliseconds] : passes)
            bench.Samples[name][label].push_back(milliseconds);
    }
}

struct FCase
{
    const char* Name;
    int Samples;
    bool Directional;
    uint32_t Steps;
};
const FCase Cases[] = {{"BM_VolumetricSpot8", 0, false, 8}, {"BM_VolumetricSpot32", 0, false, 32},
    {"BM_VolumetricDirectional8", 0, true, 8}, {"BM_VolumetricDirectional32", 0, true, 32},
    {"BM_VolumetricSpot8Multisampled", 1, false, 8}, {"BM_VolumetricDirectional8Multisampled", 1, true, 8}};
} // namespace

BENCHMARK(BM_FullScreenPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(BenchRepetitions(5));

const char* const Usage =
    "usage: volumetrics_bench [Google Benchmark flags]\n"
    "Times the passes of the renderer's volumetric-light stage at 1600 x 900 on the GPU (a spot and a\n"
    "directional light, 8 and 32 steps, with and without multisampling), as ratios to one\n"
    "full-screen pass. Needs a Vulkan device (lavapipe will do).\n";

int main(int argc, char** argv)
{
    const int status = BenchCommandLine(argc, argv, Usage);
    if (status >= 0)
        return status;
    for (const FCase& c : Cases)
        benchmark::RegisterBenchmark(c.Name, VolumetricStage, std::string(c.Name), c.Samples, c.Directional, c.Steps)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(BenchIterations(3))
            ->Repetitions(BenchRepetitions(3));
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto pass = reporter.Times.find("BM_FullScreenPass");
    if (pass != reporter.Times.end() && pass->second > 0.0)
    {
        std::printf("\nThe volumetric stage at %u x %u: median GPU milliseconds of its passes and ratio to one full-screen pass (%.3f ms)\n",
            Width, Height, pass->second);
        for (const FCase& c : Cases)
        {
            auto found = Bench().Samples.find(c.Name);
            if (found == Bench().Samples.end())
                continue;
            std::printf("  %s\n", c.Name);
            for (const auto& [label, values] : found->second)
            {
                const double ms = FGPUBenchTimer::Median(values);
                std::printf("    %-30s %9.3f ms %8.2fx\n", label.c_str(), ms, ms / pass->second);
            }
        }
    }
    Bench().Release(); // the device goes before the statics
    benchmark::Shutdown();
    return 0;
}
