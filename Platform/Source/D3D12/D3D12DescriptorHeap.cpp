/*
 * Implements descriptor heaps as plain arrays of FD3D12Descriptor records, whose addresses serve
 * as both CPU and GPU handles, and also the device's registry of shader-visible heaps. A
 * shader-visible heap enters a map from its first to its one-past-last record address when
 * created, and leaves it when destroyed. FindDescriptorHeapEnd uses that map to turn a GPU handle
 * back into the end of its heap, or null when the handle is not a record of a live shader-visible
 * heap.
 */
#include "D3D12/D3D12DescriptorHeap.h"

FD3D12DescriptorHeap::FD3D12DescriptorHeap(FD3D12Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc)
    : TD3D12DeviceChild(device), Desc(desc)
{
    // At least one record is allocated, so an empty heap still has a distinct non-null start
    // address; the range registered for it stays empty, so no handle resolves into it.
    Descriptors = new FD3D12Descriptor[desc.NumDescriptors ? desc.NumDescriptors : 1];
    if (Desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE)
        Device->RegisterDescriptorHeap(Descriptors, Descriptors + Desc.NumDescriptors);
}

FD3D12DescriptorHeap::~FD3D12DescriptorHeap()
{
    if (Desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE)
        Device->UnregisterDescriptorHeap(Descriptors);
    delete[] Descriptors;
}

D3D12_CPU_DESCRIPTOR_HANDLE FD3D12DescriptorHeap::GetCPUDescriptorHandleForHeapStart()
{
    return D3D12_CPU_DESCRIPTOR_HANDLE{SIZE_T(reinterpret_cast<uintptr_t>(Descriptors))};
}

D3D12_GPU_DESCRIPTOR_HANDLE FD3D12DescriptorHeap::GetGPUDescriptorHandleForHeapStart()
{
    // Only shader-visible heaps have GPU handles.
    if (!(Desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE))
        return D3D12_GPU_DESCRIPTOR_HANDLE{0};
    return D3D12_GPU_DESCRIPTOR_HANDLE{UINT64(reinterpret_cast<uintptr_t>(Descriptors))};
}

bool FD3D12DescriptorHeap::AnswersInterface(REFIID riid) const
{
    return SameGuid(riid, IID_ID3D12DescriptorHeap) || SameGuid(riid, IID_ID3D12Pageable) || SameGuid(riid, IID_ID3D12DeviceChild) ||
        SameGuid(riid, IID_ID3D12Object);
}

void FD3D12Device::RegisterDescriptorHeap(const FD3D12Descriptor* begin, const FD3D12Descriptor* end)
{
    std::unique_lock<std::shared_mutex> lock(DescriptorHeapLock);
    DescriptorHeaps[reinterpret_cast<uintptr_t>(begin)] = reinterpret_cast<uintptr_t>(end);
}

void FD3D12Device::UnregisterDescriptorHeap(const FD3D12Descriptor* begin)
{
    std::unique_lock<std::shared_mutex> lock(DescriptorHeapLock);
    DescriptorHeaps.erase(reinterpret_cast<uintptr_t>(begin));
}

const FD3D12Descriptor* FD3D12Device::FindDescriptorHeapEnd(const FD3D12Descriptor* descriptor)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(descriptor);
    std::shared_lock<std::shared_mutex> lock(DescriptorHeapLock);
    // upper_bound followed by one step back finds the heap with the greatest start not above the
    // address: with heaps starting at 4096 and 8192, address 4160 picks the one at 4096.
    auto it = DescriptorHeaps.upper_bound(address);
    if (it == DescriptorHeaps.begin())
        return nullptr;
    --it;
    // Inside the heap and on a record boundary.
    if (address >= it->second || (address - it->first) % sizeof(FD3D12Descriptor) != 0)
        return nullptr;
    return reinterpret_cast<const FD3D12Descriptor*>(it->second);
}
