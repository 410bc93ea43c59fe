/*
 * Builds Direct3D 12 committed resources on Vulkan: a buffer or an image with memory bound at
 * offset 0, zeroed either through a host mapping or by commands submitted to the GPU. Create makes
 * the object and calls Initialise. Initialise fills in Desc defaults (mip count, sample count),
 * checks the image against the device's format limits, picks a memory type and initialises the
 * contents; buffers then register an address range with the device. Views of the resource are
 * cached under a lock and destroyed with it. The destructor waits for an image's initial
 * submission before it frees views, handles and memory.
 */
#include "D3D12/D3D12Resource.h"

#include "D3D12/D3D12Format.h"

#include <algorithm>

namespace
{
// Uses the value's raw bytes as a string, so a key joined from several values matches only when
// every byte matches.
template <typename T>
std::string KeyOf(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The view kept under the key, or a new one that make creates and the resource keeps until it dies.
template <typename THandle, typename TMake>
THandle FindOrMakeView(std::mutex& lock, std::vector<std::pair<std::string, THandle>>& views, std::string key, TMake make)
{
    // The search and the creation both run under the lock, so two threads asking for the same view
    // get one handle. A failed make caches nothing and returns null, so a later call tries again.
    // A made view stays in the list until the resource's destructor destroys it.
    std::lock_guard<std::mutex> guard(lock);
    for (auto& view : views)
        if (view.first == key)
            return view.second;
    THandle view = VK_NULL_HANDLE;
    if (make(view) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    views.emplace_back(std::move(key), view);
    return view;
}

// A square, single-sampled 2D texture with at least six layers may be viewed as a cube: 512x512
// with 6 layers qualifies, 512x256 does not.
bool IsCubeCompatible(const D3D12_RESOURCE_DESC& desc)
{
    return desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D && desc.Width == desc.Height && desc.DepthOrArraySize >= 6 &&
        desc.SampleDesc.Count <= 1;
}
} // namespace

HRESULT FD3D12Resource::Create(FD3D12Device* device, const D3D12_HEAP_PROPERTIES& heap, D3D12_HEAP_FLAGS heapFlags,
    const D3D12_RESOURCE_DESC& desc, FD3D12Resource** out)
{
    FD3D12Resource* resource = new FD3D12Resource(device);
    const HRESULT result = resource->Initialise(heap, heapFlags, desc);
    if (FAILED(result))
    {
        // Release disposes of the partly built resource; the destructor checks each handle, so
        // whatever Initialise made before it failed is freed.
        resource->Release();
        return result;
    }
    *out = resource;
    return S_OK;
}

HRESULT FD3D12Resource::Initialise(const D3D12_HEAP_PROPERTIES& heap, D3D12_HEAP_FLAGS heapFlags, const D3D12_RESOURCE_DESC& desc)
{
    Desc = desc;
    HeapProperties = heap;
    HeapFlags = heapFlags;
    const VkDevice device = Device->Handle;
    // Upload, readback and CPU-visible custom heaps need host-visible memory; this choice also
    // steers the memory type and whether the resource stays mapped.
    const bool hostVisible = heap.Type == D3D12_HEAP_TYPE_UPLOAD || heap.Type == D3D12_HEAP_TYPE_READBACK ||
        (heap.Type == D3D12_HEAP_TYPE_CUSTOM && heap.CPUPageProperty != D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE);

    VkMemoryRequirements requirements{};
    if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
    {
        // A zero-width buffer is rejected. Size is set only for buffers, and the zeroing memset
        // and the address range both use it.
        if (desc.Width == 0)
            return E_INVALIDARG;
        Size = desc.Width;
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = desc.Width;
        // Every buffer gets all of these usages, so any later binding of the buffer as a copy
        // source or target, uniform, storage, texel, vertex, index or indirect buffer is covered.
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
            VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
            VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (vkCreateBuffer(device, &info, nullptr, &Buffer) != VK_SUCCESS)
            return E_OUTOFMEMORY;
        vkGetBufferMemoryRequirements(device, Buffer, &requirements);
    }
    else
    {
        // Textures cannot live in CPU-visible heaps in Direct3D 12 either.
        if (hostVisible)
            return E_INVALIDARG;
        const FD3D12FormatInfo& format = GetFormatInfo(desc.Format);
        // An unknown format or any zero dimension is invalid input.
        if (format.Format == VK_FORMAT_UNDEFINED || desc.Width == 0 || desc.Height == 0 || desc.DepthOrArraySize == 0)
            return E_INVALIDARG;
        // MipLevels 0 asks for the full chain: one level plus one per halving of the largest
        // dimension down to 1. For example, 256x128 gives 256, 128, ..., 1, which is nine levels;
        // for 3D textures the depth counts too. The filled value is stored in Desc, and the
        // subresource and extent math relies on it.
        if (Desc.MipLevels == 0)
        {
            uint64_t largest = std::max<uint64_t>(desc.Width, desc.Height);
            if (desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
                largest = std::max<uint64_t>(largest, desc.DepthOrArraySize);
            Desc.MipLevels = 1;
            while (largest > 1)
            {
                largest >>= 1;
                ++Desc.MipLevels;
            }
        }
        // A count of 0 is taken as single-sampled, so the sample-count cast below gets a valid
        // bit.
        if (Desc.SampleDesc.Count == 0)
            Desc.SampleDesc.Count = 1;
        if (Desc.Layout == D3D12_TEXTURE_LAYOUT_UNKNOWN)
            Desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;

        // ImageFormat depends on the resource flags as well as the DXGI format; GetImageView later
        // compares a view's format with it.
        ImageFormat = GetImageFormat(desc.Format, desc.Flags);
        VkImageAspectFlags aspect = 0;
        GetViewFormat(DXGI_FORMAT_UNKNOWN, ImageFormat, aspect);
        // The two packed depth-stencil formats cover both aspects; any other format uses the
        // aspect GetViewFormat reports for ImageFormat.
        Aspects = ImageFormat == VK_FORMAT_D24_UNORM_S8_UINT || ImageFormat == VK_FORMAT_D32_SFLOAT_S8_UINT
            ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
            : aspect;

        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        switch (desc.Dimension)
        {
        case D3D12_RESOURCE_DIMENSION_TEXTURE1D:
            info.imageType = VK_IMAGE_TYPE_1D;
            info.extent = {uint32_t(desc.Width), 1, 1};
            info.arrayLayers = desc.DepthOrArraySize;
            break;
        case D3D12_RESOURCE_DIMENSION_TEXTURE2D:
            info.imageType = VK_IMAGE_TYPE_2D;
            info.extent = {uint32_t(desc.Width), desc.Height, 1};
            info.arrayLayers = desc.DepthOrArraySize;
            if (IsCubeCompatible(desc))
                info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
            break;
        case D3D12_RESOURCE_DIMENSION_TEXTURE3D:
            info.imageType = VK_IMAGE_TYPE_3D;
            info.extent = {uint32_t(desc.Width), desc.Height, desc.DepthOrArraySize};
            info.arrayLayers = 1;
            // Lets 2D or 2D-array views address slices of the 3D image.
            info.flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
            break;
        default:
            return E_INVALIDARG;
        }
        // Views in other formats of the same size (typeless resources, sRGB views) need it.
        if (format.bTypeless || !format.bDepthStencil)
            info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
        // Depth or stencil images lose the flag again, so only color images can be viewed in other
        // formats.
        if (Aspects & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
            info.flags &= ~VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
        // Block-compressed formats (BlockSize above 1) may also be viewed in an uncompressed
        // format whose texel is the size of one block.
        if (format.BlockSize > 1)
            info.flags |= VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT;
        info.format = ImageFormat;
        info.mipLevels = Desc.MipLevels;
        info.samples = VkSampleCountFlagBits(Desc.SampleDesc.Count);
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        // Sampling is on unless it is denied. Storage, color-attachment and
        // depth-stencil-attachment usages follow the matching allow flags, and both transfer
        // usages are always present for copies.
        if (!(desc.Flags & D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE))
            info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
        if (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS)
            info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
        if (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET)
            info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        if (desc.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)
            info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

        VkImageFormatProperties properties{};
        // Asking the device first turns an unsupported combination of format, type, usage and
        // flags, or a mip, layer or sample count past its limits, into E_INVALIDARG instead of an
        // image creation failure.
        if (vkGetPhysicalDeviceImageFormatProperties(Device->PhysicalDevice, info.format, info.imageType, info.tiling, info.usage,
                info.flags, &properties) != VK_SUCCESS ||
            info.mipLevels > properties.maxMipLevels || info.arrayLayers > properties.maxArrayLayers ||
            !(properties.sampleCounts & info.samples))
            return E_INVALIDARG;
        if (vkCreateImage(device, &info, nullptr, &Image) != VK_SUCCESS)
            return E_OUTOFMEMORY;
        // Kept so that views in other formats can narrow the usages.
        ImageUsage = info.usage;
        vkGetImageMemoryRequirements(device, Image, &requirements);
    }

    // Host-visible heaps must get coherent host-visible memory. Readback prefers cached memory for
    // CPU reads, upload has no preference, and every other heap prefers device-local memory;
    // UINT32_MAX marks that no type fits.
    const VkMemoryPropertyFlags required = hostVisible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT : 0;
    const VkMemoryPropertyFlags preferred = heap.Type == D3D12_HEAP_TYPE_READBACK ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT
        : hostVisible                                                             ? 0
                                                                                  : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    const uint32_t typeIndex = Device->FindMemoryType(requirements.memoryTypeBits, required, preferred);
    if (typeIndex == UINT32_MAX)
        return E_OUTOFMEMORY;
    VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = typeIndex;
    if (vkAllocateMemory(device, &allocation, nullptr, &Memory) != VK_SUCCESS)
        return E_OUTOFMEMORY;
    if (Buffer)
        vkBindBufferMemory(device, Buffer, Memory, 0);
    else
        vkBindImageMemory(device, Image, Memory, 0);
    // A buffer in memory the CPU reaches coherently (every heap of a software device) is
    // zeroed through a mapping: the fill on the GPU is a submission of its own, which waits for
    // all the work queued before it, so a buffer made while a frame is on the GPU stalled the
    // caller for that frame.
    const VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Only buffers qualify, and host-visible textures were already rejected, so images always go
    // through InitialiseContents.
    const bool zeroedByCPU = Buffer && (Device->MemoryProperties.memoryTypes[typeIndex].propertyFlags & coherent) == coherent;
    if (hostVisible || zeroedByCPU)
    {
        if (vkMapMemory(device, Memory, 0, VK_WHOLE_SIZE, 0, &Mapped) != VK_SUCCESS)
            return E_OUTOFMEMORY;
        // Only buffers reach this point, so Size is the buffer's width.
        std::memset(Mapped, 0, Size);
        // Only an upload or readback heap stays mapped.
        if (!hostVisible)
        {
            vkUnmapMemory(device, Memory);
            Mapped = nullptr;
        }
    }
    else if (!InitialiseContents())
        return E_FAIL;
    // Only buffers get an address range, registered once their memory is bound and zeroed; the
    // destructor unregisters it.
    if (Buffer)
        Address = Device->RegisterAddressRange(this, Size);
    return S_OK;
}

bool FD3D12Resource::InitialiseContents()
{
    // Committed resources start zeroed in Direct3D 12; images also enter GENERAL here and
    // never leave it.
    if (Buffer)
        return Device->RunImmediate([this](VkCommandBuffer commands) { vkCmdFillBuffer(commands, Buffer, 0, VK_WHOLE_SIZE, 0); });
    // An image is brought into that state by work queued after the work already queued,
    // without waiting for it: made while a frame is on the GPU, waiting stalled the caller
    // (a renderer recording the next frame) for that whole frame. Only the GPU can use the
    // image, after it in the queue; its destruction waits for that work.
    InitialSubmission = Device->SubmitImmediate([this](VkCommandBuffer commands) {
        // The range covers every mip, layer and aspect of the image, so the barrier and the clear
        // reach all of it.
        const VkImageSubresourceRange range{Aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
        VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        // No earlier work touched the image, so the barrier waits on no stage and makes the
        // GENERAL layout available to any later command's reads and writes.
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = Image;
        barrier.subresourceRange = range;
        VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        dependency.imageMemoryBarrierCount = 1;
        dependency.pImageMemoryBarriers = &barrier;
        vkCmdPipelineBarrier2(commands, &dependency);
        // Block-compressed images cannot be cleared; their contents start undefined.
        if (GetFormatInfo(Desc.Format).BlockSize == 1)
        {
            if (Aspects & VK_IMAGE_ASPECT_COLOR_BIT)
            {
                const VkClearColorValue zero{};
                vkCmdClearColorImage(commands, Image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
            }
            else
            {
                const VkClearDepthStencilValue zero{};
                vkCmdClearDepthStencilImage(commands, Image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
            }
        }
    });
    // A zero submission id means the work was not submitted.
    return InitialSubmission != 0;
}

FD3D12Resource::~FD3D12Resource()
{
    const VkDevice device = Device->Handle;
    // Waiting first keeps the image alive until the GPU has finished the transition and the clear
    // recorded at creation.
    if (InitialSubmission)
        Device->WaitForSubmission(InitialSubmission);
    if (Address)
        Device->UnregisterAddressRange(Address);
    // Views are destroyed before the buffer or image they refer to, and memory is freed last,
    // after everything bound to it.
    for (auto& view : ImageViews)
        vkDestroyImageView(device, view.second, nullptr);
    for (auto& view : BufferViews)
        vkDestroyBufferView(device, view.second, nullptr);
    if (Buffer)
        vkDestroyBuffer(device, Buffer, nullptr);
    if (Image)
        vkDestroyImage(device, Image, nullptr);
    if (Memory)
        vkFreeMemory(device, Memory, nullptr);
}

bool FD3D12Resource::AnswersInterface(REFIID riid) const
{
    return SameGuid(riid, IID_ID3D12Resource) || SameGuid(riid, IID_ID3D12Pageable) || SameGuid(riid, IID_ID3D12DeviceChild) ||
        SameGuid(riid, IID_ID3D12Object);
}

HRESULT FD3D12Resource::Map(UINT subresource, const D3D12_RANGE* readRange, void** data)
{
    // Only resources left mapped at creation (upload and readback heaps) can be mapped, and only
    // as subresource 0. The read range is ignored, and every call returns the same persistent
    // pointer.
    if (!Mapped || subresource != 0)
        return E_INVALIDARG;
    // A null data pointer still succeeds.
    if (data)
        *data = Mapped;
    return S_OK;
}

HRESULT FD3D12Resource::GetHeapProperties(D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS* flags)
{
    // Null outputs are skipped.
    if (properties)
        *properties = HeapProperties;
    if (flags)
        *flags = HeapFlags;
    return S_OK;
}

VkImageSubresourceLayers FD3D12Resource::GetSubresourceLayers(uint32_t subresource) const
{
    // Subresources are numbered by mip first, then array layer, then plane. For example, with 4
    // mips and 6 layers, subresource 27 is mip 3, layer 0 (27 / 4 = 6, 6 % 6 = 0) and plane 1 (27
    // / 24).
    const uint32_t mips = Desc.MipLevels;
    const uint32_t layers = GetArrayLayers();
    VkImageSubresourceLayers result{};
    result.mipLevel = subresource % mips;
    result.baseArrayLayer = (subresource / mips) % layers;
    result.layerCount = 1;
    const uint32_t plane = subresource / (mips * layers);
    // Color images ignore the plane. A combined depth-stencil image maps plane 0 to depth and any
    // later plane to stencil, and a single-aspect image uses its one aspect.
    if (Aspects & VK_IMAGE_ASPECT_COLOR_BIT)
        result.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    else if (Aspects == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
        result.aspectMask = plane == 0 ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
    else
        result.aspectMask = Aspects;
    return result;
}

VkExtent3D FD3D12Resource::GetMipExtent(uint32_t mip) const
{
    // Non-3D textures keep depth 1. Each dimension halves per level and is clamped at 1: width 100
    // at mip 3 is 12, and width 5 at mip 4 is 1.
    VkExtent3D extent{uint32_t(Desc.Width), Desc.Height, 1};
    if (Desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
        extent.depth = Desc.DepthOrArraySize;
    extent.width = std::max(1u, extent.width >> mip);
    extent.height = std::max(1u, extent.height >> mip);
    extent.depth = std::max(1u, extent.depth >> mip);
    return extent;
}

VkImageView FD3D12Resource::GetImageView(VkImageViewType type, VkFormat format, const VkImageSubresourceRange& range,
    const VkComponentMapping& swizzle)
{
    // The key is the raw bytes of the type, format, range and swizzle, so a cached view is reused
    // only for an identical request.
    return FindOrMakeView(ViewLock, ImageViews, KeyOf(type) + KeyOf(format) + KeyOf(range) + KeyOf(swizzle), [&](VkImageView& view) {
        VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        info.image = Image;
        info.viewType = type;
        info.format = format;
        info.components = swizzle;
        info.subresourceRange = range;
        // A view in another format (an sRGB view of a storage image) takes only the image's
        // usages that its own format supports.
        VkImageViewUsageCreateInfo usage{VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO};
        // For a format other than the image's, usages its optimal-tiling features lack are
        // dropped, and the transfer usages are kept as the image has them.
        if (format != ImageFormat)
        {
            VkFormatProperties properties{};
            vkGetPhysicalDeviceFormatProperties(Device->PhysicalDevice, format, &properties);
            const VkFormatFeatureFlags features = properties.optimalTilingFeatures;
            usage.usage = ImageUsage & (VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
            if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)
                usage.usage |= ImageUsage & VK_IMAGE_USAGE_SAMPLED_BIT;
            if (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT)
                usage.usage |= ImageUsage & VK_IMAGE_USAGE_STORAGE_BIT;
            if (features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)
                usage.usage |= ImageUsage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
            if (features & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
                usage.usage |= ImageUsage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
            // The usage struct is chained only when it narrows the image's usages; otherwise the
            // view inherits all of them.
            if (usage.usage != ImageUsage)
                info.pNext = &usage;
        }
        return vkCreateImageView(Device->Handle, &info, nullptr, &view);
    });
}

VkBufferView FD3D12Resource::GetBufferView(VkFormat format, VkDeviceSize offset, VkDeviceSize range)
{
    // Views are keyed by format, offset and range, so a repeated request returns the cached view,
    // which the resource destroys with itself.
    return FindOrMakeView(ViewLock, BufferViews, KeyOf(format) + KeyOf(offset) + KeyOf(range), [&](VkBufferView& view) {
        VkBufferViewCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
        info.buffer = Buffer;
        info.format = format;
        info.offset = offset;
        info.range = range;
        return vkCreateBufferView(Device->Handle, &info, nullptr, &view);
    });
}
