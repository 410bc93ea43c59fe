#include "RendererTestSupport.h"
#include "Renderer/FrameProfiler.h"

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const FRendererRect GCanvas{0.0f, 1600.0f, 0.0f, 900.0f};
const FRendererRect GWholeTexture{0.0f, 1.0f, 0.0f, 1.0f};

double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

class FFrameProfilerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App = std::make_unique<FRendererTestApplication>("", 512, 512);
        ASSERT_TRUE(App->DeviceReady);
        App->WriteSolidTexture("System/FullWhite.dds", PackRGBA8(255, 255, 255, 255));
        Renderer = App->StartRenderer();
        Context = App->GetDevice()->GetPrimaryContext();
    }
    void TearDown() override
    {
        Profiler.Reset();
        Context.Reset();
        App.reset();
    }

    void DrawQuads(int count)
    {
        for (int i = 0; i < count; ++i)
            Renderer->DrawTexturedQuad(GCanvas, nullptr, GWholeTexture, FVector4DFloat(0.01f, 0, 0, 1), 1, 0, 0, 0,
                App->GetDevice()->GetVirtualFramebuffer());
    }

    // One frame: "Light" draws one quad, "Heavy" many, with "Inner" inside it drawing some.
    void RecordFrame()
    {
        Profiler->BeginFrame();
        {
            FRHIGPUEventScope light(Context.Get(), L"Light");
            DrawQuads(1);
        }
        {
            FRHIGPUEventScope heavy(Context.Get(), std::string_view("Heavy"));
            DrawQuads(40);
            FRHIGPUEventScope inner(Context.Get(), L"Inner");
            DrawQuads(10);
        }
        Profiler->EndFrame();
        Context->Flush();
    }

    std::unique_ptr<FRendererTestApplication> App;
    FRenderer* Renderer = nullptr;
    FComPointer<FRHIContext> Context;
    FComPointer<FFrameProfiler> Profiler;
};
} // namespace

// Scopes come back a few frames late, in frame order, with times that follow the work done
// in them: the heavy scope costs more than the light one and holds its nested scope.
TEST_F(FFrameProfilerTest, ScopesAreTimedAndDeliveredLateInOrder)
{
    Profiler = MakeComPointer<FFrameProfiler>(App->GetDevice(), Context.Get());
    ASSERT_TRUE(Profiler->IsValid());
    std::vector<FFrameProfiler::FFrameTimes> frames;
    Profiler->SetFrameCallback([&](const FFrameProfiler::FFrameTimes& times) { frames.push_back(times); });

    const uint32_t frameCount = 8;
    for (uint32_t frame = 0; frame < frameCount; ++frame)
    {
        RecordFrame();
        // Never more than the ring outstanding; nothing is waited for before that.
        EXPECT_GE(Profiler->GetFramesDelivered() + FFrameProfiler::FramesInFlight, frame + 1) << frame;
    }
    Profiler->Flush();
    ASSERT_EQ(frames.size(), frameCount);
    ASSERT_EQ(Profiler->GetLabelCount(), 3u);
    EXPECT_EQ(Profiler->GetLabel(0), "Light");
    EXPECT_EQ(Profiler->GetLabel(1), "Heavy");
    EXPECT_EQ(Profiler->GetLabel(2), "Inner");

    // The light scope is the frame's first work: on a loaded machine one frame's light scope can
    // take longer than its heavy one (the first use of a pipeline, a preempted rasteriser
    // thread), so the costs are compared by their medians over the frames.
    std::vector<double> lightTimes, heavyTimes;
    for (uint32_t i = 0; i < frameCount; ++i)
    {
        const FFrameProfiler::FFrameTimes& times = frames[i];
        EXPECT_EQ(times.Frame, i);
        ASSERT_EQ(times.Scopes.size(), 3u);
        const double light = times.Scopes[0].Milliseconds;
        const double heavy = times.Scopes[1].Milliseconds;
        const double inner = times.Scopes[2].Milliseconds;
        EXPECT_EQ(times.Scopes[0].Depth, 0u);
        EXPECT_EQ(times.Scopes[2].Depth, 1u);
        lightTimes.push_back(light);
        heavyTimes.push_back(heavy);
        EXPECT_LE(inner, heavy) << i;
        EXPECT_GT(inner, 0.0) << i;
        EXPECT_LE(light + heavy, times.GPUMilliseconds * 1.001 + 1e-6) << i;
        EXPECT_GT(times.CPUMilliseconds, 0.0);
        if (i + 1 < frameCount)
        {
            EXPECT_GE(times.FrameMilliseconds, times.CPUMilliseconds) << i;
        }
    }

    EXPECT_GT(Median(heavyTimes), Median(lightTimes) * 4.0);

    const std::string table = Profiler->FormatTable();
    for (const char* label : {"Light", "Heavy", "  Inner", "frame GPU", "frame CPU", "frame wall time"})
        EXPECT_NE(table.find(label), std::string::npos) << label << "\n" << table;
}

