/*
 * Tests FApplication against the recording fakes. Each test builds an FTestApplication, drives
 * Init, Update, Render, RunOnMainThread or Shutdown, and compares the calls FFakeJournal recorded
 * with the expected order. Frame timing is pinned by swapping the engine clock's counter for
 * NextCount, which replays the counts in GCounts. TearDown restores the steady clock, and SetUp
 * and TearDown clear the journal and its knobs, so no test sees another's entries or failure
 * settings. Cross-thread posting goes through RunOnOtherThread, which joins its thread before
 * returning, so each post is complete when the test goes on.
 */
#include "Application/Application.h"
#include "Application/EngineClock.h"
#include "Core/Tests/LogCapture.h"
#include "Fakes/FakeJournal.h"
#include "RHI/RHIDevice.h"
#include "Threading/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace
{
using FJournal = std::vector<std::string>;

// The delta that OnFrame receives for the first two frames in the timing tests. 1/16384 is 2^-14
// and exact in float, so EXPECT_EQ can compare it without a tolerance.
constexpr float FirstDelta = 1.0f / 16384.0f;

// Records its hooks in the journal; OnFrame hands back a chosen result.
class FTestApplication : public FApplication
{
public:
    // The data path appears in FileSystem.Mount and the music path in Sound.LoadMusic. The fake
    // FRHIDevice::Init only tests the window pointer against null and prints window for it.
    // fixedSize 1 changes the virtual size in Device.Init from 4294967295 by 4294967295 to 1280 by
    // 548.
    explicit FTestApplication(uint8_t fixedSize = 0)
        : FApplication(nullptr, reinterpret_cast<FWindowInterface*>(0x1000), "Data\\Data.exe", "Music/Music.ogg",
                       false, 0, 0, 4, 1, fixedSize)
    {
    }

    void OnInit() override { FFakeJournal::Add("OnInit"); }
    // Keeps every delta for the timing tests and journals it through FormatFloat, so the journal
    // shows entries such as OnFrame(1). Returning FrameResult lets a test end the loop, because
    // Update returns false when this does.
    bool OnFrame(float frameDelta) override
    {
        Deltas.push_back(frameDelta);
        FFakeJournal::Add("OnFrame(" + FormatFloat(frameDelta) + ")");
        return FrameResult;
    }
    void OnShutdown() override { FFakeJournal::Add("OnShutdown"); }
    void OnEffectsReloaded() override { FFakeJournal::Add("OnEffectsReloaded"); }

    std::vector<float> Deltas;
    bool FrameResult = true;
};

class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override { FFakeJournal::Clear(); }
    // Restores the steady counter and forgets the base, so a later test does not read GCounts
    // through a stale NextCount.
    void TearDown() override
    {
        SetEngineCounterSource(nullptr, 0);
        FFakeJournal::Clear();
    }
};

// A task that journals its name when it runs.
struct FNamedTask : FMainThreadTask
{
    explicit FNamedTask(std::string name)
    {
        // The name is captured by value, so the callable stays valid after the constructor's
        // argument is gone.
        Function = [name](void*) { FFakeJournal::Add("Task " + name); };
    }
};

// Counter source for exact frame times: hands out the values of Counts in turn.
std::vector<uint64_t> GCounts;
size_t GCountIndex = 0;
// Each call hands out the next count. Past the end it keeps returning the last one, so extra clock
// readings see the final time instead of reading past the vector.
uint64_t NextCount()
{
    return GCounts[std::min(GCountIndex++, GCounts.size() - 1)];
}

// Joins before returning, so every post the work made has already been queued or run when the
// caller continues.
void RunOnOtherThread(const std::function<void()>& work)
{
    std::thread thread(work);
    thread.join();
}
} // namespace

TEST_F(ApplicationTest, InitCreatesSubsystemsInOrderOnTheMainThread)
{
    FTestApplication application;
    ASSERT_TRUE(application.Init());
    // Each subsystem is created and initialised before the next is created, and OnInit comes last,
    // after Scene.Init.
    EXPECT_EQ(FFakeJournal::Take(), (FJournal{
        "FileSystem.Create", "FileSystem.Mount(Data\\Data.exe)",
        "Scheduler.Create", "Scheduler.Init",
        "Device.Create", "Device.Init(0,0,0,window,4,1,4294967295,4294967295,1)", "Context.Create",
        "Sound.Create", "Sound.LoadMusic(Music/Music.ogg)",
        "Effect.Create", "Effect.Init",
        "Renderer.Create", "Renderer.Init",
        "Scene.Create", "Scene.Init",
        "OnInit"}));
    // Init records the calling thread's id as the main thread.
    EXPECT_EQ(application.GetMainThreadId(), uint64_t(FThread::GetCurrentThreadId()));
    EXPECT_NE(application.GetDevice(), nullptr);
    EXPECT_NE(application.GetSceneManager(), nullptr);
}

