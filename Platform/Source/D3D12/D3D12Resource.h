#pragma once

#include "D3D12/D3D12Device.h"

// A committed resource: one VkBuffer or VkImage with its own memory. Upload and readback
// memory stays mapped for the resource's life. Images live in VK_IMAGE_LAYOUT_GENERAL.
class FD3D12Resource final : public TD3D12DeviceChild<ID3D12Resource>
{
public:
    static HRESULT Create(FD3D12Device* device, const D3D12_HEAP_PROPERTIES& heap, D3D12_HEAP_FLAGS heapFlags,
        const D3D12_RESOURCE_DESC& desc, FD3D12Resource** out);
    ~FD3D12Resource() override;

    HRESULT STDMETHODCALLTYPE Map(UINT subresource, const D3D12_RANGE* readRange, void** data) override;
    void STDMETHODCALLTYPE Unmap(UINT subresource, const D3D12_RANGE* writtenRange) override {}
    D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return Desc; }
    D3D12_GPU_VIRTUAL_ADDRESS STDMETHODCALLTYPE GetGPUVirtualAddress() override { return Address; }
    HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS* flags) override;

    HRESULT STDMETHODCALLTYPE WriteToSubresource(UINT, const D3D12_BOX*, const void*, UINT, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadFromSubresource(void*, UINT, UINT, UINT, const D3D12_BOX*) override { return E_NOTIMPL; }

    bool IsBuffer() const { return Desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
    uint32_t GetMipLevels() const { return Desc.MipLevels; }
    uint32_t GetArrayLayers() const { return Desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : Desc.DepthOrArraySize; }
    // Mip, array layer and aspect of a D3D12 subresource index.
    VkImageSubresourceLayers GetSubresourceLayers(uint32_t subresource) const;
    VkExtent3D GetMipExtent(uint32_t mip) const;

    // Views are made once per description and destroyed with the resource, so descriptors
    // are plain records that never own Vulkan objects.
    VkImageView GetImageView(VkImageViewType type, VkFormat format, const VkImageSubresourceRange& range, const VkComponentMapping& swizzle);
    VkBufferView GetBufferView(VkFormat format, VkDeviceSize offset, VkDeviceSize range);

    VkBuffer Buffer = VK_NULL_HANDLE;
    VkImage Image = VK_NULL_HANDLE;
    VkFormat ImageFormat = VK_FORMAT_UNDEFINED;
    VkImageUsageFlags ImageUsage = 0;
    VkImageAspectFlags Aspects = 0;
    uint64_t Size = 0; // bytes of a buffer

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    explicit FD3D12Resource(FD3D12Device* device) : TD3D12DeviceChild(device) {}
    bool InitialiseContents();
    HRESULT Initialise(const D3D12_HEAP_PROPERTIES& heap, D3D12_HEAP_FLAGS heapFlags, const D3D12_RESOURCE_DESC& desc);

    D3D12_RESOURCE_DESC Desc{};
    D3D12_HEAP_PROPERTIES HeapProperties{};
    D3D12_HEAP_FLAGS HeapFlags = D3D12_HEAP_FLAG_NONE;
    VkDeviceMemory Memory = VK_NULL_HANDLE;
    void* Mapped = nullptr;
    uint64_t Address = 0;
    // The device's submission that brings an image into its initial state; it must have run
    // before the image is destroyed.
    uint64_t InitialSubmission = 0;

    std::mutex ViewLock;
    std::vector<std::pair<std::string, VkImageView>> ImageViews;
    std::vector<std::pair<std::string, VkBufferView>> BufferViews;
};

inline FD3D12Resource* ToResource(ID3D12Resource* resource) { return static_cast<FD3D12Resource*>(resource); }
