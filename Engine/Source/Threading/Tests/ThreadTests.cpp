/*
 * Tests FThread's lifecycle from the test thread: Start, Stop, a second Start and restart.
 * FTestThread counts entered and completed ticks. On its first tick it records its own thread id,
 * OS name and stack size. It can end itself every EndAfter ticks or sleep inside each tick.
 * FStuckThread never returns from Tick, so it can only be used where no thread is ever created.
 * WaitFor bounds each wait for progress.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>

#include "Threading/Tests/TestTasks.h"
#include "Threading/Thread.h"

namespace
{
class FTestThread : public FThread
{
public:
    explicit FTestThread(int32_t endAfter = 0, uint32_t tickSleepMs = 0)
        : FThread("StreamDecode", 0x20000), EndAfter(endAfter), TickSleepMs(tickSleepMs)
    {
    }
    // Stopping here, before the members Tick uses are destroyed, keeps a running Tick from
    // touching them.
    ~FTestThread() override { Stop(); }

    bool Tick() override
    {
        // Entered is raised before the work and Completed after it, so Entered greater than
        // Completed means a Tick is still in progress.
        Entered.fetch_add(1);
        TickThreadId.store(GetCurrentThreadId());
        // Only the first tick reads the OS name and stack size; later ticks just count.
        if (Entered.load() == 1)
        {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            OsName = name;
            pthread_attr_t attributes;
            if (pthread_getattr_np(pthread_self(), &attributes) == 0)
            {
                size_t size = 0;
                pthread_attr_getstacksize(&attributes, &size);
                StackSize.store(size);
                pthread_attr_destroy(&attributes);
            }
        }
        if (TickSleepMs)
            Sleep(TickSleepMs);
        int32_t completed = Completed.fetch_add(1) + 1;
        // With EndAfter 3, the thread ends on completions 3, 6 and so on. Completed is never
        // reset, so a restarted thread ends after three more ticks. EndAfter 0 never ends the
        // thread on its own.
        return EndAfter != 0 && completed % EndAfter == 0;
    }

    int32_t EndAfter;
    uint32_t TickSleepMs;
    std::atomic<int32_t> Entered{0};
    std::atomic<int32_t> Completed{0};
    std::atomic<uint32_t> TickThreadId{0};
    std::atomic<size_t> StackSize{0};
    std::string OsName;
};

// Never returns from Tick on its own: a thread that ran it could not be stopped.
class FStuckThread : public FThread
{
public:
    FStuckThread() : FThread("Stuck", 0x20000) {}
    ~FStuckThread() override { Stop(); }
    bool Tick() override
    {
        Ticked = true;
        for (;;)
            Sleep(1);
    }
    bool Ticked = false;
};
}

TEST(Thread, StopOnANeverStartedThreadReturnsAtOnce)
{
    // The thread is never started, so Stop must return without waiting for a Tick that could never
    // return.
    FStuckThread thread;
    EXPECT_FALSE(thread.IsRunning());
    thread.Stop();
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.Ticked);
    EXPECT_EQ(thread.GetThreadId(), 0u);
}

TEST(Thread, RepeatsTickOnItsOwnNamedThreadUntilStopped)
{
    FTestThread thread;
    EXPECT_STREQ(thread.GetName(), "StreamDecode");
    EXPECT_EQ(thread.GetStackSize(), 0x20000u);

    thread.Start();
    // Waits until the tick loop has run three times.
    ASSERT_TRUE(WaitFor([&] { return thread.Completed.load() >= 3; }));
    EXPECT_TRUE(thread.IsRunning());
    // The id is known as soon as Start returns and is the id the thread sees itself.
    EXPECT_NE(thread.GetThreadId(), 0u);
    EXPECT_EQ(thread.TickThreadId.load(), thread.GetThreadId());
    EXPECT_NE(thread.GetThreadId(), FThread::GetCurrentThreadId());

    // A second Start while the thread exists changes nothing.
    uint32_t firstId = thread.GetThreadId();
    thread.Start();
    EXPECT_EQ(thread.GetThreadId(), firstId);

    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    int32_t afterStop = thread.Completed.load();
    // After Stop returns, no further ticks may happen; 5 ms gives a leftover tick time to show up.
    FThread::Sleep(5);
    EXPECT_EQ(thread.Completed.load(), afterStop);
    EXPECT_EQ(thread.OsName, "StreamDecode");
}

TEST(Thread, UsesTheRequestedStackSize)
{
    FTestThread thread;
    thread.Start();
    ASSERT_TRUE(WaitFor([&] { return thread.StackSize.load() != 0; }));
    thread.Stop();
#if defined(FWS_SANITIZER_BUILD)
    // Sanitizer builds raise every requested stack to at least 4 MiB.
    EXPECT_GE(thread.StackSize.load(), 4u * 1024u * 1024u);
#else
    // Not the multi-megabyte default: the 128 KB request was applied.
    EXPECT_GE(thread.StackSize.load(), 0x20000u);
    // The upper bound is twice the 0x20000 request.
    EXPECT_LT(thread.StackSize.load(), 0x40000u);
#endif
}

TEST(Thread, TickReturningTrueEndsTheThreadAndItCanBeStartedAgain)
{
    FTestThread thread(3);
    thread.Start();
    ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    // The third tick returned true, so the thread finished while its handle was still held;
    // IsRunning is false because Finished is set.
    EXPECT_EQ(thread.Completed.load(), 3);
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());

    thread.Start();
    ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(thread.Completed.load(), 6);
    thread.Stop();
}

TEST(Thread, StopWaitsForTheTickInProgressAndAllowsARestart)
{
    FTestThread thread(0, 20);
    thread.Start();
    // Each tick sleeps 20 ms, so Stop usually arrives while a tick is in progress.
    ASSERT_TRUE(WaitFor([&] { return thread.Entered.load() >= 1; }));
    thread.Stop();
    // Every Tick that was entered has returned.
    EXPECT_EQ(thread.Entered.load(), thread.Completed.load());
    EXPECT_FALSE(thread.IsRunning());

    int32_t before = thread.Completed.load();
    thread.Start();
    ASSERT_TRUE(WaitFor([&] { return thread.Completed.load() > before; }));
    EXPECT_TRUE(thread.IsRunning());
    thread.Stop();
    EXPECT_EQ(thread.Entered.load(), thread.Completed.load());
}
