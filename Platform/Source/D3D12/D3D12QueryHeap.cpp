/*
 * Creates the Vulkan query pool behind a Direct3D 12 query heap. Only occlusion and timestamp
 * heaps map to a pool type. The pool is sized to the heap's count and reset once on the host, and
 * the heap object destroys it with itself.
 */
#include "D3D12/D3D12QueryHeap.h"

HRESULT FD3D12QueryHeap::Create(FD3D12Device* device, const D3D12_QUERY_HEAP_DESC& desc, FD3D12QueryHeap** out)
{
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    switch (desc.Type)
    {
    case D3D12_QUERY_HEAP_TYPE_OCCLUSION:
        info.queryType = VK_QUERY_TYPE_OCCLUSION;
        break;
    case D3D12_QUERY_HEAP_TYPE_TIMESTAMP:
        info.queryType = VK_QUERY_TYPE_TIMESTAMP;
        break;
    // Any other heap type has no pool type here, so it is rejected before anything is allocated.
    default:
        return E_INVALIDARG;
    }
    if (desc.Count == 0)
        return E_INVALIDARG;
    info.queryCount = desc.Count;
    FD3D12QueryHeap* heap = new FD3D12QueryHeap(device);
    heap->Desc = desc;
    if (vkCreateQueryPool(device->Handle, &info, nullptr, &heap->Pool) != VK_SUCCESS)
    {
        heap->Release();
        return E_OUTOFMEMORY;
    }
    // Queries start reset; each one is reset again on the GPU right before it is reused.
    vkResetQueryPool(device->Handle, heap->Pool, 0, desc.Count);
    *out = heap;
    return S_OK;
}

FD3D12QueryHeap::~FD3D12QueryHeap()
{
    // Pool stays null when vkCreateQueryPool failed in Create, so the pool is destroyed only if it
    // exists.
    if (Pool)
        vkDestroyQueryPool(Device->Handle, Pool, nullptr);
}

bool FD3D12QueryHeap::AnswersInterface(REFIID riid) const
{
    return SameGuid(riid, IID_ID3D12QueryHeap) || SameGuid(riid, IID_ID3D12Pageable) || SameGuid(riid, IID_ID3D12DeviceChild) ||
        SameGuid(riid, IID_ID3D12Object);
}
