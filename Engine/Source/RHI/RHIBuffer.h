#pragma once

#include "Core/ComPointer.h"
#include "RHI/RHIResource.h"

class FRHIContext;

// Access modes of buffer and texture mapping. The reading modes read GPU-written
// resources back synchronously through the primary context; the waiting modes first wait
// until no pending command list uses the staging copy.
enum FRHIMapMode : uint32_t
{
    FRHIMM_Read = 0,
    FRHIMM_Write = 1,
    FRHIMM_ReadWrite = 2,
    FRHIMM_SyncWaitWrite = 3,
    FRHIMM_SyncWaitReadWrite = 4,
};

// A committed buffer in the default heap. CPU access goes through a staging copy in the
// upload heap (cpuWritable or cpuReadable) and a read-back copy in the readback heap
// (cpuReadable or unorderedAccess).
class FRHIBuffer : public FRHIGPUResource
{
public:
    FRHIBuffer(FRHIDevice* device, uint32_t size, bool cpuWritable, bool cpuReadable, bool unorderedAccess, bool immutable,
        bool indirectArgs, uint32_t stride, const void* initialData);
    ~FRHIBuffer() override;

    ID3D12Resource* GetResource() const override { return Resource; }
    D3D12_RESOURCE_FLAGS GetResourceFlags() const;
    // Pointer to Size bytes of the staging copy, or null (no staging copy, no context).
    virtual void* Map(uint32_t mode, FComPointer<FRHIContext>& context);
    virtual void Unmap(FComPointer<FRHIContext>& context, bool writeBack);

    uint32_t GetSize() const { return Size; }
    uint32_t GetStride() const { return Stride; }
    uint32_t GetSRV() const { return SRVIndex; }
    uint32_t GetUAV() const { return UAVIndex; }
    uint64_t GetGPUAddress() const { return GPUAddress; }
    bool HasStagingCopy() const { return bool(StagingCopy); }
    bool HasReadbackCopy() const { return bool(ReadbackCopy); }
    bool IsGPUWritten() const { return CPUReadable || UnorderedAccess; }
    // The state the buffer returns to after creation.
    uint32_t GetSteadyState() const;

protected:
    FRHIBuffer(int32_t type, FRHIDevice* device, uint32_t size, bool cpuWritable, bool cpuReadable, bool unorderedAccess,
        bool immutable, bool indirectArgs, uint32_t stride, const void* initialData);
    void Create(const void* initialData);
    // Kinds that create their resource themselves.
    FRHIBuffer(int32_t type, FRHIDevice* device) : FRHIGPUResource(type, device) {}

    uint32_t SRVIndex = 0;
    uint32_t UAVIndex = 0;
    ID3D12Resource* Resource = nullptr;
    FComPointer<FRHIGPUUploadBuffer> StagingCopy;
    FComPointer<FRHIGPUUploadBuffer> ReadbackCopy;
    uint64_t GPUAddress = 0;
    uint8_t CPUWritable = 0;
    uint8_t CPUReadable = 0;
    uint8_t UnorderedAccess = 0;
    uint8_t Immutable = 0;
    uint8_t IndirectArgs = 0;
    uint32_t Size = 0;
    uint32_t Stride = 0;
};

class FRHIVertexBuffer : public FRHIBuffer
{
public:
    FRHIVertexBuffer(FRHIDevice* device, uint32_t size, bool cpuWritable, bool cpuReadable, bool unorderedAccess, bool immutable,
        bool indirectArgs, uint32_t stride, const void* initialData)
        : FRHIBuffer(FRHIRT_VertexBuffer, device, size, cpuWritable, cpuReadable, unorderedAccess, immutable, indirectArgs, stride,
              initialData)
    {
    }
};

class FRHIIndexBuffer : public FRHIBuffer
{
public:
    FRHIIndexBuffer(FRHIDevice* device, uint32_t size, bool cpuWritable, bool cpuReadable, bool unorderedAccess, bool immutable,
        uint32_t stride, const void* initialData)
        : FRHIBuffer(FRHIRT_IndexBuffer, device, size, cpuWritable, cpuReadable, unorderedAccess, immutable, false, stride,
              initialData)
    {
    }
};

// A GPU-only buffer read by shaders as constants. It is never mapped: Update copies new
// contents through the device's temporary upload memory on a context's command list, and
// the buffer is back in VERTEX_AND_CONSTANT_BUFFER after each update.
class FRHIConstantBuffer : public FRHIBuffer
{
public:
    FRHIConstantBuffer(FRHIDevice* device, uint32_t size);

    void Update(FComPointer<FRHIContext>& context, const void* data, uint32_t size);
    void* Map(uint32_t mode, FComPointer<FRHIContext>& context) override;
    void Unmap(FComPointer<FRHIContext>& context, bool writeBack) override;
};
