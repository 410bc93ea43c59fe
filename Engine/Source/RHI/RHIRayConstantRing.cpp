/*
 * Bump-allocates constant data into a persistently mapped upload buffer, then records one copy of
 * the used prefix into a default-heap buffer of the same capacity. An allocation has the same
 * offset in both buffers, so the GPU address that Allocate returns holds the data once Flush's
 * copy has run on the GPU. Reset rewinds the cursor so the next frame writes from offset zero
 * again.
 */
#include "RHI/RHIRayConstantRing.h"

#include "Core/Log.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"

#include <cstring>

FRHIRayConstantRing::FRHIRayConstantRing(FRHIDevice* device, uint32_t capacity) : Capacity(capacity)
{
    ID3D12Device* d3d = device ? device->GetD3DDevice() : nullptr;
    ID3D12Resource* gpu = CreateCommittedBuffer(d3d, D3D12_HEAP_TYPE_DEFAULT, capacity, D3D12_RESOURCE_FLAG_NONE,
        D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
    if (!gpu)
    {
        // A capacity of zero makes every later allocation of one or more bytes fail.
        Capacity = 0;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create buffer !");
        return;
    }
    GPUBuffer = MakeComPointer<FRHIGPUUploadBuffer>(device, gpu);
    GPUAddress = gpu->GetGPUVirtualAddress();
    ID3D12Resource* upload = CreateCommittedBuffer(d3d, D3D12_HEAP_TYPE_UPLOAD, capacity, D3D12_RESOURCE_FLAG_NONE,
        D3D12_RESOURCE_STATE_GENERIC_READ);
    void* mapped = nullptr;
    // The upload buffer stays mapped until the destructor unmaps it.
    if (!upload || FAILED(upload->Map(0, nullptr, &mapped)) || !mapped)
    {
        if (upload)
            upload->Release();
        // GPUBuffer stays set on this path, but the zero capacity stops allocations and the null
        // UploadBuffer stops Flush.
        Capacity = 0;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create temporary memory buffer !");
        return;
    }
    UploadBuffer = MakeComPointer<FRHIGPUUploadBuffer>(device, upload);
    CPUAddress = static_cast<uint8_t*>(mapped);
}

FRHIRayConstantRing::~FRHIRayConstantRing()
{
    // CPUAddress is set only after a successful Map, so it guards the Unmap.
    if (UploadBuffer && CPUAddress)
        UploadBuffer->GetResource()->Unmap(0, nullptr);
}

uint64_t FRHIRayConstantRing::Allocate(FRHIContext*, const void* data, uint32_t size, uint32_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    // Rounds size up in 64 bits: size 20 with alignment 16 reserves (20 + 15) / 16 * 16 = 32
    // bytes.
    const uint64_t reserved = (uint64_t(size) + alignment - 1) / alignment * alignment;
    uint32_t cursor = Cursor.load();
    // On failure compare_exchange_weak reloads cursor with the current value, so the fit test
    // reruns until this thread claims a block or the ring is full.
    while (uint64_t(cursor) + reserved <= Capacity)
    {
        // The cursor stays aligned: every block is a multiple of the alignment.
        if (Cursor.compare_exchange_weak(cursor, uint32_t(cursor + reserved)))
        {
            // The copy runs only after the block is claimed, so concurrent callers write disjoint
            // ranges.
            if (data && size)
                memcpy(CPUAddress + cursor, data, size);
            return GPUAddress + cursor;
        }
    }
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Out of CB temporal storage !");
    return 0;
}

void FRHIRayConstantRing::Flush(FRHIContext* context)
{
    const uint32_t used = Cursor.load();
    FRHICommandList* commands = context ? context->GetCommandList() : nullptr;
    // With nothing allocated or no command list to record into, no copy is recorded.
    if (used == 0 || !commands || !GPUBuffer || !UploadBuffer)
        return;
    ID3D12GraphicsCommandList* list = commands->GetList();
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = GPUBuffer->GetResource();
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    // Between flushes the default buffer is kept in the constant-buffer state, the state the
    // constructor creates it in.
    barrier.Transition.StateBefore = D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
    barrier.Transition.StateAfter = D3D12_RESOURCE_STATE_COPY_DEST;
    list->ResourceBarrier(1, &barrier);
    commands->AddCommand();
    list->CopyBufferRegion(GPUBuffer->GetResource(), 0, UploadBuffer->GetResource(), 0, used);
    commands->AddCommand();
    commands->KeepAlive(GPUBuffer.Get());
    commands->KeepAlive(UploadBuffer.Get());
    // The same barrier reversed returns the buffer to the constant-buffer state for the dispatch
    // that reads it.
    std::swap(barrier.Transition.StateBefore, barrier.Transition.StateAfter);
    list->ResourceBarrier(1, &barrier);
    commands->AddCommand();
}
