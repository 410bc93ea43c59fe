#pragma once

#include "D3D12/D3D12DescriptorHeap.h"
#include "D3D12/D3D12Device.h"

class FD3D12CommandAllocator;
class FD3D12PipelineState;
class FD3D12RootSignature;
struct FD3D12GraphicsPipelineInfo;
class FD3D12Resource;

// Root arguments of one bind point (compute or graphics), as the list last set them.
struct FD3D12RootState
{
    static constexpr uint32_t kMaxParameters = 64;

    FD3D12RootSignature* Signature = nullptr;
    const FD3D12Descriptor* Tables[kMaxParameters] = {};
    const FD3D12Descriptor* TableEnds[kMaxParameters] = {}; // the end of each table's heap
    uint64_t Addresses[kMaxParameters] = {};
    uint32_t Constants[kMaxParameters] = {};       // root constants, packed by ConstantOffsets
    uint32_t ConstantOffsets[kMaxParameters] = {}; // dword offset of each constants parameter
    // Uniform buffer holding each constants parameter's values, made when they changed.
    VkBuffer ConstantBuffers[kMaxParameters] = {};
    VkDeviceSize ConstantOffsetsInBuffer[kMaxParameters] = {};
    uint64_t ConstantsDirty = 0;                   // one bit per parameter
    bool bDirty = true;                            // bindings must be pushed again
};

// Records straight into a VkCommandBuffer from the allocator. Images stay in the GENERAL
// layout; barriers are full memory barriers. Bindings are resolved and pushed at dispatch.
// Render passes begin lazily at a draw and end before anything that may
// not run inside one: EndRenderPass is the hook every such command already calls.
class FD3D12CommandList final : public TD3D12DeviceChild<ID3D12GraphicsCommandList>
{
public:
    FD3D12CommandList(FD3D12Device* device, D3D12_COMMAND_LIST_TYPE type);

