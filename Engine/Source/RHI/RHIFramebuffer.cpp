/*
 * Collects up to MaxColorAttachments colour textures and one depth texture, then turns them into
 * render-target and depth-stencil views that commands can bind or clear. The Set calls only record
 * textures and view settings, and they are refused once Finalize has succeeded. Finalize checks
 * that kinds and sizes agree, allocates descriptor indices, writes the views and lists the
 * subresources each view covers. Bind and the clears move those subresources into the needed state
 * before use. To change attachments, call ClearBindings, then Finalize again.
 */
#include "RHI/RHIFramebuffer.h"

#include "Core/Log.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"

#include <algorithm>

namespace
{
// Dimension and range of a colour or depth view over an attachment's mip and slices; the two
// view kinds name their members alike but number their dimensions apart.
template <typename Desc, typename Dimension>
void FillAttachmentView(Desc& view, int32_t kind, uint32_t mip, uint32_t firstSlice, uint32_t count, Dimension multisampled,
    Dimension multisampledArray, Dimension single, Dimension array)
{
    // Texture2DMS needs no range. Every kind other than the three named, including cubemaps and
    // cubemap arrays, is written as a 2D array view over the slices that sliceRange computed.
    switch (kind)
    {
    case FRHIRT_Texture2DMS:
        view.ViewDimension = multisampled;
        break;
    case FRHIRT_Texture2DMSArray:
        view.ViewDimension = multisampledArray;
        view.Texture2DMSArray.FirstArraySlice = firstSlice;
        view.Texture2DMSArray.ArraySize = count;
        break;
    case FRHIRT_Texture2D:
        view.ViewDimension = single;
        view.Texture2D.MipSlice = mip;
        break;
    default:
        view.ViewDimension = array;
        view.Texture2DArray.MipSlice = mip;
        view.Texture2DArray.FirstArraySlice = firstSlice;
        view.Texture2DArray.ArraySize = count;
        break;
    }
}
} // namespace

FRHIFramebuffer::FRHIFramebuffer(FRHIDevice* device, const char* name) : FRHIResource(FRHIRT_Framebuffer, device), Name(name ? name : "")
{
}

FRHIFramebuffer::~FRHIFramebuffer()
{
    FreeViews();
}

// A descriptor index of 0 means none is allocated, so each slot is reset to 0 after its index is
// returned.
void FRHIFramebuffer::FreeViews()
{
    if (!Device)
        return;
    for (uint32_t& index : RTVIndices)
    {
        Device->GetRTVAllocator().Free(index);
        index = 0;
    }
    Device->GetDSVAllocator().Free(DSVIndex);
    DSVIndex = 0;
}

// Logs and refuses while the bindings are finalized; a failed Finalize leaves them changeable.
bool FRHIFramebuffer::CheckChangeable() const
{
    if (!Finalized)
        return true;
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Clear previous bindings for FrameBuffer [%s] first !", Name.c_str());
    return false;
}

void FRHIFramebuffer::SetColorAttachment(uint32_t index, FRHITexture* texture, uint32_t mip, uint32_t viewFormat, bool sRGB)
{
    if (index >= MaxColorAttachments || !CheckChangeable())
        return;
    ColorTextures[index] = texture;
    FRHIFramebufferAttachment& record = Colors[index];
    record = FRHIFramebufferAttachment();
    // Multisampled textures have one mip, so the requested mip is replaced by 0. The record is
    // reset first, dropping the slice range, DXGI format and subresource list of any earlier
    // binding.
    record.Mip = texture && (texture->GetType() == FRHIRT_Texture2DMS || texture->GetType() == FRHIRT_Texture2DMSArray) ? 0 : mip;
    record.ViewFormat = viewFormat;
    record.SRGB = sRGB ? 1 : 0;
}

void FRHIFramebuffer::SetDepthAttachment(FRHITexture* texture, uint32_t mip, uint32_t viewFormat)
{
    if (!CheckChangeable())
        return;
    DepthTexture = texture;
    Depth = FRHIFramebufferAttachment();
    Depth.Mip = texture && (texture->GetType() == FRHIRT_Texture2DMS || texture->GetType() == FRHIRT_Texture2DMSArray) ? 0 : mip;
    Depth.ViewFormat = viewFormat;
}

