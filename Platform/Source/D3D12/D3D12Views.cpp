// Creation and copying of CPU descriptors (the ID3D12Device view calls).

#include "D3D12/D3D12DescriptorHeap.h"
#include "D3D12/D3D12Format.h"
#include "D3D12/D3D12Resource.h"

#include <algorithm>

namespace
{
VkComponentSwizzle ToSwizzle(UINT mapping, UINT component)
{
    // Three bits per component: component 2 reads bits 6 to 8. Values 0 to 3 pick a source
    // channel, 4 forces zero, and 5 or above forces one.
    switch ((mapping >> (component * 3)) & 7)
    {
    case 0: return VK_COMPONENT_SWIZZLE_R;
    case 1: return VK_COMPONENT_SWIZZLE_G;
    case 2: return VK_COMPONENT_SWIZZLE_B;
    case 3: return VK_COMPONENT_SWIZZLE_A;
    case 4: return VK_COMPONENT_SWIZZLE_ZERO;
    default: return VK_COMPONENT_SWIZZLE_ONE;
    }
}

VkComponentMapping ToComponentMapping(UINT mapping)
{
    // The default mapping becomes the zero-initialised mapping, which is Vulkan's identity swizzle
    // for every component.
    if (mapping == D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING)
        return VkComponentMapping{};
    return VkComponentMapping{ToSwizzle(mapping, 0), ToSwizzle(mapping, 1), ToSwizzle(mapping, 2), ToSwizzle(mapping, 3)};
}

uint32_t RemainingMips(FD3D12Resource* resource, uint32_t first, UINT count)
{
    const uint32_t available = resource->GetMipLevels() > first ? resource->GetMipLevels() - first : 0;
    // 0 and UINT(-1) both mean every mip from first onward, and a count past the end is cut. With
    // 10 mips, first 3 and count 20, the result is 7. A first past the last mip gives 0.
    return count == UINT(-1) || count == 0 || count > available ? available : count;
}

uint32_t RemainingLayers(FD3D12Resource* resource, uint32_t first, UINT count)
{
    const uint32_t available = resource->GetArrayLayers() > first ? resource->GetArrayLayers() - first : 0;
    // Unlike mips, a count of 0 stays 0, which FillImageView then turns into a null record.
    return count == UINT(-1) || count > available ? available : count;
}

// Buffer part of an SRV or UAV: structured and raw views are storage buffers, typed ones texel buffers.
void FillBufferView(FD3D12Resource* resource, DXGI_FORMAT format, UINT64 firstElement, UINT numElements, UINT stride, bool raw,
    FD3D12Descriptor& out)
{
    // The element size is the structure stride when one is given, 4 bytes for raw views, and
    // otherwise the block size of the typed format.
    uint64_t elementSize = stride;
    if (!stride)
        elementSize = raw ? 4 : GetFormatInfo(format).BlockBytes;
    out.Offset = firstElement * elementSize;
    // For example, firstElement 10 with stride 16 gives offset 160, and 8 elements give range 128.
    // In a 200-byte buffer the clamp below cuts the range to 40.
    out.Range = uint64_t(numElements) * elementSize;
    if (!resource)
    {
        // A null resource still records which kind of binding it stands for, so it can be written
        // to a descriptor of the right type.
        out.Kind = stride || raw ? ED3D12DescriptorKind::StorageBuffer : ED3D12DescriptorKind::TexelBuffer;
        out.bNull = true;
        return;
    }
    // An offset at or past the end collapses the view to an empty range at offset 0 rather than
    // leaving an offset outside the buffer.
    if (out.Offset >= resource->Size)
    {
        out.Offset = 0;
        out.Range = 0;
    }
    out.Range = std::min<uint64_t>(out.Range, resource->Size - out.Offset);
    out.Buffer = resource->Buffer;
    if (stride || raw)
    {
        out.Kind = ED3D12DescriptorKind::StorageBuffer;
        return;
    }
    out.Kind = ED3D12DescriptorKind::TexelBuffer;
    const VkFormat vkFormat = GetFormatInfo(format).Format;
    // A format without a Vulkan match, or an empty range, fetches no buffer view, and the record
    // is marked null below.
    if (vkFormat != VK_FORMAT_UNDEFINED && out.Range)
        out.BufferView = resource->GetBufferView(vkFormat, out.Offset, out.Range);
    if (!out.BufferView)
        out.bNull = true;
}

void FillImageView(FD3D12Resource* resource, VkImageViewType type, DXGI_FORMAT format, uint32_t firstMip, uint32_t mipCount,
    uint32_t firstLayer, uint32_t layerCount, UINT plane, UINT mapping, FD3D12Descriptor& out)
{
    out.Kind = ED3D12DescriptorKind::ImageView;
    if (!resource)
    {
        out.bNull = true;
        return;
    }
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    const VkFormat vkFormat = GetViewFormat(format, resource->ImageFormat, aspect);
    // The view format can yield both depth and stencil aspects, but a sampled view reads only one.
    // Plane 1 selects stencil; any other plane selects depth.
    if (aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
        aspect = plane == 1 ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
    // The range is stored before the null checks, so even a null record keeps the subresources it
    // asked for.
    out.Subresources = VkImageSubresourceRange{aspect, firstMip, mipCount, firstLayer, layerCount};
    if (vkFormat == VK_FORMAT_UNDEFINED || mipCount == 0 || layerCount == 0)
    {
        out.bNull = true;
        return;
    }
    out.ImageView = resource->GetImageView(type, vkFormat, out.Subresources, ToComponentMapping(mapping));
    if (!out.ImageView)
        out.bNull = true;
    // Records whether the device can do min/max filtering on this view format; it is set even when
    // no view was made.
    out.bNoMinMaxFilter = !resource->GetParent()->CanFilterMinMax(vkFormat);
}

// One mip of an image through a range of its layers, as unordered-access, render-target and depth-stencil views see it; the
// layer count of array views is clamped to the layers the image has.
void FillMipView(FD3D12Resource* resource, VkImageViewType type, DXGI_FORMAT format, UINT mip, UINT firstLayer, UINT layerCount,
    UINT plane, FD3D12Descriptor& out)
{
    // Only array types have their layer count cut to the image. Callers pass a count of 1 for
    // other types.
    if (resource && (type == VK_IMAGE_VIEW_TYPE_1D_ARRAY || type == VK_IMAGE_VIEW_TYPE_2D_ARRAY))
        layerCount = RemainingLayers(resource, firstLayer, layerCount);
    FillImageView(resource, type, format, mip, 1, firstLayer, layerCount, plane, D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING, out);
}

// The 2D shapes render-target and depth-stencil views share: their descriptions agree on these members.
template <typename TViewDesc>
void FillTarget2DView(FD3D12Resource* resource, const TViewDesc& view, bool multisampled, bool array, FD3D12Descriptor& out)
{
    // A multisampled view has no mip to choose, so it uses mip 0. Render-target and depth-stencil
    // views always pass plane 0.
    if (!array)
        FillMipView(resource, VK_IMAGE_VIEW_TYPE_2D, view.Format, multisampled ? 0 : view.Texture2D.MipSlice, 0, 1, 0, out);
    else if (multisampled)
        FillMipView(resource, VK_IMAGE_VIEW_TYPE_2D_ARRAY, view.Format, 0, view.Texture2DMSArray.FirstArraySlice,
            view.Texture2DMSArray.ArraySize, 0, out);
    else
        FillMipView(resource, VK_IMAGE_VIEW_TYPE_2D_ARRAY, view.Format, view.Texture2DArray.MipSlice, view.Texture2DArray.FirstArraySlice,
            view.Texture2DArray.ArraySize, 0, out);
}

// The views of a whole resource that a null description stands for.
D3D12_SHADER_RESOURCE_VIEW_DESC DefaultShaderResourceView(const D3D12_RESOURCE_DESC& resourceDesc)
{
    D3D12_SHADER_RESOURCE_VIEW_DESC view{};
    view.Format = resourceDesc.Format;
    view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    const bool array = resourceDesc.DepthOrArraySize > 1;
    switch (resourceDesc.Dimension)
    {
    case D3D12_RESOURCE_DIMENSION_BUFFER:
        view.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
        // A buffer with no description becomes a raw R32_TYPELESS view over all whole 4-byte
        // words; for example, a 1000-byte buffer gives 250 elements.
        view.Buffer.NumElements = UINT(resourceDesc.Width / 4);
        view.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
        view.Format = DXGI_FORMAT_R32_TYPELESS;
        break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
        view.ViewDimension = array ? D3D12_SRV_DIMENSION_TEXTURE1DARRAY : D3D12_SRV_DIMENSION_TEXTURE1D;
        // UINT(-1) mip and array counts are later turned by RemainingMips and RemainingLayers into
        // "everything from the first".
        view.Texture1DArray.MipLevels = UINT(-1);
        view.Texture1DArray.ArraySize = resourceDesc.DepthOrArraySize;
        break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
        if (resourceDesc.SampleDesc.Count > 1)
        {
            view.ViewDimension = array ? D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY : D3D12_SRV_DIMENSION_TEXTURE2DMS;
            view.Texture2DMSArray.ArraySize = resourceDesc.DepthOrArraySize;
        }
        else
        {
            view.ViewDimension = array ? D3D12_SRV_DIMENSION_TEXTURE2DARRAY : D3D12_SRV_DIMENSION_TEXTURE2D;
            view.Texture2DArray.MipLevels = UINT(-1);
            view.Texture2DArray.ArraySize = resourceDesc.DepthOrArraySize;
        }
        break;
    default:
        // Any dimension other than buffer, 1D or 2D is treated as 3D.
        view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
        view.Texture3D.MipLevels = UINT(-1);
        break;
    }
    return view;
}

D3D12_UNORDERED_ACCESS_VIEW_DESC DefaultUnorderedAccessView(const D3D12_RESOURCE_DESC& resourceDesc)
{
    D3D12_UNORDERED_ACCESS_VIEW_DESC view{};
    view.Format = resourceDesc.Format;
    switch (resourceDesc.Dimension)
    {
    case D3D12_RESOURCE_DIMENSION_BUFFER:
        view.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        view.Buffer.NumElements = UINT(resourceDesc.Width / 4);
        view.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
        view.Format = DXGI_FORMAT_R32_TYPELESS;
        break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
        view.ViewDimension = resourceDesc.DepthOrArraySize > 1 ? D3D12_UAV_DIMENSION_TEXTURE1DARRAY : D3D12_UAV_DIMENSION_TEXTURE1D;
        view.Texture1DArray.ArraySize = resourceDesc.DepthOrArraySize;
        break;
    case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
        view.ViewDimension = resourceDesc.DepthOrArraySize > 1 ? D3D12_UAV_DIMENSION_TEXTURE2DARRAY : D3D12_UAV_DIMENSION_TEXTURE2D;
        view.Texture2DArray.ArraySize = resourceDesc.DepthOrArraySize;
        break;
    default:
        view.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE3D;
        // UINT(-1) asks for every depth slice; CreateUnorderedAccessView does not read WSize for
        // 3D views.
        view.Texture3D.WSize = UINT(-1);
        break;
    }
    return view;
}

D3D12_RENDER_TARGET_VIEW_DESC DefaultRenderTargetView(const D3D12_RESOURCE_DESC& resourceDesc)
{
    D3D12_RENDER_TARGET_VIEW_DESC view{};
    view.Format = resourceDesc.Format;
    const bool ms = resourceDesc.SampleDesc.Count > 1;
    // A 3D resource's DepthOrArraySize is its depth, so it never makes an array view.
    const bool array = resourceDesc.DepthOrArraySize > 1 && resourceDesc.Dimension != D3D12_RESOURCE_DIMENSION_TEXTURE3D;
    if (resourceDesc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
    {
        view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
        view.Texture3D.WSize = UINT(-1);
    }
    else if (array)
    {
        view.ViewDimension = ms ? D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY : D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
        view.Texture2DArray.ArraySize = resourceDesc.DepthOrArraySize;
    }
    else
        view.ViewDimension = ms ? D3D12_RTV_DIMENSION_TEXTURE2DMS : D3D12_RTV_DIMENSION_TEXTURE2D;
    return view;
}

D3D12_DEPTH_STENCIL_VIEW_DESC DefaultDepthStencilView(const D3D12_RESOURCE_DESC& resourceDesc)
{
    D3D12_DEPTH_STENCIL_VIEW_DESC view{};
    view.Format = resourceDesc.Format;
    const bool ms = resourceDesc.SampleDesc.Count > 1;
    // Depth-stencil resources are taken as 2D, so any DepthOrArraySize above 1 makes an array
    // view.
    if (resourceDesc.DepthOrArraySize > 1)
    {
        view.ViewDimension = ms ? D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY : D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
        view.Texture2DArray.ArraySize = resourceDesc.DepthOrArraySize;
    }
    else
        view.ViewDimension = ms ? D3D12_DSV_DIMENSION_TEXTURE2DMS : D3D12_DSV_DIMENSION_TEXTURE2D;
    return view;
}
} // namespace

void FD3D12Device::CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest)
{
    FD3D12Descriptor record;
    record.Kind = ED3D12DescriptorKind::ConstantBuffer;
    uint64_t offset = 0;
    // A null description or a zero address gives a null record. Otherwise ResolveAddress finds the
    // buffer that holds the GPU address and the offset inside it.
    FD3D12Resource* resource = desc && desc->BufferLocation ? ResolveAddress(desc->BufferLocation, offset) : nullptr;
    if (resource)
    {
        record.Resource = resource;
        record.Buffer = resource->Buffer;
        record.Offset = offset;
        // The size is cut to the bytes between the offset and the buffer's end.
        record.Range = std::min<uint64_t>(desc->SizeInBytes, resource->Size - offset);
    }
    else
        record.bNull = true;
    *ToDescriptor(dest) = record;
}

void FD3D12Device::CreateShaderResourceView(ID3D12Resource* resourceInterface, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
    D3D12_CPU_DESCRIPTOR_HANDLE dest)
{
    FD3D12Resource* resource = ToResource(resourceInterface);
    // With neither a resource nor a description there is nothing to describe, so the destination
    // is left untouched.
    if (!resource && !desc)
        return;
    // A null description stands for a view of the whole resource, built from the resource's own
    // description.
    const D3D12_SHADER_RESOURCE_VIEW_DESC view = desc ? *desc : DefaultShaderResourceView(resource->GetDesc());

    FD3D12Descriptor record;
    record.Resource = resource;
    record.Format = view.Format;
    // A mapping of 0 is read as the default mapping.
    const UINT mapping = view.Shader4ComponentMapping ? view.Shader4ComponentMapping : D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    // Without a resource the counts stay at 1, so FillImageView marks the record null because of
    // the missing resource, not because of a zero count.
    auto mips = [&](UINT first, UINT count) { return resource ? RemainingMips(resource, first, count) : 1u; };
    auto layers = [&](UINT first, UINT count) { return resource ? RemainingLayers(resource, first, count) : 1u; };
    switch (view.ViewDimension)
    {
    case D3D12_SRV_DIMENSION_BUFFER:
        FillBufferView(resource, view.Format, view.Buffer.FirstElement, view.Buffer.NumElements, view.Buffer.StructureByteStride,
            (view.Buffer.Flags & D3D12_BUFFER_SRV_FLAG_RAW) != 0, record);
        break;
    case D3D12_SRV_DIMENSION_TEXTURE1D:
        FillImageView(resource, VK_IMAGE_VIEW_TYPE_1D, view.Format, view.Texture1D.MostDetailedMip,
            mips(view.Texture1D.MostDetailedMip, view.Texture1D.MipLevels), 0, 1, 0, mapping, record);
        break;
    case D3D12_SRV_DIMENSION_TEXTURE1DARRAY:
        FillImageView(resource, VK_IMAGE_VIEW_TYPE_1D_ARRAY, view.Format, view.Texture1DArray.MostDetailedMip,
            mips(view.Texture1DArray.MostDetailedMip, view.Texture1DArray.MipLevels), view.Texture1DArray.FirstArraySlice,
            layers(view.Texture1DArray.FirstArraySlice, view.Texture1DArray.ArraySize), 0, mapping, record);
        break;
    case D3D12_SRV_DIMENSION_TEXTURE2D:
        FillImageView(resource, VK_IMAGE_VIEW_TYPE_2D, view.Format, view.Texture2D.MostDetailedMip,
            mips(view.Texture2D.MostDetailedMip, view.Texture2D.MipLevels), 0, 1, view.Texture2D.PlaneSlice, mapping, record);
        break;
    case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
        FillImageView(resource, VK_IMAGE_VIEW_TYPE_2D_ARRAY, view.Format, view.Texture2DArray.MostDetailedMip,
            mips(view.Texture2DArray.MostDetailedMip, view.Texture2DArray.MipLevels), view.Texture2DArray.FirstArraySlice,
            layers(view.Texture2DArray.FirstArraySlice, view.Texture2DArray.ArraySize), view.Texture2DArray.PlaneSlice, mapping, record);
        break;
    case D3D12_SRV_DIMENSION_TEXTURE2DMS:
        // A multisampled view has one mip and one layer.
        FillImageView(resource, VK_IMAGE_VIEW_TYPE_2D, view.Format, 0, 1, 0, 1, 0, mapping, record);
        break;
    case D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY:
        FillImageView(resource, VK_IMAGE_VIEW_TYPE_2D_ARRAY, view.Format, 0, 1, view.Texture2DMSArray.FirstArraySlice,
            layers(view.Texture2DMSArray.FirstArraySlice, view.Texture2DMSArray.ArraySize), 0, mapping, record);
        break;
    case D3D12_SRV_DIMENSION_TEXTURE3D:
        FillImageView(resource, VK_IMAGE_VIEW_TYPE_3D, view.Format, view.Texture3D.MostDetailedMip,
            mips(view.Texture3D.MostDetailedMip, view.Texture3D.MipLevels), 0, 1, 0, mapping, record);
        break;
    case D3D12_SRV_DIMENSION_TEXTURECUBE:
        FillImageView(resource, VK_IMAGE_VIEW_TYPE_CUBE, view.Format, view.TextureCube.MostDetailedMip,
            mips(view.TextureCube.MostDetailedMip, view.TextureCube.MipLevels), 0, 6, 0, mapping, record);
        break;
    case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY:
        FillImageView(resource, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, view.Format, view.TextureCubeArray.MostDetailedMip,
            mips(view.TextureCubeArray.MostDetailedMip, view.TextureCubeArray.MipLevels), view.TextureCubeArray.First2DArrayFace,
            view.TextureCubeArray.NumCubes * 6, 0, mapping, record);
        break;
    default:
        // Acceleration structures need ray tracing, which the layer does not offer.
        record.Kind = ED3D12DescriptorKind::StorageBuffer;
        record.bNull = true;
        break;
    }
    *ToDescriptor(dest) = record;
}

void FD3D12Device::CreateUnorderedAccessView(ID3D12Resource* resourceInterface, ID3D12Resource* counter,
    const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest)
{
    FD3D12Resource* resource = ToResource(resourceInterface);
    if (!resource && !desc)
        return;
    const D3D12_UNORDERED_ACCESS_VIEW_DESC view = desc ? *desc : DefaultUnorderedAccessView(resource->GetDesc());

    FD3D12Descriptor record;
    // Marks the record as an unordered-access view for the code that reads it; the views are built
    // exactly as shader-resource views are.
    record.bUnorderedAccess = true;
    record.Resource = resource;
    record.Format = view.Format;
    switch (view.ViewDimension)
    {
    case D3D12_UAV_DIMENSION_BUFFER:
        FillBufferView(resource, view.Format, view.Buffer.FirstElement, view.Buffer.NumElements, view.Buffer.StructureByteStride,
            (view.Buffer.Flags & D3D12_BUFFER_UAV_FLAG_RAW) != 0, record);
        break;
    case D3D12_UAV_DIMENSION_TEXTURE1D:
        FillMipView(resource, VK_IMAGE_VIEW_TYPE_1D, view.Format, view.Texture1D.MipSlice, 0, 1, 0, record);
        break;
    case D3D12_UAV_DIMENSION_TEXTURE1DARRAY:
        FillMipView(resource, VK_IMAGE_VIEW_TYPE_1D_ARRAY, view.Format, view.Texture1DArray.MipSlice, view.Texture1DArray.FirstArraySlice,
            view.Texture1DArray.ArraySize, 0, record);
        break;
    case D3D12_UAV_DIMENSION_TEXTURE2D:
        FillMipView(resource, VK_IMAGE_VIEW_TYPE_2D, view.Format, view.Texture2D.MipSlice, 0, 1, view.Texture2D.PlaneSlice, record);
        break;
    case D3D12_UAV_DIMENSION_TEXTURE2DARRAY:
        FillMipView(resource, VK_IMAGE_VIEW_TYPE_2D_ARRAY, view.Format, view.Texture2DArray.MipSlice, view.Texture2DArray.FirstArraySlice,
            view.Texture2DArray.ArraySize, view.Texture2DArray.PlaneSlice, record);
        break;
    case D3D12_UAV_DIMENSION_TEXTURE3D:
        // A Vulkan 3D view always spans every depth slice of its mip.
        FillMipView(resource, VK_IMAGE_VIEW_TYPE_3D, view.Format, view.Texture3D.MipSlice, 0, 1, 0, record);
        break;
    default:
        // Unknown dimensions give a null image-view record.
        record.Kind = ED3D12DescriptorKind::ImageView;
        record.bNull = true;
        break;
    }
    *ToDescriptor(dest) = record;
}

// Render-target and depth-stencil views: records of image views for the render passes.
void FD3D12Device::CreateRenderTargetView(ID3D12Resource* resourceInterface, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
    D3D12_CPU_DESCRIPTOR_HANDLE dest)
{
    FD3D12Resource* resource = ToResource(resourceInterface);
    if (!resource && !desc)
        return;
    const D3D12_RENDER_TARGET_VIEW_DESC view = desc ? *desc : DefaultRenderTargetView(resource->GetDesc());
    FD3D12Descriptor record;
    record.Resource = resource;
    record.Format = view.Format;
    switch (view.ViewDimension)
    {
    case D3D12_RTV_DIMENSION_TEXTURE2D: FillTarget2DView(resource, view, false, false, record); break;
    case D3D12_RTV_DIMENSION_TEXTURE2DMS: FillTarget2DView(resource, view, true, false, record); break;
    case D3D12_RTV_DIMENSION_TEXTURE2DARRAY: FillTarget2DView(resource, view, false, true, record); break;
    case D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY: FillTarget2DView(resource, view, true, true, record); break;
    case D3D12_RTV_DIMENSION_TEXTURE3D:
        // Rendering into depth slices goes through a 2D-array view of the 3D image.
        FillImageView(resource, VK_IMAGE_VIEW_TYPE_2D_ARRAY, view.Format, view.Texture3D.MipSlice, 1, view.Texture3D.FirstWSlice,
            resource ? std::min<UINT>(view.Texture3D.WSize,
                           std::max<UINT>(1, UINT(resource->GetDesc().DepthOrArraySize) >> view.Texture3D.MipSlice) - view.Texture3D.FirstWSlice)
                     : 1u,
            0, D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING, record);
        break;
    default:
        record.bNull = true;
        break;
    }
    // Set after the switch because FillImageView stamps the record as an image view; this
    // overrides that kind for every dimension, including null ones.
    record.Kind = ED3D12DescriptorKind::RenderTarget;
    *ToDescriptor(dest) = record;
}

void FD3D12Device::CreateDepthStencilView(ID3D12Resource* resourceInterface, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
    D3D12_CPU_DESCRIPTOR_HANDLE dest)
{
    FD3D12Resource* resource = ToResource(resourceInterface);
    if (!resource && !desc)
        return;
    const D3D12_DEPTH_STENCIL_VIEW_DESC view = desc ? *desc : DefaultDepthStencilView(resource->GetDesc());
    FD3D12Descriptor record;
    record.Resource = resource;
    record.Format = view.Format;
    // Worked out before the switch because the view rebuilt below needs the same array type.
    const bool array =
        view.ViewDimension == D3D12_DSV_DIMENSION_TEXTURE2DARRAY || view.ViewDimension == D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY;
    switch (view.ViewDimension)
    {
    case D3D12_DSV_DIMENSION_TEXTURE2D:
    case D3D12_DSV_DIMENSION_TEXTURE2DARRAY: FillTarget2DView(resource, view, false, array, record); break;
    case D3D12_DSV_DIMENSION_TEXTURE2DMS:
    case D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY: FillTarget2DView(resource, view, true, array, record); break;
    default:
        record.bNull = true;
        break;
    }
    // A depth-stencil view covers every aspect of the image.
    if (resource && !record.bNull)
    {
        // The view is remade with the resource's own image format and all of its aspects. This
        // replaces the single-aspect view FillImageView chose from the view format, and it keeps
        // that call's mip and layers.
        record.Subresources.aspectMask = resource->Aspects;
        record.ImageView = resource->GetImageView(array ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D, resource->ImageFormat,
            record.Subresources, VkComponentMapping{});
        // The record turns null if the rebuilt view could not be made.
        record.bNull = record.ImageView == VK_NULL_HANDLE;
    }
    record.Kind = ED3D12DescriptorKind::DepthStencil;
    *ToDescriptor(dest) = record;
}

void FD3D12Device::CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest)
{
    // Without a description the destination is left as it was.
    if (!desc)
        return;
    FD3D12Descriptor record;
    record.Kind = ED3D12DescriptorKind::Sampler;
    record.Sampler = GetSampler(*desc);
    record.bNull = record.Sampler == VK_NULL_HANDLE;
    *ToDescriptor(dest) = record;
}

