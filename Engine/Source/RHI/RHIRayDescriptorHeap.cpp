/*
 * Creates one shader-visible descriptor heap and hands out consecutive index blocks off an atomic
 * cursor, never past a capacity that the constructor clamps to the heap size.
 */
#include "RHI/RHIRayDescriptorHeap.h"

#include "Core/Log.h"
#include "RHI/RHIDevice.h"

// The resource heap's capacity of 0x9000 = 36864 sits under its 36936 descriptors, so the
// requested capacity is kept.
FRHIRayDescriptorHeap::FRHIRayDescriptorHeap(FRHIDevice* device, D3D12_DESCRIPTOR_HEAP_TYPE type, uint32_t descriptors,
    uint32_t capacity)
    : Capacity(capacity < descriptors ? capacity : descriptors)
{
    ID3D12Device* d3d = device ? device->GetD3DDevice() : nullptr;
    D3D12_DESCRIPTOR_HEAP_DESC desc{};
    desc.Type = type;
    desc.NumDescriptors = descriptors;
    desc.Flags = D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE;
    // A failed creation leaves a null heap and zero capacity, so any nonzero Allocate fails.
    if (!d3d || FAILED(d3d->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, reinterpret_cast<void**>(&Heap))) || !Heap)
    {
        Heap = nullptr;
        Capacity = 0;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Failed to create DescriptorHeap !");
        return;
    }
    Heap->SetName(L"TopStructure TemporalHeap");
    CPUStart = Heap->GetCPUDescriptorHandleForHeapStart();
    GPUStart = Heap->GetGPUDescriptorHandleForHeapStart();
    CPUIncrement = GPUIncrement = d3d->GetDescriptorHandleIncrementSize(type);
}

FRHIRayDescriptorHeap::~FRHIRayDescriptorHeap()
{
    if (Heap)
        Heap->Release();
}

uint32_t FRHIRayDescriptorHeap::Allocate(uint32_t count)
{
    uint32_t cursor = Cursor.load();
    // The sum is taken in 64 bits so a huge count cannot wrap past the capacity test; a count of
    // zero returns the cursor unchanged.
    while (uint64_t(cursor) + count <= Capacity)
    {
        if (Cursor.compare_exchange_weak(cursor, cursor + count))
            return cursor;
    }
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Out of descriptors !");
    return 0;
}