void FRHIFramebuffer::SetColorAttachment(uint32_t index, FRHITexture* texture, uint32_t mip, uint32_t firstSlice, uint32_t sliceEnd,
    uint32_t viewFormat, bool sRGB)
{
    if (index >= MaxColorAttachments || !CheckChangeable())
        return;
    // The plain overload resets the record, so the slice range must be written after it. SliceEnd
    // is exclusive: slices 2 to 5 give 3 layers.
    SetColorAttachment(index, texture, mip, viewFormat, sRGB);
    Colors[index].FirstSlice = firstSlice;
    Colors[index].SliceEnd = sliceEnd;
}

void FRHIFramebuffer::SetDepthAttachment(FRHITexture* texture, uint32_t mip, uint32_t firstSlice, uint32_t sliceEnd, uint32_t viewFormat)
{
    if (!CheckChangeable())
        return;
    // Same order as the colour overload: the record is reset first, then the slice range is
    // written.
    SetDepthAttachment(texture, mip, viewFormat);
    Depth.FirstSlice = firstSlice;
    Depth.SliceEnd = sliceEnd;
}

void FRHIFramebuffer::ClearBindings()
{
    FreeViews();
    for (uint32_t i = 0; i < MaxColorAttachments; ++i)
    {
        ColorTextures[i].Reset();
        Colors[i] = FRHIFramebufferAttachment();
    }
    DepthTexture.Reset();
    Depth = FRHIFramebufferAttachment();
    Width = Height = Layers = 0;
    SampleCount = 1;
    SampleQuality = 0;
    // Textures are released and views freed, so Finalize must run again before Bind or a clear.
    Finalized = 0;
}

