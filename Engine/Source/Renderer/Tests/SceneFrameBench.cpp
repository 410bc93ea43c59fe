// A whole frame of the demo's Orbits scene (the scene the demo plays, and its heaviest) at
// 1600 x 900 through the rasterising renderer, split by pass with the frame profiler's GPU
// timestamps: each pass of the frame (and each stage of the main view) as a ratio to one
// full-screen pass (the post-processing chain's four-tap downsample) timed the same way in the
// same run. A stamp ends the software rasteriser's batch, so the whole frame is timed in frames
// of its own with only the frame's two stamps, and the passes in the frame after each. Four
// settings: as the demo plays it (one sample per pixel, no ambient occlusion, no sky box, its
// background colour); that with the camera's ambient occlusion (which the demo leaves off for
// its cost); that with both spot lights volumetric too; and the demo's frame with four samples
// per pixel, so that what the multisampling costs is visible.

#include "SceneRendererTestSupport.h"

#include "Core/Tests/BenchmarkRatios.h"
#include "GPUBenchTimer.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/PostprocessingSettings.h"
#include "Renderer/RendererRRTI.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
constexpr uint32_t Width = 1600, Height = 900;
constexpr float SceneTime = 4.0f;
// The goal: the whole scene frame within this many full-screen passes.
constexpr double GoalPasses = 8.0;

struct FSetting
{
    const char* Title;
    bool Occlusion;
    bool VolumetricSpots;
    bool Multisampled;
};

const FSetting Settings[] = {
    {"Orbits at 1600 x 900 as the demo plays it (one sample per pixel, no ambient occlusion)", false, false, false},
    {"The same frame with the camera's ambient occlusion", true, false, false},
    {"The same frame with ambient occlusion and both spot lights volumetric", true, true, false},
    {"The demo's frame with the most samples the device offers", false, false, true},
};

struct FBench
{
    std::unique_ptr<FSceneRendererTestApplication> App;
    FComPointer<FSceneRendererInterface> Renderer;
    // The same frame with the most samples the device offers, to show what they cost.
    FComPointer<FSceneRendererInterface> MultisampledRenderer;
    FComPointer<FScene> Scene;
    FRendererCamera Camera;
    FFogSettings Fog;
    FAOSettings AO;
    FGPUBenchTimer Timer;
    bool Ready = false;

    // Every timed frame's passes, and the whole frames timed without pass stamps, by setting.
    std::map<std::string, std::map<std::string, std::vector<double>>> PassSamples;
    std::map<std::string, std::vector<double>> WholeSamples;

    FBench()
    {
        App = std::make_unique<FSceneRendererTestApplication>(true, "Data.exe", true);
        if (!App->Mounted || !App->DeviceReady || !App->ScenesReady)
            return;
        if (!Timer.Start(*App, Width, Height))
            return;
        // The demo's request: one sample per pixel.
        Renderer = Timer.FrontEnd->CreateSceneRenderer(Width, Height, -1, -1, VectorSet(0, 1, 0, 0));
        MultisampledRenderer = Timer.FrontEnd->CreateSceneRenderer(Width, Height, 16, 16, VectorSet(0, 1, 0, 0));
        if (!Renderer || !MultisampledRenderer)
            return;

        App->GetSceneManager()->LoadScene(Scene, "Scenes/Orbits.zv", false, nullptr, nullptr);
        if (!Scene || !Scene->GetRoot())
            return;
        Scene->Update(SceneTime, true, {});
        FSceneResource* camera = Scene->FindObject(ComputeNameKey("Observer")).Get();
        if (!camera || camera->Type != FSRT_Camera)
            return;
        const FSceneCamera* sceneCamera = static_cast<const FSceneCamera*>(camera);
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        sceneCamera->SetupRendererCamera(root, Camera);
        // As the scene player hands it over.
        Camera.Aspect = float(Width) / float(Height);
        sceneCamera->GetFogSettings(Fog);
        FPostprocessingSettings postprocessing;
        sceneCamera->GetPostprocessingSettings(postprocessing, AO);

        Ready = true;
    }

    void Release()
    {
        Scene.Reset();
        Renderer.Reset();
        MultisampledRenderer.Reset();
        Timer.Release();
        App.reset();
    }

    // The last timed frame's passes by name: the front end's "RenderScene", its passes, and the
    // main view's stages as "RenderMainView/<stage>".
    std::map<std::string, double> LastPasses() const
    {
        std::map<std::string, double> passes;
        for (const auto& [path, milliseconds] : Timer.LastScopes)
        {
            const size_t first = path.find('/');
            if (first == std::string::npos)
                passes[path] += milliseconds;
            else if (path.find('/', first + 1) == std::string::npos)
                passes[path.substr(first + 1)] += milliseconds;
            else if (path.compare(first + 1, 15, "RenderMainView/") == 0 &&
                     path.find('/', first + 16) == std::string::npos)
                passes[path.substr(first + 1)] += milliseconds;
        }
        return passes;
    }

