// The demo's Procedural scene (noise cloud, metaballs, particle swarm, shader-drawn disc) at
// 1600 x 900 as the scene player draws it, split by pass and by object with the frame
// profiler's GPU timestamps, each beside one full-screen pass (the post-processing chain's
// four-tap downsample) timed the same way in the same run. The scene time moves on by a
// quarter of a second each frame, as the demo bench steps it, so the cloud and the metaballs
// are generated again every frame as they are when the demo plays. A stamp ends the software
// rasteriser's batch, so whole frames are timed in frames of their own with only the frame's
// two stamps, and the passes in the frame after each. What each object costs is the whole
// frame less the frame with that object hidden (the transparent objects share one pass).

#include "Renderer/Tests/SceneRendererTestSupport.h"

#include "Core/Tests/BenchmarkRatios.h"
#include "EffectSystem/Effect.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/PostprocessingSettings.h"
#include "SceneEffects/SceneEffectsFactory.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"

#include <algorithm>
#include <chrono>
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
    FRenderer* FrontEnd = nullptr;
    FRHIDevice* Device = nullptr;
    FFrameProfiler* Profiler = nullptr;
    FComPointer<FSceneRendererInterface> Renderer;
    FSceneCustomResourceLoader Loader;
    FComPointer<FScene> Scene;
    FComPointer<FRHITexture2D> Picture;
    FComPointer<FPooledRendertarget> Output;
    FPostprocessingSettings Postprocessing;
    float SceneTime = FirstSceneTime;
    bool Ready = false;

    double LastGPUMilliseconds = 0.0;
    // The last frame's scopes by path ("RenderScene/ComputeElements/MarchingCubes"), in the
    // order first seen.
    std::map<std::string, double> LastScopes;
    std::vector<std::string> Order;
    std::map<std::string, std::vector<double>> ScopeSamples;
    std::vector<double> WholeSamples;
    // By object: the scopes of frames without it, and of the frames with everything beside them.
    std::map<std::string, std::map<std::string, std::vector<double>>> HiddenScopes, ShownScopes;

    FBench()
    {
        App = std::make_unique<FSceneRendererTestApplication>(true, "Data.exe", true);
        if (!App->Mounted || !App->DeviceReady || !App->ScenesReady)
            return;
        FrontEnd = App->StartRenderer();
        Device = App->GetDevice();
        App->EnableFrameProfiler();
        Profiler = App->GetFrameProfiler();
        if (!FrontEnd || !Profiler || !FrontEnd->GetPostprocessingEngine() || !FrontEnd->GetPostprocessingEngine()->GetEffect())
            return;
        Profiler->SetFrameCallback([this](const FFrameProfiler::FFrameTimes& times) { Collect(times); });
        // The demo's request: the most samples the device offers.
        Renderer = FrontEnd->CreateSceneRenderer(Width, Height, 16, 16, VectorSet(0, 1, 0, 0));
        if (!Renderer)
            return;
        Loader = MakeSceneEffectsLoader();
        App->GetSceneManager()->LoadScene(Scene, "Scenes/Procedural.zv", false, &Loader, nullptr);
        if (!Scene || !Scene->GetRoot())
            return;
        std::vector<uint32_t> texels(size_t(Width) * Height);
        for (uint32_t i = 0; i < texels.size(); ++i)
            texels[i] = 0xFF000000u | (i * 2654435761u >> 8);
        Picture = Device->CreateTexture2D(Width, Height, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false, false, false, false, 0,
            false, texels.data(), Width * 4);
        Output = FrontEnd->GetPooledRendertarget(Width, Height, 1, FRHIPF_R8G8B8A8UNorm, 0, FRHIPF_R8G8B8A8UNorm, 0, 0, 0, 0, 0, 0);
        if (!Picture || !Output)
            return;
        // A first draw on a fresh context finds no descriptor set bound: clear once before.
        const float zero[4] = {0, 0, 0, 0};
        Device->GetPrimaryContext()->BindFramebuffer(Output->GetFramebuffer());
        Output->GetFramebuffer()->ClearColor(Device->GetPrimaryContext(), 0, zero);
        Device->GetPrimaryContext()->UnbindFramebuffer();
        Device->WaitForGPU();
        Ready = true;
    }

    void Release()
    {
        Scene.Reset();
        Renderer.Reset();
        Output.Reset();
        Picture.Reset();
        App.reset();
    }

    void Collect(const FFrameProfiler::FFrameTimes& times)
    {
        LastGPUMilliseconds = times.GPUMilliseconds;
        LastScopes.clear();
        std::vector<std::string> path;
        for (const FFrameProfiler::FScopeTime& scope : times.Scopes)
        {
            path.resize(scope.Depth);
            path.push_back(Profiler->GetLabel(scope.Label));
            std::string name;
            for (const std::string& part : path)
                name += (name.empty() ? "" : "/") + part;
            if (std::find(Order.begin(), Order.end(), name) == Order.end())
                Order.push_back(name);
            LastScopes[name] += scope.Milliseconds;
        }
    }

    // The GPU milliseconds of what the callable records; a span longer than the wall-clock
    // time around it cannot be the GPU's (a stamp came back unwritten) and is recorded again.
    template <typename Record> double TimeOnGPU(Record&& record)
    {
        for (int attempt = 0;; ++attempt)
        {
            const auto start = std::chrono::steady_clock::now();
            LastGPUMilliseconds = -1.0;
            Profiler->BeginFrame();
            record();
            Profiler->EndFrame();
            Profiler->Flush();
            const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if ((LastGPUMilliseconds >= 0.0 && LastGPUMilliseconds <= wall) || attempt == 3)
                return std::min(LastGPUMilliseconds, wall);
        }
    }

    // One frame as the scene player records it: the scene at the next time, its camera, the
    // frame, and the pass-through composition into the effect's target.
    void RenderScene()
    {
        SceneTime = SceneTime + SceneStep > LastSceneTime ? FirstSceneTime : SceneTime + SceneStep;
        Scene->Update(SceneTime, true, {});
        Renderer->ClearSubmissions();
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        Renderer->CollectScene(Scene, root);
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
        Renderer->SetCamera(camera);
        Renderer->SetFogSettings(fog);
        // As the composition plays it: no ambient occlusion.
        ao.Intensity = 0.0f;
        Renderer->SetAOSettings(ao);
        Renderer->SetSkyBox(nullptr, false);
        FTestFrame frame;
        frame.ClearColor = VectorSet(0.02f, 0.03f, 0.07f, 0.0f);
        frame.Render(FrontEnd, Renderer.Get());
        FrontEnd->GetPostprocessingEngine()->ProcessScene(Renderer.Get(), Postprocessing, Output->GetFramebuffer(), nullptr, true, false,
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
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or scene");
    FPostprocessingEngine* engine = bench.FrontEnd->GetPostprocessingEngine();
    FEffectPass* pass = engine->GetEffect()->GetTechniques()[0]->FindPass(ComputeNameKey("DownsampleRGBA"));
    if (!pass || !pass->GetProgram())
        return state.SkipWithError("no DownsampleRGBA pass");
    pass->GetProgram()->SetResource(ComputeNameKey("IN_BaseTexture"), bench.Picture.Get());
    float size[4];
    MakeTextureSizeVector(bench.Picture.Get(), size);
    pass->GetProgram()->SetVector(ComputeNameKey("IN_BaseTextureSize"), size);
    FRHIContextPrimary* context = bench.Device->GetPrimaryContext();
    for (auto _ : state)
        state.SetIterationTime(bench.TimeOnGPU([&]() { engine->DrawQuad(pass, context, bench.Output->GetFramebuffer(), nullptr); }) / 1000.0);
}

void BM_ProceduralFrame(benchmark::State& state)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or scene");
    // Two untimed frames first: pooled targets and pipeline states are made on first use.
    bench.RenderScene();
    bench.RenderScene();
    bench.Device->WaitForGPU();
    FRHIContextPrimary* context = bench.Device->GetPrimaryContext();
    for (auto _ : state)
    {
        context->SetEventListener(nullptr);
        const double whole = bench.TimeOnGPU([&]() { bench.RenderScene(); });
        context->SetEventListener(bench.Profiler);
        state.SetIterationTime(whole / 1000.0);
        bench.WholeSamples.push_back(whole);
        state.PauseTiming();
        bench.TimeOnGPU([&]() { bench.RenderScene(); });
        for (const auto& [name, milliseconds] : bench.LastScopes)
            bench.ScopeSamples[name].push_back(milliseconds);
        state.ResumeTiming();
    }
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : 0.5 * (values[half - 1] + values[half]);
}

