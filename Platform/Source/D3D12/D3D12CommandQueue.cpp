/*
 * Turns ExecuteCommandLists, Signal and Wait calls into operations submitted with vkQueueSubmit2
 * to the device's single VkQueue, with fences acting as timeline semaphores. Enqueue submits an
 * operation at once when nothing is held back and its wait value has already been submitted.
 * Otherwise the operation joins the Pending deque, and every later operation of this queue goes in
 * behind it. After a signalling submission, the device's SubmitDeferredQueues calls SubmitReady on
 * each queue, which drains Pending from the front while the front's wait can be met. The device's
 * deferred-operation count tracks how many operations are held across all queues, so that round is
 * skipped when nothing is held.
 */
#include "D3D12/D3D12CommandQueue.h"

#include "D3D12/D3D12CommandList.h"
#include "D3D12/D3D12Fence.h"

FD3D12CommandQueue::FD3D12CommandQueue(FD3D12Device* device, const D3D12_COMMAND_QUEUE_DESC& desc) : TD3D12DeviceChild(device), Desc(desc)
{
    // Registered so SubmitDeferredQueues can reach this queue's held-back operations.
    Device->RegisterQueue(this);
}

FD3D12CommandQueue::~FD3D12CommandQueue()
{
    // Unregistered first: UnregisterQueue takes QueuesLock, which SubmitDeferredQueues holds while
    // it calls SubmitReady, so once this returns no round can touch Pending.
    Device->UnregisterQueue(this);
    // Work still held back when the queue dies is dropped, as its wait can never be met.
    for (FOperation& operation : Pending)
        ReleaseFences(operation);
    // Takes back the one each held operation added in Enqueue, so the device's count stays the
    // number of operations held across all queues.
    Device->AddDeferredOperations(-int64_t(Pending.size()));
}

bool FD3D12CommandQueue::AnswersInterface(REFIID riid) const
{
    return SameGuid(riid, IID_ID3D12CommandQueue) || SameGuid(riid, IID_ID3D12Pageable) || SameGuid(riid, IID_ID3D12DeviceChild) ||
        SameGuid(riid, IID_ID3D12Object);
}

// Drops the references Signal or Wait took; nulling the pointers makes a second call on the same
// operation do nothing.
void FD3D12CommandQueue::ReleaseFences(FOperation& operation)
{
    if (operation.WaitFence)
        operation.WaitFence->Release();
    if (operation.SignalFence)
        operation.SignalFence->Release();
    operation.WaitFence = operation.SignalFence = nullptr;
}

// An operation with no wait is always ready. Otherwise the fence's submitted value must reach
// WaitValue: a wait for 5 is ready with 5 or more submitted, but not with 4.
bool FD3D12CommandQueue::CanSubmit(const FOperation& operation) const
{
    return !operation.WaitFence || operation.WaitFence->GetSubmittedValue() >= operation.WaitValue;
}

HRESULT FD3D12CommandQueue::Submit(FOperation& operation)
{
    VkSemaphoreSubmitInfo wait{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    VkSemaphoreSubmitInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    // One submit info per command buffer; a Signal or Wait operation has no buffers, so its submit
    // carries only a semaphore.
    std::vector<VkCommandBufferSubmitInfo> buffers(operation.Buffers.size(), VkCommandBufferSubmitInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO});
    for (size_t i = 0; i < buffers.size(); ++i)
        buffers[i].commandBuffer = operation.Buffers[i];
    VkSubmitInfo2 submit{VK_STRUCTURE_TYPE_SUBMIT_INFO_2};
    submit.commandBufferInfoCount = uint32_t(buffers.size());
    submit.pCommandBufferInfos = buffers.data();
    // The all-commands stage mask makes the wait block every later stage and the signal follow
    // every earlier one.
    auto fenceInfo = [](VkSemaphoreSubmitInfo& info, const FD3D12Fence* fence, uint64_t value) {
        info.semaphore = fence->Semaphore;
        info.value = value;
        info.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        return &info;
    };
    if (operation.WaitFence)
    {
        submit.waitSemaphoreInfoCount = 1;
        submit.pWaitSemaphoreInfos = fenceInfo(wait, operation.WaitFence, operation.WaitValue);
    }
    if (operation.SignalFence)
    {
        submit.signalSemaphoreInfoCount = 1;
        submit.pSignalSemaphoreInfos = fenceInfo(signal, operation.SignalFence, operation.SignalValue);
    }
    VkResult result;
    {
        // QueueLock is shared with the device's own submissions, since a VkQueue must not be used
        // by two threads at once.
        std::lock_guard<std::mutex> lock(Device->QueueLock);
        result = vkQueueSubmit2(Device->Queue, 1, &submit, VK_NULL_HANDLE);
    }
    // Only a successful submit records the signal value, so waits on other queues become ready
    // only for work that really reached the VkQueue.
    if (result == VK_SUCCESS && operation.SignalFence)
        operation.SignalFence->NoteSubmittedValue(operation.SignalValue);
    // The fence references are dropped whether or not the submit worked.
    ReleaseFences(operation);
    return result == VK_SUCCESS ? S_OK : E_FAIL;
}

