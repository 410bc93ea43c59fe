#pragma once

#include "D3D12/D3D12Device.h"

#include <deque>

class FD3D12Fence;

// A queue submits to the device's one VkQueue; Signal and Wait are timeline-semaphore
// operations ordered with the submitted lists. A Wait for a value no submitted operation
// will reach yet (a later CPU signal, another queue's later Signal) is held back here with
// everything after it, so the VkQueue never waits on work that does not exist: the caller
// returns at once, and the layer's own submissions (resource creation) are not stuck
// behind it.
class FD3D12CommandQueue final : public TD3D12DeviceChild<ID3D12CommandQueue>
{
public:
    FD3D12CommandQueue(FD3D12Device* device, const D3D12_COMMAND_QUEUE_DESC& desc);
    ~FD3D12CommandQueue() override;

    void STDMETHODCALLTYPE ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;
    HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override;
    HRESULT STDMETHODCALLTYPE Wait(ID3D12Fence* fence, UINT64 value) override;
    HRESULT STDMETHODCALLTYPE GetTimestampFrequency(UINT64* frequency) override;
    HRESULT STDMETHODCALLTYPE GetClockCalibration(UINT64* gpuTimestamp, UINT64* cpuTimestamp) override { return E_NOTIMPL; }
    D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return Desc; }

    void STDMETHODCALLTYPE UpdateTileMappings(ID3D12Resource*, UINT, const D3D12_TILED_RESOURCE_COORDINATE*, const D3D12_TILE_REGION_SIZE*,
        ID3D12Heap*, UINT, const D3D12_TILE_RANGE_FLAGS*, const UINT*, const UINT*, D3D12_TILE_MAPPING_FLAGS) override {}
    void STDMETHODCALLTYPE CopyTileMappings(ID3D12Resource*, const D3D12_TILED_RESOURCE_COORDINATE*, ID3D12Resource*,
        const D3D12_TILED_RESOURCE_COORDINATE*, const D3D12_TILE_REGION_SIZE*, D3D12_TILE_MAPPING_FLAGS) override {}
    void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override {}
    void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override {}
    void STDMETHODCALLTYPE EndEvent() override {}

    // Submits the held-back operations whose waits can now be met. True when one of them
    // signalled a fence (which may free other queues). Called by the device.
    bool SubmitReady();

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    // One ExecuteCommandLists, Signal or Wait. The fences are referenced while held.
    struct FOperation
    {
        std::vector<VkCommandBuffer> Buffers;
        FD3D12Fence* WaitFence = nullptr;
        uint64_t WaitValue = 0;
        FD3D12Fence* SignalFence = nullptr;
        uint64_t SignalValue = 0;
    };

    HRESULT Enqueue(FOperation&& operation);
    // Called with PendingLock held.
    bool CanSubmit(const FOperation& operation) const;
    HRESULT Submit(FOperation& operation);
    static void ReleaseFences(FOperation& operation);

    D3D12_COMMAND_QUEUE_DESC Desc;
    std::mutex PendingLock;
    std::deque<FOperation> Pending;
};
