#pragma once

#include "RHI/RHIBaseShader.h"

#include <cstdint>

// The key under which the device caches the pipeline state of a compute description (root
// signature, bytecode, node mask, flags), hashed in the scratch context.
uint64_t ComputeComputePipelineKey(const D3D12_COMPUTE_PIPELINE_STATE_DESC& desc, FMD5Context& scratch);

// A compute shader: a stage that owns its root signature (the fixed stage layout visible to
// all stages, shared through the device cache) and binds itself before each dispatch.
class FRHIComputeShader : public FRHIBaseShader
{
public:
    FRHIComputeShader(FRHIDevice* device, const char* source, const char* entryPoint, uint32_t shaderModel);
    FRHIComputeShader(FRHIDevice* device, const void* bytes, size_t size);
    FRHIComputeShader(FRHIDevice* device, FRHIShadersLibrary* library, const char* exportName);

    bool HasBytecode() const { return !Bytecode.empty(); }
    ID3D12RootSignature* GetRootSignature() const { return RootSignature; }

    void CreateRootSignature();
    // Sets the root signature, the bytecode into the compute description and the stage's
    // slots; true when the pipeline state must be looked up again.
    bool BindForDispatch(FRHIContext* context, FRHIBaseShaderCB* state, D3D12_COMPUTE_PIPELINE_STATE_DESC& desc);
    // Makes the pipeline state that its dispatches use, so that the first one does not compile
    // it in the middle of a frame; false when it cannot be made.
    bool CreatePipelineState();

private:
    ID3D12RootSignature* RootSignature = nullptr; // owned by the device cache
};