TEST_F(ApplicationTest, FixedSizeFlagAsksForTheFixedVirtualFramebuffer)
{
    FTestApplication application(1);
    ASSERT_TRUE(application.Init());
    const FJournal journal = FFakeJournal::Take();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "Device.Init(0,0,0,window,4,1,1280,548,1)"), journal.end());
}

TEST_F(ApplicationTest, InitStopsAtTheFirstFailingSubsystemAndKeepsWhatItMade)
{
    struct FCase
    {
        const char* Failing;
        const char* LastEntry;
        int32_t Created;  // subsystems held afterwards, in creation order
    };
    // Each row names the step that fails, the entry that must come last because nothing runs after
    // the failure, and how many subsystems stay held, counted in creation order. A failing Device
    // still counts 3: the device exists, but the fake Init returned before attaching its primary
    // context.
    const FCase cases[] = {
        {"FileSystem", "FileSystem.Mount(Data\\Data.exe)", 1},
        {"Scheduler", "Scheduler.Init", 2},
        {"Device", "Device.Init(0,0,0,window,4,1,4294967295,4294967295,1)", 3},
        {"Sound", "Sound.LoadMusic(Music/Music.ogg)", 4},
        {"Effect", "Effect.Init", 5},
        {"Renderer", "Renderer.Init", 6},
        {"Scene", "Scene.Init", 7},
    };
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.Failing);
        FFakeJournal::Clear();
        // Set after Clear, because Clear empties the failing name.
        FFakeJournal::FailingSubsystem() = test.Failing;
        {
            FTestApplication application;
            EXPECT_FALSE(application.Init());
            const FJournal journal = FFakeJournal::Take();
            ASSERT_FALSE(journal.empty());
            EXPECT_EQ(journal.back(), test.LastEntry);
            const bool held[] = {application.GetFileSystemManager() != nullptr, application.GetScheduler() != nullptr,
                                 application.GetDevice() != nullptr, application.GetSoundSystem() != nullptr,
                                 application.GetEffectManager() != nullptr, application.GetRenderer() != nullptr,
                                 application.GetSceneManager() != nullptr};
            for (int32_t i = 0; i < 7; ++i)
                EXPECT_EQ(held[i], i < test.Created) << "subsystem " << i;
        }
        // The destructor releases what was made, last member first.
        const FJournal released = FFakeJournal::Take();
        // Counts Destroy entries but leaves out Context, which the device holds through
        // PrimaryContext. That way the count matches the seven application subsystems only.
        const auto destroyed = std::count_if(released.begin(), released.end(), [](const std::string& entry) {
            return entry.find(".Destroy") != std::string::npos && entry.rfind("Context.", 0) != 0;
        });
        EXPECT_EQ(int32_t(destroyed), test.Created);
    }
}

TEST_F(ApplicationTest, FirstTwoFramesGetTheFixedDeltaThenMeasuredTime)
{
    // A counter of 1000 ticks per second: readings at 5000, 5250, 5750 and 5760.
    GCounts = {5000, 5250, 5750, 5760};
    GCountIndex = 0;
    // This call also resets the clock's base, so the count 5000 becomes tick 0.
    SetEngineCounterSource(&NextCount, 1000);

    FTestApplication application;
    ASSERT_TRUE(application.Init());
    FFakeJournal::Take();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(application.Update());

    ASSERT_EQ(application.Deltas.size(), 4u);
    EXPECT_EQ(application.Deltas[0], FirstDelta);
    EXPECT_EQ(application.Deltas[1], FirstDelta);  // the first frame's time stamp is exactly 0
    EXPECT_EQ(application.Deltas[2], 0.5f);
    // The expectation is written as the double difference cast to float, so it carries the
    // rounding of a subtraction done in double, not a literal 0.01f.
    EXPECT_EQ(application.Deltas[3], float(0.76 - 0.75));
    EXPECT_DOUBLE_EQ(application.GetLastFrameTime(), 0.76);
}

