#pragma once

#include "D3D12/D3D12Device.h"

// Owns the Vulkan command pool the lists recorded on it use, the small upload memory those
// lists need for root constants, and scratch attachments. Reset recycles them.
class FD3D12CommandAllocator final : public TD3D12DeviceChild<ID3D12CommandAllocator>
{
public:
    static HRESULT Create(FD3D12Device* device, D3D12_COMMAND_LIST_TYPE type, FD3D12CommandAllocator** out);
    ~FD3D12CommandAllocator() override;

    HRESULT STDMETHODCALLTYPE Reset() override;

    // A command buffer in the initial state, owned by the allocator.
    VkCommandBuffer AcquireCommandBuffer();

    struct FUpload
    {
        VkBuffer Buffer = VK_NULL_HANDLE;
        VkDeviceSize Offset = 0;
        uint8_t* Data = nullptr;
    };
    // Host-visible memory valid until the next Reset; false when no memory is left.
    bool AllocateUpload(VkDeviceSize size, VkDeviceSize alignment, FUpload& out);

    // A descriptor set valid until the next Reset; null when none can be made.
    VkDescriptorSet AllocateDescriptorSet(VkDescriptorSetLayout layout);

    // A colour attachment whose contents nobody reads (attachment 0 under alpha-to-coverage
    // without target 0, D3D12GraphicsPipeline.h): a 2D-array view of at least the size and
    // layers asked for, valid until the next Reset, shared by the passes recorded on the
    // allocator. Each pass takes it with a barrier from the undefined layout. False when none
    // can be made.
    bool AcquireScratchAttachment(VkFormat format, VkSampleCountFlagBits samples, uint32_t width, uint32_t height, uint32_t layers,
        VkImage& image, VkImageView& view);

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    explicit FD3D12CommandAllocator(FD3D12Device* device) : TD3D12DeviceChild(device) {}

    struct FChunk
    {
        VkBuffer Buffer = VK_NULL_HANDLE;
        VkDeviceMemory Memory = VK_NULL_HANDLE;
        uint8_t* Data = nullptr;
        VkDeviceSize Size = 0;
    };

    VkCommandPool Pool = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> CommandBuffers;
    size_t NextCommandBuffer = 0;
    std::vector<FChunk> Chunks;
    size_t CurrentChunk = 0;
    VkDeviceSize ChunkUsed = 0;
    std::vector<VkDescriptorPool> DescriptorPools;
    size_t CurrentPool = 0;
    struct FScratchAttachment
    {
        VkFormat Format = VK_FORMAT_UNDEFINED;
        VkSampleCountFlagBits Samples = VK_SAMPLE_COUNT_1_BIT;
        uint32_t Width = 0, Height = 0, Layers = 0;
        VkImage Image = VK_NULL_HANDLE;
        VkDeviceMemory Memory = VK_NULL_HANDLE;
        VkImageView View = VK_NULL_HANDLE;
    };
    // A larger one of a format and sample count supersedes the earlier ones, which go at Reset.
    std::vector<FScratchAttachment> ScratchAttachments;
    void DestroyScratchAttachment(const FScratchAttachment& scratch);
};

inline FD3D12CommandAllocator* ToAllocator(ID3D12CommandAllocator* allocator) { return static_cast<FD3D12CommandAllocator*>(allocator); }
