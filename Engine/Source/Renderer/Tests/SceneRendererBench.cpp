// The rasterising scene renderer at 1600 x 900: the CPU time of preparing a frame of 1,000 mesh
// instances, and the GPU time (frame-profiler timestamps) of that frame and of the demo's two
// scenes, each beside one full-screen pass (the post-processing chain's four-tap downsample)
// timed the same way in the same run; printed as ratios to that pass.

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
#include <chrono>
#include <cstdio>
#include <memory>

namespace
{
// Frame size used for the timer's target, both renderers, both cameras' aspect and the printed
// report; 1600 / 900 gives the aspect 1.777… for every camera here.
constexpr uint32_t Width = 1600, Height = 900;
constexpr uint32_t InstanceCount = 1000;

// Path, CameraName and Time come from the initialiser in FBench; the constructor fills Scene,
// Camera, Fog and AO from the named camera after updating the scene to Time.
struct FDemoScene
{
    const char* Path;
    const char* CameraName;
    float Time;
    FComPointer<FScene> Scene;
    FRendererCamera Camera;
    FFogSettings Fog;
    FAOSettings AO;
};

// Shared state for every benchmark, built once; the constructor returns at the first failed step,
// leaving Ready false, and each benchmark then skips with an error instead of dereferencing a
// missing renderer or scene.
struct FBench
{
    std::unique_ptr<FSceneRendererTestApplication> App;
    FGPUBenchTimer Timer;
    // One renderer per sample count: 1 (the instances) and 4 (what the demo asks for).
    FComPointer<FSceneRendererInterface> Renderers[2];
    std::vector<FComPointer<FSceneMaterial>> Materials;
    std::vector<FComPointer<FSceneMeshData>> Meshes;
    FRendererCamera InstancesCamera;
    // Each scene is updated once, to the time 4.0, so its camera and settings stay fixed for all
    // iterations.
    FDemoScene Scenes[2] = {{"Scenes/Garden.zv", "Walker", 4.0f, {}, {}, {}, {}}, {"Scenes/Orbits.zv", "Observer", 4.0f, {}, {}, {}, {}}};
    bool Ready = false;

    FBench()
    {
        App = std::make_unique<FSceneRendererTestApplication>(true, "Data.exe", true);
        // A missing mount, device or scene data leaves Ready false.
        if (!App->Mounted || !App->DeviceReady || !App->ScenesReady)
            return;
        if (!Timer.Start(*App, Width, Height))
            return;
        // The index into Renderers is the samples argument of SceneFrameGPU; the instance
        // benchmarks use only index 0, so they share that renderer with the one-sample scene runs.
        Renderers[0] = Timer.FrontEnd->CreateSceneRenderer(Width, Height, 1, 0, VectorSet(0, 1, 0, 0));
        Renderers[1] = Timer.FrontEnd->CreateSceneRenderer(Width, Height, 16, 16, VectorSet(0, 1, 0, 0));
        if (!Renderers[0] || !Renderers[1])
            return;

        // Eight unlit colours on four square sizes.
        for (int i = 0; i < 8; ++i)
            Materials.push_back(MakeUnlitMaterial(Timer.Device, App->GetEffectManager(), 0.125f * float(i + 1), 0.5f, 1.0f - 0.1f * float(i)));
        // Square sizes 0.3, 0.35, 0.4 and 0.45.
        for (int i = 0; i < 4; ++i)
            Meshes.push_back(MakeSquareMesh(Timer.Device, 0.3f + 0.05f * float(i)));
        // Near 0.5 and far 500 enclose the instances, which sit at depths 20 to 22.
        InstancesCamera = MakeTestCamera(60.0f, float(Width) / float(Height), 0.5f, 500.0f);

        for (FDemoScene& demo : Scenes)
        {
            App->GetSceneManager()->LoadScene(demo.Scene, demo.Path, false, nullptr, nullptr);
            // A failed load leaves Scene empty.
            if (!demo.Scene || !demo.Scene->GetRoot())
                return;
            demo.Scene->Update(demo.Time, true, {});
            FSceneResource* camera = demo.Scene->FindObject(ComputeNameKey(demo.CameraName)).Get();
            // The named object must be a camera before the static_cast below.
            if (!camera || camera->Type != FSRT_Camera)
                return;
            const FSceneCamera* sceneCamera = static_cast<const FSceneCamera*>(camera);
            // An identity root hands the camera's own transform over unchanged.
            FGenericMatrixXMV4x4 root = MatrixIdentity();
            sceneCamera->SetupRendererCamera(root, demo.Camera);
            // As the scene player hands it over (its transform as it is), so the whole scene is in view.
            demo.Camera.Aspect = float(Width) / float(Height);
            sceneCamera->GetFogSettings(demo.Fog);
            FPostprocessingSettings postprocessing;
            // Only AO is kept; the postprocessing settings are read and dropped.
            sceneCamera->GetPostprocessingSettings(postprocessing, demo.AO);
        }

        Ready = true;
    }