bool FRHIFramebuffer::Finalize()
{
    // Cleared first, so any early false leaves the framebuffer unfinalized and changeable.
    Finalized = 0;
    // Kinds: all colour textures alike; the depth texture of their kind and never a volume.
    int32_t kind = -1;
    for (const FComPointer<FRHITexture>& texture : ColorTextures)
    {
        if (!texture)
            continue;
        if (kind >= 0 && texture->GetType() != kind)
            return false;
        kind = texture->GetType();
    }
    // kind stays -1 when no colour texture is bound, and the depth texture may then be of any kind
    // except a volume.
    if (DepthTexture && (DepthTexture->GetType() == FRHIRT_Texture3D || (kind >= 0 && DepthTexture->GetType() != kind)))
        return false;

    // Sizes: every attachment must have the same size, layer count and sample key.
    bool first = true;
    uint32_t width = 0, height = 0, layers = 0, sampleKey = 0;
    auto measure = [&](FRHITexture* texture, const FRHIFramebufferAttachment& record) {
        uint32_t w = 0, h = 0, l = 1, key = 0;
        if (!texture->GetResource())
            return false;
        const int32_t type = texture->GetType();
        const bool multisampled = type == FRHIRT_Texture2DMS || type == FRHIRT_Texture2DMSArray;
        // Multisampled attachments always use their full size and encode samples as count * 256 +
        // quality, so 4 samples at quality 0 give 1024. Other kinds keep key 0, so mixing them
        // with multisampled ones fails the comparison.
        if (multisampled)
        {
            w = texture->Width;
            h = texture->Height;
            key = texture->SampleCount * 256 + texture->SampleQuality;
        }
        else
        {
            // The mip must exist, and a texture reporting 0 mip levels is treated as having 1.
            // Sizes halve per mip but stop at 1: width 1000 at mip 3 gives 125.
            if (record.Mip >= std::max(texture->MipLevels, 1u))
                return false;
            w = std::max(texture->Width >> record.Mip, 1u);
            h = std::max(texture->Height >> record.Mip, 1u);
        }
        switch (type)
        {
        case FRHIRT_Texture2D:
        case FRHIRT_Texture2DMS:
            break;
        case FRHIRT_Texture2DArray:
        case FRHIRT_Texture2DMSArray:
        case FRHIRT_TextureCubemapArray:
            // The slice range must be non-empty and lie inside the array. A cubemap array counts 6
            // layers per slice, so slices 1 to 3 give 12 layers.
            if (record.FirstSlice >= texture->ArraySize || record.SliceEnd > texture->ArraySize || record.SliceEnd <= record.FirstSlice)
                return false;
            l = (record.SliceEnd - record.FirstSlice) * (type == FRHIRT_TextureCubemapArray ? 6 : 1);
            break;
        case FRHIRT_TextureCubemap:
            l = 6;
            break;
        case FRHIRT_Texture3D:
            l = std::max(texture->Depth >> record.Mip, 1u);
            break;
        // Any type not listed fails the check.
        default:
            return false;
        }
        if (first)
        {
            width = w;
            height = h;
            layers = l;
            sampleKey = key;
            first = false;
            return true;
        }
        // Every later attachment must match the first in width, height, layers and sample key.
        return w == width && h == height && l == layers && key == sampleKey;
    };
    for (uint32_t i = 0; i < MaxColorAttachments; ++i)
        if (ColorTextures[i] && !measure(ColorTextures[i].Get(), Colors[i]))
            return false;
    if (DepthTexture && !measure(DepthTexture.Get(), Depth))
        return false;
    // A framebuffer with no attachment at all fails.
    if (first)
        return false;

    // Views and the subresources each covers.
    ID3D12Device* device = Device->GetD3DDevice();
    // Absolute slices [first, first + count) of the resource that an attachment covers.
    auto sliceRange = [](FRHITexture* texture, const FRHIFramebufferAttachment& record, uint32_t& firstSlice, uint32_t& count) {
        switch (texture->GetType())
        {
        case FRHIRT_Texture2DArray:
            // The texture's own FirstSlice is added to the record's range to give the slice within
            // the resource.
            firstSlice = texture->FirstSlice + record.FirstSlice;
            count = record.SliceEnd - record.FirstSlice;
            break;
        case FRHIRT_Texture2DMSArray:
            firstSlice = record.FirstSlice;
            count = record.SliceEnd - record.FirstSlice;
            break;
        case FRHIRT_TextureCubemap:
            firstSlice = 0;
            count = 6;
            break;
        case FRHIRT_TextureCubemapArray:
            // Cubemap array slices become face slices: a texture FirstSlice of 1 with record
            // slices 0 to 2 gives first 6 and count 12.
            firstSlice = (texture->FirstSlice + record.FirstSlice) * 6;
            count = (record.SliceEnd - record.FirstSlice) * 6;
            break;
        default:
            firstSlice = 0;
            count = 1;
            break;
        }
    };
    auto subresources = [&](FRHITexture* texture, const FRHIFramebufferAttachment& record) {
        std::vector<int32_t> list;
        const D3D12_RESOURCE_DESC desc = texture->GetResource()->GetDesc();
        const uint32_t mip = record.Mip + texture->FirstMip;
        const uint32_t arraySize = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1u : desc.DepthOrArraySize;
        uint32_t firstSlice = 0, count = 1;
        sliceRange(texture, record, firstSlice, count);
        // -1 is the single entry used when the view covers the whole resource: a 2D multisampled
        // texture, or a one-mip resource with every slice in range.
        if (texture->GetType() == FRHIRT_Texture2DMS || (mip == 0 && desc.MipLevels == 1 && firstSlice == 0 && count == arraySize))
            list.push_back(-1);
        else if (texture->GetType() == FRHIRT_Texture3D)
            list.push_back(int32_t(mip));
        else
            for (uint32_t slice = firstSlice; slice < firstSlice + count; ++slice)
                list.push_back(int32_t(mip + slice * desc.MipLevels));
        return list;
    };
    for (uint32_t i = 0; i < MaxColorAttachments; ++i)
    {
        FRHITexture* texture = ColorTextures[i].Get();
        if (!texture)
            continue;
        FRHIFramebufferAttachment& record = Colors[i];
        // A view format of 0 falls back to the texture's format. The DXGI result is kept in the
        // record, and Bind copies it into pipeline descriptions.
        const uint32_t format = record.ViewFormat ? record.ViewFormat : texture->Format;
        const DXGI_FORMAT dxgi = FRHIDevice::FormatToDXGI(format, FRHIRT_Framebuffer, false, record.SRGB != 0, false);
        record.DXGIFormat = dxgi;
        // An index from an earlier Finalize is reused. If Allocate also returns 0, the allocator
        // had none to give and Finalize fails, leaving the framebuffer unfinalized.
        if (!RTVIndices[i])
            RTVIndices[i] = Device->GetRTVAllocator().Allocate();
        if (!RTVIndices[i])
            return false;
        D3D12_RENDER_TARGET_VIEW_DESC view{};
        view.Format = dxgi;
        uint32_t firstSlice = 0, count = 1;
        sliceRange(texture, record, firstSlice, count);
        if (texture->GetType() == FRHIRT_Texture3D)
        {
            view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
            view.Texture3D.MipSlice = record.Mip + texture->FirstMip;
            // A render-target view over a volume covers every depth slice of the mip. Depth views
            // never see a volume, because the kind check rejects one.
            view.Texture3D.WSize = std::max(texture->Depth >> record.Mip, 1u);
        }
        else
            FillAttachmentView(view, texture->GetType(), record.Mip + texture->FirstMip, firstSlice, count, D3D12_RTV_DIMENSION_TEXTURE2DMS,
                D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY, D3D12_RTV_DIMENSION_TEXTURE2D, D3D12_RTV_DIMENSION_TEXTURE2DARRAY);
        device->CreateRenderTargetView(texture->GetResource(), &view, Device->GetRTVAllocator().GetCPUHandle(RTVIndices[i]));
        // The subresource list is stored so that Bind and the clears know which states to change.
        record.Subresources = subresources(texture, record);
    }
    if (DepthTexture)
    {
        FRHITexture* texture = DepthTexture.Get();
        const uint32_t format = Depth.ViewFormat ? Depth.ViewFormat : texture->Format;
        // Depth views never take the sRGB form.
        const DXGI_FORMAT dxgi = FRHIDevice::FormatToDXGI(format, FRHIRT_Framebuffer, false, false, false);
        Depth.DXGIFormat = dxgi;
        if (!DSVIndex)
            DSVIndex = Device->GetDSVAllocator().Allocate();
        if (!DSVIndex)
            return false;
        D3D12_DEPTH_STENCIL_VIEW_DESC view{};
        view.Format = dxgi;
        view.Flags = D3D12_DSV_FLAG_NONE;
        uint32_t firstSlice = 0, count = 1;
        sliceRange(texture, Depth, firstSlice, count);
        FillAttachmentView(view, texture->GetType(), Depth.Mip + texture->FirstMip, firstSlice, count, D3D12_DSV_DIMENSION_TEXTURE2DMS,
            D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY, D3D12_DSV_DIMENSION_TEXTURE2D, D3D12_DSV_DIMENSION_TEXTURE2DARRAY);
        device->CreateDepthStencilView(texture->GetResource(), &view, Device->GetDSVAllocator().GetCPUHandle(DSVIndex));
        Depth.Subresources = subresources(texture, Depth);
    }
    Width = width;
    Height = height;
    Layers = layers;
    // The sample key decodes back: 1024 gives count 4 and quality 0, and key 0 means
    // single-sampled.
    SampleCount = sampleKey ? sampleKey / 256 : 1;
    SampleQuality = sampleKey ? sampleKey % 256 : 0;
    Finalized = 1;
    return true;
}

