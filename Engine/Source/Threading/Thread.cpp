#include "Threading/Thread.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "Core/Log.h"

namespace
{
// Sanitizer runtimes need far more stack than the engine's threads are given.
size_t MinimumStackSize()
{
#if defined(FWS_SANITIZER_BUILD)
    return 4u * 1024u * 1024u;
#else
    return PTHREAD_STACK_MIN;
#endif
}
}

FThread::FThread(const char* name, uint32_t stackSize) : Name(name ? name : ""), StackSize(stackSize)
{
}

FThread::~FThread()
{
    FThread::Stop();
}

void* FThread::ThreadProc(void* parameter)
{
    FThread* thread = static_cast<FThread*>(parameter);
    thread->ThreadId.store(GetCurrentThreadId(), std::memory_order_release);

    // Only for debuggers and process listings; the kernel keeps at most 15 characters.
    char osName[16] = {};
    thread->Name.copy(osName, sizeof(osName) - 1);
    pthread_setname_np(pthread_self(), osName);

    while (thread->StopRequested.load(std::memory_order_acquire) == 0)
    {
        if (thread->Tick())
            break;
    }
    thread->Finished.exchange(1, std::memory_order_acq_rel);
    return nullptr;
}

void FThread::Start()
{
    if (HasHandle)
        return;
    Finished.store(0, std::memory_order_relaxed);
    // A stopped thread may be started again, so the old stop request must not end it at once.
    StopRequested.store(0, std::memory_order_relaxed);
    ThreadId.store(0, std::memory_order_relaxed);

    pthread_attr_t attributes;
    bool created = false;
    if (pthread_attr_init(&attributes) == 0)
    {
        if (StackSize != 0)
            pthread_attr_setstacksize(&attributes, std::max<size_t>(StackSize, MinimumStackSize()));
        created = pthread_create(&Handle, &attributes, &FThread::ThreadProc, this) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!created)
    {
        HasHandle = false;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create thread !");
        return;
    }
    HasHandle = true;
    // The id is known once Start returns, as it is for a thread created suspended.
    while (ThreadId.load(std::memory_order_acquire) == 0 && Finished.load(std::memory_order_acquire) == 0)
        Sleep(0);
}

void FThread::Stop()
{
    if (!HasHandle)
        return;
    StopRequested.exchange(1, std::memory_order_acq_rel);
    while (Finished.load(std::memory_order_acquire) == 0)
        Sleep(0);
    pthread_join(Handle, nullptr);
    HasHandle = false;
    Finished.store(0, std::memory_order_relaxed);
}

bool FThread::IsRunning() const
{
    return HasHandle && Finished.load(std::memory_order_acquire) == 0;
}

void FThread::Sleep(uint32_t milliseconds)
{
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t FThread::GetCurrentThreadId()
{
    return static_cast<uint32_t>(gettid());
}
