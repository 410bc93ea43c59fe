/*
 * Backs one Direct3D 12 command allocator with Vulkan objects that outlive each recording and are
 * recycled by Reset: a command pool whose primary buffers are handed out in order, host-visible
 * upload chunks carved with a bump pointer, descriptor pools filled one after another, and colour
 * images used as scratch attachments. Each hand-out method keeps a cursor (NextCommandBuffer,
 * CurrentChunk with ChunkUsed, CurrentPool) that only moves forward until Reset sets it back to
 * the start. The next recording therefore reuses what the previous one made instead of creating it
 * again. Reset must only be called once the GPU no longer uses anything recorded from the
 * allocator.
 */
#include "D3D12/D3D12CommandAllocator.h"

#include <algorithm>

namespace
{
// Size of each upload chunk in bytes; AllocateUpload refuses any single request above it, since no
// chunk could hold it.
constexpr VkDeviceSize kChunkSize = 256 * 1024;
}

// Only direct, compute and copy lists get an allocator; any other type returns E_INVALIDARG and
// leaves *out untouched.
HRESULT FD3D12CommandAllocator::Create(FD3D12Device* device, D3D12_COMMAND_LIST_TYPE type, FD3D12CommandAllocator** out)
{
    if (type != D3D12_COMMAND_LIST_TYPE_DIRECT && type != D3D12_COMMAND_LIST_TYPE_COMPUTE && type != D3D12_COMMAND_LIST_TYPE_COPY)
        return E_INVALIDARG;
    FD3D12CommandAllocator* allocator = new FD3D12CommandAllocator(device);
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Without the reset-command-buffer flag, the buffers return to the initial state only when the
    // whole pool is reset in Reset.
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    info.queueFamilyIndex = device->QueueFamily;
    if (vkCreateCommandPool(device->Handle, &info, nullptr, &allocator->Pool) != VK_SUCCESS)
    {
        // The half-built allocator goes back through Release, not delete; Pool is still null here,
        // which the destructor checks before destroying it.
        allocator->Release();
        return E_OUTOFMEMORY;
    }
    *out = allocator;
    return S_OK;
}

// Destroying the command pool also frees every command buffer allocated from it, and destroying a
// descriptor pool frees its sets, so neither needs a loop of its own. Freeing a chunk's memory
// also unmaps its Data pointer.
FD3D12CommandAllocator::~FD3D12CommandAllocator()
{
    const VkDevice device = Device->Handle;
    if (Pool)
        vkDestroyCommandPool(device, Pool, nullptr);
    for (VkDescriptorPool pool : DescriptorPools)
        vkDestroyDescriptorPool(device, pool, nullptr);
    for (FChunk& chunk : Chunks)
    {
        vkDestroyBuffer(device, chunk.Buffer, nullptr);
        vkFreeMemory(device, chunk.Memory, nullptr);
    }
    for (const FScratchAttachment& scratch : ScratchAttachments)
        DestroyScratchAttachment(scratch);
}

// Used by the destructor, Reset and the failure paths of AcquireScratchAttachment, so each handle
// is checked: a half-made attachment can hold an image with no memory or view.
void FD3D12CommandAllocator::DestroyScratchAttachment(const FScratchAttachment& scratch)
{
    const VkDevice device = Device->Handle;
    if (scratch.View)
        vkDestroyImageView(device, scratch.View, nullptr);
    if (scratch.Image)
        vkDestroyImage(device, scratch.Image, nullptr);
    if (scratch.Memory)
        vkFreeMemory(device, scratch.Memory, nullptr);
}

bool FD3D12CommandAllocator::AnswersInterface(REFIID riid) const
{
    return SameGuid(riid, IID_ID3D12CommandAllocator) || SameGuid(riid, IID_ID3D12Pageable) || SameGuid(riid, IID_ID3D12DeviceChild) ||
        SameGuid(riid, IID_ID3D12Object);
}