TEST_F(ApplicationTest, FrameDeltaFollowsTheSteadyClock)
{
    using FClock = std::chrono::steady_clock;
    // Real time here: the first two deltas are still FirstDelta, and the third must cover at least
    // the 20 ms sleep, with 0.1% slack for float rounding.
    SetEngineCounterSource(nullptr, 0);  // steady clock, base forgotten: the next reading is 0

    FTestApplication application;
    ASSERT_TRUE(application.Init());
    ASSERT_TRUE(application.Update());
    ASSERT_TRUE(application.Update());
    const FClock::time_point beforeSecond = FClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(application.Update());
    const FClock::time_point afterSecondGap = FClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const FClock::time_point beforeFourth = FClock::now();
    ASSERT_TRUE(application.Update());
    const FClock::time_point afterFourth = FClock::now();

    ASSERT_EQ(application.Deltas.size(), 4u);
    EXPECT_EQ(application.Deltas[0], FirstDelta);
    EXPECT_EQ(application.Deltas[1], FirstDelta);
    EXPECT_GE(application.Deltas[2], 0.020f * 0.999f);
    // The fourth delta lies between the gap the test waited and the span around both updates.
    const double shortest = std::chrono::duration<double>(beforeFourth - afterSecondGap).count();
    const double longest = std::chrono::duration<double>(afterFourth - beforeSecond).count();
    EXPECT_GE(application.Deltas[3], float(shortest) * 0.999f);
    EXPECT_LE(application.Deltas[3], float(longest) * 1.001f);
}

TEST_F(ApplicationTest, UpdateRunsSubsystemsInOrderThenTheFrameLogic)
{
    // At 100 ticks per second the readings are 0, 1 and 2 s, so the third Update's delta is 2 − 1
    // = 1. Every subsystem that takes a delta, and OnFrame, receives that 1.
    GCounts = {100, 200, 300};
    GCountIndex = 0;
    SetEngineCounterSource(&NextCount, 100);

    FTestApplication application;
    ASSERT_TRUE(application.Init());
    FFakeJournal::Take();
    ASSERT_TRUE(application.Update());
    ASSERT_TRUE(application.Update());
    // Discards the first two frames' entries, whose deltas are FirstDelta.
    FFakeJournal::Take();
    application.FrameResult = false;
    EXPECT_FALSE(application.Update());  // OnFrame's result ends the loop
    // Effect.Update runs after Scene.Update and takes no delta, and OnFrame comes after every
    // subsystem.
    EXPECT_EQ(FFakeJournal::Take(), (FJournal{"FileSystem.Update(1)", "Scheduler.Update(1)", "Device.Update(1)",
                                              "Sound.Update(1)", "Renderer.Update(1)", "Scene.Update(1)",
                                              "Effect.Update", "OnFrame(1)"}));
}

TEST_F(ApplicationTest, RenderFinishesTheFrameRunsPostedWorkThenPresents)
{
    FTestApplication application;
    ASSERT_TRUE(application.Init());
    FFakeJournal::Take();

    FNamedTask first("1"), second("2"), third("3");
    RunOnOtherThread([&] {
        application.RunOnMainThread(&first);
        application.RunOnMainThread(&second);
        application.RunOnMainThread(&third);
    });
    EXPECT_TRUE(FFakeJournal::Take().empty());  // posts from other threads only queue
    EXPECT_EQ(first.Done.load(), 0);

    FFakeJournal::PresentResult() = true;
    // The second and third arguments appear as the 1 and 0 in Device.Present. Render returns
    // Present's result, which here is the PresentResult knob.
    EXPECT_TRUE(application.Render(nullptr, true, false));
    // Queued tasks run in post order, after FinishFrame and before ClearState.
    EXPECT_EQ(FFakeJournal::Take(), (FJournal{"Renderer.FinishFrame", "Task 1", "Task 2", "Task 3",
                                              "Context.ClearState", "Device.Present(null,1,0)"}));
    EXPECT_EQ(first.Done.load(), 1);
    EXPECT_EQ(third.Done.load(), 1);

    FFakeJournal::PresentResult() = false;
    // A false Present makes Render return false. With the queue empty, nothing runs between
    // FinishFrame and ClearState.
    EXPECT_FALSE(application.Render(nullptr, false, true));
    EXPECT_EQ(FFakeJournal::Take(), (FJournal{"Renderer.FinishFrame", "Context.ClearState",
                                              "Device.Present(null,0,1)"}));
}

TEST_F(ApplicationTest, ReloadRequestReloadsAllEffectsOnce)
{
    FTestApplication application;
    ASSERT_TRUE(application.Init());
    FFakeJournal::Take();
    application.RequestReloadEffects();
    application.Render(nullptr, true, false);
    // The reload runs after ClearState and before Present, with a null key, and OnEffectsReloaded
    // follows it. The second Render shows that one Render consumes the request.
    EXPECT_EQ(FFakeJournal::Take(), (FJournal{"Renderer.FinishFrame", "Context.ClearState",
                                              "Effect.ReloadEffects(null)", "OnEffectsReloaded",
                                              "Device.Present(null,1,0)"}));
    application.Render(nullptr, true, false);
    EXPECT_EQ(FFakeJournal::Take(), (FJournal{"Renderer.FinishFrame", "Context.ClearState",
                                              "Device.Present(null,1,0)"}));
}

