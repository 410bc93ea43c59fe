/*
 * Builds the fixed-function state of a draw and merges it into a graphics pipeline description.
 * The constructor resets all three groups to defaults, the setters convert engine enumerations
 * through the device's conversion helpers, and ApplyToPipelineDesc copies the result into the
 * description. Reset and CopyFrom treat blend, rasterizer and depth-stencil as separate groups,
 * and each group carries its loose values: sample mask and blend factor go with blend, and the
 * stencil reference goes with depth-stencil. ApplyToPipelineDesc compares raw bytes, so every
 * description is zeroed before its fields are set.
 */
#include "RHI/RHIRenderstate.h"

#include "RHI/RHIDevice.h"

#include <cstring>

FRHIRenderstate::FRHIRenderstate(FRHIDevice* device) : FRHIResource(FRHIRT_Renderstate, device)
{
    Reset(true, true, true);
}

void FRHIRenderstate::Reset(bool blend, bool rasterizer, bool depthStencil)
{
    // Zeroed first: the descriptions are compared and keyed byte by byte, padding included.
    if (blend)
    {
        memset(&Blend, 0, sizeof(Blend));
        // Each of the eight targets gets the pass-through blend, source x 1 + destination x 0,
        // with no logic operation and all four channels written.
        for (D3D12_RENDER_TARGET_BLEND_DESC& target : Blend.RenderTarget)
        {
            target.SrcBlend = target.SrcBlendAlpha = D3D12_BLEND_ONE;
            target.DestBlend = target.DestBlendAlpha = D3D12_BLEND_ZERO;
            target.BlendOp = target.BlendOpAlpha = D3D12_BLEND_OP_ADD;
            target.LogicOp = D3D12_LOGIC_OP_NOOP;
            target.RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
        }
        // All samples are enabled and the blend factor is (1, 1, 1, 1).
        SampleMask = 0xFFFFFFFFu;
        for (float& factor : BlendFactor)
            factor = 1.0f;
    }
    if (rasterizer)
    {
        memset(&Rasterizer, 0, sizeof(Rasterizer));
        Rasterizer.FillMode = D3D12_FILL_MODE_SOLID;
        Rasterizer.CullMode = D3D12_CULL_MODE_BACK;
        // Front faces are clockwise and there is no depth bias, because the remaining fields keep
        // the zero from the memset.
        Rasterizer.DepthClipEnable = TRUE;
    }
    if (depthStencil)
    {
        memset(&DepthStencil, 0, sizeof(DepthStencil));
        DepthStencil.DepthEnable = TRUE;
        DepthStencil.DepthWriteMask = D3D12_DEPTH_WRITE_MASK_ALL;
        DepthStencil.DepthFunc = D3D12_COMPARISON_FUNC_LESS;
        DepthStencil.StencilReadMask = D3D12_DEFAULT_STENCIL_READ_MASK;
        DepthStencil.StencilWriteMask = D3D12_DEFAULT_STENCIL_WRITE_MASK;
        // Both faces keep the stencil value on every outcome and always pass the test. Stencil
        // testing itself stays off, because StencilEnable keeps the zero from the memset.
        const D3D12_DEPTH_STENCILOP_DESC keep = {D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP, D3D12_STENCIL_OP_KEEP,
            D3D12_COMPARISON_FUNC_ALWAYS};
        DepthStencil.FrontFace = keep;
        DepthStencil.BackFace = keep;
        StencilRef = 0;
    }
}

// The copy is byte for byte, padding included, so a copied group later compares equal to its
// source in ApplyToPipelineDesc.
void FRHIRenderstate::CopyFrom(const FRHIRenderstate& other, bool blend, bool rasterizer, bool depthStencil)
{
    if (blend)
    {
        memcpy(&Blend, &other.Blend, sizeof(Blend));
        SampleMask = other.SampleMask;
        memcpy(BlendFactor, other.BlendFactor, sizeof(BlendFactor));
    }
    if (rasterizer)
        memcpy(&Rasterizer, &other.Rasterizer, sizeof(Rasterizer));
    if (depthStencil)
    {
        memcpy(&DepthStencil, &other.DepthStencil, sizeof(DepthStencil));
        StencilRef = other.StencilRef;
    }
}

void FRHIRenderstate::SetBlend(uint32_t target, bool enable, uint32_t source, uint32_t destination, uint32_t operation,
    uint32_t alphaSource, uint32_t alphaDestination, uint32_t alphaOperation, uint8_t writeMask)
{
    // Targets outside 0 to 7 are ignored, because the description has eight render-target blend
    // slots.
    if (target >= 8)
        return;
    D3D12_RENDER_TARGET_BLEND_DESC& desc = Blend.RenderTarget[target];
    desc.BlendEnable = enable;
    // When blending is disabled, the factors and operations keep their earlier values. They are
    // still compared and copied by ApplyToPipelineDesc, so two disabled states can differ.
    if (enable)
    {
        desc.SrcBlend = D3D12_BLEND(FRHIDevice::BlendFuncToD3D12(source));
        desc.DestBlend = D3D12_BLEND(FRHIDevice::BlendFuncToD3D12(destination));
        desc.BlendOp = D3D12_BLEND_OP(FRHIDevice::BlendOpToD3D12(operation));
        desc.SrcBlendAlpha = D3D12_BLEND(FRHIDevice::BlendFuncToD3D12(alphaSource));
        desc.DestBlendAlpha = D3D12_BLEND(FRHIDevice::BlendFuncToD3D12(alphaDestination));
        desc.BlendOpAlpha = D3D12_BLEND_OP(FRHIDevice::BlendOpToD3D12(alphaOperation));
    }
    // The write mask is set whether or not blending is enabled.
    desc.RenderTargetWriteMask = writeMask;
}

void FRHIRenderstate::SetDepthFunc(uint32_t function)
{
    DepthStencil.DepthFunc = D3D12_COMPARISON_FUNC(FRHIDevice::CompareFuncToD3D12(function));
}

namespace
{
// The struct is value-initialized, and then each operation and the comparison is converted through
// the device's tables.
D3D12_DEPTH_STENCILOP_DESC MakeStencilOps(uint32_t fail, uint32_t depthFail, uint32_t pass, uint32_t function)
{
    D3D12_DEPTH_STENCILOP_DESC ops{};
    ops.StencilFailOp = D3D12_STENCIL_OP(FRHIDevice::StencilOpToD3D12(fail));
    ops.StencilDepthFailOp = D3D12_STENCIL_OP(FRHIDevice::StencilOpToD3D12(depthFail));
    ops.StencilPassOp = D3D12_STENCIL_OP(FRHIDevice::StencilOpToD3D12(pass));
    ops.StencilFunc = D3D12_COMPARISON_FUNC(FRHIDevice::CompareFuncToD3D12(function));
    return ops;
}
} // namespace

void FRHIRenderstate::SetStencilFront(uint32_t fail, uint32_t depthFail, uint32_t pass, uint32_t function)
{
    DepthStencil.FrontFace = MakeStencilOps(fail, depthFail, pass, function);
}

void FRHIRenderstate::SetStencilBack(uint32_t fail, uint32_t depthFail, uint32_t pass, uint32_t function)
{
    DepthStencil.BackFace = MakeStencilOps(fail, depthFail, pass, function);
}

// Each group is compared as raw bytes and written only when it differs. For example, a state that
// differs from the description only in SampleMask updates that one field and returns true.
// BlendFactor, StencilRef and ScissorEnable are not part of the description and never affect the
// result.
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
