#include "D3D12/Event.h"

#include "D3D12/D3D12Fence.h"
#include "D3D12/EventInternal.h"

#include <chrono>
#include <condition_variable>

namespace
{
struct FPendingFence
{
    FD3D12Fence* Fence;
    uint64_t Value;
};

struct FEvent
{
    std::mutex Lock;
    std::condition_variable Changed;
    bool bSignalled = false;
    bool bManualReset = false;
    std::vector<FPendingFence> Pending;
};

FEvent* ToEvent(HANDLE handle) { return static_cast<FEvent*>(handle); }

// Moves every reached fence wait into the signalled state. Called with the lock held.
void CollectReached(FEvent& event)
{
    for (size_t i = 0; i < event.Pending.size();)
    {
        if (event.Pending[i].Fence->GetCompletedValue() >= event.Pending[i].Value)
        {
            event.Pending[i].Fence->Release();
            event.Pending.erase(event.Pending.begin() + i);
            event.bSignalled = true;
        }
        else
            ++i;
    }
}
} // namespace

HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState, const char* name)
{
    FEvent* event = new FEvent();
    event->bManualReset = manualReset != FALSE;
    event->bSignalled = initialState != FALSE;
    return event;
}

BOOL SetEvent(HANDLE handle)
{
    FEvent* event = ToEvent(handle);
    if (!event)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(event->Lock);
        event->bSignalled = true;
    }
    event->Changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    FEvent* event = ToEvent(handle);
    if (!event)
        return FALSE;
    std::lock_guard<std::mutex> lock(event->Lock);
    event->bSignalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    FEvent* event = ToEvent(handle);
    if (!event)
        return WAIT_FAILED;
    using FClock = std::chrono::steady_clock;
    const bool forever = milliseconds == INFINITE;
    const FClock::time_point deadline = FClock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    std::unique_lock<std::mutex> lock(event->Lock);
    for (;;)
    {
        CollectReached(*event);
        if (event->bSignalled)
        {
            if (!event->bManualReset)
                event->bSignalled = false;
            return WAIT_OBJECT_0;
        }
        const FClock::time_point now = FClock::now();
        if (!forever && now >= deadline)
            return WAIT_TIMEOUT;
        if (!event->Pending.empty())
        {
            // Block on the fence itself, in short slices so that a SetEvent from another
            // thread is noticed too.
            FD3D12Fence* fence = event->Pending.front().Fence;
            const uint64_t value = event->Pending.front().Value;
            fence->AddRef();
            lock.unlock();
            uint64_t sliceNs = 2000000;
            if (!forever)
                sliceNs = std::min<uint64_t>(sliceNs, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count());
            fence->WaitFor(value, sliceNs);
            fence->Release();
            lock.lock();
            continue;
        }
        if (forever)
            event->Changed.wait(lock);
        else
            event->Changed.wait_until(lock, deadline);
    }
}

BOOL CloseHandle(HANDLE handle)
{
    FEvent* event = ToEvent(handle);
    if (!event)
        return FALSE;
    for (FPendingFence& pending : event->Pending)
        pending.Fence->Release();
    delete event;
    return TRUE;
}

bool AttachFenceToEvent(HANDLE handle, FD3D12Fence* fence, uint64_t value)
{
    FEvent* event = ToEvent(handle);
    if (!event)
        return false;
    fence->AddRef();
    {
        std::lock_guard<std::mutex> lock(event->Lock);
        event->Pending.push_back(FPendingFence{fence, value});
    }
    event->Changed.notify_all();
    return true;
}
