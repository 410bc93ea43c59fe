#include "RHI/RHIBuffer.h"

#include "Core/Log.h"
#include "RHI/RHIDevice.h"

#include <directx/d3dx12.h>

FRHIBuffer::FRHIBuffer(int32_t type, FRHIDevice* device, uint32_t size, uint32_t stride, const void* initialData)
    : FRHIGPUResource(type, device), Size(size), Stride(stride)
{
    ID3D12Device* d3d = device ? device->GetD3DDevice() : nullptr;
    if (!d3d || size == 0)
        return;
    const CD3DX12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE_DEFAULT);
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(size);
    const uint32_t state = D3D12_RESOURCE_STATE_GENERIC_READ;
    if (FAILED(d3d->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
            D3D12_RESOURCE_STATES(initialData ? D3D12_RESOURCE_STATE_COPY_DEST : state), nullptr, IID_ID3D12Resource,
            reinterpret_cast<void**>(&Resource))))
    {
        Resource = nullptr;
        LogMessage(FLL_Fatal, __FILE__, __LINE__, "Cannot create buffer !");
        return;
    }
    if (initialData)
        device->UploadBufferData(Resource, initialData, size, state);
    if (FRHIContextPrimary* primary = device->GetPrimaryContext())
        primary->RegisterResource(Resource, state);
}

FRHIBuffer::~FRHIBuffer()
{
    if (Resource)
        Resource->Release();
}
