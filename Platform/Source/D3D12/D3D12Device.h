#pragma once

#include "D3D12/D3D12Common.h"
#include "D3D12/D3D12Layer.h"

#include <deque>
#include <map>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

class FD3D12CommandQueue;
class FD3D12Resource;
struct FD3D12Descriptor;

// A Vulkan 1.3 device with its properties and queue families.
struct FVulkanPhysicalDevice
{
    VkPhysicalDevice Handle = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties Properties{};
    std::vector<VkQueueFamilyProperties> QueueFamilies;
};

// The Vulkan 1.3 devices of the instance in the loader's order: those the layer chooses from,
// and DXGI's adapters.
std::vector<FVulkanPhysicalDevice> ListVulkan13Devices(VkInstance instance);

// The device: one Vulkan instance, physical device, logical device and queue, the GPU
// virtual address space of its buffers and its sampler cache.
class FD3D12Device final : public TD3D12Object<ID3D12Device>
{
public:
    // Creates a device on the first Vulkan 1.3 device with a compute and graphics queue.
    // With out null only checks that such a device exists.
    static HRESULT Create(FD3D12Device** out);

    ~FD3D12Device() override;

    UINT STDMETHODCALLTYPE GetNodeCount() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid, void** queue) override;
    HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid, void** allocator) override;
    HRESULT STDMETHODCALLTYPE CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID riid, void** state) override;
    HRESULT STDMETHODCALLTYPE CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
        ID3D12PipelineState* initialState, REFIID riid, void** list) override;
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT dataSize) override;
    HRESULT STDMETHODCALLTYPE CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID riid, void** heap) override;
    UINT STDMETHODCALLTYPE GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) override;
    HRESULT STDMETHODCALLTYPE CreateRootSignature(UINT nodeMask, const void* blob, SIZE_T blobSize, REFIID riid, void** rootSignature) override;
    void STDMETHODCALLTYPE CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
    void STDMETHODCALLTYPE CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
        D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
    void STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
        const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
    void STDMETHODCALLTYPE CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
    void STDMETHODCALLTYPE CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
        D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
    void STDMETHODCALLTYPE CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
        D3D12_CPU_DESCRIPTOR_HANDLE dest) override;
    void STDMETHODCALLTYPE CopyDescriptors(UINT numDestRanges, const D3D12_CPU_DESCRIPTOR_HANDLE* destStarts, const UINT* destSizes,
        UINT numSrcRanges, const D3D12_CPU_DESCRIPTOR_HANDLE* srcStarts, const UINT* srcSizes, D3D12_DESCRIPTOR_HEAP_TYPE type) override;
    void STDMETHODCALLTYPE CopyDescriptorsSimple(UINT count, D3D12_CPU_DESCRIPTOR_HANDLE destStart, D3D12_CPU_DESCRIPTOR_HANDLE srcStart,
        D3D12_DESCRIPTOR_HEAP_TYPE type) override;
    HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heapProperties, D3D12_HEAP_FLAGS heapFlags,
        const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue, REFIID riid,
        void** resource) override;
    HRESULT STDMETHODCALLTYPE CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID riid, void** fence) override;
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }
    void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT firstSubresource, UINT numSubresources,
        UINT64 baseOffset, D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* numRows, UINT64* rowSizes, UINT64* totalBytes) override;
    HRESULT STDMETHODCALLTYPE CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID riid, void** heap) override;
    LUID STDMETHODCALLTYPE GetAdapterLuid() override;
    HRESULT STDMETHODCALLTYPE CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID riid, void** state) override;
    HRESULT STDMETHODCALLTYPE CreateCommandSignature(const D3D12_COMMAND_SIGNATURE_DESC* desc, ID3D12RootSignature* rootSignature,
        REFIID riid, void** signature) override;

    // Methods the engine does not call.
    D3D12_RESOURCE_ALLOCATION_INFO GetResourceAllocationInfo( UINT visibleMask, UINT numResourceDescs, const D3D12_RESOURCE_DESC *pResourceDescs) override { return {}; }
    D3D12_HEAP_PROPERTIES GetCustomHeapProperties( UINT nodeMask, D3D12_HEAP_TYPE heapType) override { return {}; }
    HRESULT CreateHeap( const D3D12_HEAP_DESC *pDesc, REFIID riid, void **ppvHeap) override { return E_NOTIMPL; }
    HRESULT CreatePlacedResource( ID3D12Heap *pHeap, UINT64 HeapOffset, const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, REFIID riid, void **ppvResource) override { return E_NOTIMPL; }
    HRESULT CreateReservedResource( const D3D12_RESOURCE_DESC *pDesc, D3D12_RESOURCE_STATES InitialState, const D3D12_CLEAR_VALUE *pOptimizedClearValue, REFIID riid, void **ppvResource) override { return E_NOTIMPL; }
    HRESULT CreateSharedHandle( ID3D12DeviceChild *pObject, const SECURITY_ATTRIBUTES *pAttributes, DWORD Access, LPCWSTR Name, HANDLE *pHandle) override { return E_NOTIMPL; }
    HRESULT OpenSharedHandle( HANDLE NTHandle, REFIID riid, void **ppvObj) override { return E_NOTIMPL; }
    HRESULT OpenSharedHandleByName( LPCWSTR Name, DWORD Access, /* [annotation][out] */ HANDLE *pNTHandle) override { return E_NOTIMPL; }
    HRESULT MakeResident( UINT NumObjects, ID3D12Pageable *const *ppObjects) override { return E_NOTIMPL; }
    HRESULT Evict( UINT NumObjects, ID3D12Pageable *const *ppObjects) override { return E_NOTIMPL; }
    HRESULT SetStablePowerState( BOOL Enable) override { return E_NOTIMPL; }
    void GetResourceTiling( ID3D12Resource *pTiledResource, UINT *pNumTilesForEntireResource, D3D12_PACKED_MIP_INFO *pPackedMipDesc, D3D12_TILE_SHAPE *pStandardTileShapeForNonPackedMips, UINT *pNumSubresourceTilings, UINT FirstSubresourceTilingToGet, D3D12_SUBRESOURCE_TILING *pSubresourceTilingsForNonPackedMips) override {}


    // Vulkan state, read by the layer's objects.
    VkInstance Instance = VK_NULL_HANDLE;
    VkPhysicalDevice PhysicalDevice = VK_NULL_HANDLE;
    VkDevice Handle = VK_NULL_HANDLE;
    VkQueue Queue = VK_NULL_HANDLE;
    uint32_t QueueFamily = 0;
    VkPhysicalDeviceProperties Properties{};
    VkPhysicalDeviceMemoryProperties MemoryProperties{};
    PFN_vkCmdPushDescriptorSetKHR CmdPushDescriptorSet = nullptr;
    uint32_t MaxPushDescriptors = 32;
    // Window-system support for DXGI swap chains: VK_KHR_surface with the X11 surface kinds
    // the loader offers, and VK_KHR_swapchain on the device.
    bool bSurfaceExtensions = false;
    bool bSwapchainExtension = false;
    // Storage images of Unknown format (the view's format applies) can be read / written.
    bool bStorageReadWithoutFormat = false;
    bool bStorageWriteWithoutFormat = false;
    // vkQueueSubmit needs external synchronisation; every queue of the layer shares the one VkQueue.
    std::mutex QueueLock;

    // Queues hold back waits no submitted work can meet yet (see FD3D12CommandQueue). After
    // a fence signal, the device lets every queue submit what it can.
    void RegisterQueue(FD3D12CommandQueue* queue);
    void UnregisterQueue(FD3D12CommandQueue* queue);
    void SubmitDeferredQueues();
    void AddDeferredOperations(int64_t count) { DeferredOperations += count; }

    // Tells the application what the layer refused and why: through the validation-message
    // callback of the layer options, or on stderr without one.
    void ReportMessage(const std::string& message) const;

    // Memory type index for the bits, with the required and (when possible) the preferred
    // properties; UINT32_MAX when none fits.
    uint32_t FindMemoryType(uint32_t typeBits, VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred) const;

    // GPU virtual addresses of buffers: a range per buffer, mapped back to buffer + offset.
    uint64_t RegisterAddressRange(FD3D12Resource* resource, uint64_t size);
    void UnregisterAddressRange(uint64_t address);
    FD3D12Resource* ResolveAddress(uint64_t address, uint64_t& offset);

    // Shader-visible descriptor heaps by the addresses of their records (their GPU handles):
    // the heap a descriptor table starts in bounds what the table may read.
    void RegisterDescriptorHeap(const FD3D12Descriptor* begin, const FD3D12Descriptor* end);
    void UnregisterDescriptorHeap(const FD3D12Descriptor* begin);
    // The end of the shader-visible heap the descriptor is a record of; null when it is none.
    const FD3D12Descriptor* FindDescriptorHeapEnd(const FD3D12Descriptor* descriptor);

    // Samplers are made once per description and live as long as the device.
    VkSampler GetSampler(const D3D12_SAMPLER_DESC& desc);
    VkSampler GetSampler(const D3D12_STATIC_SAMPLER_DESC& desc);
    VkSampler DefaultSampler = VK_NULL_HANDLE;
    // Min/max reduction with linear filtering (of texels or of mips) reads only views whose
    // format has the device's min/max filter feature. For another view the sampler's twin
    // (the same with nearest filtering) is used, and a sample of level 0 may become gathers
    // (D3D12MinMaxGather.h) where the sampler then reads level 0's footprint alone: Gather
    // is its EGatherReduction, 0 where it may read more. Other samplers have no twin (null).
    struct FMinMaxTwin
    {
        VkSampler Nearest = VK_NULL_HANDLE;
        uint8_t Gather = 0;
    };
    bool CanFilterMinMax(VkFormat format);
    const FMinMaxTwin* FindMinMaxTwin(VkSampler sampler);
    std::atomic<bool> bLinearMinMaxSamplers{false};
    // Says once that a linear min/max sampler was read through its fallback.
    void ReportMinMaxFallback();

    // Records work with record, submits it and waits for it: used to bring new buffers
    // into their initial state (contents zero as Direct3D 12 promises).
    template <typename TRecord>
    bool RunImmediate(TRecord&& record)
    {
        const uint64_t number = SubmitImmediate(std::forward<TRecord>(record));
        return number != 0 && WaitForSubmission(number);
    }

    // Records work with record and submits it without waiting for it: the queue runs all
    // later work after it, and its last barrier makes what it wrote visible to that work.
    // Used for new images, whose creation need not wait for the work already queued. Returns
    // the submission's number for WaitForSubmission, 0 when it failed.
    template <typename TRecord>
    uint64_t SubmitImmediate(TRecord&& record)
    {
        std::lock_guard<std::mutex> lock(ImmediateLock);
        VkCommandBuffer buffer = BeginSubmission();
        if (!buffer)
            return 0;
        record(buffer);
        return EndSubmission(buffer);
    }
    // Waits until the work SubmitImmediate numbered has run (returns at once when it has);
    // false when a wait failed.
    bool WaitForSubmission(uint64_t number);

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    FD3D12Device() = default;
    HRESULT Initialise();

    FD3D12LayerOptions Options;
    VkDebugUtilsMessengerEXT Messenger = VK_NULL_HANDLE;

    std::mutex ImmediateLock;
    // SubmitImmediate's submissions, each with a pool and fence of its own, reused once
    // their fence has signalled (under ImmediateLock).
    struct FSubmission
    {
        VkCommandPool Pool = VK_NULL_HANDLE;
        VkCommandBuffer Buffer = VK_NULL_HANDLE;
        VkFence Fence = VK_NULL_HANDLE;
        uint64_t Number = 0;
    };
    VkCommandBuffer BeginSubmission();
    uint64_t EndSubmission(VkCommandBuffer buffer);
    std::deque<FSubmission> SubmissionsInFlight;
    std::vector<FSubmission> FreeSubmissions;
    FSubmission CurrentSubmission;
    uint64_t LastSubmission = 0;

    struct FAddressRange
    {
        uint64_t End;
        FD3D12Resource* Resource;
    };
    std::shared_mutex AddressLock;
    std::map<uint64_t, FAddressRange> AddressRanges;
    uint64_t NextAddress = 0x10000000ull;

    std::shared_mutex DescriptorHeapLock;
    std::map<uintptr_t, uintptr_t> DescriptorHeaps; // begin -> end

    std::mutex QueuesLock;
    std::vector<FD3D12CommandQueue*> Queues;
    std::atomic<int64_t> DeferredOperations{0};

    std::mutex SamplerLock;
    std::unordered_map<std::string, VkSampler> Samplers;
    std::unordered_map<VkSampler, FMinMaxTwin> MinMaxFallbacks;
    std::unordered_map<VkFormat, bool> MinMaxFormats;
    std::atomic<bool> bMinMaxFallbackReported{false};
};

// The device of a device child, reached through the interface it was created by.
template <typename TInterface>
TD3D12DeviceChild<TInterface>::TD3D12DeviceChild(FD3D12Device* device) : Device(device)
{
    Device->AddRef();
}

template <typename TInterface>
TD3D12DeviceChild<TInterface>::~TD3D12DeviceChild()
{
    Device->Release();
}

template <typename TInterface>
HRESULT TD3D12DeviceChild<TInterface>::GetDevice(REFIID riid, void** device)
{
    return Device->QueryInterface(riid, device);
}