HRESULT FD3D12CommandAllocator::Reset()
{
    // As in Direct3D 12, the caller guarantees the GPU is done with what was recorded.
    if (vkResetCommandPool(Device->Handle, Pool, 0) != VK_SUCCESS)
        return E_FAIL;
    // Resetting a descriptor pool frees every set taken from it; the pools themselves are kept and
    // refilled from the first one.
    for (VkDescriptorPool pool : DescriptorPools)
        vkResetDescriptorPool(Device->Handle, pool, 0);
    // The cursors go back to the start, so command buffers, upload chunks and descriptor pools are
    // reused in the same order; none of them is freed.
    CurrentPool = 0;
    NextCommandBuffer = 0;
    CurrentChunk = 0;
    ChunkUsed = 0;
    // Scratch attachments a later one supersedes go; the latest of each kind stays for reuse.
    std::vector<FScratchAttachment> kept;
    // Example: entries [R8 1x 64×64, R8 1x 128×128, RGBA8 4x] keep the second and third, and the
    // first is destroyed. Since AcquireScratchAttachment makes each new one at least as large as
    // every earlier one of its kind, the one kept is also the largest.
    for (size_t i = 0; i < ScratchAttachments.size(); ++i)
    {
        bool superseded = false;
        for (size_t j = i + 1; j < ScratchAttachments.size(); ++j)
            superseded |= ScratchAttachments[j].Format == ScratchAttachments[i].Format &&
                ScratchAttachments[j].Samples == ScratchAttachments[i].Samples;
        if (superseded)
            DestroyScratchAttachment(ScratchAttachments[i]);
        else
            kept.push_back(ScratchAttachments[i]);
    }
    ScratchAttachments.swap(kept);
    return S_OK;
}

// Reuses the first attachment of the same format and sample count that covers width, height and
// layers. Otherwise it makes one covering both the request and every earlier one of its kind: an
// existing 256×128×1 and a request for 128×256×1 give a new 256×256×1. On any failure it returns
// false and leaves image and view untouched.
bool FD3D12CommandAllocator::AcquireScratchAttachment(VkFormat format, VkSampleCountFlagBits samples, uint32_t width, uint32_t height,
    uint32_t layers, VkImage& image, VkImageView& view)
{
    FScratchAttachment scratch;
    scratch.Format = format;
    scratch.Samples = samples;
    scratch.Width = width;
    scratch.Height = height;
    scratch.Layers = layers;
    for (const FScratchAttachment& existing : ScratchAttachments)
        if (existing.Format == format && existing.Samples == samples)
        {
            if (existing.Width >= width && existing.Height >= height && existing.Layers >= layers)
            {
                image = existing.Image;
                view = existing.View;
                return true;
            }
            // The new one covers the old, so that one of a kind is kept after Reset.
            scratch.Width = std::max(scratch.Width, existing.Width);
            scratch.Height = std::max(scratch.Height, existing.Height);
            scratch.Layers = std::max(scratch.Layers, existing.Layers);
        }
    const VkDevice device = Device->Handle;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {scratch.Width, scratch.Height, 1};
    info.mipLevels = 1;
    info.arrayLayers = scratch.Layers;
    info.samples = samples;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImageFormatProperties properties{};
    // Checked before creating: the merged size can exceed the format's limits even when the
    // request alone fits, and an unsupported sample count or size gives false rather than a failed
    // vkCreateImage.
    if (vkGetPhysicalDeviceImageFormatProperties(Device->PhysicalDevice, format, info.imageType, info.tiling, info.usage, 0, &properties) !=
            VK_SUCCESS ||
        !(properties.sampleCounts & samples) || scratch.Width > properties.maxExtent.width ||
        scratch.Height > properties.maxExtent.height || scratch.Layers > properties.maxArrayLayers)
        return false;
    if (vkCreateImage(device, &info, nullptr, &scratch.Image) != VK_SUCCESS)
        return false;
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, scratch.Image, &requirements);
    VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocation.allocationSize = requirements.size;
    // Only device-local memory is asked for; UINT32_MAX from FindMemoryType means no memory type
    // fits.
    allocation.memoryTypeIndex = Device->FindMemoryType(requirements.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (allocation.memoryTypeIndex == UINT32_MAX || vkAllocateMemory(device, &allocation, nullptr, &scratch.Memory) != VK_SUCCESS ||
        vkBindImageMemory(device, scratch.Image, scratch.Memory, 0) != VK_SUCCESS)
    {
        // The handles not created yet are still null, so DestroyScratchAttachment frees only what
        // was made.
        DestroyScratchAttachment(scratch);
        return false;
    }
    VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    viewInfo.image = scratch.Image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    viewInfo.format = format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, scratch.Layers};
    if (vkCreateImageView(device, &viewInfo, nullptr, &scratch.View) != VK_SUCCESS)
    {
        DestroyScratchAttachment(scratch);
        return false;
    }
    ScratchAttachments.push_back(scratch);
    image = scratch.Image;
    view = scratch.View;
    return true;
}

