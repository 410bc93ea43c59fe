#include "D3D12/D3D12CommandAllocator.h"

namespace
{
constexpr VkDeviceSize kChunkSize = 256 * 1024;
}

HRESULT FD3D12CommandAllocator::Create(FD3D12Device* device, D3D12_COMMAND_LIST_TYPE type, FD3D12CommandAllocator** out)
{
    if (type != D3D12_COMMAND_LIST_TYPE_DIRECT && type != D3D12_COMMAND_LIST_TYPE_COMPUTE && type != D3D12_COMMAND_LIST_TYPE_COPY)
        return E_INVALIDARG;
    FD3D12CommandAllocator* allocator = new FD3D12CommandAllocator(device);
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    info.queueFamilyIndex = device->QueueFamily;
    if (vkCreateCommandPool(device->Handle, &info, nullptr, &allocator->Pool) != VK_SUCCESS)
    {
        allocator->Release();
        return E_OUTOFMEMORY;
    }
    *out = allocator;
    return S_OK;
}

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
    for (VkDescriptorPool pool : DescriptorPools)
        vkResetDescriptorPool(Device->Handle, pool, 0);
    CurrentPool = 0;
    NextCommandBuffer = 0;
    CurrentChunk = 0;
    ChunkUsed = 0;
    return S_OK;
}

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

bool FD3D12CommandAllocator::AllocateUpload(VkDeviceSize size, VkDeviceSize alignment, FUpload& out)
{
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