    // Device resources (scenes, renderers, materials, meshes) are dropped before the timer and the
    // application that own the device.
    void Release()
    {
        for (FDemoScene& demo : Scenes)
            demo.Scene.Reset();
        for (FComPointer<FSceneRendererInterface>& renderer : Renderers)
            renderer.Reset();
        Materials.clear();
        Meshes.clear();
        Timer.Release();
        App.reset();
    }

    // The 1,000 instances: a grid in front of the camera, every one in view.
    void SubmitInstances(FSceneRendererInterface& renderer)
    {
        // Fog, AO and sky box are reset to defaults because Renderers[0] may still hold a demo
        // scene's settings from a SceneFrameGPU run.
        renderer.SetCamera(InstancesCamera);
        renderer.SetFogSettings(FFogSettings());
        renderer.SetAOSettings(FAOSettings());
        renderer.SetSkyBox(nullptr, true);
        // Earlier submissions are cleared so each iteration submits exactly InstanceCount records.
        renderer.ClearSubmissions();
        for (uint32_t i = 0; i < InstanceCount; ++i)
        {
            // A 40-column grid, 25 rows for 1,000 instances; i = 41 gives column 1, row 1. Offsets
            // run from -5.4 to 5.4 by row and -10.725 to 10.725 by column. Depth cycles 20, 21,
            // 22. Since 7 and 8 share no factor, any 8 consecutive i use all 8 materials.
            const float column = float(i % 40), row = float(i / 40);
            AddTestInstance(renderer, Meshes[i % 4].Get(), Materials[(i * 7) % 8].Get(), 20.0f + float(i % 3),
                (row - 12.0f) * 0.45f, (column - 19.5f) * 0.55f);
        }
    }

    // Submits a whole demo scene with the camera, fog and AO captured when it was loaded, at an
    // identity root.
    void SubmitScene(FSceneRendererInterface& renderer, FDemoScene& demo)
    {
        renderer.SetCamera(demo.Camera);
        renderer.SetFogSettings(demo.Fog);
        renderer.SetAOSettings(demo.AO);
        renderer.SetSkyBox(nullptr, true);
        renderer.ClearSubmissions();
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        renderer.CollectScene(demo.Scene, root);
    }

    // Prepares a frame with no SSR history, RRTI or target image, default SSR settings, a zero
    // clear colour and the rectangle {0, 1, 0, 1}.
    void Prepare(FSceneRendererInterface& renderer)
    {
        FComPointer<FRendererSSRHistory> history;
        FComPointer<FRendererRRTI> rrti;
        FComPointer<FRHITexture2D> image;
        FSSRSettings settings;
        FVectorXMV clear = VectorZero();
        float rect[4] = {0, 1, 0, 1};
        renderer.Prepare(FComPointer<FRenderer>(Timer.FrontEnd), true, history, settings, rrti, clear, image, rect);
    }

    // Must follow Prepare on the same renderer; the frame waits for the work Prepare started.
    void Render(FSceneRendererInterface& renderer)
    {
        FComPointer<FRendererSSRHistory> history;
        FComPointer<FRendererRRTI> rrti;
        FSSRSettings settings;
        renderer.Render(FComPointer<FRenderer>(Timer.FrontEnd), true, history, settings, rrti, 0);
    }
};

// Function-local static: the device and data are created when the first benchmark runs, not during
// static initialisation.
FBench& Bench()
{
    static FBench bench;
    return bench;
}

void BM_FullScreenPass(benchmark::State& state)
{
    // The baseline every printed ratio divides by.
    Bench().Timer.RunFullScreenPass(state);
}

void BM_InstancesPrepareCPU(benchmark::State& state)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or renderer");
    FSceneRendererInterface& renderer = *bench.Renderers[0];
    // Only Prepare falls inside the timed span; submission, Render and the GPU wait are outside
    // it.
    for (auto _ : state)
    {
        bench.SubmitInstances(renderer);
        const auto start = std::chrono::steady_clock::now();
        bench.Prepare(renderer);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        bench.Render(renderer);
        // Waiting here keeps one frame's GPU work from overlapping the next iteration's
        // preparation.
        bench.Timer.Device->WaitForGPU();
    }
}

