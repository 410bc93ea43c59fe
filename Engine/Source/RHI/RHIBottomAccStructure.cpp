/*
 * Builds bottom-level ray-tracing acceleration structures from either triangle vertex data or
 * boxes. The constructors only keep the sources; Build fills a geometry description, asks the ray
 * device for the sizes, creates the scratch and result buffers once, and records the build.
 * Recording goes through RecordAccelerationStructureBuild, which issues the state transitions and,
 * on the primary context, submits pending work first. RecordBuildBarrier then makes the result
 * visible. Both functions are free so that other structure builds can follow the same order.
 */
#include "RHI/RHIBottomAccStructure.h"

#include "Core/Log.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIVertexDeclaration.h"

FRHIBottomAccStructure::FRHIBottomAccStructure(FRHIDevice* device, FRHIVertexBuffer* vertexBuffer, FRHIVertexBuffer* positionBuffer,
    uint32_t vertexCount, uint32_t vertexOffset, uint32_t positionOffset, FRHIVertexDeclaration* declaration, bool rebuildAllowed)
    : FRHIBottomAccStructure(device, vertexBuffer, positionBuffer, vertexCount, vertexOffset, positionOffset, declaration, nullptr, 0, 0,
          0, rebuildAllowed)
{
}

// Without an index buffer the index count and offset are forced to 0, so FillGeometry describes
// unindexed triangles. A dirty declaration is built first because strides are read from it; slot 1
// gets a stride only when a position buffer exists.
FRHIBottomAccStructure::FRHIBottomAccStructure(FRHIDevice* device, FRHIVertexBuffer* vertexBuffer, FRHIVertexBuffer* positionBuffer,
    uint32_t vertexCount, uint32_t vertexOffset, uint32_t positionOffset, FRHIVertexDeclaration* declaration,
    FRHIIndexBuffer* indexBuffer, uint32_t indexCount, uint32_t indexFormat, uint32_t indexOffset, bool rebuildAllowed)
    : FRHIGPUResource(FRHIRT_BottomAccStructure, device), IndexBuffer(indexBuffer), IndexCount(indexBuffer ? indexCount : 0),
      IndexFormat(indexFormat), IndexOffset(indexBuffer ? indexOffset : 0), VertexBuffer(vertexBuffer), PositionBuffer(positionBuffer),
      Declaration(declaration), VertexCount(vertexCount), VertexOffset(vertexOffset), PositionOffset(positionOffset),
      RebuildAllowed(rebuildAllowed ? 1 : 0)
{
    if (Declaration)
    {
        if (Declaration->IsDirty())
            Declaration->Build();
        Strides[0] = Declaration->GetStride(0);
        Strides[1] = PositionBuffer ? Declaration->GetStride(1) : 0;
    }
}

// A null pointer or zero count leaves no boxes and no declaration, so HasPositions is false and
// Build does nothing.
FRHIBottomAccStructure::FRHIBottomAccStructure(FRHIDevice* device, const D3D12_RAYTRACING_AABB* boxes, uint32_t count)
    : FRHIGPUResource(FRHIRT_BottomAccStructure, device)
{
    if (boxes && count)
        Boxes.assign(boxes, boxes + count);
}

FRHIBottomAccStructure::~FRHIBottomAccStructure()
{
    ScratchBuffer.Reset();
    ResultBuffer.Reset();
    BoxBuffer.Reset();
    Boxes.clear();
    Declaration.Reset();
    PositionBuffer.Reset();
    VertexBuffer.Reset();
    IndexBuffer.Reset();
}

ID3D12Resource* FRHIBottomAccStructure::GetResource() const
{
    return ResultBuffer ? ResultBuffer->GetResource() : nullptr;
}

// A box structure always counts as having positions. For triangles the declaration needs a
// POSITION element with a non-zero format and an offset of at least 0 in the slot GetPositionSlot
// picks.
bool FRHIBottomAccStructure::HasPositions() const
{
    if (!Boxes.empty())
        return true;
    if (!Declaration)
        return false;
    const uint32_t slot = GetPositionSlot();
    return Declaration->GetElementFormat("POSITION", 0, slot) != 0 && Declaration->GetElementOffset("POSITION", 0, slot) >= 0;
}

void FRHIBottomAccStructure::FillGeometry(D3D12_RAYTRACING_GEOMETRY_DESC& geometry)
{
    geometry = {};
    if (!Boxes.empty())
    {
        // Each D3D12_RAYTRACING_AABB is six floats (24 bytes), so 3 boxes give a 72-byte buffer. A
        // new box buffer replaces the previous one on every call.
        const uint32_t bytes = uint32_t(Boxes.size() * sizeof(D3D12_RAYTRACING_AABB));
        BoxBuffer.Attach(new FRHIBuffer(Device.Get(), bytes, false, false, false, true, false, sizeof(D3D12_RAYTRACING_AABB),
            Boxes.data()));
        geometry.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS;
        geometry.Flags = Opaque ? D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE : D3D12_RAYTRACING_GEOMETRY_FLAG_NONE;
        geometry.AABBs.AABBCount = Boxes.size();
        geometry.AABBs.AABBs.StartAddress = BoxBuffer->GetGPUAddress();
        geometry.AABBs.AABBs.StrideInBytes = sizeof(D3D12_RAYTRACING_AABB);
        return;
    }
    const uint32_t slot = GetPositionSlot();
    geometry.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    geometry.Flags = Opaque ? D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE : D3D12_RAYTRACING_GEOMETRY_FLAG_NONE;
    geometry.Triangles.Transform3x4 = 0;
    geometry.Triangles.VertexFormat =
        FRHIDevice::FormatToDXGI(Declaration->GetElementFormat("POSITION", 0, slot), FRHIRT_VertexBuffer, false, false, false);
    // The vertex start is the chosen buffer's GPU address plus its offset plus the element's
    // offset: a position buffer at address A with PositionOffset 256 and a POSITION offset of 12
    // gives A + 268.
    const uint64_t base = PositionBuffer ? PositionBuffer->GetGPUAddress() + PositionOffset : VertexBuffer->GetGPUAddress() + VertexOffset;
    geometry.Triangles.VertexBuffer.StartAddress = base + uint64_t(Declaration->GetElementOffset("POSITION", 0, slot));
    geometry.Triangles.VertexBuffer.StrideInBytes = Strides[slot];
    geometry.Triangles.VertexCount = VertexCount;
    if (IndexBuffer)
    {
        geometry.Triangles.IndexFormat = FRHIDevice::FormatToDXGI(IndexFormat, FRHIRT_IndexBuffer, false, false, false);
        geometry.Triangles.IndexCount = IndexCount;
        // The index start is the index buffer's address plus IndexOffset; without an index buffer
        // the index fields stay zero.
        geometry.Triangles.IndexBuffer = IndexBuffer->GetGPUAddress() + IndexOffset;
    }
}

