// One fluid step at the demo's grid (32 x 32 x 32) and at the description's default grid
// (64 x 64 x 64), one attractor step at its default particle grid (32 x 32), one dispatch
// of the demo's reaction-diffusion step (four steps of its 320 x 180 grid), and one frame of
// each of the demo's shader effects at 1600 x 900 (simulations, compute and custom passes and
// draws, without post-processing), each waited for on the GPU, beside one full-screen draw of post-processing's simplest pass (four taps of
// a 1600 x 900 picture) measured in the same run as the unit; a plain full-screen copy is the
// floor. Printed as ratios (medians of the repetitions), then the frame profiler's per-pass
// table of a run of fluid steps at each grid. The demo's fluid step is also measured side by
// side with the pass, its ratio taken within each repetition: the figure to compare between
// runs.

#include "Application/Application.h"
#include "Core/Tests/BenchmarkRatios.h"
#include "EffectSystem/Effect.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/AttractorSystem3D.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectShader.h"
#include "Player/FluidSim3D.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHITexture.h"
#include "RHI/Tests/RHITestSupport.h"
#include "Renderer/ComputeShaderFile.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/Renderer.h"
#include "Renderer/SceneRendererInterface.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
constexpr uint32_t Width = 1600, Height = 900;
// The grid of the demo's fluid (Shaders/FXFluid.efx) and the description's default.
constexpr uint32_t DemoGrid = 32, DefaultGrid = 64;
constexpr int Repetitions = 5;

class FBenchApplication : public FApplication
{
public:
    FBenchApplication() : FApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 0, 0)
    {
        FileSystemManager.Attach(new FFileSystemManager);
        FileSystemManager->Mount(FWS_GENERATED_DATA_DIR);
        Device.Attach(new FRHIDevice);
        Ready = Device->Init(false, 0, 0, &Window, 4, true, 64, 64, false);
        if (!Ready)
            return;
        EffectManager.Attach(new FEffectManager);
        EffectManager->Init();
        Renderer.Attach(new FRenderer);
        RendererReady = Renderer->Init();
    }
    ~FBenchApplication() override
    {
        if (Renderer)
            Renderer->Shutdown();
        Renderer.Reset();
        if (EffectManager)
            EffectManager->Shutdown();
        EffectManager.Reset();
        if (Device)
            Device->Shutdown();
        Device.Reset();
        FileSystemManager.Reset();
    }
    void OnInit() override {}
    bool OnFrame(float) override { return true; }
    void OnShutdown() override {}

    FTestWindow Window;
    bool Ready = false;
    bool RendererReady = false;
};

std::unique_ptr<FBenchApplication>& AppHolder()
{
    static std::unique_ptr<FBenchApplication> app;
    return app;
}

FBenchApplication& App()
{
    std::unique_ptr<FBenchApplication>& app = AppHolder();
    if (!app)
        app = std::make_unique<FBenchApplication>();
    return *app;
}

void BM_FullScreenCopy(benchmark::State& state)
{
    FRHIDevice* device = App().GetDevice();
    if (!App().Ready)
        return state.SkipWithError("no device");
    FComPointer<FRHITexture2D> source =
        device->CreateTexture2D(Width, Height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false, false, false, 0, false);
    FComPointer<FRHITexture2D> target =
        device->CreateTexture2D(Width, Height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false, false, false, 0, false);
    for (auto _ : state)
    {
        device->GetPrimaryContext()->CopyResource(target.Get(), source.Get());
        device->WaitForGPU();
    }
}

