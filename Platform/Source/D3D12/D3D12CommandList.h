#pragma once

#include "D3D12/D3D12Device.h"

class FD3D12CommandAllocator;
class FD3D12PipelineState;
class FD3D12RootSignature;
struct FD3D12Descriptor;

// Root arguments of one bind point (compute or graphics), as the list last set them.
struct FD3D12RootState
{
    static constexpr uint32_t kMaxParameters = 64;

    FD3D12RootSignature* Signature = nullptr;
    const FD3D12Descriptor* Tables[kMaxParameters] = {};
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
// Render passes (next to come) begin lazily at a draw and end before anything that may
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

    // Graphics and the rest: the next part of the layer.
    void DrawInstanced( UINT VertexCountPerInstance, UINT InstanceCount, UINT StartVertexLocation, UINT StartInstanceLocation) override {}
    void DrawIndexedInstanced( UINT IndexCountPerInstance, UINT InstanceCount, UINT StartIndexLocation, INT BaseVertexLocation, UINT StartInstanceLocation) override {}
    void CopyTiles( ID3D12Resource *pTiledResource, const D3D12_TILED_RESOURCE_COORDINATE *pTileRegionStartCoordinate, const D3D12_TILE_REGION_SIZE *pTileRegionSize, ID3D12Resource *pBuffer, UINT64 BufferStartOffsetInBytes, D3D12_TILE_COPY_FLAGS Flags) override {}
    void ResolveSubresource( ID3D12Resource *pDstResource, UINT DstSubresource, ID3D12Resource *pSrcResource, UINT SrcSubresource, DXGI_FORMAT Format) override {}
    void IASetPrimitiveTopology( D3D12_PRIMITIVE_TOPOLOGY PrimitiveTopology) override {}
    void RSSetViewports( UINT NumViewports, const D3D12_VIEWPORT *pViewports) override {}
    void RSSetScissorRects( UINT NumRects, const D3D12_RECT *pRects) override {}
    void OMSetBlendFactor( const FLOAT BlendFactor[ 4 ]) override {}
    void OMSetStencilRef( UINT StencilRef) override {}
    void ExecuteBundle( ID3D12GraphicsCommandList *pCommandList) override {}
    void IASetIndexBuffer( const D3D12_INDEX_BUFFER_VIEW *pView) override {}
    void IASetVertexBuffers( UINT StartSlot, UINT NumViews, const D3D12_VERTEX_BUFFER_VIEW *pViews) override {}
    void SOSetTargets( UINT StartSlot, UINT NumViews, const D3D12_STREAM_OUTPUT_BUFFER_VIEW *pViews) override {}
    void OMSetRenderTargets( UINT NumRenderTargetDescriptors, const D3D12_CPU_DESCRIPTOR_HANDLE *pRenderTargetDescriptors, BOOL RTsSingleHandleToDescriptorRange, const D3D12_CPU_DESCRIPTOR_HANDLE *pDepthStencilDescriptor) override {}
    void ClearDepthStencilView( D3D12_CPU_DESCRIPTOR_HANDLE DepthStencilView, D3D12_CLEAR_FLAGS ClearFlags, FLOAT Depth, UINT8 Stencil, UINT NumRects, const D3D12_RECT *pRects) override {}
    void ClearRenderTargetView( D3D12_CPU_DESCRIPTOR_HANDLE RenderTargetView, const FLOAT ColorRGBA[ 4 ], UINT NumRects, const D3D12_RECT *pRects) override {}
    void DiscardResource( ID3D12Resource *pResource, const D3D12_DISCARD_REGION *pRegion) override {}
    void SetPredication( ID3D12Resource *pBuffer, UINT64 AlignedBufferOffset, D3D12_PREDICATION_OP Operation) override {}
    void ExecuteIndirect( ID3D12CommandSignature *pCommandSignature, UINT MaxCommandCount, ID3D12Resource *pArgumentBuffer, UINT64 ArgumentBufferOffset, ID3D12Resource *pCountBuffer, UINT64 CountBufferOffset) override {}

    // The recorded command buffer once Close succeeded, null otherwise.
    VkCommandBuffer GetClosedCommandBuffer() const { return bClosed && !bError ? CommandBuffer : VK_NULL_HANDLE; }

protected:
    bool AnswersInterface(REFIID riid) const override;

private:
    bool IsRecording() const { return CommandBuffer && !bClosed; }
    void ResetBindings();
    void SetRootSignature(FD3D12RootState& root, ID3D12RootSignature* signature);
    void SetRootConstants(FD3D12RootState& root, UINT parameter, UINT count, const void* values, UINT offset);
    void SetRootAddress(FD3D12RootState& root, UINT parameter, D3D12_GPU_VIRTUAL_ADDRESS address);
    // Resolves every binding of the pipeline through the root arguments and pushes them.
    bool FlushBindings(FD3D12RootState& root);
    void EndRenderPass() {}
    void FullBarrier();
    void ClearUnorderedAccessView(D3D12_CPU_DESCRIPTOR_HANDLE cpuHandle, const void* values, bool isFloat);

    D3D12_COMMAND_LIST_TYPE Type;
    FD3D12CommandAllocator* Allocator = nullptr;
    VkCommandBuffer CommandBuffer = VK_NULL_HANDLE;
    bool bClosed = false;
    bool bError = false;

    FD3D12PipelineState* PipelineState = nullptr;
    VkPipeline BoundComputePipeline = VK_NULL_HANDLE;
    FD3D12RootState Compute;
    FD3D12RootState Graphics;

    // Scratch storage for one push, kept between dispatches to avoid allocations.
    std::vector<VkWriteDescriptorSet> Writes;
    std::vector<VkDescriptorImageInfo> ImageInfos;
    std::vector<VkDescriptorBufferInfo> BufferInfos;
    std::vector<VkBufferView> TexelViews;
};
