#pragma once

#include "RHI/RHIResource.h"

#include <vector>

class FRHIContext;
class FRHITexture;

// The binding state of one shader stage for one user. Only what dispatches need here:
// the read-write textures of u0 to u7.
class FRHIBaseShaderCB : public FRHIResource
{
public:
    static constexpr uint32_t MaxUAVs = 8;

    explicit FRHIBaseShaderCB(FRHIDevice* device) : FRHIResource(FRHIRT_BaseShaderCB, device) {}

    void SetUAV(uint32_t slot, FRHITexture* texture);
    FRHITexture* GetUAV(uint32_t slot) const { return UAVs[slot].Get(); }
    // Requests the states the bound resources need and keeps them alive with the list.
    void Commit(FRHIContext* context);

private:
    FComPointer<FRHITexture> UAVs[MaxUAVs];
};

// A compute shader with a root signature of one table of u0 to u7.
class FRHIComputeShader : public FRHIResource
{
public:
    FRHIComputeShader(FRHIDevice* device, const void* bytecode, size_t size);

    bool HasBytecode() const { return !Bytecode.empty(); }
    // Sets the root signature and the table of the bindings on the context's list and the
    // shader into the compute description; true when the description changed.
    bool Bind(FRHIContext* context, FRHIBaseShaderCB* bindings, D3D12_COMPUTE_PIPELINE_STATE_DESC& desc);

private:
    std::vector<uint8_t> Bytecode;
    ID3D12RootSignature* RootSignature = nullptr; // owned by the device cache
};