// The table is the tree of scopes as they nest: a name under two parents is a row under each,
// never under the parent of its first appearance. The share is the scope's part of the run's
// GPU time: a scope that ran once for a whole frame's work does not show above 100 %, and a
// nested scope's share is part of its parent's.
TEST_F(FFrameProfilerTest, TheTableIsTheTreeOfScopesWithTheirShareOfTheRun)
{
    Profiler = MakeComPointer<FFrameProfiler>(App->GetDevice(), Context.Get());
    ASSERT_TRUE(Profiler->IsValid());
    const int frameCount = 6;
    for (int frame = 0; frame < frameCount; ++frame)
    {
        Profiler->BeginFrame();
        {
            FRHIGPUEventScope effect(Context.Get(), L"Effect");
            DrawQuads(2);
            FRHIGPUEventScope pass(Context.Get(), L"Pass");
            DrawQuads(4);
        }
        if (frame == 2)
        {
            // Once, and heavier than a whole ordinary frame.
            FRHIGPUEventScope once(Context.Get(), L"Once");
            DrawQuads(60);
        }
        {
            FRHIGPUEventScope global(Context.Get(), std::string_view("Global"));
            FRHIGPUEventScope pass(Context.Get(), std::string_view("Pass"));
            DrawQuads(4);
        }
        Profiler->EndFrame();
        Context->Flush();
    }
    Profiler->Flush();
    const std::string table = Profiler->FormatTable();
    std::vector<std::string> names;
    std::vector<double> shares;
    std::vector<size_t> frames;
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("frame GPU", 0) != 0)
    {
        // Name (40 columns), frames, median, p95, share with its per cent sign.
        names.push_back(line.substr(0, line.find_last_not_of(' ', 39) + 1));
        // A decimal point whatever the locale (this program runs under a decimal-comma one).
        EXPECT_TRUE(std::regex_match(line.substr(40), std::regex(" +[0-9]+ +[0-9]+\\.[0-9]{2} +[0-9]+\\.[0-9]{2} +[0-9]+\\.[0-9]%")))
            << line;
        std::istringstream fields(line.substr(40));
        double median = 0.0, p95 = 0.0, share = 0.0;
        size_t count = 0;
        fields >> count >> median >> p95 >> share;
        frames.push_back(count);
        shares.push_back(share);
    }
    // Siblings in first-seen order: "Once" first ran after "Global" had.
    ASSERT_EQ(names, (std::vector<std::string>{"Effect", "  Pass", "Global", "  Pass", "Once"})) << table;
    EXPECT_EQ(frames, (std::vector<size_t>{6, 6, 6, 6, 1})) << table;
    EXPECT_LE(shares[0] + shares[2] + shares[4], 100.5) << table;
    EXPECT_LT(shares[4], 100.0) << table;
    EXPECT_LE(shares[1], shares[0] + 0.1) << table;
    EXPECT_LE(shares[3], shares[2] + 0.1) << table;
    EXPECT_NE(table.find("share: its GPU time over"), std::string::npos) << table;
}

// With an interval, only one frame in that many carries its scopes; every frame still
// carries its own GPU time, and the per-scope table keeps the stamped frames' times.
TEST_F(FFrameProfilerTest, AnIntervalStampsTheScopesOfOneFrameInSoMany)
{
    Profiler = MakeComPointer<FFrameProfiler>(App->GetDevice(), Context.Get());
    ASSERT_TRUE(Profiler->IsValid());
    Profiler->SetScopeInterval(3);
    std::vector<FFrameProfiler::FFrameTimes> frames;
    Profiler->SetFrameCallback([&](const FFrameProfiler::FFrameTimes& times) { frames.push_back(times); });
    const uint32_t frameCount = 7;
    for (uint32_t frame = 0; frame < frameCount; ++frame)
        RecordFrame();
    Profiler->Flush();
    ASSERT_EQ(frames.size(), frameCount);
    for (uint32_t i = 0; i < frameCount; ++i)
    {
        const bool stamped = i == 0 || i == 3 || i == 6;
        EXPECT_EQ(frames[i].bScopesTimed, stamped) << i;
        EXPECT_EQ(frames[i].Scopes.size(), stamped ? 3u : 0u) << i;
        EXPECT_GT(frames[i].GPUMilliseconds, 0.0) << i;
        if (stamped)
        {
            EXPECT_GT(frames[i].Scopes[1].Milliseconds, 0.0) << i;
            EXPECT_LE(frames[i].Scopes[1].Milliseconds, frames[i].GPUMilliseconds * 1.001 + 1e-6) << i;
        }
    }
    const std::string table = Profiler->FormatTable();
    EXPECT_NE(table.find("Heavy"), std::string::npos) << table;
}

