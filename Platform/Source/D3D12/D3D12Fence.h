#pragma once

#include "D3D12/D3D12Device.h"

// A fence is one Vulkan timeline semaphore.
class FD3D12Fence final : public TD3D12DeviceChild<ID3D12Fence>
{
public:
    static HRESULT Create(FD3D12Device* device, UINT64 initialValue, FD3D12Fence** out);
    ~FD3D12Fence() override;

    UINT64 STDMETHODCALLTYPE GetCompletedValue() override;
    HRESULT STDMETHODCALLTYPE SetEventOnCompletion(UINT64 value, HANDLE event) override;
    HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override;

    // Blocks until the fence reaches value or timeoutNs passes; true when reached.
    bool WaitFor(UINT64 value, uint64_t timeoutNs);

    // The value the fence will reach once the work already handed to Vulkan is done (or
    // reached through a CPU signal): a queue wait up to it can be submitted safely.
    uint64_t GetSubmittedValue() const { return SubmittedValue.load(); }
    void NoteSubmittedValue(uint64_t value);

    VkSemaphore Semaphore = VK_NULL_HANDLE;

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    explicit FD3D12Fence(FD3D12Device* device) : TD3D12DeviceChild(device) {}

    std::atomic<uint64_t> SubmittedValue{0};
};
