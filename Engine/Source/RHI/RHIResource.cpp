/*
 * Implements the base RHI object and the owner of upload buffers. It also provides two helpers
 * that create committed buffers; the second names the buffer and registers it with the primary
 * context.
 */
#include "RHI/RHIResource.h"

#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"

FRHIResource::FRHIResource(int32_t type, FRHIDevice* device) : Device(device), Type(type)
{
}

FRHIResource::~FRHIResource() = default;

HRESULT FRHIGPUResource::SetName(const wchar_t* name)
{
    ID3D12Resource* resource = GetResource();
    // Returns 0 (S_OK) and does nothing when either the name or the resource is missing.
    if (!name || !resource)
        return 0;
    return resource->SetName(name);
}

FRHIGPUUploadBuffer::FRHIGPUUploadBuffer(FRHIDevice* device, ID3D12Resource* resource)
    : FRHIGPUResource(FRHIRT_GPUUploadBuffer, device), Resource(resource)
{
}

FRHIGPUUploadBuffer::~FRHIGPUUploadBuffer()
{
    // Releases the reference that the constructor took over.
    if (Resource)
        Resource->Release();
    Resource = nullptr;
}

ID3D12Resource* CreateCommittedBuffer(ID3D12Device* device, D3D12_HEAP_TYPE heapType, uint64_t size, D3D12_RESOURCE_FLAGS flags,
    uint32_t state)
{
    if (!device)
        return nullptr;
    D3D12_HEAP_PROPERTIES heap{};
    heap.Type = heapType;
    // The node masks are set for a single adapter.
    heap.CreationNodeMask = heap.VisibleNodeMask = 1;
    D3D12_RESOURCE_DESC desc{};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = size;
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.SampleDesc.Count = 1;
    // The description uses the buffer form: unknown format, a single sample and row-major layout.
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    desc.Flags = flags;
    ID3D12Resource* resource = nullptr;
    // On failure the HRESULT is dropped and null is returned.
    if (FAILED(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATES(state), nullptr,
            IID_ID3D12Resource, reinterpret_cast<void**>(&resource))))
        return nullptr;
    return resource;
}

ID3D12Resource* CreateTrackedBuffer(FRHIDevice* device, D3D12_HEAP_TYPE heapType, uint64_t size, D3D12_RESOURCE_FLAGS flags,
    uint32_t state, const wchar_t* name)
{
    // A null device makes CreateCommittedBuffer return null, so the device is non-null past the
    // check below.
    ID3D12Resource* resource = CreateCommittedBuffer(device ? device->GetD3DDevice() : nullptr, heapType, size, flags, state);
    if (!resource)
        return nullptr;
    resource->SetName(name);
    // Passes the creation state to the primary context. Without a primary context, nothing is
    // registered.
    if (FRHIContextPrimary* primary = device->GetPrimaryContext())
        primary->RegisterResource(resource, state);
    return resource;
}
