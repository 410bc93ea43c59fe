#pragma once

#include "RHI/RHIResource.h"

#include <string>
#include <vector>

class FRHIContext;
class FRHITexture;

// One attached view: a mip level and a range of array slices of a texture.
struct FRHIFramebufferAttachment
{
    uint32_t Mip = 0;
    uint32_t FirstSlice = 0;
    uint32_t SliceEnd = 1;
    // FRHIPixelFormat of the view; 0 = the texture's own format.
    uint32_t ViewFormat = 0;
    uint8_t SRGB = 0;
    // The view's DXGI format, set by Finalize.
    uint32_t DXGIFormat = 0;
    // The D3D12 subresources the view covers (a single -1 for the whole resource).
    std::vector<int32_t> Subresources;
};

// A named set of up to eight colour attachments and one depth attachment. Attachments are
// set one by one; Finalize checks that they fit together and creates their views.
class FRHIFramebuffer : public FRHIResource
{
public:
    static constexpr uint32_t MaxColorAttachments = 8;

    FRHIFramebuffer(FRHIDevice* device, const char* name);
    ~FRHIFramebuffer() override;

    // 2D, multisampled and back-buffer textures. View format 0 uses the texture's format;
    // a multisampled texture always attaches its level 0.
    void SetColorAttachment(uint32_t index, FRHITexture* texture, uint32_t mip = 0, uint32_t viewFormat = 0, bool sRGB = false);
    void SetDepthAttachment(FRHITexture* texture, uint32_t mip = 0, uint32_t viewFormat = 0);
    // Cube maps attach all six faces and volumes every depth slice of the mip through the
    // calls above; arrays attach slices [firstSlice, sliceEnd) (cubes for cube-map arrays).
    void SetColorAttachment(uint32_t index, FRHITexture* texture, uint32_t mip, uint32_t firstSlice, uint32_t sliceEnd,
        uint32_t viewFormat, bool sRGB);
    void SetDepthAttachment(FRHITexture* texture, uint32_t mip, uint32_t firstSlice, uint32_t sliceEnd, uint32_t viewFormat);
    void ClearBindings();
    // False (with no report) when the attachments do not fit together.
    bool Finalize();
    bool IsFinalized() const { return Finalized != 0; }

    // Transitions the attachments, sets the targets on the context's list and writes the
    // formats and the sample description into the pipeline description.
    bool Bind(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc);
    void Unbind(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, bool resetTargets);
    // rectCount rectangles (left, top, right, bottom in texels) of the colour attachment, or all
    // of it without any.
    void ClearColor(FRHIContext* context, uint32_t index, const float colour[4], uint32_t rectCount = 0,
        const D3D12_RECT* rects = nullptr);
    // rectCount rectangles (left, top, right, bottom in texels) of the depth attachment, or all
    // of it without any.
    void ClearDepthStencil(FRHIContext* context, bool clearDepth, float depth, bool clearStencil, uint8_t stencil,
        uint32_t rectCount = 0, const D3D12_RECT* rects = nullptr);

    const std::string& GetName() const { return Name; }
    FRHITexture* GetColorAttachment(uint32_t slot) const { return ColorTextures[slot].Get(); }
    FRHITexture* GetDepthAttachment() const { return DepthTexture.Get(); }
    const FRHIFramebufferAttachment& GetColorRecord(uint32_t slot) const { return Colors[slot]; }
    const FRHIFramebufferAttachment& GetDepthRecord() const { return Depth; }
    uint32_t GetWidth() const { return Width; }
    uint32_t GetHeight() const { return Height; }
    uint32_t GetLayers() const { return Layers; }
    uint32_t GetSampleCount() const { return SampleCount; }
    uint32_t GetSampleQuality() const { return SampleQuality; }

private:
    bool CheckChangeable() const;
    void FreeViews();

    std::string Name;
    uint8_t Finalized = 0;
    uint32_t SampleCount = 1;
    uint32_t SampleQuality = 0;
    FComPointer<FRHITexture> ColorTextures[MaxColorAttachments];
    FRHIFramebufferAttachment Colors[MaxColorAttachments];
    uint32_t RTVIndices[MaxColorAttachments] = {};
    FComPointer<FRHITexture> DepthTexture;
    FRHIFramebufferAttachment Depth;
    uint32_t DSVIndex = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Layers = 0;
};
