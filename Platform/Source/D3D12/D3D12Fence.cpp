/*
 * Wraps one Vulkan timeline semaphore as a Direct3D 12 fence. Create makes the semaphore with the
 * initial value, GetCompletedValue reads its counter, and WaitFor, SetEventOnCompletion and Signal
 * wait on it or move it forward. SubmittedValue is the highest value already promised to Vulkan;
 * it is atomic and only ever rises through NoteSubmittedValue. Signal raises it after a CPU signal
 * and then asks the device to submit queue work that was held back waiting on the fence.
 */
#include "D3D12/D3D12Fence.h"

#include "D3D12/EventInternal.h"

HRESULT FD3D12Fence::Create(FD3D12Device* device, UINT64 initialValue, FD3D12Fence** out)
{
    FD3D12Fence* fence = new FD3D12Fence(device);
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    type.initialValue = initialValue;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    info.pNext = &type;
    // On failure the fence goes back through Release instead of delete; the destructor skips the
    // still-null Semaphore.
    if (vkCreateSemaphore(device->Handle, &info, nullptr, &fence->Semaphore) != VK_SUCCESS)
    {
        fence->Release();
        return E_OUTOFMEMORY;
    }
    fence->SubmittedValue = initialValue;
    *out = fence;
    return S_OK;
}

void FD3D12Fence::NoteSubmittedValue(uint64_t value)
{
    uint64_t known = SubmittedValue.load();
    // compare_exchange_weak reloads known when it fails, so the loop stops once the stored value
    // is at least value. For example, known 5 and value 7 stores 7, while known 9 and value 7
    // leaves 9.
    while (known < value && !SubmittedValue.compare_exchange_weak(known, value))
    {
    }
}

FD3D12Fence::~FD3D12Fence()
{
    if (Semaphore)
        vkDestroySemaphore(Device->Handle, Semaphore, nullptr);
}

bool FD3D12Fence::AnswersInterface(REFIID riid) const
{
    return SameGuid(riid, IID_ID3D12Fence) || SameGuid(riid, IID_ID3D12Pageable) || SameGuid(riid, IID_ID3D12DeviceChild) ||
        SameGuid(riid, IID_ID3D12Object);
}

UINT64 FD3D12Fence::GetCompletedValue()
{
    uint64_t value = 0;
    vkGetSemaphoreCounterValue(Device->Handle, Semaphore, &value);
    return value;
}

bool FD3D12Fence::WaitFor(UINT64 value, uint64_t timeoutNs)
{
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    info.semaphoreCount = 1;
    info.pSemaphores = &Semaphore;
    info.pValues = &value;
    return vkWaitSemaphores(Device->Handle, &info, timeoutNs) == VK_SUCCESS;
}

HRESULT FD3D12Fence::SetEventOnCompletion(UINT64 value, HANDLE event)
{
    if (!event)
    {
        // Without an event the call itself waits.
        return WaitFor(value, UINT64_MAX) ? S_OK : E_FAIL;
    }
    // The value is already reached, so the event is set at once instead of being attached for a
    // later wake.
    if (GetCompletedValue() >= value)
        return SetEvent(event) ? S_OK : E_INVALIDARG;
    // Otherwise AttachFenceToEvent takes the event and the value to wait for; a false result is
    // returned as E_INVALIDARG.
    return AttachFenceToEvent(event, this, value) ? S_OK : E_INVALIDARG;
}

HRESULT FD3D12Fence::Signal(UINT64 value)
{
    // A timeline semaphore only moves forward; a lower value leaves it where it is.
    if (value <= GetCompletedValue())
        return S_OK;
    VkSemaphoreSignalInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO};
    info.semaphore = Semaphore;
    info.value = value;
    // The counter moves on the host. SubmittedValue is raised only after the signal succeeds, so a
    // failed call promises nothing to waiting queues.
    if (vkSignalSemaphore(Device->Handle, &info) != VK_SUCCESS)
        return E_FAIL;
    // Queue waits held back for this value can go to the GPU now.
    NoteSubmittedValue(value);
    Device->SubmitDeferredQueues();
    return S_OK;
}
