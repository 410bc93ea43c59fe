/*
 * Helpers for mapping a resource through its staging and read-back buffers. For reads of
 * GPU-written data, the caller records a copy into the read-back buffer on the primary context,
 * SubmitReadbackCopy submits it and blocks on a fence, and MapReadbackPair maps both buffers for
 * the byte copy. For writes, MapStagingCopy waits until the GPU no longer uses the staging buffer,
 * EndStagingMap decides whether a write-back copy is allowed, and FinishWriteBackCopy keeps both
 * resources alive for it.
 */
#include "RHI/RHIMapping.h"

#include "Core/Log.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"

bool IsReadingMapMode(uint32_t mode)
{
    return mode == FRHIMM_Read || mode == FRHIMM_ReadWrite || mode == FRHIMM_SyncWaitReadWrite;
}

FRHIContextPrimary* GetReadbackContext(FRHIContext& context)
{
    if (!context.IsPrimary())
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Mode == SyncWait (Read/ReadWrite), but context is not Primary !");
        return nullptr;
    }
    // The cast is only reached after IsPrimary confirmed the type.
    return static_cast<FRHIContextPrimary*>(&context);
}

void SubmitReadbackCopy(FRHIContextPrimary& primary, FRHIResource* resource)
{
    FRHICommandList* list = primary.GetCommandList();
    // Counts the copy the caller recorded. The resource is kept alive, then the list is flushed,
    // and a new fence value is signalled and waited on, so the read-back bytes are complete on
    // return.
    list->AddCommand();
    list->KeepAlive(resource);
    primary.Flush();
    const uint64_t fence = primary.NextFenceValue();
    primary.Signal(fence);
    primary.WaitForFence(fence);
}

bool MapReadbackPair(FRHIGPUUploadBuffer& stagingCopy, FRHIGPUUploadBuffer& readbackCopy, size_t bytes, uint8_t*& staging,
    uint8_t*& readback)
{
    staging = nullptr;
    readback = nullptr;
    if (FAILED(stagingCopy.GetResource()->Map(0, nullptr, reinterpret_cast<void**>(&staging))) || !staging)
        return false;
    // Only the first bytes of the read-back buffer are declared as read.
    const D3D12_RANGE range{0, bytes};
    if (FAILED(readbackCopy.GetResource()->Map(0, &range, reinterpret_cast<void**>(&readback))) || !readback)
    {
        // Undoes the staging map so a failure leaves nothing mapped.
        stagingCopy.GetResource()->Unmap(0, nullptr);
        return false;
    }
    return true;
}

uint8_t* MapStagingCopy(FRHIDevice& device, FRHIGPUUploadBuffer& stagingCopy, uint32_t mode, bool gpuWritten)
{
    // A staging copy that cannot be waited for is not handed out to be overwritten.
    if (((mode == FRHIMM_ReadWrite && !gpuWritten) || mode == FRHIMM_SyncWaitWrite || mode == FRHIMM_SyncWaitReadWrite) &&
        !device.WaitForResourceIdle(FComPointer<FRHIGPUResource>(&stagingCopy), true))
        return nullptr;
    uint8_t* staging = nullptr;
    if (FAILED(stagingCopy.GetResource()->Map(0, nullptr, reinterpret_cast<void**>(&staging))))
        return nullptr;
    return staging;
}

bool EndStagingMap(FRHIGPUUploadBuffer& stagingCopy, FRHIContext& context, bool writeBack)
{
    // Unmaps in every case, before the write-back decision.
    stagingCopy.GetResource()->Unmap(0, nullptr);
    if (!writeBack)
        return false;
    if (!context.IsPrimary())
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Mode == SyncWait (Write), but context is not Primary !");
        return false;
    }
    return true;
}

void FinishWriteBackCopy(FRHIContext& context, FRHIResource* resource, FRHIGPUUploadBuffer* stagingCopy)
{
    FRHICommandList* list = context.GetCommandList();
    list->AddCommand();
    // Both buffers must outlive the recorded copy until the list has executed.
    list->KeepAlive(resource);
    list->KeepAlive(stagingCopy);
}