HRESULT FD3D12CommandQueue::Enqueue(FOperation&& operation)
{
    // Read before the move, since the operation may be moved into Pending below.
    const bool signals = operation.SignalFence != nullptr;
    HRESULT result = S_OK;
    {
        // Submitting under the lock keeps this queue's operations in their order.
        std::lock_guard<std::mutex> lock(PendingLock);
        // Counted before the wait is checked: a signal arriving meanwhile then sees the count
        // and comes for the operation, or this check sees its value.
        Device->AddDeferredOperations(1);
        // Anything already pending forces this operation behind it, even with no wait, so this
        // queue's operations reach the VkQueue in call order.
        if (!Pending.empty() || !CanSubmit(operation))
        {
            Pending.push_back(std::move(operation));
            // A held operation keeps its count and fence references until SubmitReady submits it
            // or the destructor drops it.
            return S_OK;
        }
        Device->AddDeferredOperations(-1);
        result = Submit(operation);
    }
    // A signal may have met a wait held on this or another queue. The round runs outside
    // PendingLock because SubmitReady takes each queue's PendingLock, this queue's included.
    if (signals)
        Device->SubmitDeferredQueues();
    return result;
}

bool FD3D12CommandQueue::SubmitReady()
{
    bool signalled = false;
    std::lock_guard<std::mutex> lock(PendingLock);
    // Stops at the first operation whose wait is still unmet, leaving it and everything behind it
    // for a later round.
    while (!Pending.empty() && CanSubmit(Pending.front()))
    {
        signalled |= Pending.front().SignalFence != nullptr;
        // The submit result is not checked: the operation leaves Pending either way.
        Submit(Pending.front());
        Pending.pop_front();
        Device->AddDeferredOperations(-1);
    }
    return signalled;
}

void FD3D12CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists)
{
    FOperation operation;
    operation.Buffers.reserve(count);
    for (UINT i = 0; i < count; ++i)
    {
        FD3D12CommandList* list = static_cast<FD3D12CommandList*>(lists[i]);
        // Null lists, and lists whose GetClosedCommandBuffer returns null, are skipped; if none
        // remain, nothing is enqueued.
        if (list && list->GetClosedCommandBuffer())
            operation.Buffers.push_back(list->GetClosedCommandBuffer());
    }
    if (!operation.Buffers.empty())
        Enqueue(std::move(operation));
}

HRESULT FD3D12CommandQueue::Signal(ID3D12Fence* fenceInterface, UINT64 value)
{
    if (!fenceInterface)
        return E_INVALIDARG;
    FOperation operation;
    operation.SignalFence = static_cast<FD3D12Fence*>(fenceInterface);
    // This reference is dropped by ReleaseFences after submission, or by the destructor if the
    // operation is still held when the queue dies.
    operation.SignalFence->AddRef();
    operation.SignalValue = value;
    return Enqueue(std::move(operation));
}

HRESULT FD3D12CommandQueue::Wait(ID3D12Fence* fenceInterface, UINT64 value)
{
    if (!fenceInterface)
        return E_INVALIDARG;
    FOperation operation;
    operation.WaitFence = static_cast<FD3D12Fence*>(fenceInterface);
    operation.WaitFence->AddRef();
    operation.WaitValue = value;
    return Enqueue(std::move(operation));
}

HRESULT FD3D12CommandQueue::GetTimestampFrequency(UINT64* frequency)
{
    if (!frequency)
        return E_INVALIDARG;
    // Ticks per second is 1e9 divided by the period, rounded to nearest by the +0.5: a period of
    // 52.08 gives 19201229. A period of zero or below is treated as 1, giving 1000000000.
    const double period = Device->Properties.limits.timestampPeriod; // nanoseconds per tick
    *frequency = UINT64(1.0e9 / (period > 0.0 ? period : 1.0) + 0.5);
    return S_OK;
}
