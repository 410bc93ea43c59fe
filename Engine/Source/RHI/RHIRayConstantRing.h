#pragma once

#include "Core/ComPointer.h"
#include "RHI/RHIResource.h"

#include <atomic>
#include <cstdint>

class FRHIContext;

// Per-frame constant storage of ray dispatches: data is bumped into a mapped upload buffer
// and copied once, before the dispatch, into a default-heap buffer that the shader records
// point into.
class FRHIRayConstantRing
{
public:
    static constexpr uint32_t DefaultCapacity = 0x200000;

    // Failures to create either buffer are fatal.
    FRHIRayConstantRing(FRHIDevice* device, uint32_t capacity);
    ~FRHIRayConstantRing();
    FRHIRayConstantRing(const FRHIRayConstantRing&) = delete;
    FRHIRayConstantRing& operator=(const FRHIRayConstantRing&) = delete;

    // Copies size bytes at the next multiple of the alignment and returns their address in
    // the GPU buffer; "Out of CB temporal storage !" (fatal) when they do not fit.
    uint64_t Allocate(FRHIContext* context, const void* data, uint32_t size, uint32_t alignment);
    // Records the copy of everything allocated so far into the GPU buffer.
    void Flush(FRHIContext* context);
    void Reset() { Cursor.store(0); }

    FRHIGPUUploadBuffer* GetGPUBuffer() const { return GPUBuffer.Get(); }
    FRHIGPUUploadBuffer* GetUploadBuffer() const { return UploadBuffer.Get(); }
    uint64_t GetGPUAddress() const { return GPUAddress; }
    const uint8_t* GetCPUAddress() const { return CPUAddress; }
    uint32_t GetCapacity() const { return Capacity; }
    uint32_t GetCursor() const { return Cursor.load(); }

private:
    FComPointer<FRHIGPUUploadBuffer> GPUBuffer;
    FComPointer<FRHIGPUUploadBuffer> UploadBuffer;
    uint64_t GPUAddress = 0;
    uint8_t* CPUAddress = nullptr;
    uint32_t Capacity = 0;
    std::atomic<uint32_t> Cursor{0};
};
