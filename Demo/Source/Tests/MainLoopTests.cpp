/*
 * Checks the order in which RunApplication drives a window and an application, using fakes that
 * write each step into FFakeJournal. FScriptedWindow logs every pump and reports open until
 * RequestClose is called. FLoopApplication logs each frame, and at a chosen frame number it can
 * either ask the window to close or end the run itself. LoopSteps filters the journal down to
 * pumps, frames, presents and shutdown, so the expected sequences stay short. The fixture clears
 * the shared journal before and after each test, so no test sees another's entries.
 */
#include "Application/Application.h"
#include "Application/WindowInterface.h"
#include "Core/Tests/LogCapture.h"
#include "Fakes/FakeJournal.h"
#include "MainLoop.h"

#include <gtest/gtest.h>

namespace
{
using FJournal = std::vector<std::string>;

// A window whose close request arrives while frame CloseDuringFrame is under way.
class FScriptedWindow : public FWindowInterface
{
public:
    explicit FScriptedWindow(int32_t closeDuringFrame) : CloseDuringFrame(closeDuringFrame) {}

    FWindowHandle GetHandle() override { return nullptr; }
    FWindowRect GetClientRect() override { return {0, 1600, 0, 900}; }
    FWindowRect Resize(const FWindowRect& rect) override { return rect; }
    bool PumpMessages() override
    {
        FFakeJournal::Add("Pump");
        return !Closed;
    }
    void RequestClose() override { Closed = true; }

    // Frame number, counted from 1, during which the application requests the close; -1 never
    // matches because the counter only rises from 0.
    int32_t CloseDuringFrame;
    bool Closed = false;
};

class FLoopApplication : public FApplication
{
public:
    FLoopApplication(FScriptedWindow* window, int32_t lastFrame)
        : FApplication(nullptr, window, "Data.exe", "Music/Music.ogg", false, 0, 0, 4, 1, 0),
          ScriptedWindow(window),
          LastFrame(lastFrame)
    {
    }
    void OnInit() override {}
    // Returning false ends the run. With LastFrame 3, frames 1 and 2 return true and frame 3
    // returns false; -1 keeps the run going until the window closes.
    bool OnFrame(float) override
    {
        ++Frames;
        FFakeJournal::Add("OnFrame");
        if (Frames == ScriptedWindow->CloseDuringFrame)
            ScriptedWindow->RequestClose();  // as Escape arriving mid-frame
        return Frames != LastFrame;
    }
    void OnShutdown() override { FFakeJournal::Add("OnShutdown"); }

    FScriptedWindow* ScriptedWindow;
    int32_t LastFrame;
    int32_t Frames = 0;
};

// Keeps only the loop's own steps: pumps, frame logic, present and shutdown.
FJournal LoopSteps(const FJournal& journal)
{
    FJournal steps;
    for (const std::string& entry : journal)
        if (entry == "Pump" || entry == "OnFrame" || entry.rfind("Device.Present", 0) == 0 || entry == "OnShutdown")
            steps.push_back(entry);
    return steps;
}

class MainLoopTest : public ::testing::Test
{
protected:
    void SetUp() override { FFakeJournal::Clear(); }
    void TearDown() override { FFakeJournal::Clear(); }
};
} // namespace

TEST_F(MainLoopTest, CloseRequestEndsTheRunAfterTheFrameUnderWay)
{
    FScriptedWindow window(2);
    FLoopApplication application(&window, -1);
    // The close asked for during frame 2 still lets that frame present; only the next pump,
    // returning false, ends the loop. The present's second number follows RunApplication's third
    // argument: 1 here, 0 in the next test.
    EXPECT_EQ(RunApplication(application, window, true), 0);
    EXPECT_EQ(LoopSteps(FFakeJournal::Take()),
              (FJournal{"Pump", "OnFrame", "Device.Present(null,1,0)", "Pump", "OnFrame", "Device.Present(null,1,0)",
                        "Pump", "OnShutdown"}));
    EXPECT_EQ(application.GetMainThreadId(), 0u);  // shut down
}

TEST_F(MainLoopTest, FrameLogicEndsTheRunBeforeThatFrameIsRendered)
{
    FScriptedWindow window(-1);
    FLoopApplication application(&window, 3);
    // Frame 3 returns false, so it gets no present and the loop goes to shutdown without pumping
    // again.
    EXPECT_EQ(RunApplication(application, window, false), 0);
    EXPECT_EQ(LoopSteps(FFakeJournal::Take()),
              (FJournal{"Pump", "OnFrame", "Device.Present(null,0,0)", "Pump", "OnFrame", "Device.Present(null,0,0)",
                        "Pump", "OnFrame", "OnShutdown"}));
}

TEST_F(MainLoopTest, FailingSubsystemEndsTheProcessWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* failing : {"FileSystem", "Device", "Sound", "Scene"})
    {
        SCOPED_TRACE(failing);
        // In the threadsafe style each death test re-runs the test body in a fresh process, so
        // this assignment is made again there before the child's run.
        FFakeJournal::FailingSubsystem() = failing;
        EXPECT_EXIT(
            {
                HideDisplayForDeath();
                FScriptedWindow window(-1);
                FLoopApplication application(&window, -1);
                RunApplication(application, window, true);
            },
            ::testing::ExitedWithCode(255), "Failed to initialize subsystems !");
    }
}

// The profiler's frame spans the update and the end-of-frame work, its stamps are resolved
// before the present submits the frame, and its table is taken before any subsystem stops.
TEST_F(MainLoopTest, ProfiledFramesEndBeforeThePresentAndReportBeforeShutdown)
{
    FScriptedWindow window(-1);
    FLoopApplication application(&window, 2);
    EXPECT_EQ(RunApplication(application, window, true, true), 0);
    FJournal steps;
    for (const std::string& entry : FFakeJournal::Take())
        if (entry.rfind("Profiler.", 0) == 0 || entry == "OnFrame" || entry.rfind("Device.Present", 0) == 0 ||
            entry == "Renderer.FinishFrame" || entry == "OnShutdown" || entry == "Renderer.Shutdown")
            steps.push_back(entry);
    // The second frame ends the run, so its BeginFrame is followed by Flush rather than by
    // EndFrame and a present.
    const FJournal expected = {"Profiler.Create", "Profiler.BeginFrame", "OnFrame", "Renderer.FinishFrame", "Profiler.EndFrame",
        "Device.Present(null,1,0)", "Profiler.SetPresentMilliseconds", "Profiler.BeginFrame", "OnFrame", "Profiler.Flush",
        "Profiler.Destroy", "OnShutdown", "Renderer.Shutdown"};
    EXPECT_EQ(steps, expected);
}
