#include "D3D12/D3D12CommandQueue.h"

#include "D3D12/D3D12CommandList.h"
#include "D3D12/D3D12Fence.h"

bool FD3D12CommandQueue::AnswersInterface(REFIID riid) const
{
    return SameGuid(riid, IID_ID3D12CommandQueue) || SameGuid(riid, IID_ID3D12Pageable) || SameGuid(riid, IID_ID3D12DeviceChild) ||
        SameGuid(riid, IID_ID3D12Object);
}

HRESULT FD3D12CommandQueue::Submit(const VkSubmitInfo2& submit)
{
    std::lock_guard<std::mutex> lock(Device->QueueLock);
    return vkQueueSubmit2(Device->Queue, 1, &submit, VK_NULL_HANDLE) == VK_SUCCESS ? S_OK : E_FAIL;
}

void FD3D12CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists)
{
    VkCommandBufferSubmitInfo buffers[16];
    std::vector<VkCommandBufferSubmitInfo> many;
    VkCommandBufferSubmitInfo* infos = buffers;
    if (count > 16)
    {
        many.resize(count);
        infos = many.data();
    }
    uint32_t used = 0;
    for (UINT i = 0; i < count; ++i)
    {
        FD3D12CommandList* list = static_cast<FD3D12CommandList*>(lists[i]);
        if (!list || !list->GetClosedCommandBuffer())
            continue;
        infos[used] = VkCommandBufferSubmitInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO};
        infos[used].commandBuffer = list->GetClosedCommandBuffer();
        ++used;
    }
    if (!used)
        return;
    VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submit.commandBufferInfoCount = used;
    submit.pCommandBufferInfos = infos;
    Submit(submit);
}

HRESULT FD3D12CommandQueue::Signal(ID3D12Fence* fenceInterface, UINT64 value)
{
    if (!fenceInterface)
        return E_INVALIDARG;
    VkSemaphoreSubmitInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    signal.semaphore = static_cast<FD3D12Fence*>(fenceInterface)->Semaphore;
    signal.value = value;
    signal.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submit.signalSemaphoreInfoCount = 1;
    submit.pSignalSemaphoreInfos = &signal;
    return Submit(submit);
}

HRESULT FD3D12CommandQueue::Wait(ID3D12Fence* fenceInterface, UINT64 value)
{
    if (!fenceInterface)
        return E_INVALIDARG;
    VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    wait.semaphore = static_cast<FD3D12Fence*>(fenceInterface)->Semaphore;
    wait.value = value;
    wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submit.waitSemaphoreInfoCount = 1;
    submit.pWaitSemaphoreInfos = &wait;
    return Submit(submit);
}

HRESULT FD3D12CommandQueue::GetTimestampFrequency(UINT64* frequency)
{
    if (!frequency)
        return E_INVALIDARG;
    const double period = Device->Properties.limits.timestampPeriod; // nanoseconds per tick
    *frequency = UINT64(1.0e9 / (period > 0.0 ? period : 1.0) + 0.5);
    return S_OK;
}
