#include "RHI/RHIFramebuffer.h"

#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"

FRHIFramebuffer::FRHIFramebuffer(FRHIDevice* device, const char* name) : FRHIResource(FRHIRT_Framebuffer, device), Name(name ? name : "")
{
}

FRHIFramebuffer::~FRHIFramebuffer()
{
    FreeViews();
}

void FRHIFramebuffer::FreeViews()
{
    for (FAttachment& attachment : Colors)
    {
        if (attachment.RTV && Device)
            Device->GetRTVAllocator().Free(attachment.RTV);
        attachment.RTV = 0;
    }
    Finalized = 0;
}

void FRHIFramebuffer::SetColorAttachment(uint32_t slot, FRHITexture* texture, uint32_t mip, uint32_t format, bool sRGB)
{
    if (slot >= MaxColorAttachments)
        return;
    FAttachment& attachment = Colors[slot];
    if (attachment.RTV)
        Device->GetRTVAllocator().Free(attachment.RTV);
    attachment.RTV = 0;
    attachment.Texture = texture;
    attachment.Mip = mip;
    attachment.Format = format ? format : (texture ? texture->Format : 0);
    attachment.SRGB = sRGB;
    Finalized = 0;
}

void FRHIFramebuffer::ClearBindings()
{
    FreeViews();
    for (FAttachment& attachment : Colors)
        attachment = FAttachment();
}

bool FRHIFramebuffer::Finalize()
{
    FreeViews();
    ID3D12Device* device = Device->GetD3DDevice();
    bool any = false;
    for (FAttachment& attachment : Colors)
    {
        if (!attachment.Texture || !attachment.Texture->GetResource())
            continue;
        attachment.RTV = Device->GetRTVAllocator().Allocate();
        if (!attachment.RTV)
            return false;
        D3D12_RENDER_TARGET_VIEW_DESC desc{};
        desc.Format = FRHIDevice::FormatToDXGI(attachment.Format, FRHIRT_Framebuffer, false, attachment.SRGB, false);
        const bool multisampled = attachment.Texture->SampleCount > 1;
        desc.ViewDimension = multisampled ? D3D12_RTV_DIMENSION_TEXTURE2DMS : D3D12_RTV_DIMENSION_TEXTURE2D;
        desc.Texture2D.MipSlice = multisampled ? 0 : attachment.Mip;
        device->CreateRenderTargetView(attachment.Texture->GetResource(), &desc, Device->GetRTVAllocator().GetCPUHandle(attachment.RTV));
        any = true;
    }
    Finalized = any ? 1 : 0;
    return any;
}

uint32_t FRHIFramebuffer::GetWidth() const
{
    return Colors[0].Texture ? (Colors[0].Texture->Width >> Colors[0].Mip) : 0;
}

uint32_t FRHIFramebuffer::GetHeight() const
{
    return Colors[0].Texture ? (Colors[0].Texture->Height >> Colors[0].Mip) : 0;
}

void FRHIFramebuffer::Bind(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc)
{
    FRHICommandList* list = context->GetCommandList();
    if (!list)
        return;
    D3D12_CPU_DESCRIPTOR_HANDLE handles[MaxColorAttachments];
    uint32_t count = 0;
    for (uint32_t i = 0; i < MaxColorAttachments; ++i)
    {
        FAttachment& attachment = Colors[i];
        if (!attachment.Texture || !attachment.RTV)
            break;
        context->TransitionResource(attachment.Texture->GetResource(), -1, D3D12_RESOURCE_STATE_RENDER_TARGET);
        list->KeepAlive(attachment.Texture.Get());
        handles[count] = Device->GetRTVAllocator().GetCPUHandle(attachment.RTV);
        if (desc)
            desc->RTVFormats[count] = FRHIDevice::FormatToDXGI(attachment.Format, FRHIRT_Framebuffer, false, attachment.SRGB, false);
        ++count;
    }
    list->GetList()->OMSetRenderTargets(count, handles, FALSE, nullptr);
    list->AddCommand();
    list->KeepAlive(this);
    if (desc)
    {
        desc->NumRenderTargets = count;
        for (uint32_t i = count; i < 8; ++i)
            desc->RTVFormats[i] = DXGI_FORMAT_UNKNOWN;
        desc->DSVFormat = DXGI_FORMAT_UNKNOWN;
        desc->SampleDesc.Count = Colors[0].Texture ? Colors[0].Texture->SampleCount : 1;
        desc->SampleDesc.Quality = Colors[0].Texture ? Colors[0].Texture->SampleQuality : 0;
    }
    FRHIViewport viewport{0.0f, float(GetWidth()), 0.0f, float(GetHeight()), 0.0f, 1.0f};
    context->SetViewport(viewport);
}

void FRHIFramebuffer::Unbind(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, bool resetTargets)
{
    (void)context;
    (void)resetTargets;
    if (desc)
    {
        desc->NumRenderTargets = 0;
        for (DXGI_FORMAT& format : desc->RTVFormats)
            format = DXGI_FORMAT_UNKNOWN;
        desc->DSVFormat = DXGI_FORMAT_UNKNOWN;
    }
}