void BM_InstancesFrameGPU(benchmark::State& state)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or renderer");
    FSceneRendererInterface& renderer = *bench.Renderers[0];
    for (auto _ : state)
    {
        bench.SubmitInstances(renderer);
        // The timer's result is divided by 1000 to give the seconds SetIterationTime expects.
        state.SetIterationTime(bench.Timer.TimeOnGPU([&]() {
            bench.Prepare(renderer);
            bench.Render(renderer);
        }) / 1000.0);
    }
}

// The demo's scene with the sample count of the renderer (0: one sample, 1: the demo's
// multisampling).
void SceneFrameGPU(benchmark::State& state, int scene, int samples)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or renderer");
    FDemoScene& demo = bench.Scenes[scene];
    // samples picks the renderer directly: 0 is Renderers[0], 1 is Renderers[1].
    FSceneRendererInterface& renderer = *bench.Renderers[samples];
    for (auto _ : state)
    {
        bench.SubmitScene(renderer, demo);
        state.SetIterationTime(bench.Timer.TimeOnGPU([&]() {
            bench.Prepare(renderer);
            bench.Render(renderer);
        }) / 1000.0);
    }
}

// The ratio reporter keys runs by function name: one name per scene and sample count.
const char* const SceneBenchmarks[4][2] = {{"BM_SceneFrameGPU_Garden", "(Garden, one sample)"},
    {"BM_SceneFrameGPU_GardenMultisampled", "(Garden, 4x multisampling)"}, {"BM_SceneFrameGPU_Orbits", "(Orbits, one sample)"},
    {"BM_SceneFrameGPU_OrbitsMultisampled", "(Orbits, 4x multisampling)"}};
} // namespace

// With UseManualTime the reported times are the ones passed to SetIterationTime.
BENCHMARK(BM_FullScreenPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(BenchRepetitions(5));
// Every prepared frame is also rendered (the frame waits for the tasks Prepare started), and a
// software device takes long over 1,000 draws: a fixed number of frames per repetition.
BENCHMARK(BM_InstancesPrepareCPU)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations(10))->Repetitions(BenchRepetitions(5));
// Two GPU frames per repetition.
BENCHMARK(BM_InstancesFrameGPU)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations(2))->Repetitions(BenchRepetitions(5));

const char* const Usage =
    "usage: scenerenderer_bench [Google Benchmark flags]\n"
    "Times the rasterising scene renderer at 1600 x 900: the CPU time of preparing 1,000 mesh\n"
    "instances and the GPU time of that frame and of the demo's two scenes, as ratios to one\n"
    "full-screen pass. Needs a Vulkan device (lavapipe will do).\n";

int main(int argc, char** argv)
{
    // A non-negative status ends the program with that code; a negative one goes on to run the
    // benchmarks.
    const int status = BenchCommandLine(argc, argv, Usage);
    if (status >= 0)
        return status;
    // i / 2 is the scene and i % 2 the sample index; i = 3 gives Orbits on Renderers[1], matching
    // SceneBenchmarks[3]. These are registered at run time because they take arguments.
    for (int i = 0; i < 4; ++i)
        benchmark::RegisterBenchmark(SceneBenchmarks[i][0], SceneFrameGPU, i / 2, i % 2)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Repetitions(BenchRepetitions(5));
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark that was skipped or filtered out has no entry, so nothing is printed for it.
    auto prepare = reporter.Times.find("BM_InstancesPrepareCPU");
    if (prepare != reporter.Times.end())
        std::printf("preparing %u instances at %u x %u: %.3f ms on the CPU (goal: under 1 ms)\n", InstanceCount, Width, Height,
            prepare->second);
    reporter.PrintRatio("BM_InstancesPrepareCPU", "BM_FullScreenPass", "(CPU preparation of 1,000 instances / one full-screen pass)");
    reporter.PrintRatio("BM_InstancesFrameGPU", "BM_FullScreenPass", "(GPU frame of 1,000 instances / one full-screen pass)");
    for (const auto& scene : SceneBenchmarks)
        reporter.PrintRatio(scene[0], "BM_FullScreenPass", scene[1]);
    // Counts frames the timer timed again because their GPU span exceeded the wall-clock time.
    if (Bench().Timer.DiscardedSpans)
        std::printf("%u frames recorded again: their GPU span exceeded the wall-clock time\n", Bench().Timer.DiscardedSpans);
    if (Bench().Timer.Profiler)
        std::printf("%s", Bench().Timer.Profiler->FormatTable().c_str());
    Bench().Release(); // the device goes before the statics
    benchmark::Shutdown();
    return 0;
}