bool FRHIFramebuffer::Bind(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc)
{
    FRHICommandList* list = context ? context->GetCommandList() : nullptr;
    // Without a command list nothing is recorded, yet success is reported.
    if (!list)
        return true;
    D3D12_CPU_DESCRIPTOR_HANDLE handles[MaxColorAttachments] = {};
    uint32_t count = 0;
    if (desc)
    {
        desc->SampleDesc.Count = SampleCount;
        desc->SampleDesc.Quality = SampleQuality;
    }
    for (uint32_t i = 0; i < MaxColorAttachments; ++i)
    {
        // A format is written for every slot, bound or not, so an empty slot passes whatever
        // DXGIFormat its reset record holds.
        if (desc)
            desc->RTVFormats[i] = DXGI_FORMAT(Colors[i].DXGIFormat);
        if (!ColorTextures[i] || !RTVIndices[i])
            continue;
        // count ends one past the highest bound slot; empty slots below it keep a zero handle.
        count = i + 1;
        handles[i] = Device->GetRTVAllocator().GetCPUHandle(RTVIndices[i]);
        // Each texture, and below it the framebuffer itself, is registered with the command list.
        // Its subresources are moved to the render-target state before the targets are set.
        list->KeepAlive(ColorTextures[i].Get());
        for (int32_t subresource : Colors[i].Subresources)
            context->TransitionResource(ColorTextures[i]->GetResource(), subresource, D3D12_RESOURCE_STATE_RENDER_TARGET);
    }
    D3D12_CPU_DESCRIPTOR_HANDLE depthHandle{};
    const bool hasDepth = DepthTexture && DSVIndex;
    if (desc)
    {
        desc->NumRenderTargets = count;
        desc->DSVFormat = DXGI_FORMAT(Depth.DXGIFormat);
    }
    if (hasDepth)
    {
        depthHandle = Device->GetDSVAllocator().GetCPUHandle(DSVIndex);
        list->KeepAlive(DepthTexture.Get());
        for (int32_t subresource : Depth.Subresources)
            context->TransitionResource(DepthTexture->GetResource(), subresource, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    }
    // The depth handle is passed only when a depth view exists.
    list->GetList()->OMSetRenderTargets(count, count ? handles : nullptr, FALSE, hasDepth ? &depthHandle : nullptr);
    list->AddCommand();
    list->KeepAlive(this);
    // The whole target is the viewport until the caller sets another.
    FRHIViewport viewport{0.0f, float(Width), 0.0f, float(Height), 0.0f, 1.0f};
    context->SetViewport(viewport);
    return true;
}

void FRHIFramebuffer::Unbind(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, bool resetTargets)
{
    // Resets the pipeline description to no targets and single sampling; the command list is
    // touched only when resetTargets is set.
    if (desc)
    {
        desc->NumRenderTargets = 0;
        for (DXGI_FORMAT& format : desc->RTVFormats)
            format = DXGI_FORMAT_UNKNOWN;
        desc->DSVFormat = DXGI_FORMAT_UNKNOWN;
        desc->SampleDesc.Count = 1;
    }
    FRHICommandList* list = context ? context->GetCommandList() : nullptr;
    if (resetTargets && list)
    {
        list->GetList()->OMSetRenderTargets(0, nullptr, FALSE, nullptr);
        list->AddCommand();
    }
}

void FRHIFramebuffer::ClearColor(FRHIContext* context, uint32_t index, const float colour[4], uint32_t rectCount,
    const D3D12_RECT* rects)
{
    if (!Finalized)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Clear operations allowed only after finalizing bindings for FrameBuffer [%s] !",
            Name.c_str());
        return;
    }
    FRHICommandList* list = context ? context->GetCommandList() : nullptr;
    // A bad index, a missing view or texture, or rects missing for a non-zero rectCount all return
    // silently. A rectCount of 0 clears the whole view.
    if (!list || index >= MaxColorAttachments || !RTVIndices[index] || !ColorTextures[index] || (rectCount && !rects))
        return;
    list->KeepAlive(ColorTextures[index].Get());
    // Clearing needs the render-target state, so every covered subresource is transitioned first.
    for (int32_t subresource : Colors[index].Subresources)
        context->TransitionResource(ColorTextures[index]->GetResource(), subresource, D3D12_RESOURCE_STATE_RENDER_TARGET);
    list->GetList()->ClearRenderTargetView(Device->GetRTVAllocator().GetCPUHandle(RTVIndices[index]), colour, rectCount,
        rectCount ? rects : nullptr);
    list->AddCommand();
}