TEST_F(ApplicationTest, PostFromTheMainThreadRunsAtOnceAndNests)
{
    FTestApplication application;
    ASSERT_TRUE(application.Init());
    FFakeJournal::Take();

    FNamedTask inner("inner");
    FMainThreadTask outer;
    // outer runs on the main thread at once, so its nested post of inner also runs at once, inside
    // outer, before outer end is journaled.
    outer.Function = [&](void* argument) {
        FFakeJournal::Add("outer begin " + std::to_string(*static_cast<int*>(argument)));
        application.RunOnMainThread(&inner);
        EXPECT_EQ(inner.Done.load(), 1);
        FFakeJournal::Add("outer end");
    };
    int argument = 42;
    // Argument is handed to Function unchanged, so the callable reads 42 through it.
    outer.Argument = &argument;
    application.RunOnMainThread(&outer);
    EXPECT_EQ(outer.Done.load(), 1);
    EXPECT_EQ(FFakeJournal::Take(), (FJournal{"outer begin 42", "Task inner", "outer end"}));
}

TEST_F(ApplicationTest, PostsMadeDuringADrainRunInTheSameDrain)
{
    FTestApplication application;
    ASSERT_TRUE(application.Init());
    FFakeJournal::Take();

    FNamedTask late("late"), second("2");
    FMainThreadTask first;
    // first posts late from a worker while the drain runs. late runs after 2 in the same Render
    // and before ClearState, so tasks queued during a drain are picked up by that drain.
    first.Function = [&](void*) {
        FFakeJournal::Add("Task 1");
        // A worker posts while the main thread drains.
        RunOnOtherThread([&] { application.RunOnMainThread(&late); });
    };
    RunOnOtherThread([&] {
        application.RunOnMainThread(&first);
        application.RunOnMainThread(&second);
    });
    application.Render(nullptr, true, false);
    EXPECT_EQ(FFakeJournal::Take(), (FJournal{"Renderer.FinishFrame", "Task 1", "Task 2", "Task late",
                                              "Context.ClearState", "Device.Present(null,1,0)"}));
    EXPECT_EQ(late.Done.load(), 1);
}

TEST_F(ApplicationTest, WorkerWaitingForItsPostIsServedByTheNextRender)
{
    FTestApplication application;
    ASSERT_TRUE(application.Init());
    FFakeJournal::Take();

    std::atomic<int32_t> workerThreadRan{0};
    std::atomic<int32_t> posted{0};
    // The worker spins on Done with acquire ordering. That ordering also makes ranOn, which the
    // main thread writes while running the task, visible to the worker.
    std::thread worker([&] {
        FMainThreadTask task;
        std::thread::id ranOn;
        task.Function = [&](void*) { ranOn = std::this_thread::get_id(); };
        application.RunOnMainThread(&task);
        posted = 1;
        while (task.Done.load(std::memory_order_acquire) == 0)
            std::this_thread::yield();
        workerThreadRan = ranOn == std::this_thread::get_id() ? 1 : 2;
    });
    // Waits until the post is made, so Render finds the task already queued instead of racing the
    // worker.
    while (!posted.load())
        std::this_thread::yield();
    application.Render(nullptr, true, false);
    worker.join();
    EXPECT_EQ(workerThreadRan.load(), 2);  // ran on the main thread, not on the poster's
}

TEST_F(ApplicationTest, DeleteAfterRunItemIsFreedAfterItRan)
{
    FTestApplication application;
    ASSERT_TRUE(application.Init());

    // The callable's captured state reports its own destruction.
    struct FWitness
    {
        std::shared_ptr<int> Alive = std::make_shared<int>(1);
    };
    std::weak_ptr<int> watch;
    int32_t runs = 0;
    // The witness copy inside Function keeps Alive shared after the worker's local witness goes
    // out of scope. watch therefore expires only when the task itself is freed.
    RunOnOtherThread([&] {
        FMainThreadTask* task = new FMainThreadTask;
        FWitness witness;
        watch = witness.Alive;
        task->Function = [witness, &runs](void*) { ++runs; };
        // The task is made with new, which matches the drain freeing it after the run.
        task->DeleteAfterRun = 1;
        application.RunOnMainThread(task);
    });
    EXPECT_FALSE(watch.expired());
    application.Render(nullptr, true, false);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(watch.expired());
}

