#include "RHI/RHIContextPrimary.h"

#include "Core/Log.h"
#include "D3D12/Event.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFramebuffer.h"

#include <cstring>

// {158C2221-5909-46DC-B00D-8236BC8EF06D}
const GUID FRHIResourceLifeTracker::Guid = {0x158C2221, 0x5909, 0x46DC, {0xB0, 0x0D, 0x82, 0x36, 0xBC, 0x8E, 0xF0, 0x6D}};

namespace
{
// Set when the thread's event has been closed at the thread's end. Objects of the thread
// that die later (for the main thread: statics, after its thread objects at exit) may still
// wait for the GPU, without an event then.
thread_local bool bThreadFenceEventClosed = false;

// Every waiting thread has its own event, so no waiter consumes another one's signal.
struct FThreadFenceEvent
{
    HANDLE Event = CreateEventA(nullptr, FALSE, FALSE, "PrimaryContextFenceEvent");
    ~FThreadFenceEvent()
    {
        if (Event)
            CloseHandle(Event);
        bThreadFenceEventClosed = true;
    }
};

// The calling thread's event; null once it is gone.
HANDLE ThreadFenceEvent()
{
    if (bThreadFenceEventClosed)
        return nullptr;
    static thread_local FThreadFenceEvent event;
    return event.Event;
}
} // namespace

FRHIContextPrimary::FRHIContextPrimary(FRHIDevice* device, ID3D12CommandQueue* queue, const char* name)
    : FRHIContext(device, name), Queue(queue)
{
    Barriers.reserve(128);
    if (!queue)
        return;
    if (FAILED(device->GetD3DDevice()->CreateFence(1, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, reinterpret_cast<void**>(&Fence))))
    {
        Fence = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create top level fence !");
        return;
    }
    CommandList = device->AcquireCommandList();
    Recording = 1;
    const uint64_t completed = Fence->GetCompletedValue();
    ResourcePool.Recycle(1, completed);
    SamplerPool.Recycle(1, completed);
}

FRHIContextPrimary::~FRHIContextPrimary()
{
    if (CommandList && Device)
        Device->ReturnCommandList(CommandList);
    CommandList.Reset();
    if (Fence)
        Fence->Release();
    if (Queue)
        Queue->Release();
}

void FRHIContextPrimary::Signal(uint64_t value)
{
    Queue->Signal(Fence, value);
}

void FRHIContextPrimary::WaitForFence(uint64_t value)
{
    // Re-checked after every wake-up: the event only says that the value was reached once.
    while (Fence->GetCompletedValue() < value)
    {
        // Without an event the fence call itself waits.
        const HANDLE event = ThreadFenceEvent();
        if (FAILED(Fence->SetEventOnCompletion(value, event)))
        {
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create top level fence event !");
            return;
        }
        if (event && WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0)
        {
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to wait for the top level fence !");
            return;
        }
    }
}

void FRHIContextPrimary::ExecuteRecording(FRHIContext& owner, FRHICommandList* list)
{
    FComPointer<FRHICommandList> barrierList;
    ResolveBarriers(barrierList, owner.FirstUseStates, owner.CurrentStates);
    owner.FirstUseStates.clear();
    owner.CurrentStates.clear();
    list->Execute(Device.Get(), this, barrierList.Get());
    const uint64_t fence = list->GetFenceValue();
    const uint64_t completed = GetCompletedFenceValue();
    owner.ResourcePool.Recycle(fence, completed);
    owner.SamplerPool.Recycle(fence, completed);
}

void FRHIContextPrimary::Flush()
{
    Device->FlushUploadCommandList();
    if (!CommandList || CommandList->GetCommandCount() == 0)
        return;
    FComPointer<FRHICommandList> executed = CommandList;
    ExecuteRecording(*this, executed.Get());
    CommandList = Device->AcquireCommandList();
    InvalidateState();
    if (Framebuffer)
        Framebuffer->Bind(this, &GraphicsDesc);
}

void FRHIContextPrimary::Submit()
{
    Device->FlushUploadCommandList();
    // An empty list stays current; dropping it would leave it in use in the pool for ever.
    if (!CommandList || CommandList->GetCommandCount() == 0)
        return;
    ExecuteRecording(*this, CommandList.Get());
    CommandList = Device->AcquireCommandList();
}

void FRHIContextPrimary::ExecuteContext(FRHIContext* other)
{
    if (!other || other->IsPrimary() || other->IsRecording())
        return;
    Flush();
    FRHICommandList* list = other->CommandList.Get();
    if (!list || list->GetCommandCount() == 0 || list->GetFenceValue() != 0)
        return;
    // Once executed the list belongs to the pool: when the GPU is done with it, it may be
    // handed to another context, so the recording context must not hand it back (and reset it
    // under its new owner) at its next Begin.
    other->CommandListExecuted = true;
    ExecuteRecording(*other, list);
}

// ---- Global resource states ----

