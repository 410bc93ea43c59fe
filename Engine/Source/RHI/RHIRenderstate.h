#pragma once

#include "RHI/RHIResource.h"

enum FRHIFillMode : uint32_t
{
    FRHIFM_Wireframe = 0,
    FRHIFM_Solid = 1,
};

enum FRHICullMode : uint32_t
{
    FRHICM_None = 0,
    FRHICM_Front = 1,
    FRHICM_Back = 2,
};

// Fixed-function state of a draw: blend, rasterizer and depth-stencil settings in their
// Direct3D 12 form, plus the blend factor, the stencil reference and a scissor switch. The
// setters convert the engine enumerations at once.
class FRHIRenderstate : public FRHIResource
{
public:
    explicit FRHIRenderstate(FRHIDevice* device);

    void SetAlphaToCoverage(bool enable) { Blend.AlphaToCoverageEnable = enable; }
    void SetIndependentBlend(bool enable) { Blend.IndependentBlendEnable = enable; }
    void SetBlend(uint32_t target, bool enable, uint32_t source, uint32_t destination, uint32_t operation, uint32_t alphaSource,
        uint32_t alphaDestination, uint32_t alphaOperation, uint8_t writeMask);
    void SetBlendFactor(const float factor[4])
    {
        for (int i = 0; i < 4; ++i)
            BlendFactor[i] = factor[i];
    }
    void SetSampleMask(uint32_t mask) { SampleMask = mask; }
    void SetFillMode(uint32_t mode) { Rasterizer.FillMode = mode == FRHIFM_Wireframe ? D3D12_FILL_MODE_WIREFRAME : D3D12_FILL_MODE_SOLID; }
    void SetCullMode(uint32_t mode)
    {
        Rasterizer.CullMode = mode == FRHICM_Back ? D3D12_CULL_MODE_BACK : mode == FRHICM_Front ? D3D12_CULL_MODE_FRONT : D3D12_CULL_MODE_NONE;
    }
    void SetFrontCounterClockwise(bool enable) { Rasterizer.FrontCounterClockwise = enable; }
    void SetDepthBias(int32_t bias, float clamp, float slope)
    {
        Rasterizer.DepthBias = bias;
        Rasterizer.DepthBiasClamp = clamp;
        Rasterizer.SlopeScaledDepthBias = slope;
    }
    void SetDepthClipEnable(bool enable) { Rasterizer.DepthClipEnable = enable; }
    void SetMultisampleEnable(bool enable) { Rasterizer.MultisampleEnable = enable; }
    void SetAntialiasedLineEnable(bool enable) { Rasterizer.AntialiasedLineEnable = enable; }
    void SetScissorEnable(bool enable) { ScissorEnable = enable; }
    void SetDepthEnable(bool enable) { DepthStencil.DepthEnable = enable; }
    void SetDepthWriteEnable(bool enable) { DepthStencil.DepthWriteMask = enable ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO; }
    void SetDepthFunc(uint32_t function);
    void SetStencilEnable(bool enable) { DepthStencil.StencilEnable = enable; }
    void SetStencilMasks(uint8_t readMask, uint8_t writeMask)
    {
        DepthStencil.StencilReadMask = readMask;
        DepthStencil.StencilWriteMask = writeMask;
    }
    void SetStencilRef(uint8_t reference) { StencilRef = reference; }
    void SetStencilFront(uint32_t fail, uint32_t depthFail, uint32_t pass, uint32_t function);
    void SetStencilBack(uint32_t fail, uint32_t depthFail, uint32_t pass, uint32_t function);

    // Restores the chosen parts to the defaults (blend with sample mask and blend factor,
    // depth-stencil with the stencil reference; the scissor switch keeps its value).
    void Reset(bool blend, bool rasterizer, bool depthStencil);
    // Copies the chosen parts from another state, grouped as Reset.
    void CopyFrom(const FRHIRenderstate& other, bool blend, bool rasterizer, bool depthStencil);

    // Copies the Direct3D parts that differ into the pipeline description; true when anything changed.
    bool ApplyToPipelineDesc(D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc) const;

    D3D12_BLEND_DESC Blend{};
    uint32_t SampleMask = 0xFFFFFFFFu;
    float BlendFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    D3D12_RASTERIZER_DESC Rasterizer{};
    uint8_t ScissorEnable = 0;
    D3D12_DEPTH_STENCIL_DESC DepthStencil{};
    uint8_t StencilRef = 0;
};