TEST_F(ApplicationTest, EmptyCallableRaisesBadFunctionCall)
{
    FMainThreadTask task;
    // Run calls the empty std::function, which throws before Done is set, so Done stays 0.
    EXPECT_THROW(task.Run(), std::bad_function_call);
    EXPECT_EQ(task.Done.load(), 0);
}

TEST_F(ApplicationTest, ShutdownStopsAndReleasesInOrderAndDrainsTwice)
{
    // The scheduler hook is a plain function pointer, so it must be a captureless lambda. These
    // statics let that lambda reach the application and the task.
    static FApplication* application;
    static FNamedTask* lateTask;
    FTestApplication testApplication;
    application = &testApplication;
    ASSERT_TRUE(testApplication.Init());
    FFakeJournal::Take();

    FNamedTask early("early"), late("late");
    lateTask = &late;
    RunOnOtherThread([&] { testApplication.RunOnMainThread(&early); });
    // The scheduler's workers post while it stops.
    FFakeJournal::OnSchedulerShutdown() = [] { RunOnOtherThread([] { application->RunOnMainThread(lateTask); }); };

    testApplication.Shutdown();
    // The order is OnShutdown, a first drain, the subsystem shutdowns, and then a second drain.
    // The second drain catches posts made during the shutdowns, such as late, posted inside
    // Scheduler.Shutdown. Releases follow, and Device.Shutdown drops its primary context, so
    // Context.Destroy comes right after it.
    EXPECT_EQ(FFakeJournal::Take(), (FJournal{
        "OnShutdown", "Task early",
        "Scene.Shutdown", "Renderer.Shutdown", "Sound.Shutdown", "Effect.Shutdown", "Scheduler.Shutdown",
        "FileSystem.Shutdown",
        "Task late",
        "Renderer.Destroy", "Scene.Destroy", "Effect.Destroy",
        "Device.Shutdown", "Context.Destroy", "Device.Destroy",
        "Sound.Destroy", "FileSystem.Destroy", "Scheduler.Destroy"}));
    // Shutdown clears the main thread id to 0, so no thread counts as the main thread afterwards.
    EXPECT_EQ(testApplication.GetMainThreadId(), 0u);
    EXPECT_EQ(testApplication.GetDevice(), nullptr);

    // No thread is the main thread any more: even the main thread's posts wait for a drain.
    FNamedTask after("after");
    testApplication.RunOnMainThread(&after);
    EXPECT_EQ(after.Done.load(), 0);
    EXPECT_TRUE(FFakeJournal::Take().empty());
}

TEST_F(ApplicationTest, PostsBeforeInitAreQueued)
{
    FTestApplication application;
    FNamedTask task("before");
    // Before Init no main thread is recorded, so even this thread's post is queued, and the first
    // Render runs it.
    application.RunOnMainThread(&task);
    EXPECT_EQ(task.Done.load(), 0);
    ASSERT_TRUE(application.Init());
    FFakeJournal::Take();
    application.Render(nullptr, true, false);
    EXPECT_EQ(task.Done.load(), 1);
}

TEST_F(ApplicationTest, GlobalInstanceFollowsTheLastConstructed)
{
    // FLogCapture records the fatal message so the test continues past it. The death test below
    // shows that the same destruction, without a capture, ends the process with code 255.
    FLogCapture capture;
    EXPECT_EQ(FApplication::Get(), nullptr);
    {
        auto first = std::make_unique<FTestApplication>();
        EXPECT_EQ(FApplication::Get(), first.get());
        FTestApplication second;
        EXPECT_EQ(FApplication::Get(), &second);
        // first is no longer the current instance, so destroying it logs one fatal and leaves Get
        // on second. Destroying second later clears Get to null without another fatal.
        first.reset();
        ASSERT_EQ(FLogCapture::Fatals().size(), 1u);
        EXPECT_EQ(FLogCapture::Fatals()[0], "Application pointer is bad !");
        EXPECT_EQ(FApplication::Get(), &second);
    }
    EXPECT_EQ(FApplication::Get(), nullptr);
    EXPECT_EQ(FLogCapture::Fatals().size(), 1u);
}

TEST_F(ApplicationTest, DestroyingAForeignInstanceIsFatal)
{
    // The threadsafe style re-runs the test binary for the child instead of forking the running
    // process, which suits a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            auto first = std::make_unique<FTestApplication>();
            FTestApplication second;
            first.reset();
        },
        ::testing::ExitedWithCode(255), "Application pointer is bad !");
}