    // One frame of the scene through the front end, as the scene player hands it over.
    void RenderScene(const FSetting& setting)
    {
        FSceneRendererInterface* renderer = setting.Multisampled ? MultisampledRenderer.Get() : Renderer.Get();
        FAOSettings ao = AO;
        if (!setting.Occlusion)
            ao.Intensity = 0.0f;
        renderer->SetCamera(Camera);
        renderer->SetFogSettings(Fog);
        renderer->SetAOSettings(ao);
        // The composition gives the scene no sky box: its background colour is cleared.
        renderer->SetSkyBox(nullptr, false);
        renderer->ClearSubmissions();
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        renderer->CollectScene(Scene, root);
        if (setting.VolumetricSpots)
            for (FRendererLight& light : renderer->Lights)
                light.VolumetricLight = light.Type == FRLT_Spot ? 1 : 0;
        FTestFrame frame;
        frame.ClearColor = VectorSet(0.05f, 0.06f, 0.1f, 0.0f);
        frame.Render(Timer.FrontEnd, renderer);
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

void SceneFrame(benchmark::State& state, int settingIndex)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or renderer");
    const FSetting& chosen = Settings[settingIndex];
    // One untimed frame first: pooled targets and pipeline states are made on first use.
    bench.RenderScene(chosen);
    bench.Timer.Device->WaitForGPU();
    const std::string setting = chosen.Title;
    std::map<std::string, std::vector<double>>& samples = bench.PassSamples[setting];
    FRHIContextPrimary* context = bench.Timer.Device->GetPrimaryContext();
    for (auto _ : state)
    {
        // The whole frame with the profiler deaf to the passes' events: the frame's stamps only.
        context->SetEventListener(nullptr);
        const double whole = bench.Timer.TimeOnGPU([&]() { bench.RenderScene(chosen); });
        context->SetEventListener(bench.Timer.Profiler);
        state.SetIterationTime(whole / 1000.0);
        bench.WholeSamples[setting].push_back(whole);
        state.PauseTiming();
        bench.Timer.TimeOnGPU([&]() { bench.RenderScene(chosen); });
        for (const auto& [name, milliseconds] : bench.LastPasses())
            samples[name].push_back(milliseconds);
        state.ResumeTiming();
    }
}

// The passes in frame order (as the GPU runs them), then anything else that was timed.
void PrintPasses(const char* title, const std::map<std::string, std::vector<double>>& samples, const std::vector<double>& whole,
    double fullScreenPass)
{
    static const char* const Order[] = {"SkyBox", "BackgroundImage", "ComputeElements", "ZPrePass", "ComputeLightTiles", "SSAO",
        "ShadowMaps", "RenderMainView", "ResolveColor"};
    std::printf("\n%s: median GPU milliseconds per pass and ratio to one full-screen pass (%.3f ms)\n", title, fullScreenPass);
    auto line = [&](const std::string& name) {
        auto found = samples.find(name);
        if (found == samples.end())
            return;
        const double ms = FGPUBenchTimer::Median(found->second);
        const std::string shown = name == "RenderScene" ? "whole scene frame, pass stamps on" : name;
        std::printf("  %-40s %9.3f ms %8.2fx\n", shown.c_str(), ms, ms / fullScreenPass);
    };
    for (const char* name : Order)
    {
        line(name);
        if (std::string(name) == "RenderMainView")
            for (const auto& [stage, values] : samples)
                if (stage.rfind("RenderMainView/", 0) == 0)
                    line(stage);
    }
    for (const auto& [name, values] : samples)
        if (name != "RenderScene" && name.find('/') == std::string::npos &&
            std::find_if(std::begin(Order), std::end(Order), [&stage = name](const char* o) { return stage == o; }) == std::end(Order))
            line(name);
    line("RenderScene");
    if (!whole.empty())
    {
        const double ms = FGPUBenchTimer::Median(whole), ratio = ms / fullScreenPass;
        std::printf("  %-40s %9.3f ms %8.2fx (goal: within %.0f full-screen passes: %s)\n", "whole scene frame, no pass stamps", ms, ratio,
            GoalPasses, ratio <= GoalPasses ? "met" : "not met");
    }
}
} // namespace

BENCHMARK(BM_FullScreenPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(BenchRepetitions(5));
BENCHMARK_CAPTURE(SceneFrame, OrbitsAsTheDemoPlaysIt, 0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations(2))->Repetitions(BenchRepetitions(3));
BENCHMARK_CAPTURE(SceneFrame, OrbitsWithOcclusion, 1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations(2))->Repetitions(BenchRepetitions(3));
BENCHMARK_CAPTURE(SceneFrame, OrbitsWithOcclusionAndVolumetricSpots, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(BenchIterations(2))
    ->Repetitions(BenchRepetitions(3));
BENCHMARK_CAPTURE(SceneFrame, OrbitsMultisampled, 3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations(2))->Repetitions(BenchRepetitions(3));

const char* const Usage =
    "usage: sceneframe_bench [Google Benchmark flags]\n"
    "Times a whole frame of the demo's Orbits scene at 1600 x 900 pass by pass on the GPU, in four\n"
    "settings (as the demo plays it, with ambient occlusion, with volumetric spot lights, with four\n"
    "samples per pixel), as ratios to one full-screen pass. Needs a Vulkan device (lavapipe will do).\n";

int main(int argc, char** argv)
{
    const int status = BenchCommandLine(argc, argv, Usage);
    if (status >= 0)
        return status;
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto pass = reporter.Times.find("BM_FullScreenPass");
    if (pass != reporter.Times.end() && pass->second > 0.0)
    {
        FBench& bench = Bench();
        for (const FSetting& setting : Settings)
        {
            auto found = bench.PassSamples.find(setting.Title);
            if (found != bench.PassSamples.end())
                PrintPasses(setting.Title, found->second, bench.WholeSamples[setting.Title], pass->second);
        }
    }
    if (Bench().Timer.DiscardedSpans)
        std::printf("%u frames recorded again: their GPU span exceeded the wall-clock time\n", Bench().Timer.DiscardedSpans);
    Bench().Release(); // the device goes before the statics
    benchmark::Shutdown();
    return 0;
}
