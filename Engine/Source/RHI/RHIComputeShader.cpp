/*
 * Builds compute shaders from source, bytecode or a shader library, reflects their bindings, and
 * makes a root signature from the reflected slots, visible to all stages. BindForDispatch writes
 * the shader's root signature and bytecode into a context's compute pipeline description and binds
 * descriptors for each dispatch. ComputeComputePipelineKey hashes such a description into the key
 * the device caches pipeline states under. CreatePipelineState uses that same key to build the
 * state before the first dispatch.
 */
#include "RHI/RHIComputeShader.h"

#include "Core/Log.h"
#include "RHI/RHICommandList.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"

#include <directx/d3dx12.h>

namespace
{
constexpr const char* GReflectMessage = "Cannot reflect ComputeShader !";
}

// Hashes the root signature by its address, then the bytecode length followed by its bytes, then
// the node mask and flags. Two identical root signatures at different addresses therefore give
// different keys, while equal bytecode at different addresses gives the same key.
uint64_t ComputeComputePipelineKey(const D3D12_COMPUTE_PIPELINE_STATE_DESC& d, FMD5Context& scratch)
{
    FMD5Context::Begin(&scratch);
    const uint64_t root = uint64_t(reinterpret_cast<uintptr_t>(d.pRootSignature));
    scratch.UpdateBytes(&root, 8);
    const uint64_t length = d.CS.BytecodeLength;
    scratch.UpdateBytes(&length, 8);
    if (d.CS.BytecodeLength && d.CS.pShaderBytecode)
        scratch.UpdateBytes(d.CS.pShaderBytecode, d.CS.BytecodeLength);
    scratch.UpdateBytes(&d.NodeMask, 4);
    scratch.UpdateBytes(&d.Flags, 4);
    return scratch.FinishKey();
}

FRHIComputeShader::FRHIComputeShader(FRHIDevice* device, const char* source, const char* entryPoint, uint32_t shaderModel)
    : FRHIBaseShader(FRHIRT_ComputeShader, device)
{
    // Each constructor stops at the first failed step and leaves RootSignature null;
    // CreatePipelineState then returns false.
    if (!CompileFromSource(source, entryPoint, "cs_", shaderModel))
        return;
    if (!Reflect(true, 0))
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, GReflectMessage);
        return;
    }
    CreateRootSignature();
}

FRHIComputeShader::FRHIComputeShader(FRHIDevice* device, const void* bytes, size_t size)
    : FRHIBaseShader(FRHIRT_ComputeShader, device)
{
    if (!SetBytecode(bytes, size))
        return;
    if (!Reflect(true, 0))
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, GReflectMessage);
        return;
    }
    CreateRootSignature();
}

FRHIComputeShader::FRHIComputeShader(FRHIDevice* device, FRHIShadersLibrary* library, const char* exportName)
    : FRHIBaseShader(FRHIRT_ComputeShader, device)
{
    // ConstructFromLibrary reflects and logs on its own account; a root signature is made only
    // when it produced a Template.
    ConstructFromLibrary(library, exportName, GReflectMessage);
    if (Template)
        CreateRootSignature();
}

void FRHIComputeShader::CreateRootSignature()
{
    // A root signature part inside the bytecode is not used: it is released, an error is logged,
    // and RootSignature stays null.
    if (ID3DBlob* part = GetRootSignaturePart())
    {
        part->Release();
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - BuiltIn root signatures support !");
        return;
    }
    std::vector<D3D12_ROOT_PARAMETER1> parameters;
    D3D12_DESCRIPTOR_RANGE1 srv{}, uav{}, sampler{};
    AppendStageRootParameters(parameters, srv, uav, sampler, D3D12_SHADER_VISIBILITY_ALL, 0);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
    desc.Init_1_1(UINT(parameters.size()), parameters.data(), 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE);
    // The device serializes and creates the signature. The pointer belongs to the device cache and
    // is never released here.
    RootSignature = Device->SerializeRootSignature(desc);
}

bool FRHIComputeShader::BindForDispatch(FRHIContext* context, FRHIBaseShaderCB* state, D3D12_COMPUTE_PIPELINE_STATE_DESC& desc)
{
    FRHICommandList* commands = context->GetCommandList();
    bool changed = false;
    // A new root signature clears the context's cached descriptor heaps, so the following
    // SetDescriptorHeaps call is recorded again instead of skipped.
    if (desc.pRootSignature != RootSignature)
    {
        desc.pRootSignature = RootSignature;
        commands->GetList()->SetComputeRootSignature(RootSignature);
        commands->AddCommand();
        context->ResetDescriptorHeaps();
        changed = true;
    }
    if (Library)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - Bind CS contained in library !");
    if (state && !state->UnboundResources.empty())
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo! - Unbound resources support in CS !");
    // Bytecode is compared by length and then by address, not by content. A different pointer to
    // the same bytes still marks the description changed, and a new key is computed.
    if (desc.CS.BytecodeLength != Bytecode.size())
    {
        desc.CS = {Bytecode.data(), Bytecode.size()};
        changed = true;
    }
    else if (desc.CS.pShaderBytecode != Bytecode.data())
    {
        desc.CS.pShaderBytecode = Bytecode.data();
        changed = true;
    }
    // The context's description points at this shader's bytecode and root signature, so the shader
    // stays referenced by the list even without bindings.
    commands->KeepAlive(this);
    if (!state)
        return changed;
    // Each dispatch takes fresh ranges from the context's temporal pools: resource slots for SRVs
    // plus UAVs, and sampler slots separately. BindStageDescriptors fills them and requests
    // NON_PIXEL_SHADER_RESOURCE for the bound resources.
    const FRHIDescriptorHeapRange resources = context->GetResourceDescriptorPool().Allocate(ResourceCount + UAVCount);
    const FRHIDescriptorHeapRange samplers = context->GetSamplerDescriptorPool().Allocate(SamplerCount);
    context->SetDescriptorHeaps(resources.Heap, samplers.Heap);
    BindStageDescriptors(context, state, 0, false, resources, 0, samplers, 0, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
    return changed;
}

bool FRHIComputeShader::CreatePipelineState()
{
    if (!Device || !RootSignature || Bytecode.empty())
        return false;
    // The description a context builds for a dispatch of this shader, hence the same key.
    D3D12_COMPUTE_PIPELINE_STATE_DESC desc{};
    desc.pRootSignature = RootSignature;
    desc.CS = {Bytecode.data(), Bytecode.size()};
    FMD5Context scratch{};
    // A local scratch hash context leaves every context's KeyScratch untouched. The built state
    // stays in the device cache; only its existence is reported.
    return Device->GetComputePipelineState(desc, ComputeComputePipelineKey(desc, scratch)) != nullptr;
}
