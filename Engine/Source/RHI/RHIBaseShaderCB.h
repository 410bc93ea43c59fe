#pragma once

#include "RHI/RHIBuffer.h"
#include "RHI/RHIResource.h"

#include <string>
#include <vector>

class FRHIContext;
class FRHITextureSampler;

// The binding state of one shader stage for one user: CPU copies of its four constant
// buffers and the resources, read-write resources and samplers bound to its registers.
// Every user copies it from its shader's template, sets parameters and commits it before
// each draw or dispatch.
class FRHIBaseShaderCB : public FRHIResource
{
public:
    static constexpr uint32_t MaxConstantBuffers = 4;
    static constexpr uint32_t MaxResources = 64;
    static constexpr uint32_t MaxUAVs = 8;
    static constexpr uint32_t MaxSamplers = 16;
    static constexpr uint32_t MaxUnboundResources = 1024;

    struct FConstantBufferSlot
    {
        std::string Name;
        uint8_t* Data = nullptr;
        uint32_t Size = 0;
        uint8_t Dirty = 0;
        // Where the last commit put the data for the GPU (temporary upload memory).
        uint64_t GPUAddress = 0;
        // A GPU buffer of the slot's own, made only where shader records read constants
        // from a buffer (ray shaders): the template has one, and so has every copy of it.
        FComPointer<FRHIConstantBuffer> Buffer;
        // The data last went to a ray dispatch's constant ring rather than into Buffer.
        uint8_t InRing = 0;
    };

    FRHIBaseShaderCB(FRHIDevice* device, const std::string names[MaxConstantBuffers], const uint32_t sizes[MaxConstantBuffers],
        bool createBuffers);
    explicit FRHIBaseShaderCB(const FRHIBaseShaderCB& source);
    ~FRHIBaseShaderCB() override;
    FRHIBaseShaderCB& operator=(const FRHIBaseShaderCB&) = delete;

    bool IsValid() const { return Valid != 0; }
    // Back to another state of the same layout (the template): values and bound slots.
    void CopyFrom(const FRHIBaseShaderCB& other);
    // Fills the empty constant-buffer slots from the given records.
    void AddConstantBuffers(const FConstantBufferSlot slots[MaxConstantBuffers], bool createBuffers);
    // Uploads the constant buffers for the next draw or dispatch and refreshes the samplers.
    void Commit(FRHIContext* context);

    FConstantBufferSlot ConstantBuffers[MaxConstantBuffers];
    FComPointer<FRHIResource> Resources[MaxResources];
    uint8_t ResourceUsed[MaxResources] = {};
    FComPointer<FRHIResource> UAVs[MaxUAVs];
    uint8_t UAVUsed[MaxUAVs] = {};
    FComPointer<FRHITextureSampler> Samplers[MaxSamplers];
    uint8_t SamplerUsed[MaxSamplers] = {};
    std::vector<FComPointer<FRHIResource>> UnboundResources;

private:
    uint8_t Valid = 1;
};
