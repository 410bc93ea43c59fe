#include "RHI/RHIRenderstate.h"

#include <cstring>

FRHIRenderstate::FRHIRenderstate(FRHIDevice* device) : FRHIResource(FRHIRT_Renderstate, device)
{
    // Zeroed first: the descriptions are compared and keyed byte by byte, padding included.
    memset(&Blend, 0, sizeof(Blend));
    memset(&Rasterizer, 0, sizeof(Rasterizer));
    memset(&DepthStencil, 0, sizeof(DepthStencil));
    for (D3D12_RENDER_TARGET_BLEND_DESC& target : Blend.RenderTarget)
    {
        target.SrcBlend = target.SrcBlendAlpha = D3D12_BLEND_ONE;
        target.DestBlend = target.DestBlendAlpha = D3D12_BLEND_ZERO;
        target.BlendOp = target.BlendOpAlpha = D3D12_BLEND_OP_ADD;
        target.LogicOp = D3D12_LOGIC_OP_NOOP;
        target.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    }
    Rasterizer.FillMode = D3D12_FILL_MODE_SOLID;
    Rasterizer.CullMode = D3D12_CULL_MODE_NONE;
    Rasterizer.DepthClipEnable = TRUE;
    DepthStencil.DepthEnable = FALSE;
    DepthStencil.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
    DepthStencil.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
    DepthStencil.StencilReadMask = D3D12_DEFAULT_STENCIL_READ_MASK;
    DepthStencil.StencilWriteMask = D3D12_DEFAULT_STENCIL_WRITE_MASK;
    const D3D12_DEPTH_STENCILOP_DESC keep = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP,
        D3D12_COMPARISON_FUNC_ALWAYS};
    DepthStencil.FrontFace = keep;
    DepthStencil.BackFace = keep;
}

bool FRHIRenderstate::ApplyToPipelineDesc(D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) const
{
    bool changed = false;
    if (memcmp(&desc.BlendState, &Blend, sizeof(Blend)) != 0)
    {
        memcpy(&desc.BlendState, &Blend, sizeof(Blend));
        changed = true;
    }
    if (memcmp(&desc.RasterizerState, &Rasterizer, sizeof(Rasterizer)) != 0)
    {
        memcpy(&desc.RasterizerState, &Rasterizer, sizeof(Rasterizer));
        changed = true;
    }
    if (memcmp(&desc.DepthStencilState, &DepthStencil, sizeof(DepthStencil)) != 0)
    {
        memcpy(&desc.DepthStencilState, &DepthStencil, sizeof(DepthStencil));
        changed = true;
    }
    if (desc.SampleMask != SampleMask)
    {
        desc.SampleMask = SampleMask;
        changed = true;
    }
    return changed;
}