// Creates a default-heap buffer with unordered access allowed, which both scratch and result
// memory need. Failure is logged as fatal and returns null.
ID3D12Resource* FRHIBottomAccStructure::CreateBuffer(uint64_t size, uint32_t state, const wchar_t* name)
{
    ID3D12Resource* resource =
        CreateTrackedBuffer(Device.Get(), D3D12_HEAP_TYPE_DEFAULT, size, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS, state, name);
    if (!resource)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create buffer !");
    return resource;
}

void FRHIBottomAccStructure::Build(const FComPointer<FRHIContext>& context, bool opaque)
{
    // A rebuildable structure may be built any number of times; any other may be built only once.
    if (Built && !RebuildAllowed)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot build already built structure !");
        return;
    }
    ID3D12Device5* rayDevice = Device->GetRayTracingDevice();
    // Triangles need their positions: without them there is nothing to build from.
    if (!context || !rayDevice || !HasPositions() || (Boxes.empty() && !VertexBuffer))
        return;
    // Stored before FillGeometry, which reads Opaque to set the geometry flag.
    Opaque = opaque ? 1 : 0;

    D3D12_RAYTRACING_GEOMETRY_DESC geometry;
    FillGeometry(geometry);

    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE;
    inputs.NumDescs = 1;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    inputs.pGeometryDescs = &geometry;
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild{};
    // The device reports the scratch and maximum result sizes for exactly this geometry.
    rayDevice->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &prebuild);

    // The buffers are made only on the first build; a rebuild reuses them at the sizes of that
    // first geometry.
    if (!ScratchBuffer)
    {
        ID3D12Resource* scratch =
            CreateBuffer(prebuild.ScratchDataSizeInBytes, D3D12_RESOURCE_STATE_UNORDERED_ACCESS, L"BottomLevelAccelerationScratch");
        if (!scratch)
            return;
        ScratchBuffer.Attach(new FRHIGPUUploadBuffer(Device.Get(), scratch));
        ID3D12Resource* result = CreateBuffer(prebuild.ResultDataMaxSizeInBytes, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE,
            L"BottomLevelAccelerationStruct");
        if (!result)
            return;
        ResultBuffer.Attach(new FRHIGPUUploadBuffer(Device.Get(), result));
    }

    FRHICommandList* list = RecordAccelerationStructureBuild(*context, inputs, *ResultBuffer, *ScratchBuffer);
    if (!list)
        return;
    RecordBuildBarrier(*list, *ResultBuffer);
    context->InvalidateState();

    // Built is set only after the build was recorded, so a context without a command list leaves
    // the structure unbuilt.
    Built = 1;
    // Without rebuilding the scratch is no longer needed; RecordAccelerationStructureBuild already
    // passed it to the list's KeepAlive for the recorded build.
    if (!RebuildAllowed)
        ScratchBuffer.Reset();
}

// A zero source address requests a full build rather than an update of an earlier result.
FRHICommandList* RecordAccelerationStructureBuild(FRHIContext& context, const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& inputs,
    FRHIGPUUploadBuffer& result, FRHIGPUUploadBuffer& scratch)
{
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
    build.DestAccelerationStructureData = result.GetResource()->GetGPUVirtualAddress();
    build.Inputs = inputs;
    build.SourceAccelerationStructureData = 0;
    build.ScratchAccelerationStructureData = scratch.GetResource()->GetGPUVirtualAddress();

    // The result must be in the acceleration-structure state and the scratch in the
    // unordered-access state before the build command runs.
    context.TransitionResource(result.GetResource(), -1, D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
    context.TransitionResource(scratch.GetResource(), -1, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    // Pending uploads (boxes, instance descriptions) and the transitions go to the GPU before the build.
    if (context.IsPrimary())
        context.Submit();

    FRHICommandList* list = context.GetCommandList();
    // BuildRaytracingAccelerationStructure needs the list's ID3D12GraphicsCommandList4 interface;
    // without it nothing is recorded and null is returned.
    if (!list || !list->GetList4())
        return nullptr;
    list->GetList4()->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
    list->AddCommand();
    list->KeepAlive(&result);
    list->KeepAlive(&scratch);
    return list;
}

// A UAV barrier on the result makes later commands that read the structure wait for the build's
// writes.
void RecordBuildBarrier(FRHICommandList& list, FRHIGPUUploadBuffer& result)
{
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    barrier.UAV.pResource = result.GetResource();
    list.GetList()->ResourceBarrier(1, &barrier);
    list.AddCommand();
}
