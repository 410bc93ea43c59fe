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
#include "EffectSystem/Effect.h"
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
    FRenderer* FrontEnd = nullptr;
    FRHIDevice* Device = nullptr;
    FFrameProfiler* Profiler = nullptr;
    FComPointer<FSceneRendererInterface> Renderer;
    // The same frame with the most samples the device offers, to show what they cost.
    FComPointer<FSceneRendererInterface> MultisampledRenderer;
    FComPointer<FScene> Scene;
    FRendererCamera Camera;
    FFogSettings Fog;
    FAOSettings AO;
    FComPointer<FRHITexture2D> Picture;
    FComPointer<FPooledRendertarget> Output;
    bool Ready = false;

    // The last delivered frame: its GPU span and the milliseconds of each pass by name (the
    // main view's stages as "RenderMainView/<stage>").
    double LastGPUMilliseconds = 0.0;
    std::map<std::string, double> LastPasses;
    // Every timed frame's passes, and the whole frames timed without pass stamps, by setting.
    std::map<std::string, std::map<std::string, std::vector<double>>> PassSamples;
    std::map<std::string, std::vector<double>> WholeSamples;
    uint32_t DiscardedSpans = 0;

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
        // The demo's request: one sample per pixel.
        Renderer = FrontEnd->CreateSceneRenderer(Width, Height, -1, -1, VectorSet(0, 1, 0, 0));
        MultisampledRenderer = FrontEnd->CreateSceneRenderer(Width, Height, 16, 16, VectorSet(0, 1, 0, 0));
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
        MultisampledRenderer.Reset();
        Output.Reset();
        Picture.Reset();
        App.reset();
    }

    void Collect(const FFrameProfiler::FFrameTimes& times)
    {
        LastGPUMilliseconds = times.GPUMilliseconds;
        LastPasses.clear();
        // Depth 0 is the front end's "RenderScene"; its children are the passes.
        std::string parent;
        for (const FFrameProfiler::FScopeTime& scope : times.Scopes)
        {
            const std::string& label = Profiler->GetLabel(scope.Label);
            if (scope.Depth == 0)
                LastPasses[label] += scope.Milliseconds;
            else if (scope.Depth == 1)
            {
                parent = label;
                LastPasses[label] += scope.Milliseconds;
            }
            else if (scope.Depth == 2 && parent == "RenderMainView")
                LastPasses[parent + "/" + label] += scope.Milliseconds;
        }
    }

    // The GPU milliseconds of what the callable records. A span longer than the wall-clock
    // time around the recording and the wait cannot be the GPU's (a stamp came back
    // unwritten); such a frame is recorded again.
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
            ++DiscardedSpans;
        }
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
        frame.Render(FrontEnd, renderer);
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
        return state.SkipWithError("no device, data or renderer");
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

void SceneFrame(benchmark::State& state, int settingIndex)
{
    FBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("no device, data or renderer");
    const FSetting& chosen = Settings[settingIndex];
    // One untimed frame first: pooled targets and pipeline states are made on first use.
    bench.RenderScene(chosen);
    bench.Device->WaitForGPU();
    const std::string setting = chosen.Title;
    std::map<std::string, std::vector<double>>& samples = bench.PassSamples[setting];
    FRHIContextPrimary* context = bench.Device->GetPrimaryContext();
    for (auto _ : state)
    {
        // The whole frame with the profiler deaf to the passes' events: the frame's stamps only.
        context->SetEventListener(nullptr);
        const double whole = bench.TimeOnGPU([&]() { bench.RenderScene(chosen); });
        context->SetEventListener(bench.Profiler);
        state.SetIterationTime(whole / 1000.0);
        bench.WholeSamples[setting].push_back(whole);
        state.PauseTiming();
        bench.TimeOnGPU([&]() { bench.RenderScene(chosen); });
        for (const auto& [name, milliseconds] : bench.LastPasses)
            samples[name].push_back(milliseconds);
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
        const double ms = Median(found->second);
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
            std::find_if(std::begin(Order), std::end(Order), [&](const char* o) { return name == o; }) == std::end(Order))
            line(name);
    line("RenderScene");
    if (!whole.empty())
    {
        const double ms = Median(whole), ratio = ms / fullScreenPass;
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

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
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
    if (Bench().DiscardedSpans)
        std::printf("%u frames recorded again: their GPU span exceeded the wall-clock time\n", Bench().DiscardedSpans);
    Bench().Release(); // the device goes before the statics
    benchmark::Shutdown();
    return 0;
}
