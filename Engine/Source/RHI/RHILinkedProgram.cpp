#include "RHI/RHILinkedProgram.h"

#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"

FRHILinkedProgram::FRHILinkedProgram(FRHIDevice* device) : FRHIResource(FRHIRT_LinkedProgram, device)
{
}

void FRHILinkedProgram::Link(const void* vertexCode, size_t vertexSize, const void* pixelCode, size_t pixelSize,
    const void* rootSignatureBlob, uint32_t rootSignatureSize)
{
    VertexCode.assign(static_cast<const uint8_t*>(vertexCode), static_cast<const uint8_t*>(vertexCode) + vertexSize);
    PixelCode.assign(static_cast<const uint8_t*>(pixelCode), static_cast<const uint8_t*>(pixelCode) + pixelSize);
    RootSignature = Device->GetRootSignature(rootSignatureBlob, rootSignatureSize);
    Linked = RootSignature && !VertexCode.empty() ? 1 : 0;
}

bool FRHILinkedProgram::Bind(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc)
{
    FRHICommandList* list = context->GetCommandList();
    list->GetList()->SetGraphicsRootSignature(RootSignature);
    list->AddCommand();
    list->KeepAlive(this);
    bool changed = desc.pRootSignature != RootSignature;
    desc.pRootSignature = RootSignature;
    const D3D12_SHADER_BYTECODE vs{VertexCode.data(), VertexCode.size()};
    const D3D12_SHADER_BYTECODE ps{PixelCode.empty() ? nullptr : PixelCode.data(), PixelCode.size()};
    if (desc.VS.pShaderBytecode != vs.pShaderBytecode || desc.VS.BytecodeLength != vs.BytecodeLength ||
        desc.PS.pShaderBytecode != ps.pShaderBytecode || desc.PS.BytecodeLength != ps.BytecodeLength)
        changed = true;
    desc.VS = vs;
    desc.PS = ps;
    return changed;
}
