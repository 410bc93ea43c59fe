// demo_bench: the demo as a user runs it (its window, application, archive and composition at
// 1600 x 900), but with a fixed time step instead of the music's clock, so that every part of
// the composition is played however slow a frame is. The composition is played several times,
// each by a fresh start of the application, so that a section of one frame (a cut) is measured
// more than once. Prints, per section of the composition (the set of effects active), the
// median of the plays' own median frame times and their spread, the 95th percentile over the
// frames of every play, and the GPU and main-thread split; the start-up from "GO!" to the
// first played frame, split into music decoding and effect preparation (medians of the plays);
// and the frame time as a ratio to one full-screen pass measured in the same run (the mean of
// its times before and after the plays).
//
//   demo_bench [--step=<seconds of music per frame, default 1/30>] [--idle=spin|block]
//              [--scopes-every=<frames, default 4>] [--plays=<count, default 3>]
//              [Google Benchmark flags]
// The frame profiler's per-scope table of the first play follows it, printed as its
// application shuts down. Its stamps around every pass and effect cost the software rasteriser
// a batch each, so they are taken in the first play only, in one frame of --scopes-every, and
// the sections' times come from the other frames (every frame of every play with
// --scopes-every=1).
//
//   demo_bench --user-view
// plays the composition once as a user sees it instead: by the music's clock (a slow frame skips
// music, as in the executable), presented as the executable presents it with VSync on (the setup
// dialog's default), without the profiler's stamps; prints the frames a second per section and
// per eight seconds of music.

#include "Core/Tests/BenchmarkRatios.h"
#include "EffectSystem/Effect.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffect.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "QUIBApplication.h"
#include "QUIBWindow.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/Renderer.h"
#include "SoundSystem/SoundSystemRenderer.h"
#include "System/ExecutablePath.h"
#include "Tests/DiscardedSound.h"
#include "Threading/Scheduler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int32_t Width = 1600, Height = 900;

using FClock = std::chrono::steady_clock;

