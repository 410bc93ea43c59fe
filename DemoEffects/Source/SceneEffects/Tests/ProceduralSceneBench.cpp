// The demo's Procedural scene (noise cloud, metaballs, particle swarm, shader-drawn disc) at
// 1600 x 900 as the scene player draws it, split by pass and by object with the frame
// profiler's GPU timestamps, each beside one full-screen pass (the post-processing chain's
// four-tap downsample) timed the same way in the same run. The scene time moves on by a
// quarter of a second each frame, as the demo bench steps it, so the cloud and the metaballs
// are generated again every frame as they are when the demo plays. A stamp ends the software
// rasteriser's batch, so whole frames are timed in frames of their own with only the frame's
// two stamps, and the passes in the frame after each. What each object costs is the whole
// frame less the frame with that object hidden (the transparent objects share one pass). The
// frame is drawn with one sample per pixel, as the demo asks for; the same whole frame with the
// most samples the device offers is timed beside it, so that what they cost is visible.

#include "Renderer/Tests/SceneRendererTestSupport.h"

#include "Core/Tests/BenchmarkRatios.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/PostprocessingSettings.h"
#include "Renderer/Tests/GPUBenchTimer.h"
#include "SceneEffects/SceneEffectsFactory.h"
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
constexpr float FirstSceneTime = 1.0f, SceneStep = 0.25f, LastSceneTime = 9.0f;

struct FBench
{
    std::unique_ptr<FSceneRendererTestApplication> App;
    // One sample per pixel as the demo asks for, and the most samples the device offers.
    FComPointer<FSceneRendererInterface> Renderer, MultisampledRenderer;
    FSceneCustomResourceLoader Loader;
    FComPointer<FScene> Scene;
    FPostprocessingSettings Postprocessing;
    float SceneTime = FirstSceneTime;
    bool Ready = false;

    // The last frame's scopes by path ("RenderScene/ComputeElements/MarchingCubes").
    FGPUBenchTimer Timer;
    std::map<std::string, std::vector<double>> ScopeSamples;
    std::vector<double> WholeSamples, MultisampledWholeSamples;
    // By object: the scopes of frames without it, and of the frames with everything beside them.
    std::map<std::string, std::map<std::string, std::vector<double>>> HiddenScopes, ShownScopes;

