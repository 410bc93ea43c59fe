// One fluid step at the description's default grid (64 x 64 x 64) and one attractor step at
// its default particle grid (32 x 32), each waited for on the GPU, beside one full-screen
// copy (1920 x 1080, 16-bit float RGBA) measured in the same run as the scale.

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/AttractorSystem3D.h"
#include "Player/FluidSim3D.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHITexture.h"
#include "RHI/Tests/RHITestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
class FBenchApplication : public FApplication
{
public:
    FBenchApplication() : FApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 0, 0)
    {
        FileSystemManager.Attach(new FFileSystemManager);
        FileSystemManager->Mount(FWS_GENERATED_DATA_DIR);
        Device.Attach(new FRHIDevice);
        Ready = Device->Init(false, 0, 0, &Window, 4, true, 64, 64, false);
    }
    ~FBenchApplication() override
    {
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
    FComPointer<FRHITexture2D> source = device->CreateTexture2D(1920, 1080, FRHIPF_R16G16B16A16Float, 1, false, true, false, false,
        false, false, false, false, 0, false);
    FComPointer<FRHITexture2D> target = device->CreateTexture2D(1920, 1080, FRHIPF_R16G16B16A16Float, 1, false, true, false, false,
        false, false, false, false, 0, false);
    for (auto _ : state)
    {
        device->GetPrimaryContext()->CopyResource(target.Get(), source.Get());
        device->WaitForGPU();
    }
}

void BM_FluidStep(benchmark::State& state)
{
    FRHIDevice* device = App().GetDevice();
    if (!App().Ready)
        return state.SkipWithError("no device");
    FFluidSim3D fluid(nullptr, nullptr, 64, 64, 64, 1);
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
} // namespace

BENCHMARK(BM_FullScreenCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FluidStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AttractorStep)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    AppHolder().reset(); // the device goes before the statics
    benchmark::Shutdown();
    return 0;
}