// Events of another context and events outside a frame are not timed; more scopes than a
// frame holds are dropped, not written past the stamps.
TEST_F(FFrameProfilerTest, OnlyTheProfiledContextInsideAFrameIsTimed)
{
    Profiler = MakeComPointer<FFrameProfiler>(App->GetDevice(), Context.Get());
    ASSERT_TRUE(Profiler->IsValid());
    std::vector<size_t> scopeCounts;
    Profiler->SetFrameCallback([&](const FFrameProfiler::FFrameTimes& times) { scopeCounts.push_back(times.Scopes.size()); });

    FComPointer<FRHIContext> secondary = App->GetDevice()->CreateContext("Secondary");
    {
        FRHIGPUEventScope outside(Context.Get(), L"Outside");
    }
    Profiler->BeginFrame();
    {
        FRHIGPUEventScope other(secondary.Get(), L"Other");
    }
    for (uint32_t i = 0; i < FFrameProfiler::MaxScopesPerFrame + 10; ++i)
    {
        FRHIGPUEventScope scope(Context.Get(), L"Many");
    }
    Profiler->EndFrame();
    Profiler->Flush();
    ASSERT_EQ(scopeCounts.size(), 1u);
    EXPECT_EQ(scopeCounts[0], FFrameProfiler::MaxScopesPerFrame);
    ASSERT_EQ(Profiler->GetLabelCount(), 1u);
    EXPECT_EQ(Profiler->GetLabel(0), "Many");

    // Gone with the profiler: the context no longer reports to it.
    Profiler.Reset();
    EXPECT_EQ(Context->GetEventListener(), nullptr);
}

// Compute work is timed in the scope that dispatched it (the driver here runs a dispatch at
// once but takes a stamp when its batch reaches the rasteriser): the dispatch's scope holds
// its share of the frame, the empty scope after it next to nothing, four dispatches more.
TEST_F(FFrameProfilerTest, ADispatchIsTimedInItsOwnScope)
{
    const char* source = R"(
[[vk::image_format("r32f")]] RWTexture2D<float> Output : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID)
{
    float value = float(id.x + id.y);
    for (int i = 0; i < 1000; ++i)
        value = sin(value) * 1.0001 + 0.5;
    Output[id.xy] = value;
}
)";
    FRHIDevice* device = App->GetDevice();
    FComPointer<FRHIComputeShader> shader = device->CreateComputeShaderFromSource(source, "main", FRHISM_SM50);
    ASSERT_TRUE(shader);
    FComPointer<FRHIBaseShaderCB> bindings;
    shader->CreateBindingState(bindings);
    FComPointer<FRHITexture2D> target = device->CreateTexture2D(256, 256, FRHIPF_R32Float, 1, false, false, false, true, false,
        false, false, false, 0, false);
    ASSERT_TRUE(bindings && target);
    shader->SetResource(ComputeNameKey("Output"), bindings.Get(), target.Get());

    Profiler = MakeComPointer<FFrameProfiler>(device, Context.Get());
    std::vector<FFrameProfiler::FFrameTimes> frames;
    Profiler->SetFrameCallback([&](const FFrameProfiler::FFrameTimes& times) { frames.push_back(times); });
    constexpr int FrameCount = 5;
    for (int frame = 0; frame < FrameCount; ++frame)
    {
        Profiler->BeginFrame();
        {
            FRHIGPUEventScope heavy(Context.Get(), L"Dispatch");
            device->GetPrimaryContext()->Dispatch(shader.Get(), bindings.Get(), 32, 32, 1);
        }
        {
            FRHIGPUEventScope empty(Context.Get(), L"Empty");
        }
        {
            FRHIGPUEventScope again(Context.Get(), L"Again");
            for (int dispatch = 0; dispatch < 4; ++dispatch)
                device->GetPrimaryContext()->Dispatch(shader.Get(), bindings.Get(), 32, 32, 1);
        }
        Profiler->EndFrame();
        Context->Flush();
    }
    Profiler->Flush();
    ASSERT_EQ(frames.size(), size_t(FrameCount));
    // Medians over the frames: a rasteriser thread preempted on a loaded machine can stretch
    // any one scope of any one frame.
    std::vector<double> ones, nones, fours, gpus;
    for (const FFrameProfiler::FFrameTimes& times : frames)
    {
        ASSERT_EQ(times.Scopes.size(), 3u);
        ones.push_back(times.Scopes[0].Milliseconds);
        nones.push_back(times.Scopes[1].Milliseconds);
        fours.push_back(times.Scopes[2].Milliseconds);
        gpus.push_back(times.GPUMilliseconds);
    }
    const double one = Median(ones), none = Median(nones), four = Median(fours);
    EXPECT_GT(one, 0.1 * Median(gpus));  // a fifth of the frame's work
    EXPECT_LT(none, 0.1 * one);
    EXPECT_GT(four, one);
}