    D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return Type; }
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState* initialState) override;
    void STDMETHODCALLTYPE ClearState(ID3D12PipelineState* state) override;
    void STDMETHODCALLTYPE Dispatch(UINT x, UINT y, UINT z) override;
    void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src, UINT64 srcOffset, UINT64 bytes) override;
    void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dstX, UINT dstY, UINT dstZ,
        const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* srcBox) override;
    void STDMETHODCALLTYPE CopyResource(ID3D12Resource* dst, ID3D12Resource* src) override;
    void STDMETHODCALLTYPE SetPipelineState(ID3D12PipelineState* state) override;
    void STDMETHODCALLTYPE ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) override;
    void STDMETHODCALLTYPE SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) override;
    void STDMETHODCALLTYPE SetComputeRootSignature(ID3D12RootSignature* signature) override;
    void STDMETHODCALLTYPE SetGraphicsRootSignature(ID3D12RootSignature* signature) override;
    void STDMETHODCALLTYPE SetComputeRootDescriptorTable(UINT parameter, D3D12_GPU_DESCRIPTOR_HANDLE base) override;
    void STDMETHODCALLTYPE SetGraphicsRootDescriptorTable(UINT parameter, D3D12_GPU_DESCRIPTOR_HANDLE base) override;
    void STDMETHODCALLTYPE SetComputeRoot32BitConstant(UINT parameter, UINT value, UINT offset) override;
    void STDMETHODCALLTYPE SetGraphicsRoot32BitConstant(UINT parameter, UINT value, UINT offset) override;
    void STDMETHODCALLTYPE SetComputeRoot32BitConstants(UINT parameter, UINT count, const void* values, UINT offset) override;
    void STDMETHODCALLTYPE SetGraphicsRoot32BitConstants(UINT parameter, UINT count, const void* values, UINT offset) override;
    void STDMETHODCALLTYPE SetComputeRootConstantBufferView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) override;
    void STDMETHODCALLTYPE SetGraphicsRootConstantBufferView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) override;
    void STDMETHODCALLTYPE SetComputeRootShaderResourceView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) override;
    void STDMETHODCALLTYPE SetGraphicsRootShaderResourceView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) override;
    void STDMETHODCALLTYPE SetComputeRootUnorderedAccessView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) override;
    void STDMETHODCALLTYPE SetGraphicsRootUnorderedAccessView(UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address) override;
    void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle, D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle,
        ID3D12Resource* resource, const UINT values[4], UINT numRects, const D3D12_RECT* rects) override;
    void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE gpuHandle, D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle,
        ID3D12Resource* resource, const FLOAT values[4], UINT numRects, const D3D12_RECT* rects) override;
    void STDMETHODCALLTYPE BeginQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override;
    void STDMETHODCALLTYPE EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override;
    void STDMETHODCALLTYPE ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT start, UINT count,
        ID3D12Resource* destination, UINT64 offset) override;
    void STDMETHODCALLTYPE SetMarker(UINT, const void*, UINT) override {}
    void STDMETHODCALLTYPE BeginEvent(UINT, const void*, UINT) override {}
    void STDMETHODCALLTYPE EndEvent() override {}

    // Graphics (D3D12CommandListDraw.cpp).
    void STDMETHODCALLTYPE DrawInstanced(UINT vertexCount, UINT instanceCount, UINT startVertex, UINT startInstance) override;
    void STDMETHODCALLTYPE DrawIndexedInstanced(UINT indexCount, UINT instanceCount, UINT startIndex, INT baseVertex, UINT startInstance) override;
    void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource* dst, UINT dstSubresource, ID3D12Resource* src, UINT srcSubresource,
        DXGI_FORMAT format) override;
    void STDMETHODCALLTYPE IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) override;
    void STDMETHODCALLTYPE RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) override;
    void STDMETHODCALLTYPE RSSetScissorRects(UINT count, const D3D12_RECT* rects) override;
    void STDMETHODCALLTYPE OMSetBlendFactor(const FLOAT factor[4]) override;
    void STDMETHODCALLTYPE OMSetStencilRef(UINT stencilRef) override;
    void STDMETHODCALLTYPE IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) override;
    void STDMETHODCALLTYPE IASetVertexBuffers(UINT startSlot, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) override;
    void STDMETHODCALLTYPE OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* renderTargets, BOOL singleRange,
        const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil) override;
    void STDMETHODCALLTYPE ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, D3D12_CLEAR_FLAGS flags, FLOAT depth, UINT8 stencil,
        UINT numRects, const D3D12_RECT* rects) override;
    void STDMETHODCALLTYPE ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const FLOAT color[4], UINT numRects,
        const D3D12_RECT* rects) override;
    void STDMETHODCALLTYPE ExecuteIndirect(ID3D12CommandSignature* signature, UINT maxCount, ID3D12Resource* arguments, UINT64 argumentOffset,
        ID3D12Resource* countBuffer, UINT64 countOffset) override;

    // Methods the engine does not call.
    void CopyTiles( ID3D12Resource *pTiledResource, const D3D12_TILED_RESOURCE_COORDINATE *pTileRegionStartCoordinate, const D3D12_TILE_REGION_SIZE *pTileRegionSize, ID3D12Resource *pBuffer, UINT64 BufferStartOffsetInBytes, D3D12_TILE_COPY_FLAGS Flags) override {}
    void ExecuteBundle( ID3D12GraphicsCommandList *pCommandList) override {}
    void SOSetTargets( UINT StartSlot, UINT NumViews, const D3D12_STREAM_OUTPUT_BUFFER_VIEW *pViews) override {}
    void DiscardResource( ID3D12Resource *pResource, const D3D12_DISCARD_REGION *pRegion) override {}
    void SetPredication( ID3D12Resource *pBuffer, UINT64 AlignedBufferOffset, D3D12_PREDICATION_OP Operation) override {}

    // The recorded command buffer once Close succeeded, null otherwise.
    VkCommandBuffer GetClosedCommandBuffer() const { return bClosed && !bError ? CommandBuffer : VK_NULL_HANDLE; }

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    bool IsRecording() const { return CommandBuffer && !bClosed; }
    // Marks the list invalid (Close then fails) and says why through the device's message
    // callback: the call refused and the reason. Every refusal goes through here.
    void Refuse(const char* call, const char* reason);
    static constexpr const char* kNotRecording = "the list is not recording (closed, or not reset since)";
    static constexpr const char* kNoRootSignature = "the pipeline binds resources but no root signature is set";
    static constexpr const char* kBindingsFailed = "the bindings could not be pushed (out of upload or descriptor memory)";
    static constexpr const char* kNoStorageVariant =
        "no pipeline for the formats of the storage views bound could be made (64 sets of formats are the most a pipeline state takes)";
    static constexpr const char* kTablePastHeap = "a descriptor table the shader reads runs past the end of its descriptor heap";
    void ResetBindings();
    void SetRootSignature(FD3D12RootState& root, ID3D12RootSignature* signature);
    void SetRootDescriptorTable(FD3D12RootState& root, const char* call, UINT parameter, D3D12_GPU_DESCRIPTOR_HANDLE base);
    void SetRootConstants(FD3D12RootState& root, UINT parameter, UINT count, const void* values, UINT offset);
    void SetRootAddress(FD3D12RootState& root, UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address);
    // Resolves every binding of the pipeline through the root arguments and pushes them.
    // Null when done, otherwise why not (nothing is read past a descriptor heap's end).
    const char* FlushBindings(FD3D12RootState& root);
    // Render passes (D3D12CommandListDraw.cpp): begun at a draw, ended before commands that
    // may not run inside one.
    void EndRenderPass();
    bool PrepareDraw(const char* call);
    bool BeginRenderPass(const char* call);
    // The pipeline's targets with a view bound (one bit per target).
    uint32_t LiveColors(const FD3D12GraphicsPipelineInfo& info) const;
    void ResetGraphicsState();
    void FullBarrier();
    // Direct3D 12 needs no barrier between copies, resolves and clears writing one resource
    // in one state (two ResolveQueryData into a read-back buffer, say), yet applies them in
    // order. Each such write is noted until the next barrier; a write overlapping a noted one
    // first gets a transfer barrier. Buffers give a byte range, images a mip (kAllMips for
    // all) and a layer range.
    static constexpr uint32_t kAllMips = ~0u;
    void OrderTransferWrite(const FD3D12Resource* resource, uint32_t mip, uint64_t begin, uint64_t end);
    // UAV clears (D3D12ClearUnorderedAccess.cpp). The texel and element are packed bytes of
    // the view's format, written by copies from upload memory; false when none is left.
    // Rectangles limit texture clears; buffer clears take the whole view.
    void ClearUnorderedAccessView(D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle, const void* values, bool isFloat, UINT numRects,
        const D3D12_RECT* rects);
    bool ClearImageWithTexel(FD3D12Resource* resource, const VkImageSubresourceRange& range, const std::vector<uint8_t>& texel,
        UINT numRects, const D3D12_RECT* rects);
    bool ClearBufferWithElement(FD3D12Resource* resource, VkDeviceSize offset, VkDeviceSize range, const std::vector<uint8_t>& element);

    D3D12_COMMAND_LIST_TYPE Type;
    FD3D12CommandAllocator* Allocator = nullptr;
    VkCommandBuffer CommandBuffer = VK_NULL_HANDLE;
    bool bClosed = false;
    bool bError = false;

    FD3D12PipelineState* PipelineState = nullptr;
    VkPipeline BoundComputePipeline = VK_NULL_HANDLE;
    FD3D12RootState Compute;
    FD3D12RootState Graphics;
    // The shader-visible heaps set by SetDescriptorHeaps, as record ranges: a table in one of
    // them needs no search of the device's heaps (whose lock every recording thread shares).
    // Direct3D 12 keeps a heap alive while a list recording with it is open.
    struct FBoundHeap
    {
        const FD3D12Descriptor* Begin = nullptr;
        const FD3D12Descriptor* End = nullptr;
    };
    FBoundHeap BoundHeaps[2];
    const FD3D12Descriptor* FindTableHeapEnd(const FD3D12Descriptor* start) const;

    // Graphics state. Render-target and depth-stencil records are copied when set, as
    // Direct3D 12 reads descriptors when OMSetRenderTargets is recorded.
    FD3D12Descriptor RenderTargets[8];
    FD3D12Descriptor DepthStencil;
    uint32_t RenderTargetCount = 0;
    bool bInRenderPass = false;
    // The attachment formats of the current pass; a pipeline with other ones ends it.
    VkFormat PassColorFormats[8] = {};
    uint32_t PassColorCount = 0;
    VkFormat PassDepthFormat = VK_FORMAT_UNDEFINED;
    VkSampleCountFlagBits PassSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipeline BoundGraphicsPipeline = VK_NULL_HANDLE;
    VkViewport Viewports[16] = {};
    VkRect2D Scissors[16] = {};
    uint32_t ViewportCount = 0;
    uint32_t ScissorCount = 0;
    float BlendFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint32_t StencilRef = 0;
    D3D12_PRIMITIVE_TOPOLOGY Topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    VkBuffer VertexBuffers[32] = {};
    VkDeviceSize VertexOffsets[32] = {};
    VkDeviceSize VertexStrides[32] = {};
    uint32_t VertexBufferSlots = 0; // slots changed since the last bind, one bit each
    uint32_t VertexStrideSlots = 0; // of those, the slots whose stride changed too
    VkBuffer IndexBuffer = VK_NULL_HANDLE;
    VkDeviceSize IndexOffset = 0;
    VkIndexType IndexType = VK_INDEX_TYPE_UINT16;
    uint32_t DynamicDirty = ~0u;    // EDynamicState bits set when the command buffer lacks the value
    int32_t PrimitiveRestart = -1;  // the restart state set in the command buffer, -1 when none yet
    // The buffers of the last vertex and index addresses resolved (addresses are never
    // reused, so a range stays valid while the app may use it).
    struct FAddressCacheEntry
    {
        uint64_t Base = 0;
        uint64_t End = 0;
        VkBuffer Buffer = VK_NULL_HANDLE;
    };
    FAddressCacheEntry AddressCache[4];
    uint32_t AddressCacheNext = 0;
    VkBuffer ResolveBufferAddress(uint64_t address, uint64_t& offset, uint64_t& size);

    struct FTransferWrite
    {
        const FD3D12Resource* Resource;
        uint32_t Mip;
        uint64_t Begin;
        uint64_t End;
    };
    std::vector<FTransferWrite> TransferWrites;

    // Scratch storage for one push, kept between dispatches to avoid allocations.
    std::vector<VkWriteDescriptorSet> Writes;
    std::vector<VkDescriptorImageInfo> ImageInfos;
    std::vector<VkDescriptorBufferInfo> BufferInfos;
    std::vector<VkBufferView> TexelViews;
    // Per binding of the pipeline, at the last flush: a min/max sampler as it is, its nearest
    // twin, or the twin with every sample of it a gather (D3D12MinMaxGatherPipelines.h).
    enum : uint8_t { kMinMaxAsIs, kMinMaxNearest, kMinMaxGathered };
    std::vector<uint8_t> NearestMinMax;
    // The compute pipeline, or its variant with min/max gathers, the bindings call for, with
    // the storage formats of ComputeStorageKey (null when that variant cannot be made).
    VkPipeline ComputePipeline = VK_NULL_HANDLE;
    uint64_t ComputeStorageKey = 0;
    VkPipeline ChooseMinMaxGathers(const FD3D12RootState& root);
};