void FRHIContextPrimary::RegisterResource(ID3D12Resource* resource, uint32_t initialState)
{
    if (!resource)
        return;
    std::lock_guard<std::recursive_mutex> lock(StateLock);
    if (GlobalStates.count(resource))
        return;
    auto* tracker = new FRHIResourceLifeTracker(resource, Device.Get());
    resource->SetPrivateDataInterface(FRHIResourceLifeTracker::Guid, tracker);
    tracker->Release();
    GlobalStates.emplace(resource, FRHIResourceStates::MakeWhole(initialState));
}

void FRHIContextPrimary::SetResourceState(ID3D12Resource* resource, uint32_t state)
{
    std::lock_guard<std::recursive_mutex> lock(StateLock);
    GlobalStates[resource].SetWhole(state);
}

void FRHIContextPrimary::UnregisterResource(ID3D12Resource* resource)
{
    std::lock_guard<std::recursive_mutex> lock(StateLock);
    GlobalStates.erase(resource);
}

bool FRHIContextPrimary::GetResourceState(ID3D12Resource* resource, FRHIResourceStates& states) const
{
    std::lock_guard<std::recursive_mutex> lock(StateLock);
    auto it = GlobalStates.find(resource);
    if (it == GlobalStates.end())
        return false;
    states = it->second;
    return true;
}

size_t FRHIContextPrimary::GetRegisteredCount() const
{
    std::lock_guard<std::recursive_mutex> lock(StateLock);
    return GlobalStates.size();
}

std::vector<D3D12_RESOURCE_BARRIER> FRHIContextPrimary::GetLastBarriers() const
{
    std::lock_guard<std::recursive_mutex> lock(StateLock);
    return Barriers;
}

// GCC 14 with ThreadSanitizer's instrumentation (not without it, nor clang) reports that the
// local copy of the barriers below frees its storage at a nonzero offset into what operator
// new returned. It does not: the vector is a local that is only assigned from Barriers and
// read through data(), so its storage is the allocator's own, freed as it was allocated.
// The warning is silenced for this function alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
void FRHIContextPrimary::ResolveBarriers(FComPointer<FRHICommandList>& barrierList, const FRHIResourceStateMap& firstUse,
    const FRHIResourceStateMap& current)
{
    barrierList.Reset();
    std::vector<D3D12_RESOURCE_BARRIER> barriers;
    {
        std::lock_guard<std::recursive_mutex> lock(StateLock);
        Barriers.clear();
        for (const auto& [resource, expected] : firstUse)
        {
            auto global = GlobalStates.find(resource);
            if (global == GlobalStates.end())
                continue;
            const FRHIResourceStates& known = global->second;
            if (expected.IsWhole())
            {
                if (known.IsWhole())
                {
                    if (known.Whole != expected.Whole)
                        Barriers.push_back(MakeTransitionBarrier(resource, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, known.Whole,
                            expected.Whole));
                    continue;
                }
                const uint32_t count = GetSubresourceCount(resource);
                for (uint32_t s = 0; s < count; ++s)
                {
                    uint32_t state = 0;
                    if (known.Get(int32_t(s), state) && state != expected.Whole)
                        Barriers.push_back(MakeTransitionBarrier(resource, s, state, expected.Whole));
                }
                continue;
            }
            for (const auto& [subresource, state] : expected.Subresources)
            {
                uint32_t before = 0;
                if (known.Get(subresource, before) && before != state)
                    Barriers.push_back(MakeTransitionBarrier(resource, uint32_t(subresource), before, state));
            }
        }
        // Only registered resources are written back: an unregistered one has no tracker
        // to remove its entry, which a later resource at the same address would inherit.
        for (const auto& [resource, final] : current)
        {
            auto global = GlobalStates.find(resource);
            if (global == GlobalStates.end())
                continue;
            FRHIResourceStates& known = global->second;
            if (final.HasWhole)
            {
                known = final;
                continue;
            }
            // Subresources this recording did not touch keep their states.
            for (const auto& [subresource, state] : final.Subresources)
                known.Set(subresource, state);
        }
        barriers = Barriers;
    }
    if (barriers.empty())
        return;
    // The list comes from the pool after the state lock is left: the pool takes the
    // device lock, under which released resources take the state lock.
    barrierList = Device->AcquireCommandList();
    barrierList->GetList()->ResourceBarrier(UINT(barriers.size()), barriers.data());
    barrierList->AddCommand();
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---- Life tracker ----

FRHIResourceLifeTracker::FRHIResourceLifeTracker(ID3D12Resource* resource, FRHIDevice* device) : Resource(resource), Device(device)
{
}

FRHIResourceLifeTracker::~FRHIResourceLifeTracker() = default;

HRESULT STDMETHODCALLTYPE FRHIResourceLifeTracker::QueryInterface(REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    if (memcmp(&riid, &IID_IUnknown, sizeof(GUID)) == 0)
    {
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FRHIResourceLifeTracker::AddRef()
{
    return RefCount.fetch_add(1) + 1;
}

ULONG STDMETHODCALLTYPE FRHIResourceLifeTracker::Release()
{
    const uint32_t remaining = RefCount.fetch_sub(1) - 1;
    if (remaining == 0)
    {
        if (Device && Device->GetPrimaryContext())
            Device->GetPrimaryContext()->UnregisterResource(Resource);
        delete this;
    }
    return remaining;
}