// Buffers handed out are not returned until Reset. Once all of them are out, a new one is
// allocated and kept, so after a Reset the same buffers come back in the same order, already reset
// by the pool reset. On allocation failure it returns null and leaves NextCommandBuffer unchanged.
VkCommandBuffer FD3D12CommandAllocator::AcquireCommandBuffer()
{
    if (NextCommandBuffer == CommandBuffers.size())
    {
        VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        info.commandPool = Pool;
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        VkCommandBuffer buffer = VK_NULL_HANDLE;
        if (vkAllocateCommandBuffers(Device->Handle, &info, &buffer) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        CommandBuffers.push_back(buffer);
    }
    return CommandBuffers[NextCommandBuffer++];
}

// Bump allocation: the offset is ChunkUsed rounded up to alignment. Example: ChunkUsed 100,
// alignment 64 and size 48 give offset 128 and leave ChunkUsed at 176. A request that does not fit
// moves the cursor on, to a chunk left from an earlier recording or to a new one. The rest of a
// chunk that is passed over stays unused until Reset.
bool FD3D12CommandAllocator::AllocateUpload(VkDeviceSize size, VkDeviceSize alignment, FUpload& out)
{
    // Keeps the loop finite: a fresh chunk holds any request of this size at offset 0.
    if (size > kChunkSize)
        return false;
    for (;;)
    {
        if (CurrentChunk < Chunks.size())
        {
            FChunk& chunk = Chunks[CurrentChunk];
            const VkDeviceSize offset = AlignUp(ChunkUsed, alignment);
            if (offset + size <= chunk.Size)
            {
                ChunkUsed = offset + size;
                out = FUpload{chunk.Buffer, offset, chunk.Data + offset};
                return true;
            }
            ++CurrentChunk;
            ChunkUsed = 0;
            continue;
        }
        FChunk chunk;
        chunk.Size = kChunkSize;
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = kChunkSize;
        info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        if (vkCreateBuffer(Device->Handle, &info, nullptr, &chunk.Buffer) != VK_SUCCESS)
            return false;
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(Device->Handle, chunk.Buffer, &requirements);
        VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocation.allocationSize = requirements.size;
        // Host-visible and coherent memory is used, so writes through Data need no flush before
        // the GPU reads them.
        allocation.memoryTypeIndex = Device->FindMemoryType(requirements.memoryTypeBits,
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0);
        void* data = nullptr;
        if (allocation.memoryTypeIndex == UINT32_MAX || vkAllocateMemory(Device->Handle, &allocation, nullptr, &chunk.Memory) != VK_SUCCESS)
        {
            vkDestroyBuffer(Device->Handle, chunk.Buffer, nullptr);
            return false;
        }
        vkBindBufferMemory(Device->Handle, chunk.Buffer, chunk.Memory, 0);
        vkMapMemory(Device->Handle, chunk.Memory, 0, VK_WHOLE_SIZE, 0, &data);
        chunk.Data = static_cast<uint8_t*>(data);
        Chunks.push_back(chunk);
        CurrentChunk = Chunks.size() - 1;
        ChunkUsed = 0;
    }
}

// Tries the current pool first. When that pool is out of room (out of pool memory, or fragmented),
// it moves to the next pool and creates one when none is left; any other error returns null. Pools
// made here are kept across Reset.
VkDescriptorSet FD3D12CommandAllocator::AllocateDescriptorSet(VkDescriptorSetLayout layout)
{
    for (;;)
    {
        if (CurrentPool < DescriptorPools.size())
        {
            VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
            info.descriptorPool = DescriptorPools[CurrentPool];
            info.descriptorSetCount = 1;
            info.pSetLayouts = &layout;
            VkDescriptorSet set = VK_NULL_HANDLE;
            const VkResult result = vkAllocateDescriptorSets(Device->Handle, &info, &set);
            if (result == VK_SUCCESS)
                return set;
            if (result != VK_ERROR_OUT_OF_POOL_MEMORY && result != VK_ERROR_FRAGMENTED_POOL)
                return VK_NULL_HANDLE;
            ++CurrentPool;
            continue;
        }
        // Each new pool holds up to 1024 sets and 4096 descriptors of each of these seven types.
        const VkDescriptorType types[] = {VK_DESCRIPTOR_TYPE_SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
            VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
            VK_DESCRIPTOR_TYPE_STORAGE_BUFFER};
        VkDescriptorPoolSize sizes[7];
        for (int i = 0; i < 7; ++i)
            sizes[i] = VkDescriptorPoolSize{types[i], 4096};
        VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        info.maxSets = 1024;
        info.poolSizeCount = 7;
        info.pPoolSizes = sizes;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        if (vkCreateDescriptorPool(Device->Handle, &info, nullptr, &pool) != VK_SUCCESS)
            return VK_NULL_HANDLE;
        DescriptorPools.push_back(pool);
        CurrentPool = DescriptorPools.size() - 1;
    }
}
