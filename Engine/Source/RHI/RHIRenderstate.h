#pragma once

#include "RHI/RHIResource.h"

// Fixed-function state of a draw: blend, rasterizer, depth-stencil, sample mask, stencil
// reference, blend factor and scissor enable. Only what the context's draws read is here.
class FRHIRenderstate : public FRHIResource
{
public:
    explicit FRHIRenderstate(FRHIDevice* device);

    // Copies the state into the pipeline description; true when anything changed.
    bool ApplyToPipelineDesc(D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) const;

    D3D12_BLEND_DESC Blend{};
    D3D12_RASTERIZER_DESC Rasterizer{};
    D3D12_DEPTH_STENCIL_DESC DepthStencil{};
    uint32_t SampleMask = 0xFFFFFFFFu;
    uint8_t StencilRef = 0;
    float BlendFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint8_t ScissorEnable = 0;
};
