#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

// A named thread that repeats Tick until Tick returns true or Stop is called.
// Derived classes must Stop the thread in their own destructor (or before deleting it):
// the base destructor runs after the derived part, including Tick, is gone.
class FThread
{
public:
    FThread(const char* name, uint32_t stackSize);
    FThread(const FThread&) = delete;
    FThread& operator=(const FThread&) = delete;

    // Stops the thread as Stop does.
    virtual ~FThread();

    // Creates and starts the thread; does nothing while a thread exists.
    virtual void Start();
    // Asks the thread to stop and waits until its procedure has returned; does nothing
    // when no thread exists. Must not be called from the thread itself.
    virtual void Stop();
    // One pass of the thread's work; true ends the thread.
    virtual bool Tick() = 0;

    // A thread exists and has not finished yet.
    bool IsRunning() const;

    const char* GetName() const { return Name.c_str(); }
    uint32_t GetStackSize() const { return StackSize; }
    // Id of the running thread (0 before the first Start).
    uint32_t GetThreadId() const { return ThreadId.load(std::memory_order_acquire); }

    // The waiting primitive of the engine: 0 yields the processor, otherwise sleeps for
    // the given number of milliseconds.
    static void Sleep(uint32_t milliseconds);
    // Operating-system id of the calling thread.
    static uint32_t GetCurrentThreadId();

private:
    static void* ThreadProc(void* parameter);

    std::string Name;
    uint32_t StackSize;
    pthread_t Handle{};
    bool HasHandle = false;
    std::atomic<int32_t> Finished{0};
    std::atomic<int32_t> StopRequested{0};
    std::atomic<uint32_t> ThreadId{0};
};