double Seconds(FClock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The player's clock: advanced by a fixed step once the composition plays.
class FFixedStepClock : public IDemoTimeProvider
{
public:
    float GetTime() override { return Time; }
    bool IsPreroll(float) override { return false; }
    float Time = 0.0f;
};

struct FOptions
{
    double Step = 1.0 / 30.0;
    const char* Idle = nullptr;
    uint32_t ScopesEvery = 4;
    int Plays = 3;
    bool UserView = false;
    const char* FixedStepOption = nullptr; // the first option of the fixed-step plays given
};
FOptions GOptions;

const char* TypeName(uint32_t type)
{
    switch (type)
    {
    case FDPET_GlobalPP: return "GlobalPP";
    case FDPET_Image: return "Image";
    case FDPET_Shader: return "Shader";
    case FDPET_PlayScene: return "Scene";
    case FDPET_Text: return "Text";
    case FDPET_Video: return "Video";
    default: return "?";
    }
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    std::nth_element(values.begin(), values.begin() + ptrdiff_t(index), values.end());
    return values[index];
}

struct FSection
{
    std::string Name;
    double FirstTime = 0.0;
    std::vector<double> Wall, GPU, CPU, Present; // the frames of every play
    std::vector<double> PlayMedians;             // each play's own median
    size_t PlayStart = 0;                        // where the current play's frames begin in Wall
};

// What the plays measure, together.
struct FPlays
{
    int Count = 0;
    double PlaySeconds = 0.0;
    uint64_t PlayedFrames = 0;
    std::vector<double> StartupSeconds, DecodeSeconds, PrepareSeconds; // one a play
    std::vector<double> MeasuredWall; // the played frames the sections are measured on
    std::vector<double> StampedWall;  // the played frames that carry the per-scope stamps
    std::vector<double> PlayedWall;
    std::vector<FSection> Sections;
    std::map<std::string, int32_t> SectionIndex;

    // Each section's median in the play that just ended.
    void EndPlay()
    {
        for (FSection& section : Sections)
        {
            if (section.Wall.size() > section.PlayStart)
                section.PlayMedians.push_back(
                    Percentile(std::vector<double>(section.Wall.begin() + ptrdiff_t(section.PlayStart), section.Wall.end()), 0.5));
            section.PlayStart = section.Wall.size();
        }
        ++Count;
    }
};
FPlays GPlays;

// The demo's window and application, started as the executable starts them.
struct FDemoBench
{
    std::unique_ptr<FQUIBWindow> Window;
    std::unique_ptr<FQUIBApplication> App;
    FFixedStepClock Clock;
    bool Ready = false;
    uint64_t PlayedFrames = 0;
    std::vector<int32_t> FrameSection; // by profiler frame: section index, -1 before playing

    FDemoBench()
    {
        char modulePath[260];
        PlatformGetExecutablePath(modulePath, sizeof(modulePath));
        std::string directory(modulePath);
        directory.resize(directory.find_last_of('/'));
        Window = std::make_unique<FQUIBWindow>(nullptr, false, Width, Height);
        App = std::make_unique<FQUIBApplication>(nullptr, Window.get(), (directory + "\\Data.exe").c_str(), "Music/Music.ogg",
            false, 0, 0, 4, 0, DemoSceneSampleCount, DemoSceneSampleQuality);
        if (!GOptions.UserView)
            App->UsePlayClock(&Clock);
        const FClock::time_point go = FClock::now();
        if (!App->Init())
            return;
        if (GOptions.Idle)
            App->GetScheduler()->SetIdlePolicy(std::strcmp(GOptions.Idle, "block") == 0 ? ESchedulerIdlePolicy::Block
                                                                                          : ESchedulerIdlePolicy::Spin);
        if (!GOptions.UserView)
        {
            App->EnableFrameProfiler();
            FFrameProfiler* profiler = App->GetFrameProfiler();
            if (!profiler)
                return;
            // Stamps in the first play only (or in every one with --scopes-every=1): the other plays
        // measure every frame, those at the cuts too.
            profiler->SetScopeInterval(GPlays.Count == 0 || GOptions.ScopesEvery == 1 ? GOptions.ScopesEvery : UINT32_MAX);
            profiler->SetFrameCallback([this](const FFrameProfiler::FFrameTimes& times) { OnFrameTimes(times); });
        }

        // Start-up: the loading screen while the music decodes and the effects are prepared.
        FClock::time_point prepareStart{}, prepared{}, decoded{};
        while (Window->PumpMessages())
        {
            FrameSection.push_back(-1);
            if (!App->Update())
                return;
            App->Render(nullptr, GOptions.UserView, false);
            const FClock::time_point now = FClock::now();
            if (decoded == FClock::time_point{} && App->GetSoundSystem()->IsReady())
                decoded = now;
            if (App->GetPlayer() && prepareStart == FClock::time_point{})
                prepareStart = now;
            if (App->GetPlayer() && prepared == FClock::time_point{} && App->GetPlayer()->IsPrepared())
                prepared = now;
            if (App->GetPlayedFrameCounter() > 0)
                break;
        }
        GPlays.StartupSeconds.push_back(Seconds(FClock::now() - go));
        GPlays.DecodeSeconds.push_back(Seconds(decoded - go));
        GPlays.PrepareSeconds.push_back(Seconds(prepared - prepareStart));
        Ready = App->GetPlayer() != nullptr;
    }

    ~FDemoBench()
    {
        if (App)
            App->Shutdown();
        App.reset();
        Window.reset();
    }

    // The set of effects the player renders at the time: the section the frame belongs to.
    int32_t SectionAt(float time)
    {
        const double frame = double(time) * 30.0;
        std::string name;
        for (size_t index = 0; index < App->GetPlayer()->Effects.size(); ++index)
        {
            const FDemoPlayerEffect& effect = *App->GetPlayer()->Effects[index];
            if (!effect.Enabled || double(effect.StartFrame) > std::floor(frame) || std::ceil(frame) > double(effect.EndFrame))
                continue;
            name += (name.empty() ? "" : " ") + std::to_string(index) + ":" + TypeName(effect.TypeId);
        }
        auto found = GPlays.SectionIndex.find(name);
        if (found != GPlays.SectionIndex.end())
            return found->second;
        FSection& section = GPlays.Sections.emplace_back();
        section.Name = name;
        section.FirstTime = double(time);
        return GPlays.SectionIndex[name] = int32_t(GPlays.Sections.size() - 1);
    }

    void Play()
    {
        const FClock::time_point start = FClock::now();
        FClock::time_point previous = start;
        bool running = true;
        while (running && Window->PumpMessages())
        {
            FrameSection.push_back(SectionAt(Clock.Time));
            running = App->Update();
            if (running)
                App->Render(nullptr, false, false);
            const FClock::time_point now = FClock::now();
            GPlays.PlayedWall.push_back(Seconds(now - previous) * 1000.0);
            previous = now;
            ++PlayedFrames;
            Clock.Time += float(GOptions.Step);
        }
        GPlays.PlaySeconds += Seconds(FClock::now() - start);
        GPlays.PlayedFrames += PlayedFrames;
        App->GetFrameProfiler()->Flush();
        GPlays.EndPlay();
    }

    // The user's view: the music's clock picks each frame's picture; the frame's time is the
    // wall time from the end of one Render to the end of the next, what a user sees between two
    // pictures.
    struct FUserFrame
    {
        float MusicTime;
        double Milliseconds;
        int32_t Section;
    };
    std::vector<FUserFrame> UserFrames;
    double UserSeconds = 0.0;

    void PlayAsUser()
    {
        UserFrames.reserve(16384);
        const FClock::time_point start = FClock::now();
        FClock::time_point previous = start;
        while (Window->PumpMessages())
        {
            const float time = App->GetTimeProvider().GetTime();
            const int32_t section = SectionAt(time);
            if (!App->Update())
                break;
            App->Render(nullptr, true, false);
            const FClock::time_point now = FClock::now();
            UserFrames.push_back({time, Seconds(now - previous) * 1000.0, section});
            previous = now;
        }
        UserSeconds = Seconds(previous - start);
    }

    void OnFrameTimes(const FFrameProfiler::FFrameTimes& times)
    {
        if (times.Frame >= FrameSection.size() || FrameSection[times.Frame] < 0)
            return;
        // The frames that carry the per-scope stamps are measured for the table only.
        if (times.bScopesTimed && GOptions.ScopesEvery > 1)
        {
            if (times.FrameMilliseconds > 0.0)
                GPlays.StampedWall.push_back(times.FrameMilliseconds);
            return;
        }
        FSection& section = GPlays.Sections[size_t(FrameSection[times.Frame])];
        if (times.FrameMilliseconds > 0.0)
        {
            section.Wall.push_back(times.FrameMilliseconds);
            GPlays.MeasuredWall.push_back(times.FrameMilliseconds);
        }
        section.GPU.push_back(times.GPUMilliseconds);
        section.CPU.push_back(times.CPUMilliseconds);
        section.Present.push_back(times.PresentMilliseconds);
    }
};

std::unique_ptr<FDemoBench> GBench;

FDemoBench& Bench()
{
    if (!GBench)
        GBench = std::make_unique<FDemoBench>();
    return *GBench;
}

// One full-screen draw of post-processing's simplest pass (four taps of a 1600 x 900 picture)
// on the demo's own device: the unit of the ratios.
void BM_FullScreenPass(benchmark::State& state)
{
    FDemoBench& bench = Bench();
    if (!bench.Ready)
        return state.SkipWithError("the demo did not start");
    FRHIDevice* device = bench.App->GetDevice();
    FRenderer* renderer = bench.App->GetRenderer();
    FPostprocessingEngine* engine = renderer->GetPostprocessingEngine();
    FEffectPass* pass = engine && engine->GetEffect() ? engine->GetEffect()->GetTechniques()[0]->FindPass(ComputeNameKey("DownsampleRGBA"))
                                                      : nullptr;
    if (!pass || !pass->GetProgram())
        return state.SkipWithError("no DownsampleRGBA pass");
    FComPointer<FRHITexture2D> picture = device->CreateTexture2D(Width, Height, FRHIPF_R8G8B8A8UNorm, 1, false, true, false,
        false, false, false, false, false, 0, false);
    // Two outputs in turn: the software rasteriser drops the earlier of two opaque full-screen
    // draws into one target, so eight draws into one target would cost one.
    FComPointer<FPooledRendertarget> outputs[2];
    for (FComPointer<FPooledRendertarget>& output : outputs)
        output = renderer->GetPooledRendertarget(Width, Height, 1, FRHIPF_R8G8B8A8UNorm, 0, FRHIPF_R8G8B8A8UNorm, 0, 0, 0, 0, 0, 0);
    pass->GetProgram()->SetResource(ComputeNameKey("IN_BaseTexture"), picture.Get());
    float size[4];
    MakeTextureSizeVector(picture.Get(), size);
    pass->GetProgram()->SetVector(ComputeNameKey("IN_BaseTextureSize"), size);
    for (auto _ : state)
    {
        // Several passes a repetition, so that one repetition is long enough to be steady.
        for (int i = 0; i < 8; ++i)
            engine->DrawQuad(pass, device->GetPrimaryContext(), outputs[i % 2]->GetFramebuffer(), nullptr);
        device->WaitForGPU();
    }
    state.counters["passes"] = benchmark::Counter(8.0 * double(state.iterations()));
    state.SetItemsProcessed(8 * state.iterations());
}

// The whole composition, once an iteration, each by a fresh start of the application (the
// first by the one the full-screen pass ran on): the reported time is the median frame.
void BM_DemoPlay(benchmark::State& state)
{
    for (auto _ : state)
    {
        FDemoBench& bench = Bench();
        if (!bench.Ready)
        {
            state.SkipWithError("the demo did not start");
            break;
        }
        const size_t first = GPlays.MeasuredWall.size(), firstPlayed = GPlays.PlayedWall.size();
        bench.Play();
        const bool measured = GPlays.MeasuredWall.size() > first;
        const std::vector<double>& wall = measured ? GPlays.MeasuredWall : GPlays.PlayedWall;
        state.SetIterationTime(
            Percentile(std::vector<double>(wall.begin() + ptrdiff_t(measured ? first : firstPlayed), wall.end()), 0.5) / 1000.0);
        // The next play starts the application anew; this one's profiler table is printed now.
        if (GPlays.Count < GOptions.Plays)
            GBench.reset();
    }
    state.counters["frames"] = double(GPlays.PlayedFrames);
}

// Frames a second over a run of frames: how many were shown over the seconds they took.
struct FFrameRate
{
    size_t Frames = 0;
    double Milliseconds = 0.0;
    std::vector<double> Times;
    void Add(double milliseconds)
    {
        ++Frames;
        Milliseconds += milliseconds;
        Times.push_back(milliseconds);
    }
    double PerSecond() const { return Milliseconds > 0.0 ? 1000.0 * double(Frames) / Milliseconds : 0.0; }
};

// Sections shorter than this are cuts or fades of a few frames: listed, but their rate says
// little and they do not count for the lowest.
constexpr double UserViewShortestSection = 0.5;
constexpr double UserViewWindow = 8.0;

int PrintUserView(const FDemoBench& bench)
{
    if (bench.UserFrames.empty())
    {
        fprintf(stderr, "demo_bench: the composition played no frame\n");
        return 1;
    }
    std::vector<FFrameRate> sections(GPlays.Sections.size()), windows;
    FFrameRate whole;
    for (const FDemoBench::FUserFrame& frame : bench.UserFrames)
    {
        sections[size_t(frame.Section)].Add(frame.Milliseconds);
        const size_t window = size_t(std::max(0.0f, frame.MusicTime) / UserViewWindow);
        if (windows.size() <= window)
            windows.resize(window + 1);
        windows[window].Add(frame.Milliseconds);
        whole.Add(frame.Milliseconds);
    }
    std::printf("\nuser view: the composition played once by the music's clock and presented with VSync on, as the\n"
                "executable plays it: %zu frames in %.1f s, %.1f frames a second; frame time median %.2f ms, p95 %.2f ms\n",
        whole.Frames, bench.UserSeconds, whole.PerSecond(), Percentile(whole.Times, 0.5), Percentile(whole.Times, 0.95));
    std::printf("%-44s %6s %8s %8s %8s\n", "section (effect index:type)", "frames", "fps", "median", "p95");
    std::vector<size_t> order;
    for (size_t index = 0; index < sections.size(); ++index)
        if (sections[index].Frames > 0)
            order.push_back(index);
    std::sort(order.begin(), order.end(),
        [](size_t a, size_t b) { return GPlays.Sections[a].FirstTime < GPlays.Sections[b].FirstTime; });
    const FSection* lowest = nullptr;
    double lowestRate = 0.0;
    for (size_t index : order)
    {
        const FFrameRate& rate = sections[index];
        char name[64];
        std::snprintf(name, sizeof(name), "%5.1fs %s", GPlays.Sections[index].FirstTime, GPlays.Sections[index].Name.c_str());
        const bool shortSection = rate.Milliseconds < UserViewShortestSection * 1000.0;
        std::printf("%-44.44s %6zu %8.1f %8.2f %8.2f%s\n", name, rate.Frames, rate.PerSecond(), Percentile(rate.Times, 0.5),
            Percentile(rate.Times, 0.95), shortSection ? "  (short)" : "");
        if (!shortSection && (!lowest || rate.PerSecond() < lowestRate))
        {
            lowest = &GPlays.Sections[index];
            lowestRate = rate.PerSecond();
        }
    }
    std::printf("per %.0f seconds of music:", UserViewWindow);
    for (size_t window = 0; window < windows.size(); ++window)
        std::printf("%s %.0f-%.0f s %.1f", window % 6 ? "," : "\n ", double(window) * UserViewWindow,
            double(window + 1) * UserViewWindow, windows[window].PerSecond());
    std::printf(" fps\n");
    if (lowest)
        std::printf("lowest section: %.1f fps, from %.1f s (%s)\n", lowestRate, lowest->FirstTime, lowest->Name.c_str());
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

const char* const BenchUsage =
    "usage: demo_bench [--step=<seconds>] [--idle=spin|block] [--scopes-every=<frames>] [--plays=<count>]\n"
    "                  [Google Benchmark flags]\n"
    "       demo_bench --user-view [--idle=spin|block]\n"
    "  --step=<seconds>         seconds of music per frame, above 0 and at most 60 (default 1/30)\n"
    "  --idle=spin|block        how the scheduler's idle workers wait (default: the scheduler's own)\n"
    "  --scopes-every=<frames>  the first play's GPU timestamps in one frame of this many, 1 to 1000 (default 4)\n"
    "  --plays=<count>          fresh starts of the application, 1 to 100 (default 3)\n"
    "  --user-view              play once by the music's clock, presented as the executable presents it,\n"
    "                           and print the frames a second per section and per 8 seconds of music\n"
    "Without a sound card SDL's disk driver plays the music into a pipe that a thread drains.\n";

// A whole number in [low, high], alone in the text.
bool ParseCount(const char* text, long low, long high, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return *text && !*end && errno == 0 && value >= low && value <= high;
}

// Takes this program's options out of argv, leaving Google Benchmark's (and --help); false with
// a message for a value it does not know.
bool ParseOptions(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        long count = 0;
        if (!GOptions.FixedStepOption && (std::strncmp(argument, "--step=", 7) == 0 || std::strncmp(argument, "--plays=", 8) == 0 ||
                                             std::strncmp(argument, "--scopes-every=", 15) == 0))
            GOptions.FixedStepOption = argument;
        if (std::strncmp(argument, "--step=", 7) == 0)
        {
            char* end = nullptr;
            const double step = std::strtod(argument + 7, &end);
            if (!argument[7] || *end || !(step > 0.0 && step <= 60.0))
            {
                fprintf(stderr, "demo_bench: --step takes seconds above 0 and at most 60, not \"%s\" (demo_bench --help for the usage)\n", argument + 7);
                return false;
            }
            GOptions.Step = std::max(0.001, step);
        }
        else if (std::strncmp(argument, "--idle=", 7) == 0)
        {
            if (std::strcmp(argument + 7, "spin") != 0 && std::strcmp(argument + 7, "block") != 0)
            {
                fprintf(stderr, "demo_bench: --idle takes spin or block, not \"%s\" (demo_bench --help for the usage)\n", argument + 7);
                return false;
            }
            GOptions.Idle = argument + 7;
        }
        else if (std::strncmp(argument, "--scopes-every=", 15) == 0)
        {
            if (!ParseCount(argument + 15, 1, 1000, count))
            {
                fprintf(stderr, "demo_bench: --scopes-every takes 1 to 1000 frames, not \"%s\" (demo_bench --help for the usage)\n", argument + 15);
                return false;
            }
            GOptions.ScopesEvery = uint32_t(count);
        }
        else if (std::strncmp(argument, "--plays=", 8) == 0)
        {
            if (!ParseCount(argument + 8, 1, 100, count))
            {
                fprintf(stderr, "demo_bench: --plays takes 1 to 100, not \"%s\" (demo_bench --help for the usage)\n", argument + 8);
                return false;
            }
            GOptions.Plays = int(count);
        }
        else if (std::strcmp(argument, "--user-view") == 0)
            GOptions.UserView = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (!ParseOptions(argc, argv))
        return 2;
    // The first of Google Benchmark's flags as given, which --user-view does not take.
    const char* benchmarkFlag = argc > 1 ? argv[1] : nullptr;
    // --help, and what neither this program nor Google Benchmark knows is refused, not ignored.
    const int status = BenchCommandLine(argc, argv, BenchUsage);
    if (status >= 0)
        return status;
    // One play by the real clock: the steps, the plays and Google Benchmark's loops do not apply.
    if (GOptions.UserView && (benchmarkFlag || GOptions.FixedStepOption))
    {
        fprintf(stderr, "demo_bench: --user-view takes only --idle, not \"%s\" (demo_bench --help for the usage)\n", benchmarkFlag ? benchmarkFlag : GOptions.FixedStepOption);
        return 2;
    }
    // No sound card (containers, CI): the music goes into the void.
    DiscardSoundWithoutSoundCard();
    if (GOptions.UserView)
    {
        int result = 1;
        {
            FDemoBench bench;
            if (bench.Ready)
            {
                bench.PlayAsUser();
                result = PrintUserView(bench);
            }
            else
                fprintf(stderr, "demo_bench: the demo did not start\n");
        }
        return result;
    }
    GOptions.Plays = int(BenchIterations(GOptions.Plays));
    benchmark::RegisterBenchmark("BM_FullScreenPass", BM_FullScreenPass)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(BenchRepetitions(5))
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_DemoPlay", BM_DemoPlay)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(GOptions.Plays);
    // Timed again once the plays are over, on the last play's device: the machine's speed drifts
    // over a run, and the unit is the mean of the two.
    benchmark::RegisterBenchmark("BM_FullScreenPassAfterPlays", BM_FullScreenPass)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(BenchRepetitions(5))
        ->ReportAggregatesOnly(true);
    FRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    if (GPlays.Count > 0)
    {
        const FPlays& plays = GPlays;
        const double before = reporter.Times.count("BM_FullScreenPass") ? reporter.Times["BM_FullScreenPass"] / 8.0 : 0.0;
        const double after = reporter.Times.count("BM_FullScreenPassAfterPlays") ? reporter.Times["BM_FullScreenPassAfterPlays"] / 8.0 : 0.0;
        const double pass = before > 0.0 && after > 0.0 ? (before + after) / 2.0 : std::max(before, after);
        std::printf("\nstart-up from GO! to the first played frame: %.2f s (music decoded after %.2f s; effects prepared in %.2f s)\n",
            Percentile(plays.StartupSeconds, 0.5), Percentile(plays.DecodeSeconds, 0.5), Percentile(plays.PrepareSeconds, 0.5));
        std::printf("played %d times, %llu frames in %.1f s at a step of %.4f s; one full-screen pass: %.2f ms (%.2f before the plays, "
                    "%.2f after)\n",
            plays.Count, (unsigned long long)plays.PlayedFrames, plays.PlaySeconds, GOptions.Step, pass, before, after);
        std::printf("median: of the plays' own medians, whose spread follows (lowest to highest); p95: over the frames of every play\n");
        std::printf("%-44s %6s %8s %8s %8s %8s %8s %7s  %s\n", "section (effect index:type)", "frames", "median", "p95", "GPU",
            "CPU", "present", "/pass", "spread");
        std::vector<const FSection*> order;
        for (const FSection& section : plays.Sections)
            order.push_back(&section);
        std::sort(order.begin(), order.end(), [](const FSection* a, const FSection* b) { return a->FirstTime < b->FirstTime; });
        for (const FSection* section : order)
        {
            const double median = Percentile(section->PlayMedians, 0.5);
            char name[64];
            std::snprintf(name, sizeof(name), "%5.1fs %s", section->FirstTime, section->Name.c_str());
            const auto [lowest, highest] = std::minmax_element(section->PlayMedians.begin(), section->PlayMedians.end());
            std::printf("%-44.44s %6zu %8.2f %8.2f %8.2f %8.2f %8.2f %7.2f  %.1f-%.1f\n", name, section->Wall.size(), median,
                Percentile(section->Wall, 0.95), Percentile(section->GPU, 0.5), Percentile(section->CPU, 0.5),
                Percentile(section->Present, 0.5), pass > 0.0 ? median / pass : 0.0,
                lowest == section->PlayMedians.end() ? 0.0 : *lowest, highest == section->PlayMedians.end() ? 0.0 : *highest);
        }
        const double median = Percentile(plays.MeasuredWall, 0.5);
        std::printf("whole play: median %.2f ms, p95 %.2f ms per frame = %.2f full-screen passes (%zu frames%s)\n", median,
            Percentile(plays.MeasuredWall, 0.95), pass > 0.0 ? median / pass : 0.0, plays.MeasuredWall.size(),
            GOptions.ScopesEvery > 1 ? " without scope stamps" : ", every one with scope stamps");
        if (!plays.StampedWall.empty())
            std::printf("the %zu frames with scope stamps: median %.2f ms, p95 %.2f ms per frame\n", plays.StampedWall.size(),
                Percentile(plays.StampedWall, 0.5), Percentile(plays.StampedWall, 0.95));
        std::printf("\n");
        std::fflush(stdout);
    }
    GBench.reset(); // the device goes before the statics; the profiler's table is printed here
    benchmark::Shutdown();
    return 0;
}
