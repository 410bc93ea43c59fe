/*
 * Death tests for a failed pthread_create in FThread::Start. Each test runs in a child process
 * whose address space is capped at 1 GiB, so the stack that FHugeStackThread requests cannot be
 * created. One test expects the default fatal path to end the process. The other installs a fatal
 * hook, expects Start to return, and then checks the state of the thread.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Core/Log.h"
#include "Threading/Thread.h"

namespace
{
// Asks for a stack far larger than the address space the child process is allowed.
class FHugeStackThread : public FThread
{
public:
    FHugeStackThread() : FThread("Huge", 0xF0000000u) {}
    ~FHugeStackThread() override { Stop(); }
    bool Tick() override { return true; }
};

void LimitAddressSpaceAndHideDisplay()
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    rlimit limit = {};
    limit.rlim_cur = limit.rlim_max = 1024ull * 1024ull * 1024ull;
    setrlimit(RLIMIT_AS, &limit);
}

std::string GFatalMessage;
// Keeps the fatal message so the child can check it after Start returns.
int32_t RecordFatal(const char* message)
{
    GFatalMessage = message;
    return 0;
}
}

TEST(ThreadFailureDeathTest, FailingToCreateTheThreadIsFatal)
{
    // The threadsafe style re-runs the test binary for the child instead of forking the current
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only if the child exits with code 255 and prints the fatal message; reaching
    // std::exit(0) would mean Start returned.
    EXPECT_EXIT(
        {
            LimitAddressSpaceAndHideDisplay();
            FHugeStackThread thread;
            thread.Start();
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "Fatal:Failed to create thread !");
}

TEST(ThreadFailureDeathTest, WithAFatalHookStartReturnsWithoutAThread)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 3 means the hook saw the message, no thread is running and the id is still 0; code
    // 4 means one of these checks failed.
    EXPECT_EXIT(
        {
            LimitAddressSpaceAndHideDisplay();
            SetLogHooks(nullptr, &RecordFatal);
            FHugeStackThread thread;
            thread.Start();
            bool ok = GFatalMessage.find("Failed to create thread !") != std::string::npos && !thread.IsRunning() &&
                      thread.GetThreadId() == 0;
            thread.Stop();  // nothing to stop
            std::exit(ok ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}
