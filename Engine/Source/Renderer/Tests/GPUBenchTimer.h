#pragma once

// What the GPU benchmarks share: the frame profiler's GPU time of what a callable records, the
// scopes of the last timed frame by path ("RenderScene/RenderMainView/Lighting"), and the
// baseline they are all reported against: one full-screen pass (the post-processing chain's
// four-tap downsample of a noise picture) into a target of the benchmark's size, timed the
// same way in the same run.

#include "Core/Tests/BenchmarkRatios.h"
#include "EffectSystem/Effect.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/Renderer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

class FGPUBenchTimer
{
public:
    // The chain's DownsampleRGBA pass reading the picture; null when the effect has none.
    static FEffectPass* FindFullScreenPass(FPostprocessingEngine* engine, FRHITexture2D* picture)
    {
        FEffectPass* pass = engine->GetEffect()->GetTechniques()[0]->FindPass(ComputeNameKey("DownsampleRGBA"));
        if (!pass || !pass->GetProgram())
            return nullptr;
        pass->GetProgram()->SetResource(ComputeNameKey("IN_BaseTexture"), picture);
        float size[4];
        MakeTextureSizeVector(picture, size);
        pass->GetProgram()->SetVector(ComputeNameKey("IN_BaseTextureSize"), size);
        return pass;
    }

    // The middle of the values (the mean of the two middle ones for an even count); 0 for none.
    static double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        const size_t half = values.size() / 2;
        return values.size() % 2 ? values[half] : 0.5 * (values[half - 1] + values[half]);
    }

    // Starts the test application's renderer with its frame profiler and takes the profiler's
    // frame callback. False when any of them is missing, when the picture or the target could
    // not be made, or there is no post-processing effect to draw the pass with.
    template <typename Application> bool Start(Application& app, uint32_t width, uint32_t height)
    {
        FrontEnd = app.StartRenderer();
        Device = app.GetDevice();
        app.EnableFrameProfiler();
        Profiler = app.GetFrameProfiler();
        if (!FrontEnd || !Device || !Profiler || !FrontEnd->GetPostprocessingEngine() || !FrontEnd->GetPostprocessingEngine()->GetEffect())
            return false;
        Profiler->SetFrameCallback([this](const FFrameProfiler::FFrameTimes& times) { Collect(times); });
        std::vector<uint32_t> texels(size_t(width) * height);
        for (uint32_t i = 0; i < texels.size(); ++i)
            texels[i] = 0xFF000000u | (i * 2654435761u >> 8);
        Picture = Device->CreateTexture2D(width, height, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false, false, false, false,
            0, false, texels.data(), width * 4);
        Output = FrontEnd->GetPooledRendertarget(width, height, 1, FRHIPF_R8G8B8A8UNorm, 0, FRHIPF_R8G8B8A8UNorm, 0, 0, 0, 0, 0, 0);
        if (!Picture || !Output)
            return false;
        // A first draw on a fresh context finds no descriptor set bound: clear once before.
        const float zero[4] = {0, 0, 0, 0};
        Device->GetPrimaryContext()->BindFramebuffer(Output->GetFramebuffer());
        Output->GetFramebuffer()->ClearColor(Device->GetPrimaryContext(), 0, zero);
        Device->GetPrimaryContext()->UnbindFramebuffer();
        Device->WaitForGPU();
        Started = true;
        return true;
    }

    void Release()
    {
        Started = false;
        Output.Reset();
        Picture.Reset();
    }

    // The GPU milliseconds of what the callable records. A span longer than the wall-clock
    // time around the recording and the wait cannot be the GPU's (a stamp came back
    // unwritten); such a frame is recorded again, up to three times.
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
                return std::max(0.0, std::min(LastGPUMilliseconds, wall));
            ++DiscardedSpans;
        }
    }

    // The body of a benchmark of the baseline pass, in GPU time (use manual time).
    void RunFullScreenPass(benchmark::State& state)
    {
        if (!Started)
            return state.SkipWithError("no device or no post-processing effect");
        FPostprocessingEngine* engine = FrontEnd->GetPostprocessingEngine();
        FEffectPass* pass = FindFullScreenPass(engine, Picture.Get());
        if (!pass)
            return state.SkipWithError("no DownsampleRGBA pass");
        FRHIContextPrimary* context = Device->GetPrimaryContext();
        for (auto _ : state)
            state.SetIterationTime(TimeOnGPU([&]() { engine->DrawQuad(pass, context, Output->GetFramebuffer(), nullptr); }) / 1000.0);
    }

    bool Started = false;
    FRenderer* FrontEnd = nullptr;
    FRHIDevice* Device = nullptr;
    FFrameProfiler* Profiler = nullptr;
    FComPointer<FRHITexture2D> Picture;
    FComPointer<FPooledRendertarget> Output;

    // The last delivered frame: its GPU span, and the milliseconds of its scopes by path
    // (scopes of the same path added up).
    double LastGPUMilliseconds = 0.0;
    std::map<std::string, double> LastScopes;
    // Every path seen so far, in the order first seen.
    std::vector<std::string> Order;
    // Frames recorded again because their span could not be the GPU's.
    uint32_t DiscardedSpans = 0;

private:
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
};