    FBench()
    {
        App = std::make_unique<FSceneRendererTestApplication>(true, "Data.exe", true);
        if (!App->Mounted || !App->DeviceReady || !App->ScenesReady)
            return;
        if (!Timer.Start(*App, Width, Height))
            return;
        // The demo's request (QUIBApplication.h): one sample per pixel.
        Renderer = Timer.FrontEnd->CreateSceneRenderer(Width, Height, -1, -1, VectorSet(0, 1, 0, 0));
        MultisampledRenderer = Timer.FrontEnd->CreateSceneRenderer(Width, Height, 16, 16, VectorSet(0, 1, 0, 0));
        if (!Renderer || !MultisampledRenderer)
            return;
        Loader = MakeSceneEffectsLoader();
        App->GetSceneManager()->LoadScene(Scene, "Scenes/Procedural.zv", false, &Loader, nullptr);
        if (!Scene || !Scene->GetRoot())
            return;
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

    // One frame as the scene player records it: the scene at the next time, its camera, the
    // frame, and the pass-through composition into the effect's target.
    void RenderScene(bool multisampled = false)
    {
        FSceneRendererInterface* renderer = multisampled ? MultisampledRenderer.Get() : Renderer.Get();
        SceneTime = SceneTime + SceneStep > LastSceneTime ? FirstSceneTime : SceneTime + SceneStep;
        Scene->Update(SceneTime, true, {});
        renderer->ClearSubmissions();
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        renderer->CollectScene(Scene, root);
        FRendererCamera camera;
        FFogSettings fog;
        FAOSettings ao;
        const FComPointer<FSceneResource>& found = Scene->FindObject(ComputeNameKey("Viewer"));
        if (found && found->Type == FSRT_Camera)
        {
            const FSceneCamera* viewer = static_cast<const FSceneCamera*>(found.Get());
            viewer->SetupRendererCamera(root, camera);
            viewer->GetPostprocessingSettings(Postprocessing, ao);
            viewer->GetFogSettings(fog);
        }
        // The composition's scene entry passes the frame through; the global post-process grades it.
        Postprocessing.PassThruOnly = 1;
        camera.Aspect = float(Width) / float(Height);
        camera.UpdateMatrices();
        renderer->SetCamera(camera);
        renderer->SetFogSettings(fog);
        // As the composition plays it: no ambient occlusion.
        ao.Intensity = 0.0f;
        renderer->SetAOSettings(ao);
        renderer->SetSkyBox(nullptr, false);
        FTestFrame frame;
        frame.ClearColor = VectorSet(0.02f, 0.03f, 0.07f, 0.0f);
        frame.Render(Timer.FrontEnd, renderer);
        Timer.FrontEnd->GetPostprocessingEngine()->ProcessScene(renderer, Postprocessing, Timer.Output->GetFramebuffer(), nullptr, true, false,
            false, 1.0f);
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

void BM_ProceduralFrame(benchmark::State& state)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or scene");
    // Two untimed frames first: pooled targets and pipeline states are made on first use.
    bench.RenderScene();
    bench.RenderScene();
    bench.Timer.Device->WaitForGPU();
    FRHIContextPrimary* context = bench.Timer.Device->GetPrimaryContext();
    for (auto _ : state)
    {
        context->SetEventListener(nullptr);
        const double whole = bench.Timer.TimeOnGPU([&]() { bench.RenderScene(); });
        context->SetEventListener(bench.Timer.Profiler);
        state.SetIterationTime(whole / 1000.0);
        bench.WholeSamples.push_back(whole);
        state.PauseTiming();
        bench.Timer.TimeOnGPU([&]() { bench.RenderScene(); });
        for (const auto& [name, milliseconds] : bench.Timer.LastScopes)
            bench.ScopeSamples[name].push_back(milliseconds);
        state.ResumeTiming();
    }
}

// The same whole frame with the most samples the device offers.
void BM_ProceduralFrameMultisampled(benchmark::State& state)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or scene");
    bench.RenderScene(true);
    bench.RenderScene(true);
    bench.Timer.Device->WaitForGPU();
    FRHIContextPrimary* context = bench.Timer.Device->GetPrimaryContext();
    context->SetEventListener(nullptr);
    for (auto _ : state)
    {
        const double whole = bench.Timer.TimeOnGPU([&]() { bench.RenderScene(true); });
        state.SetIterationTime(whole / 1000.0);
        bench.MultisampledWholeSamples.push_back(whole);
    }
    context->SetEventListener(bench.Timer.Profiler);
}

const char* const Objects[] = {"Cloud", "Blob", "Swarm", "Halo"};

// Frames with one object hidden, their passes timed, beside the same frames with everything.
void BM_ProceduralFrameWithout(benchmark::State& state)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or scene");
    const char* name = Objects[state.range(0)];
    const FComPointer<FSceneResource>& found = bench.Scene->FindObject(ComputeNameKey(name));
    if (!found || !found->IsGizmo())
        return state.SkipWithError("no such object");
    FSceneGizmo* object = static_cast<FSceneGizmo*>(found.Get());
    for (auto _ : state)
    {
        object->SetVisible(false, true);
        const double hidden = bench.Timer.TimeOnGPU([&]() { bench.RenderScene(); });
        object->SetVisible(true, true);
        state.SetIterationTime(hidden / 1000.0);
        state.PauseTiming();
        for (const auto& [scope, milliseconds] : bench.Timer.LastScopes)
            bench.HiddenScopes[name][scope].push_back(milliseconds);
        bench.Timer.TimeOnGPU([&]() { bench.RenderScene(); });
        for (const auto& [scope, milliseconds] : bench.Timer.LastScopes)
            bench.ShownScopes[name][scope].push_back(milliseconds);
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK(BM_FullScreenPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(BenchRepetitions(5));
BENCHMARK(BM_ProceduralFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations(4))->Repetitions(BenchRepetitions(3));
BENCHMARK(BM_ProceduralFrameMultisampled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations(4))->Repetitions(BenchRepetitions(3));
BENCHMARK(BM_ProceduralFrameWithout)->DenseRange(0, int(std::size(Objects)) - 1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations(6));

const char* const Usage =
    "usage: procedural_bench [Google Benchmark flags]\n"
    "Times the demo's Procedural scene at 1600 x 900 on the GPU, by pass and by object, as ratios to\n"
    "one full-screen pass. Needs a Vulkan device (lavapipe will do).\n";

int main(int argc, char** argv)
{
    const int status = BenchCommandLine(argc, argv, Usage);
    if (status >= 0)
        return status;
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    FBench& bench = Bench();
    auto pass = reporter.Times.find("BM_FullScreenPass");
    if (pass != reporter.Times.end() && pass->second > 0.0)
    {
        const double unit = pass->second;
        std::printf("\nProcedural scene at 1600 x 900: median GPU milliseconds per scope and ratio to one full-screen pass (%.3f ms)\n",
            unit);
        for (const std::string& name : bench.Timer.Order)
        {
            const size_t depth = size_t(std::count(name.begin(), name.end(), '/'));
            const std::string shown = std::string(2 * depth, ' ') + name.substr(name.rfind('/') + 1);
            const double ms = FGPUBenchTimer::Median(bench.ScopeSamples[name]);
            std::printf("  %-44s %9.3f ms %8.2fx\n", shown.c_str(), ms, ms / unit);
        }
        const double whole = FGPUBenchTimer::Median(bench.WholeSamples);
        std::printf("  %-44s %9.3f ms %8.2fx\n", "whole frame, no pass stamps", whole, whole / unit);
        if (!bench.MultisampledWholeSamples.empty())
        {
            const double multisampled = FGPUBenchTimer::Median(bench.MultisampledWholeSamples);
            std::printf("  %-44s %9.3f ms %8.2fx\n", "whole frame multisampled, no pass stamps", multisampled, multisampled / unit);
        }
        std::printf("\nWhat each object costs: median milliseconds of the scopes in frames with everything less those without it\n");
        std::printf("  %-44s", "");
        for (const char* name : Objects)
            std::printf(" %9s", name);
        std::printf("\n");
        for (const std::string& scope : bench.Timer.Order)
        {
            const size_t depth = size_t(std::count(scope.begin(), scope.end(), '/'));
            if (depth > 2)
                continue;
            std::printf("  %-44s", (std::string(2 * depth, ' ') + scope.substr(scope.rfind('/') + 1)).c_str());
            for (const char* name : Objects)
                std::printf(" %9.3f",
                    FGPUBenchTimer::Median(bench.ShownScopes[name][scope]) - FGPUBenchTimer::Median(bench.HiddenScopes[name][scope]));
            std::printf("\n");
        }
    }
    bench.Release(); // the device goes before the statics
    benchmark::Shutdown();
    return 0;
}