void FRHIFramebuffer::ClearDepthStencil(FRHIContext* context, bool clearDepth, float depth, bool clearStencil, uint8_t stencil,
    uint32_t rectCount, const D3D12_RECT* rects)
{
    if (!Finalized)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Clear operations allowed only after finalizing bindings for FrameBuffer [%s] !",
            Name.c_str());
        return;
    }
    FRHICommandList* list = context ? context->GetCommandList() : nullptr;
    // Returns without recording a command when neither depth nor stencil is asked for.
    if (!list || !DSVIndex || !DepthTexture || (!clearDepth && !clearStencil) || (rectCount && !rects))
        return;
    list->KeepAlive(DepthTexture.Get());
    for (int32_t subresource : Depth.Subresources)
        context->TransitionResource(DepthTexture->GetResource(), subresource, D3D12_RESOURCE_STATE_DEPTH_WRITE);
    // Only the requested parts are flagged, so asking for one leaves the other untouched.
    const D3D12_CLEAR_FLAGS flags = D3D12_CLEAR_FLAGS((clearDepth ? D3D12_CLEAR_FLAG_DEPTH : 0) | (clearStencil ? D3D12_CLEAR_FLAG_STENCIL : 0));
    list->GetList()->ClearDepthStencilView(Device->GetDSVAllocator().GetCPUHandle(DSVIndex), flags, depth, stencil, rectCount, rectCount ? rects : nullptr);
    list->AddCommand();
}