// The unit of the ratios: one full-screen draw of the chain's DownsampleRGBA pass.
struct FFullScreenPass
{
    // Empty when it is ready, else why not.
    const char* Prepare()
    {
        if (!App().Ready || !App().RendererReady)
            return "no device or renderer";
        FRHIDevice* device = App().GetDevice();
        FRenderer* renderer = App().GetRenderer();
        Engine = renderer->GetPostprocessingEngine();
        Pass = Engine && Engine->GetEffect() ? Engine->GetEffect()->GetTechniques()[0]->FindPass(ComputeNameKey("DownsampleRGBA")) : nullptr;
        if (!Pass || !Pass->GetProgram())
            return "no DownsampleRGBA pass";
        Picture = device->CreateTexture2D(Width, Height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false, false, false, false, 0, false);
        Output = renderer->GetPooledRendertarget(Width, Height, 1, FRHIPF_R8G8B8A8UNorm, 0, FRHIPF_R8G8B8A8UNorm, 0, 0, 0, 0, 0, 0);
        // A draw recorded first on a fresh context finds no descriptor set bound: clear once.
        const float zero[4] = {0, 0, 0, 0};
        device->GetPrimaryContext()->BindFramebuffer(Output->GetFramebuffer());
        Output->GetFramebuffer()->ClearColor(device->GetPrimaryContext(), 0, zero);
        device->GetPrimaryContext()->UnbindFramebuffer();
        Pass->GetProgram()->SetResource(ComputeNameKey("IN_BaseTexture"), Picture.Get());
        float size[4];
        MakeTextureSizeVector(Picture.Get(), size);
        Pass->GetProgram()->SetVector(ComputeNameKey("IN_BaseTextureSize"), size);
        Draw();
        device->WaitForGPU();
        return nullptr;
    }
    void Draw() { Engine->DrawQuad(Pass, App().GetDevice()->GetPrimaryContext(), Output->GetFramebuffer(), nullptr); }

    FPostprocessingEngine* Engine = nullptr;
    FEffectPass* Pass = nullptr;
    FComPointer<FRHITexture2D> Picture;
    FComPointer<FPooledRendertarget> Output;
};

void BM_FullScreenPass(benchmark::State& state)
{
    FFullScreenPass pass;
    if (const char* failure = pass.Prepare())
        return state.SkipWithError(failure);
    FRHIDevice* device = App().GetDevice();
    for (auto _ : state)
    {
        pass.Draw();
        device->WaitForGPU();
    }
}

// Steps of a fluid on an n^3 grid, each waited for; the first (initialisation and warm-up)
// runs before the timing.
void FluidSteps(benchmark::State& state, uint32_t n)
{
    FRHIDevice* device = App().GetDevice();
    if (!App().Ready)
        return state.SkipWithError("no device");
    FFluidSim3D fluid(nullptr, nullptr, n, n, n, 1);
    if (!fluid.CanRun())
        return state.SkipWithError("fluid shaders missing");
    fluid.Simulate(1.0f / 60.0f, 0.0f, false);
    device->WaitForGPU();
    float time = 0.0f;
    for (auto _ : state)
    {
        fluid.Simulate(1.0f / 60.0f, time += 1.0f / 60.0f, false);
        device->WaitForGPU();
    }
}

void BM_FluidStepDemoGrid(benchmark::State& state)
{
    FluidSteps(state, DemoGrid);
}

