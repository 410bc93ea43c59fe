#include "RHI/RHIResource.h"

#include "RHI/RHIDevice.h"

FRHIResource::FRHIResource(int32_t type, FRHIDevice* device) : Device(device), Type(type)
{
}

FRHIResource::~FRHIResource() = default;

HRESULT FRHIGPUResource::SetName(const wchar_t* name)
{
    ID3D12Resource* resource = GetResource();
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
    if (Resource)
        Resource->Release();
    Resource = nullptr;
}
