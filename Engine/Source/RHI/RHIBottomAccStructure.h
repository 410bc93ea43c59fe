#pragma once

#include "RHI/RHIBuffer.h"
#include "RHI/RHIResource.h"

#include <vector>

class FRHICommandList;
class FRHIContext;
class FRHIVertexDeclaration;

// The bottom-level acceleration structure of one geometry: triangles from vertex (and
// optional index) buffers laid out by a vertex declaration, or axis-aligned boxes. Nothing
// exists on the GPU before the first Build; structures made for rebuilding keep their
// scratch buffer and may be built again into the same result buffer.
class FRHIBottomAccStructure : public FRHIGPUResource
{
public:
    FRHIBottomAccStructure(FRHIDevice* device, FRHIVertexBuffer* vertexBuffer, FRHIVertexBuffer* positionBuffer, uint32_t vertexCount,
        uint32_t vertexOffset, uint32_t positionOffset, FRHIVertexDeclaration* declaration, bool rebuildAllowed);
    // Without an index buffer the geometry is not indexed.
    FRHIBottomAccStructure(FRHIDevice* device, FRHIVertexBuffer* vertexBuffer, FRHIVertexBuffer* positionBuffer, uint32_t vertexCount,
        uint32_t vertexOffset, uint32_t positionOffset, FRHIVertexDeclaration* declaration, FRHIIndexBuffer* indexBuffer,
        uint32_t indexCount, uint32_t indexFormat, uint32_t indexOffset, bool rebuildAllowed);
    // Copies the boxes; box structures are never rebuilt.
    FRHIBottomAccStructure(FRHIDevice* device, const D3D12_RAYTRACING_AABB* boxes, uint32_t count);
    ~FRHIBottomAccStructure() override;

    // Records the build on the context. Building a built structure that does not allow
    // rebuilding is a fatal error.
    void Build(const FComPointer<FRHIContext>& context, bool opaque);

    // The result buffer's resource; null before the first build.
    ID3D12Resource* GetResource() const override;
    FRHIGPUUploadBuffer* GetResultBuffer() const { return ResultBuffer.Get(); }
    FRHIGPUUploadBuffer* GetScratchBuffer() const { return ScratchBuffer.Get(); }
    FRHIBuffer* GetBoxBuffer() const { return BoxBuffer.Get(); }
    bool IsBuilt() const { return Built != 0; }
    bool IsRebuildAllowed() const { return RebuildAllowed != 0; }
    bool IsOpaque() const { return Opaque != 0; }
    FRHIVertexBuffer* GetVertexBuffer() const { return VertexBuffer.Get(); }
    FRHIVertexBuffer* GetPositionBuffer() const { return PositionBuffer.Get(); }
    FRHIVertexDeclaration* GetDeclaration() const { return Declaration.Get(); }
    // Input slot of the positions: 1 with a position buffer, else 0.
    uint32_t GetPositionSlot() const { return PositionBuffer ? 1 : 0; }
    // True when the declaration has a POSITION element in the slot the build reads.
    bool HasPositions() const;
    // Read by the ray-traced renderer, which describes the geometry to its hit shaders.
    bool HoldsBoxes() const { return !Boxes.empty(); }
    FRHIIndexBuffer* GetIndexBuffer() const { return IndexBuffer.Get(); }
    uint32_t GetIndexFormat() const { return IndexFormat; }
    uint32_t GetIndexOffset() const { return IndexOffset; }
    uint32_t GetVertexOffset() const { return VertexOffset; }
    uint32_t GetPositionOffset() const { return PositionOffset; }
    // Stride of an input slot (0: the vertex buffer, 1: the position buffer; 0 without one).
    uint32_t GetStride(uint32_t slot) const { return slot < 2 ? Strides[slot] : 0; }

private:
    void FillGeometry(D3D12_RAYTRACING_GEOMETRY_DESC& geometry);
    ID3D12Resource* CreateBuffer(uint64_t size, uint32_t state, const wchar_t* name);

    FComPointer<FRHIIndexBuffer> IndexBuffer;
    uint32_t IndexCount = 0;
    uint32_t IndexFormat = 0;
    uint32_t IndexOffset = 0;
    FComPointer<FRHIVertexBuffer> VertexBuffer;
    FComPointer<FRHIVertexBuffer> PositionBuffer;
    FComPointer<FRHIVertexDeclaration> Declaration;
    uint32_t VertexCount = 0;
    uint32_t VertexOffset = 0;
    uint32_t PositionOffset = 0;
    uint32_t Strides[2] = {};
    std::vector<D3D12_RAYTRACING_AABB> Boxes;
    FComPointer<FRHIBuffer> BoxBuffer;
    FComPointer<FRHIGPUUploadBuffer> ResultBuffer;
    FComPointer<FRHIGPUUploadBuffer> ScratchBuffer;
    uint8_t Built = 0;
    uint8_t RebuildAllowed = 0;
    uint8_t Opaque = 1;
};

// Records the build of an acceleration structure from inputs into result, with scratch as its
// working space, after the state changes and, on the primary context, the pending work;
// keeps both buffers alive. The list it went to, or null when the context records to none.
FRHICommandList* RecordAccelerationStructureBuild(FRHIContext& context, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& inputs,
    FRHIGPUUploadBuffer& result, FRHIGPUUploadBuffer& scratch);
// Makes the build's writes to result visible to the structure's users.
void RecordBuildBarrier(FRHICommandList& list, FRHIGPUUploadBuffer& result);
