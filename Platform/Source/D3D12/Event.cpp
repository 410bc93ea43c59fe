/*
 * Emulates Win32 event objects with standard mutexes and condition variables, so that fence
 * completion can be waited on by handle. CreateEventA registers a shared FEvent in a process-wide
 * table under a numeric handle. Every other call first looks the handle up, then works under that
 * event's own mutex. AttachFenceToEvent queues a fence and a target value on the event.
 * WaitForSingleObject turns reached fences into a signal, and while fences are pending it blocks
 * on the first one in slices. CloseHandle removes the entry, marks the event closed and releases
 * its queued fences, so that any waiter wakes and fails.
 */
#include "D3D12/Event.h"

#include "D3D12/D3D12Fence.h"
#include "D3D12/EventInternal.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <unordered_map>

namespace
{
// One fence wait queued on an event; the event holds a reference on Fence from AttachFenceToEvent
// until Value is reached or the event is closed.
struct FPendingFence
{
    FD3D12Fence* Fence;
    uint64_t Value;
};

// State of one event, shared by the table and every call that has looked it up; the fields after
// Lock are only read or written while Lock is held.
struct FEvent
{
    std::mutex Lock;
    std::condition_variable Changed;
    bool bSignalled = false;
    bool bManualReset = false;
    bool bClosed = false;
    std::vector<FPendingFence> Pending;
};

// Handles are numbers, never reused, looked up in a table: a closed handle finds nothing
// instead of freed memory, and a call holding an event keeps it alive while it runs. The
// table is never destroyed, so events still work in exit handlers and static destructors.
class FEventTable
{
public:
    HANDLE Add(std::shared_ptr<FEvent> event)
    {
        std::lock_guard<std::mutex> lock(Lock);
        // Stepping by 4 from 0 makes the first handle 4, so no handle is null, and since
        // NextHandle only grows a closed handle's number never comes back.
        NextHandle += 4;
        Events.emplace(NextHandle, std::move(event));
        return reinterpret_cast<HANDLE>(NextHandle);
    }

    std::shared_ptr<FEvent> Find(HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(Lock);
        auto found = Events.find(reinterpret_cast<uintptr_t>(handle));
        return found != Events.end() ? found->second : nullptr;
    }

    std::shared_ptr<FEvent> Remove(HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(Lock);
        auto found = Events.find(reinterpret_cast<uintptr_t>(handle));
        if (found == Events.end())
            return nullptr;
        // Moved out before erase so CloseHandle can still mark the event closed while threads that
        // found it earlier keep their own shared_ptr.
        std::shared_ptr<FEvent> event = std::move(found->second);
        Events.erase(found);
        return event;
    }

private:
    std::mutex Lock;
    uintptr_t NextHandle = 0;
    std::unordered_map<uintptr_t, std::shared_ptr<FEvent>> Events;
};

FEventTable& Table()
{
    static FEventTable* table = new FEventTable;
    return *table;
}

// Moves every reached fence wait into the signalled state. Called with the lock held.
void CollectReached(FEvent& event)
{
    // i advances only when nothing was erased, because erase shifts the next entry into slot i;
    // two fences reached in one pass still set the single flag, so they count as one signal.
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
    std::shared_ptr<FEvent> event = std::make_shared<FEvent>();
    // Any nonzero BOOL counts as true.
    event->bManualReset = manualReset != FALSE;
    event->bSignalled = initialState != FALSE;
    return Table().Add(std::move(event));
}

BOOL SetEvent(HANDLE handle)
{
    const std::shared_ptr<FEvent> event = Table().Find(handle);
    if (!event)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(event->Lock);
        if (event->bClosed)
            return FALSE;
        event->bSignalled = true;
    }
    // Notified after the lock is released so woken waiters do not block straight away on the
    // mutex.
    event->Changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    const std::shared_ptr<FEvent> event = Table().Find(handle);
    if (!event)
        return FALSE;
    // No notify: clearing the flag cannot end any wait.
    std::lock_guard<std::mutex> lock(event->Lock);
    if (event->bClosed)
        return FALSE;
    event->bSignalled = false;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    const std::shared_ptr<FEvent> event = Table().Find(handle);
    if (!event)
        return WAIT_FAILED;
    using FClock = std::chrono::steady_clock;
    const bool forever = milliseconds == INFINITE;
    // The deadline is fixed once, so with 50 ms the wait ends at start plus 50 ms however many
    // wakeups or fence slices happen; with INFINITE it is never read.
    const FClock::time_point deadline = FClock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    std::unique_lock<std::mutex> lock(event->Lock);
    for (;;)
    {
        // Nothing can signal an event whose handle is closed: the wait ends in an error.
        if (event->bClosed)
            return WAIT_FAILED;
        // Fences are checked first so a fence reached while nobody waited counts on this pass.
        CollectReached(*event);
        if (event->bSignalled)
        {
            // notify_all wakes every waiter, but on an auto-reset event the first to relock clears
            // the flag and the rest wait again, so one SetEvent releases one wait.
            if (!event->bManualReset)
                event->bSignalled = false;
            return WAIT_OBJECT_0;
        }
        const FClock::time_point now = FClock::now();
        // A timeout of 0 makes the call a single poll after the fences are collected.
        if (!forever && now >= deadline)
            return WAIT_TIMEOUT;
        if (!event->Pending.empty())
        {
            // Block on the fence itself, in short slices so that a SetEvent or CloseHandle
            // from another thread is noticed too.
            FD3D12Fence* fence = event->Pending.front().Fence;
            const uint64_t value = event->Pending.front().Value;
            // The extra reference keeps the fence alive while unlocked, because CloseHandle may
            // release the event's own reference meanwhile.
            fence->AddRef();
            lock.unlock();
            // 2,000,000 ns is 2 ms; with a deadline 0.5 ms away the slice shrinks to 500,000 ns,
            // so the wait never sleeps past its timeout.
            uint64_t sliceNs = 2000000;
            if (!forever)
                sliceNs = std::min<uint64_t>(sliceNs, std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count());
            fence->WaitFor(value, sliceNs);
            fence->Release();
            // Relocked before looping so the closed flag and every pending fence are checked again
            // under the lock.
            lock.lock();
            continue;
        }
        // Without pending fences only SetEvent, CloseHandle or AttachFenceToEvent can change the
        // result, and each notifies Changed; spurious wakeups just loop.
        if (forever)
            event->Changed.wait(lock);
        else
            event->Changed.wait_until(lock, deadline);
    }
}

BOOL CloseHandle(HANDLE handle)
{
    // Removed first so later calls with this handle fail, while threads already holding the event
    // see bClosed.
    const std::shared_ptr<FEvent> event = Table().Remove(handle);
    if (!event)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(event->Lock);
        event->bClosed = true;
        // No wait will collect these fences any more, so their references are dropped here.
        for (FPendingFence& pending : event->Pending)
            pending.Fence->Release();
        event->Pending.clear();
    }
    event->Changed.notify_all();
    return TRUE;
}

bool AttachFenceToEvent(HANDLE handle, FD3D12Fence* fence, uint64_t value)
{
    const std::shared_ptr<FEvent> event = Table().Find(handle);
    if (!event)
        return false;
    {
        std::lock_guard<std::mutex> lock(event->Lock);
        if (event->bClosed)
            return false;
        // Taken under the lock after the closed check, so CloseHandle releases every fence this
        // adds.
        fence->AddRef();
        event->Pending.push_back(FPendingFence{fence, value});
    }
    // Wakes a waiter sleeping on Changed so it starts waiting on this fence.
    event->Changed.notify_all();
    return true;
}