const char* const Objects[] = {"Cloud", "Blob", "Swarm", "Halo", "Ground"};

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
        const double hidden = bench.TimeOnGPU([&]() { bench.RenderScene(); });
        object->SetVisible(true, true);
        state.SetIterationTime(hidden / 1000.0);
        state.PauseTiming();
        for (const auto& [scope, milliseconds] : bench.LastScopes)
            bench.HiddenScopes[name][scope].push_back(milliseconds);
        bench.TimeOnGPU([&]() { bench.RenderScene(); });
        for (const auto& [scope, milliseconds] : bench.LastScopes)
            bench.ShownScopes[name][scope].push_back(milliseconds);
        state.ResumeTiming();
    }
}
} // namespace

BENCHMARK(BM_FullScreenPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(BenchRepetitions(5));
BENCHMARK(BM_ProceduralFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations(4))->Repetitions(BenchRepetitions(3));
BENCHMARK(BM_ProceduralFrameWithout)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(BenchIterations(6));

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    FBench& bench = Bench();
    auto pass = reporter.Times.find("BM_FullScreenPass");
    if (pass != reporter.Times.end() && pass->second > 0.0)
    {
        const double unit = pass->second;
        std::printf("\nProcedural scene at 1600 x 900: median GPU milliseconds per scope and ratio to one full-screen pass (%.3f ms)\n",
            unit);
        for (const std::string& name : bench.Order)
        {
            const size_t depth = size_t(std::count(name.begin(), name.end(), '/'));
            const std::string shown = std::string(2 * depth, ' ') + name.substr(name.rfind('/') + 1);
            const double ms = Median(bench.ScopeSamples[name]);
            std::printf("  %-44s %9.3f ms %8.2fx\n", shown.c_str(), ms, ms / unit);
        }
        const double whole = Median(bench.WholeSamples);
        std::printf("  %-44s %9.3f ms %8.2fx\n", "whole frame, no pass stamps", whole, whole / unit);
        std::printf("\nWhat each object costs: median milliseconds of the scopes in frames with everything less those without it\n");
        std::printf("  %-44s", "");
        for (const char* name : Objects)
            std::printf(" %9s", name);
        std::printf("\n");
        for (const std::string& scope : bench.Order)
        {
            const size_t depth = size_t(std::count(scope.begin(), scope.end(), '/'));
            if (depth > 2)
                continue;
            std::printf("  %-44s", (std::string(2 * depth, ' ') + scope.substr(scope.rfind('/') + 1)).c_str());
            for (const char* name : Objects)
                std::printf(" %9.3f", Median(bench.ShownScopes[name][scope]) - Median(bench.HiddenScopes[name][scope]));
            std::printf("\n");
        }
    }
    bench.Release(); // the device goes before the statics
    benchmark::Shutdown();
    return 0;
}
