/*
 * Wraps one direct D3D12 command list and its allocator. The constructor creates both, plus the
 * version-4 interface, taken from the device hook when one is set. Execute closes the list,
 * submits it with an optional barrier list ahead of it, and stamps both with the next fence value;
 * Reset reopens the list for recording. Objects used by recorded commands sit in KeptAlive under a
 * mutex, so other threads can ask ReferencesResource whether a pending list uses a resource while
 * the recording thread appends.
 */
#include "RHI/RHICommandList.h"

#include "Core/Log.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"

FRHICommandList::FRHICommandList(FRHIDevice* device, int32_t type) : FRHIResource(type, device)
{
    ID3D12Device* d3d = device->GetD3DDevice();
    // On failure, Allocator or List is left null and the error is logged.
    if (!d3d || FAILED(d3d->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_ID3D12CommandAllocator,
                    reinterpret_cast<void**>(&Allocator))))
    {
        Allocator = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create CommandAllocator !");
        return;
    }
    if (FAILED(d3d->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, Allocator, nullptr, IID_ID3D12GraphicsCommandList,
            reinterpret_cast<void**>(&List))))
    {
        List = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create CommandList !");
        return;
    }
    // A ray tracing hook, when set, supplies the version-4 interface. Otherwise QueryInterface is
    // tried, and List4 stays null where it is unsupported.
    if (const FRayTracingListHook listHook = FRHIDevice::GetRayTracingListHook())
        List4 = listHook(List);
    else if (FAILED(List->QueryInterface(IID_ID3D12GraphicsCommandList4, reinterpret_cast<void**>(&List4))))
        List4 = nullptr;
    // Room for 128 entries is reserved before the first append.
    KeptAlive.reserve(128);
}

FRHICommandList::~FRHICommandList()
{
    {
        // Kept objects are dropped under the lock before the D3D12 objects are released.
        std::lock_guard<std::mutex> lock(KeptAliveLock);
        KeptAlive.clear();
    }
    if (Allocator)
        Allocator->Release();
    if (List4)
        List4->Release();
    if (List)
        List->Release();
}

void FRHICommandList::Execute(FRHIDevice* device, FRHIContextPrimary* primary, FRHICommandList* barrierList)
{
    // An empty list is neither closed nor submitted, and its fence value is left unchanged.
    if (CommandCount == 0)
        return;
    Open = 0;
    if (FAILED(List->Close()))
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Some commands recorded inside list were invalid !");
    ID3D12CommandQueue* queue = primary->GetQueue();
    if (barrierList)
    {
        barrierList->Open = 0;
        if (FAILED(barrierList->List->Close()))
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Some commands recorded inside list were invalid !");
        // The barrier list runs first in the same submission, so its transitions take effect
        // before this list's commands.
        ID3D12CommandList* lists[2] = {barrierList->List, List};
        queue->ExecuteCommandLists(2, lists);
    }
    else
    {
        ID3D12CommandList* lists[1] = {List};
        queue->ExecuteCommandLists(1, lists);
    }
    // Both lists get the same value before Signal, so waiting for that one value covers both.
    const uint64_t value = primary->NextFenceValue();
    FenceValue.store(value, std::memory_order_release);
    if (barrierList)
        barrierList->FenceValue.store(value, std::memory_order_release);
    primary->Signal(value);
}

void FRHICommandList::Reset(std::vector<FComPointer<FRHIResource>>* released)
{
    // A list handed back without being executed is still open; its commands are dropped.
    if (Open)
        List->Close();
    Open = 1;
    // Resetting the allocator requires the list to be closed, here or by Execute, and the GPU to
    // be done with its earlier commands.
    Allocator->Reset();
    List->Reset(Allocator, nullptr);
    // Fence value 0 marks a list that has not been submitted since its last reset.
    FenceValue.store(0, std::memory_order_release);
    CommandCount = 0;
    InUse = 0;
    std::lock_guard<std::mutex> lock(KeptAliveLock);
    if (released)
    {
        // Entries are moved out, so only empty pointers remain to be cleared below.
        for (FComPointer<FRHIResource>& object : KeptAlive)
            released->push_back(std::move(object));
    }
    KeptAlive.clear();
}

bool FRHICommandList::ReferencesResource(const FComPointer<FRHIGPUResource>& resource) const
{
    return resource ? ReferencesResource(resource->GetResource()) : false;
}

// Linear scan under the lock, comparing the underlying D3D12 resource. Kept objects that are not
// GPU resources are skipped; the cost grows with the number of kept objects.
bool FRHICommandList::ReferencesResource(ID3D12Resource* resource) const
{
    if (!resource)
        return false;
    std::lock_guard<std::mutex> lock(KeptAliveLock);
    for (const FComPointer<FRHIResource>& object : KeptAlive)
    {
        auto* gpu = dynamic_cast<FRHIGPUResource*>(object.Get());
        if (gpu && gpu->GetResource() == resource)
            return true;
    }
    return false;
}

void FRHICommandList::KeepAlive(FRHIResource* object)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(KeptAliveLock);
    // Duplicates are not filtered: each call adds one more entry and one more reference.
    KeptAlive.emplace_back(object);
}

size_t FRHICommandList::GetKeptAliveCount() const
{
    std::lock_guard<std::mutex> lock(KeptAliveLock);
    return KeptAlive.size();
}
