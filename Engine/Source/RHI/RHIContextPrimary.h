#pragma once

#include "RHI/RHIContext.h"

#include <atomic>
#include <mutex>
#include <vector>

// The device's main context: always recording, owner of the queue, the fence and the
// global resource-state map, and the only place where command lists are executed.
class FRHIContextPrimary : public FRHIContext
{
public:
    FRHIContextPrimary(FRHIDevice* device, ID3D12CommandQueue* queue, const char* name);
    ~FRHIContextPrimary() override;

    bool IsRecording() const override { return true; }
    bool IsPrimary() const override { return true; }
    void Flush() override;
    void Submit() override;
    void ExecuteContext(FRHIContext* other) override;
    void Begin() override {}
    void End() override {}

    void Signal(uint64_t value);
    // Returns once the fence has reached value. Each call waits on its own event.
    void WaitForFence(uint64_t value);
    // The value of the next submission (atomic increment).
    uint64_t NextFenceValue() { return FenceValue.fetch_add(1) + 1; }
    uint64_t GetFenceValue() const { return FenceValue.load(); }
    uint64_t GetCompletedFenceValue() const { return Fence ? Fence->GetCompletedValue() : 0; }
    ID3D12CommandQueue* GetQueue() const { return Queue; }
    ID3D12Fence* GetFence() const { return Fence; }

    // Global resource states.
    void RegisterResource(ID3D12Resource* resource, uint32_t initialState);
    void SetResourceState(ID3D12Resource* resource, uint32_t state);
    void UnregisterResource(ID3D12Resource* resource);
    // Compares the list's first uses with the global states; the missing transitions go
    // into a new list (null when none are needed), then the list's final states are
    // written back.
    void ResolveBarriers(FComPointer<FRHICommandList>& barrierList, const FRHIResourceStateMap& firstUse,
        const FRHIResourceStateMap& current);

    bool GetResourceState(ID3D12Resource* resource, FRHIResourceStates& states) const;
    size_t GetRegisteredCount() const;
    // The transitions of the last resolve, for diagnostics.
    std::vector<D3D12_RESOURCE_BARRIER> GetLastBarriers() const;

private:
    // Executes a recording of owner (this context or another) after the transitions its first
    // uses need, then recycles owner's descriptor heaps with that submission's fence value.
    void ExecuteRecording(FRHIContext& owner, FRHICommandList* list);

    ID3D12CommandQueue* Queue = nullptr;
    ID3D12Fence* Fence = nullptr;
    std::atomic<uint64_t> FenceValue{1};
    mutable std::recursive_mutex StateLock;
    FRHIResourceStateMap GlobalStates;
    std::vector<D3D12_RESOURCE_BARRIER> Barriers;
};

// Attached to each registered resource: when the resource dies, so does the tracker,
// which removes the resource from the global map.
class FRHIResourceLifeTracker : public IUnknown
{
public:
    FRHIResourceLifeTracker(ID3D12Resource* resource, FRHIDevice* device);
    virtual ~FRHIResourceLifeTracker();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    static const GUID Guid;

private:
    std::atomic<uint32_t> RefCount{1};
    ID3D12Resource* Resource;
    FComPointer<FRHIDevice> Device;
};