// The fluid step's cost in full-screen passes, measured within each repetition: a step and a
// pass, each waited for as in the benchmarks above, taking turns at going first. The
// machine's pace drifts between benchmarks; measured side by side, the ratio holds from run
// to run.
void BM_FluidStepInPasses(benchmark::State& state)
{
    FFullScreenPass pass;
    if (const char* failure = pass.Prepare())
        return state.SkipWithError(failure);
    FRHIDevice* device = App().GetDevice();
    FFluidSim3D fluid(nullptr, nullptr, DemoGrid, DemoGrid, DemoGrid, 1);
    if (!fluid.CanRun())
        return state.SkipWithError("fluid shaders missing");
    fluid.Simulate(1.0f / 60.0f, 0.0f, false);
    device->WaitForGPU();
    float time = 0.0f;
    const auto timed = [&](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        device->WaitForGPU();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto step = [&] { return timed([&] { fluid.Simulate(1.0f / 60.0f, time += 1.0f / 60.0f, false); }); };
    const auto draw = [&] { return timed([&] { pass.Draw(); }); };
    double stepSeconds = 0.0, passSeconds = 0.0;
    bool stepFirst = true;
    for (auto _ : state)
    {
        const double first = stepFirst ? step() : draw();
        const double second = stepFirst ? draw() : step();
        (stepFirst ? stepSeconds : passSeconds) += first;
        (stepFirst ? passSeconds : stepSeconds) += second;
        state.SetIterationTime(first + second);
        stepFirst = !stepFirst;
    }
    state.counters["passes"] = benchmark::Counter(passSeconds > 0.0 ? stepSeconds / passSeconds : 0.0);
}

// One pass of a fluid step on its own, dispatched again with the inputs a step left bound: the
// wall time of each pass (a software device's timestamps need not fall where its compute work
// does, so the profiler's split is checked against these).
void FluidPass(benchmark::State& state, uint32_t n, uint32_t pass)
{
    FRHIDevice* device = App().GetDevice();
    if (!App().Ready)
        return state.SkipWithError("no device");
    FFluidSim3D fluid(nullptr, nullptr, n, n, n, 1);
    if (!fluid.CanRun())
        return state.SkipWithError("fluid shaders missing");
    for (int i = 0; i < 4; ++i)
        fluid.Simulate(1.0f / 60.0f, float(i) / 60.0f, false);
    device->WaitForGPU();
    FRHIContextPrimary* context = device->GetPrimaryContext();
    for (auto _ : state)
    {
        context->Dispatch(fluid.Shaders[pass].Get(), fluid.BindingStates[pass].Get(), (n + 7) / 8, (n + 7) / 8, (n + 7) / 8);
        context->UAVBarrier();
        device->WaitForGPU();
    }
}

void BM_FluidAdvectionDemoGrid(benchmark::State& state)
{
    FluidPass(state, DemoGrid, 1);
}

void BM_FluidDensitiesDemoGrid(benchmark::State& state)
{
    FluidPass(state, DemoGrid, 2);
}

void BM_FluidIntegrationDemoGrid(benchmark::State& state)
{
    FluidPass(state, DemoGrid, 3);
}

void BM_FluidStepDefaultGrid(benchmark::State& state)
{
    FluidSteps(state, DefaultGrid);
}

void BM_AttractorStep(benchmark::State& state)
{
    FRHIDevice* device = App().GetDevice();
    if (!App().Ready)
        return state.SkipWithError("no device");
    FAttractorSystem3D attractor(nullptr, nullptr, 32, 32, 8, false);
    if (!attractor.CanRun())
        return state.SkipWithError("attractor shaders missing");
    const float position[3] = {0.0f, 0.0f, 0.0f};
    const float direction[3] = {0.0f, 1.0f, 0.0f};
    attractor.Simulate(position, direction, 1.0f / 60.0f, 0.0f, false);
    device->WaitForGPU();
    float time = 0.0f;
    for (auto _ : state)
    {
        attractor.Simulate(position, direction, 1.0f / 60.0f, time += 1.0f / 60.0f, false);
        device->WaitForGPU();
    }
}

// One dispatch of the demo's reaction-diffusion step over its grid (Shaders/FXReactionDiffusion.efx:
// 320 x 180 cells in groups of 24 x 24), ping-ponging between two states as the effect does.
void BM_ReactionDiffusionStep(benchmark::State& state)
{
    FRHIDevice* device = App().GetDevice();
    if (!App().Ready)
        return state.SkipWithError("no device");
    constexpr uint32_t GridWidth = 320, GridHeight = 180, Group = 24;
    FComPointer<FRHIComputeShader> step;
    FComPointer<FRHIBaseShaderCB> bindings;
    if (!LoadComputeShaderFile("Shaders/FXReactionDiffusion_Step.efo.dx11", step, bindings))
        return state.SkipWithError("reaction-diffusion step missing");
    FComPointer<FRHITexture2D> states[2];
    for (FComPointer<FRHITexture2D>& texture : states)
        texture = device->CreateTexture2D(
            GridWidth, GridHeight, FRHIPF_R16G16B16A16Float, 1, false, false, false, true, false, false, false, false, 0, false);
    if (!states[0] || !states[1])
        return state.SkipWithError("no state textures");
    const float randoms[4] = {0.3f, -0.2f, 0.5f, 0.1f};
    step->SetVector(ComputeNameKey("IN_Randoms"), bindings.Get(), randoms);
    step->SetFloat(ComputeNameKey("IN_Feed"), bindings.Get(), 0.0545f);
    step->SetFloat(ComputeNameKey("IN_Kill"), bindings.Get(), 0.062f);
    FRHIContextPrimary* context = device->GetPrimaryContext();
    const auto dispatch = [&](int frame) {
        // Seeded on the first frames, as the effect's start is; plain steps after them.
        const float time = 0.2f + float(frame) / 30.0f;
        const float timeVector[4] = {frame == 0 ? 0.0f : time, 1.0f / 30.0f, std::sin(time), std::cos(time)};
        step->SetVector(ComputeNameKey("IN_Time"), bindings.Get(), timeVector);
        step->SetResource(ComputeNameKey("IN_Result"), bindings.Get(), states[(frame + 1) & 1].Get());
        step->SetResource(ComputeNameKey("OUT_Result"), bindings.Get(), states[frame & 1].Get());
        context->UAVBarrierAll();
        context->Dispatch(step.Get(), bindings.Get(), (GridWidth + Group - 1) / Group, (GridHeight + Group - 1) / Group, 1);
        context->UAVBarrier();
    };
    dispatch(0);
    dispatch(1);
    device->WaitForGPU();
    int frame = 2;
    for (auto _ : state)
    {
        dispatch(frame++);
        device->WaitForGPU();
    }
}

// One frame of a demo shader effect at the output size, in the route mode the composition
// gives it, into the player's three images (the auxiliary ones hold a mid grey); the first
// frame, after the warm-up, runs before the timing.
void BM_ShaderEffectFrame(benchmark::State& state, const char* path, uint8_t routeMode)
{
    if (!App().Ready || !App().RendererReady)
        return state.SkipWithError("no device or renderer");
    FRHIDevice* device = App().GetDevice();
    FRenderer* renderer = App().GetRenderer();
    FComPointer<FPooledRendertarget> targets[3];
    const float grey[4] = {0.3f, 0.3f, 0.3f, 1.0f};
    for (FComPointer<FPooledRendertarget>& target : targets)
    {
        target = renderer->GetPooledRendertarget(Width, Height, 1, FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float, 0, 1, 0, 0, 0, 0);
        if (!target)
            return state.SkipWithError("no targets");
        device->GetPrimaryContext()->BindFramebuffer(target->GetFramebuffer());
        target->GetFramebuffer()->ClearColor(device->GetPrimaryContext(), 0, grey);
        device->GetPrimaryContext()->UnbindFramebuffer();
    }
    FDemoPlayerEffectShader effect(0, 30000);
    effect.RouteMode = routeMode;
    effect.PostprocessingEnabled = 0;
    effect.SetEffectPath(path);
    FComPointer<FSceneRendererInterface> none;
    effect.Prepare(none);
    if (!effect.Effect)
        return state.SkipWithError("effect missing");
    effect.Warmup(targets[0], targets[1], targets[2]);
    float time = 5.0f;
    effect.Render(1.0f / 30.0f, time, targets[0], targets[1], targets[2], false);
    device->WaitForGPU();
    for (auto _ : state)
    {
        effect.Render(1.0f / 30.0f, time += 1.0f / 30.0f, targets[0], targets[1], targets[2], false);
        device->WaitForGPU();
    }
    effect.ReleaseResources();
}

// Where a fluid step's time goes: the frame profiler's GPU time per pass over `steps` steps
// of an n^3 grid (the first, with its initialisation and warm-up, included as one frame).
void PrintFluidProfile(uint32_t n, int steps)
{
    FRHIDevice* device = App().GetDevice();
    FComPointer<FFrameProfiler> profiler = MakeComPointer<FFrameProfiler>(device, device->GetPrimaryContext());
    FFluidSim3D fluid(nullptr, nullptr, n, n, n, 1);
    if (!profiler->IsValid() || !fluid.CanRun())
        return;
    float time = 0.0f;
    for (int i = 0; i < steps; ++i)
    {
        profiler->BeginFrame();
        fluid.Simulate(1.0f / 60.0f, time += 1.0f / 60.0f, false);
        profiler->EndFrame();
    }
    profiler->Flush();
    std::printf("\nfluid step on a %u^3 grid, GPU time per pass over %d steps:\n%s", n, steps, profiler->FormatTable().c_str());
}
} // namespace

