#include "RHI/RHIComputeShader.h"

#include "Core/Log.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"

#include <directx/d3dx12.h>

void FRHIBaseShaderCB::SetUAV(uint32_t slot, FRHITexture* texture)
{
    if (slot < MaxUAVs)
        UAVs[slot] = texture;
}

void FRHIBaseShaderCB::Commit(FRHIContext* context)
{
    for (FComPointer<FRHITexture>& texture : UAVs)
    {
        if (!texture || !texture->GetResource())
            continue;
        context->TransitionResource(texture->GetResource(), -1, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
        context->GetCommandList()->KeepAlive(texture.Get());
    }
}

FRHIComputeShader::FRHIComputeShader(FRHIDevice* device, const void* bytecode, size_t size)
    : FRHIResource(FRHIRT_ComputeShader, device)
{
    if (bytecode && size)
        Bytecode.assign(static_cast<const uint8_t*>(bytecode), static_cast<const uint8_t*>(bytecode) + size);
    CD3DX12_DESCRIPTOR_RANGE1 range;
    range.Init(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, FRHIBaseShaderCB::MaxUAVs, 0, 0, D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE);
    CD3DX12_ROOT_PARAMETER1 parameter;
    parameter.InitAsDescriptorTable(1, &range);
    CD3DX12_VERSIONED_ROOT_SIGNATURE_DESC desc;
    desc.Init_1_1(1, &parameter);
    ID3DBlob* blob = nullptr;
    ID3DBlob* errors = nullptr;
    if (SUCCEEDED(D3DX12SerializeVersionedRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION(device->GetRootSignatureVersion()), &blob,
            &errors)))
        RootSignature = device->GetRootSignature(blob->GetBufferPointer(), uint32_t(blob->GetBufferSize()));
    else
        LogMessage(FLL_Fatal, __FILE__, __LINE__, "Failed to create root signature !");
    if (blob)
        blob->Release();
    if (errors)
        errors->Release();
}

bool FRHIComputeShader::Bind(FRHIContext* context, FRHIBaseShaderCB* bindings, D3D12_COMPUTE_PIPELINE_STATE_DESC& desc)
{
    FRHICommandList* list = context->GetCommandList();
    // The views of the bound textures (or the null view) go into a fresh temporal range.
    D3D12_CPU_DESCRIPTOR_HANDLE handles[FRHIBaseShaderCB::MaxUAVs];
    for (uint32_t i = 0; i < FRHIBaseShaderCB::MaxUAVs; ++i)
    {
        FRHITexture* texture = bindings ? bindings->GetUAV(i) : nullptr;
        const uint32_t index = texture ? texture->GetUAV() : 0;
        handles[i] = Device->GetResourceAllocator().GetCPUHandle(index ? index : Device->GetNullUAV());
    }
    const FRHIDescriptorHeapRange range = context->GetResourceDescriptorPool().Allocate(FRHIBaseShaderCB::MaxUAVs);
    context->CopyDescriptors(range, 0, handles, FRHIBaseShaderCB::MaxUAVs, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    context->SetDescriptorHeaps(range.Heap, nullptr);
    list->GetList()->SetComputeRootSignature(RootSignature);
    list->GetList()->SetComputeRootDescriptorTable(0, range.GetGPUHandle(0));
    list->AddCommand(2);
    list->KeepAlive(this);
    const bool changed = desc.pRootSignature != RootSignature || desc.CS.pShaderBytecode != Bytecode.data() ||
        desc.CS.BytecodeLength != Bytecode.size();
    desc.pRootSignature = RootSignature;
    desc.CS = {Bytecode.data(), Bytecode.size()};
    return changed;
}
