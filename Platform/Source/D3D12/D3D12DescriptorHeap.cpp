#include "D3D12/D3D12DescriptorHeap.h"

FD3D12DescriptorHeap::FD3D12DescriptorHeap(FD3D12Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc)
    : TD3D12DeviceChild(device), Desc(desc)
{
    Descriptors = new FD3D12Descriptor[desc.NumDescriptors ? desc.NumDescriptors : 1];
}

FD3D12DescriptorHeap::~FD3D12DescriptorHeap()
{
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
