#pragma once

#include "RHI/RHIResource.h"

// A GPU buffer with optional initial data, copied through the device's upload list. Only
// what the context's draws need: vertex, index and indirect-argument buffers.
class FRHIBuffer : public FRHIGPUResource
{
public:
    FRHIBuffer(int32_t type, FRHIDevice* device, uint32_t size, uint32_t stride, const void* initialData);
    ~FRHIBuffer() override;

    ID3D12Resource* GetResource() const override { return Resource; }
    uint32_t GetSize() const { return Size; }
    uint32_t GetStride() const { return Stride; }

protected:
    ID3D12Resource* Resource = nullptr;
    uint32_t Size = 0;
    uint32_t Stride = 0;
};

class FRHIVertexBuffer : public FRHIBuffer
{
public:
    FRHIVertexBuffer(FRHIDevice* device, uint32_t size, uint32_t stride, const void* initialData)
        : FRHIBuffer(FRHIRT_VertexBuffer, device, size, stride, initialData)
    {
    }
};

class FRHIIndexBuffer : public FRHIBuffer
{
public:
    FRHIIndexBuffer(FRHIDevice* device, uint32_t size, uint32_t stride, const void* initialData)
        : FRHIBuffer(FRHIRT_IndexBuffer, device, size, stride, initialData)
    {
    }
};
