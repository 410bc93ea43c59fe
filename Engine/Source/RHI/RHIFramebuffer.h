#pragma once

#include "RHI/RHIResource.h"

#include <string>

class FRHIContext;
class FRHITexture;

// A set of render targets bound together. Colour attachments only for now.
class FRHIFramebuffer : public FRHIResource
{
public:
    static constexpr uint32_t MaxColorAttachments = 8;

    FRHIFramebuffer(FRHIDevice* device, const char* name);
    ~FRHIFramebuffer() override;

    // Format 0 uses the texture's own format.
    void SetColorAttachment(uint32_t slot, FRHITexture* texture, uint32_t mip = 0, uint32_t format = 0, bool sRGB = false);
    void ClearBindings();
    // Builds the render-target views; false without any attachment.
    bool Finalize();
    bool IsFinalized() const { return Finalized != 0; }

    // Transitions the attachments, sets the targets on the context's list and writes the
    // target formats into the pipeline description.
    void Bind(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc);
    void Unbind(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, bool resetTargets);

    const std::string& GetName() const { return Name; }
    FRHITexture* GetColorAttachment(uint32_t slot) const { return Colors[slot].Texture.Get(); }
    uint32_t GetWidth() const;
    uint32_t GetHeight() const;

private:
    struct FAttachment
    {
        FComPointer<FRHITexture> Texture;
        uint32_t Mip = 0;
        uint32_t Format = 0;
        bool SRGB = false;
        uint32_t RTV = 0;
    };

    void FreeViews();

    std::string Name;
    FAttachment Colors[MaxColorAttachments];
    uint8_t Finalized = 0;
};