void FD3D12Device::CopyDescriptors(UINT numDestRanges, const D3D12_CPU_DESCRIPTOR_HANDLE* destStarts, const UINT* destSizes,
    UINT numSrcRanges, const D3D12_CPU_DESCRIPTOR_HANDLE* srcStarts, const UINT* srcSizes, D3D12_DESCRIPTOR_HEAP_TYPE type)
{
    // A single cursor over the destination ranges moves forward on its own as each range fills.
    // Source and destination ranges do not need to line up. For example, destination sizes {2, 3}
    // and one source range of 4 fill range 0 with descriptors 0 and 1, and range 1 with
    // descriptors 2 and 3.
    UINT destRange = 0, destIndex = 0;
    for (UINT srcRange = 0; srcRange < numSrcRanges; ++srcRange)
    {
        // A null size array means each range holds one descriptor; the same holds for destSizes
        // below.
        const UINT srcCount = srcSizes ? srcSizes[srcRange] : 1;
        for (UINT srcIndex = 0; srcIndex < srcCount; ++srcIndex)
        {
            // A loop rather than a single step, so destination ranges of size 0 are skipped.
            while (destRange < numDestRanges && destIndex >= (destSizes ? destSizes[destRange] : 1))
            {
                ++destRange;
                destIndex = 0;
            }
            // Once the destination runs out, the remaining sources are dropped.
            if (destRange >= numDestRanges)
                return;
            ToDescriptor(destStarts[destRange])[destIndex++] = ToDescriptor(srcStarts[srcRange])[srcIndex];
        }
    }
}

void FD3D12Device::CopyDescriptorsSimple(UINT count, D3D12_CPU_DESCRIPTOR_HANDLE destStart, D3D12_CPU_DESCRIPTOR_HANDLE srcStart,
    D3D12_DESCRIPTOR_HEAP_TYPE type)
{
    // memmove keeps the copy correct when the two ranges overlap in the same heap. The records are
    // copied as raw bytes.
    std::memmove(ToDescriptor(destStart), ToDescriptor(srcStart), sizeof(FD3D12Descriptor) * count);
}

UINT FD3D12Device::GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type)
{
    // Every heap type steps by one record, so a handle advanced by n increments points at the nth
    // record after it.
    return sizeof(FD3D12Descriptor);
}

HRESULT FD3D12Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** heap)
{
    if (!desc || desc->Type >= D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES || desc->NumDescriptors == 0)
        return E_INVALIDARG;
    // Render-target and depth-stencil heaps cannot be shader-visible, so such a request is refused
    // like any other invalid description.
    if ((desc->Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) &&
        (desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_RTV || desc->Type == D3D12_DESCRIPTOR_HEAP_TYPE_DSV))
        return E_INVALIDARG;
    return ReturnObject(new FD3D12DescriptorHeap(this, *desc), riid, heap);
}
