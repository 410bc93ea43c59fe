#pragma once

#include "D3D12/D3D12Device.h"

class FD3D12Resource;

enum class ED3D12DescriptorKind : uint8_t
{
    Empty,
    ConstantBuffer,     // Buffer, Offset, Range
    ImageView,          // SRV or UAV of a texture: ImageView
    TexelBuffer,        // typed buffer SRV or UAV: BufferView (+ Buffer, Offset, Range)
    StorageBuffer,      // raw or structured buffer SRV or UAV: Buffer, Offset, Range
    Sampler,            // Sampler
    RenderTarget,       // ImageView
    DepthStencil,       // ImageView
};

// A CPU descriptor: a small plain record of Vulkan handles. The views belong to the
// resource (or the device's sampler cache), so records are copied with memcpy.
struct FD3D12Descriptor
{
    ED3D12DescriptorKind Kind = ED3D12DescriptorKind::Empty;
    bool bUnorderedAccess = false;
    bool bNull = false;                       // a null descriptor: reads return 0
    bool bNoMinMaxFilter = false;             // an image view whose format cannot filter min/max linearly
    DXGI_FORMAT Format = DXGI_FORMAT_UNKNOWN; // view format (clears of UAVs use it)
    FD3D12Resource* Resource = nullptr;       // not a reference: the resource must outlive its use
    VkImageView ImageView = VK_NULL_HANDLE;
    VkBufferView BufferView = VK_NULL_HANDLE;
    VkBuffer Buffer = VK_NULL_HANDLE;
    VkSampler Sampler = VK_NULL_HANDLE;
    VkDeviceSize Offset = 0;
    VkDeviceSize Range = 0;
    VkImageSubresourceRange Subresources{};
};

inline FD3D12Descriptor* ToDescriptor(D3D12_CPU_DESCRIPTOR_HANDLE handle) { return reinterpret_cast<FD3D12Descriptor*>(handle.ptr); }
inline FD3D12Descriptor* ToDescriptor(D3D12_GPU_DESCRIPTOR_HANDLE handle) { return reinterpret_cast<FD3D12Descriptor*>(handle.ptr); }

// A descriptor heap is an array of records. CPU and GPU handles are the addresses of the
// records, so a shader-visible heap's GPU handle leads straight to its record.
class FD3D12DescriptorHeap final : public TD3D12DeviceChild<ID3D12DescriptorHeap>
{
public:
    FD3D12DescriptorHeap(FD3D12Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc);
    ~FD3D12DescriptorHeap() override;

    D3D12_DESCRIPTOR_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return Desc; }
    D3D12_CPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetCPUDescriptorHandleForHeapStart() override;
    D3D12_GPU_DESCRIPTOR_HANDLE STDMETHODCALLTYPE GetGPUDescriptorHandleForHeapStart() override;

    bool Contains(const FD3D12Descriptor* descriptor) const
    {
        return descriptor >= Descriptors && descriptor < Descriptors + Desc.NumDescriptors;
    }
    const FD3D12Descriptor* Begin() const { return Descriptors; }
    const FD3D12Descriptor* End() const { return Descriptors + Desc.NumDescriptors; }
    bool IsShaderVisible() const { return (Desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) != 0; }

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    D3D12_DESCRIPTOR_HEAP_DESC Desc{};
    FD3D12Descriptor* Descriptors = nullptr;
};