BENCHMARK(BM_FullScreenCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK(BM_FullScreenPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK(BM_FluidStepInPasses)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(BenchMinTime(2.0))->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK(BM_FluidStepDemoGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK(BM_FluidAdvectionDemoGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK(BM_FluidDensitiesDemoGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK(BM_FluidIntegrationDemoGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK(BM_FluidStepDefaultGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK(BM_ReactionDiffusionStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK(BM_AttractorStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);

BENCHMARK_CAPTURE(BM_ShaderEffectFrame, ReactionDiffusion, "Shaders/FXReactionDiffusion.efx", 5)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ShaderEffectFrame, Plasma, "Shaders/FXPlasma.efx", 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ShaderEffectFrame, Lanterns, "Shaders/FXLanterns.efx", 7)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ShaderEffectFrame, Ripple, "Shaders/FXRipple.efx", 6)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ShaderEffectFrame, Fluid, "Shaders/FXFluid.efx", 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_ShaderEffectFrame, Attractor, "Shaders/FXAttractor.efx", 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(BenchRepetitions(Repetitions))->ReportAggregatesOnly(true);

const char* const Usage =
    "usage: simulation_bench [Google Benchmark flags]\n"
    "Times the demo's GPU simulations (fluid steps, the attractor, reaction-diffusion) and a frame of\n"
    "each of its shader effects at 1600 x 900, as ratios to one full-screen pass, then the fluid's\n"
    "passes. Needs a Vulkan device (lavapipe will do).\n";

int main(int argc, char** argv)
{
    const int status = BenchCommandLine(argc, argv, Usage);
    if (status >= 0)
        return status;
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.PrintCounter("BM_FluidStepInPasses", "passes", "(fluid step at the demo's 32^3 / one full-screen pass, measured side by side)");
    reporter.PrintRatio("BM_FluidStepDemoGrid", "BM_FullScreenPass", "(fluid step at the demo's 32^3, each waited for / one full-screen pass)");
    reporter.PrintRatio("BM_FluidAdvectionDemoGrid", "BM_FullScreenPass", "(its advection pass alone)");
    reporter.PrintRatio("BM_FluidDensitiesDemoGrid", "BM_FullScreenPass", "(its densities pass alone)");
    reporter.PrintRatio("BM_FluidIntegrationDemoGrid", "BM_FullScreenPass", "(its integration pass alone)");
    reporter.PrintRatio("BM_FluidStepDefaultGrid", "BM_FullScreenPass", "(fluid step at 64^3 / one full-screen pass)");
    reporter.PrintRatio("BM_AttractorStep", "BM_FullScreenPass", "(attractor step / one full-screen pass)");
    reporter.PrintRatio("BM_ReactionDiffusionStep", "BM_FullScreenPass", "(the demo's reaction-diffusion step / one full-screen pass)");
    reporter.PrintRatio("BM_ShaderEffectFrame/ReactionDiffusion", "BM_FullScreenPass", "(a frame of the reaction-diffusion effect and its mix / one full-screen pass)");
    reporter.PrintRatio("BM_ShaderEffectFrame/Plasma", "BM_FullScreenPass", "(a frame of the plasma effect / one full-screen pass)");
    reporter.PrintRatio("BM_ShaderEffectFrame/Lanterns", "BM_FullScreenPass", "(a frame of the lanterns effect / one full-screen pass)");
    reporter.PrintRatio("BM_ShaderEffectFrame/Ripple", "BM_FullScreenPass", "(a frame of the ripple effect / one full-screen pass)");
    reporter.PrintRatio("BM_ShaderEffectFrame/Fluid", "BM_FullScreenPass", "(a frame of the fluid effect / one full-screen pass)");
    reporter.PrintRatio("BM_ShaderEffectFrame/Attractor", "BM_FullScreenPass", "(a frame of the attractor effect / one full-screen pass)");
    reporter.PrintRatio("BM_FullScreenCopy", "BM_FullScreenPass", "(full-screen copy / one full-screen pass)");
    if (AppHolder() && AppHolder()->Ready)
    {
        PrintFluidProfile(DemoGrid, 20);
        PrintFluidProfile(DefaultGrid, 8);
    }
    AppHolder().reset(); // the device goes before the statics
    benchmark::Shutdown();
    return 0;
}
