/*
 * Tests how bottom-level acceleration structures are created and built against a fake device that
 * records its calls. Each test makes vertex, index or box data and a vertex declaration, creates a
 * structure through Device, calls Build on the primary context, then checks what Recorder()
 * captured. It checks the prebuild queries, the build calls and their geometry descriptions.
 * Triangle cases check how creation offsets, declaration element offsets, explicit strides and an
 * optional position buffer become the vertex start address and stride. Other tests cover refusal
 * of geometry without positions, box structures that allow one build only, and rebuildable
 * structures that reuse their result and scratch buffers.
 */
#include "RHI/Tests/RayTracingFakes.h"

#include "RHI/RHIBottomAccStructure.h"

namespace
{
class FRayTracingBottomTest : public FRayTracingDeviceTest
{
protected:
    // Every byte of the initial data is 0x5A; only the buffer's size and GPU address matter to
    // these tests, and the stride is passed straight through.
    FComPointer<FRHIVertexBuffer> MakeVertexBuffer(uint32_t size, uint32_t stride)
    {
        std::vector<uint8_t> bytes(size, 0x5A);
        return Device->CreateVertexBuffer(size, false, false, false, false, false, stride, bytes.data());
    }

    // Reads a GPU buffer back through the primary context.
    std::vector<uint8_t> ReadBuffer(ID3D12Resource* resource, uint32_t size) { return ReadBufferThrough(Device.Get(), resource, size); }

    // Builds are recorded on the primary context, so later checks can inspect Primary's command
    // list and resource states.
    FComPointer<FRHIContext> Context() { return FComPointer<FRHIContext>(Primary); }
};
} // namespace

TEST_F(FRayTracingBottomTest, TriangleBuildsDescribeTheirBuffers)
{
    FComPointer<FRHIVertexBuffer> vertices = MakeVertexBuffer(4096, 32);
    FComPointer<FRHIVertexBuffer> positions = MakeVertexBuffer(2048, 16);
    FComPointer<FRHIIndexBuffer> indices = Device->CreateIndexBuffer(600, false, false, false, false, 2,
        std::vector<uint8_t>(600).data());
    // Slot 0: normal then position at 12, explicit stride 40. Slot 1: a padding float then
    // position at 4, explicit stride 16.
    FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
    declaration->AddElement("NORMAL", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 12, 0, false, 0);
    declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32B32Float, 24, 0, false, 0);
    declaration->AddElement("POSITION", 0, FRHIPF_R16G16B16A16Float, 4, 1, false, 0);
    // The explicit-stride marker is the high bit ORed with the byte count; the cases below expect
    // StrideInBytes 40 for slot 0 and 16 for slot 1.
    declaration->SetStride(0, int32_t(0x80000000u | 40u));
    declaration->SetStride(1, int32_t(0x80000000u | 16u));

    // vertexStart is the creation offset plus the POSITION element's offset: 96 + 12 = 108 into
    // the vertex buffer, or 64 + 4 = 68 into the position buffer. The format follows whichever
    // slot's POSITION element is read.
    const struct
    {
        const char* name;
        bool positionBuffer;
        bool indexed;
        bool opaque;
        DXGI_FORMAT vertexFormat;
        uint64_t vertexStart; // relative to the buffer read
        uint32_t stride;
    } cases[] = {
        {"vertex buffer", false, false, true, DXGI_FORMAT_R32G32B32_FLOAT, 96 + 12, 40},
        {"position buffer", true, false, false, DXGI_FORMAT_R16G16B16A16_FLOAT, 64 + 4, 16},
        {"indexed vertex buffer", false, true, false, DXGI_FORMAT_R32G32B32_FLOAT, 96 + 12, 40},
        {"indexed position buffer", true, true, true, DXGI_FORMAT_R16G16B16A16_FLOAT, 64 + 4, 16},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Recorder state builds up across calls; clearing it per case lets each case expect
        // exactly one build and one prebuild query.
        Recorder().Clear();
        // The fake answers the prebuild query with these sizes, and the result buffer is expected
        // to be 8192 bytes wide.
        Recorder().Prebuild = {8192, 1024, 0};
        // The arguments are 30 vertices, offset 96 into the vertex buffer and 64 into the position
        // buffer. The indexed form adds 60 indices of 16-bit type starting 40 bytes into the index
        // buffer.
        FComPointer<FRHIBottomAccStructure> structure = c.indexed
            ? Device->CreateBottomAccStructureIndexed(vertices.Get(), c.positionBuffer ? positions.Get() : nullptr, 30, 96, 64,
                  declaration.Get(), indices.Get(), 60, FRHIPF_R16UInt, 40, false)
            : Device->CreateBottomAccStructure(vertices.Get(), c.positionBuffer ? positions.Get() : nullptr, 30, 96, 64,
                  declaration.Get(), false);
        ASSERT_TRUE(structure);
        // No result resource exists before Build; Build allocates it from the prebuild answer.
        EXPECT_EQ(structure->GetResource(), nullptr);
        structure->Build(Context(), c.opaque);

        ASSERT_EQ(Recorder().Builds.size(), 1u);
        const FRecordedAccelerationBuild& build = Recorder().Builds[0];
        ASSERT_NE(structure->GetResource(), nullptr);
        EXPECT_EQ(build.Destination, structure->GetResource()->GetGPUVirtualAddress());
        EXPECT_NE(build.Scratch, 0u);
        // A first build is not an update, so it has no source address and no build flags.
        EXPECT_EQ(build.Source, 0u);
        EXPECT_EQ(build.Type, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL);
        EXPECT_EQ(build.Flags, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_NONE);
        EXPECT_EQ(build.Layout, D3D12_ELEMENTS_LAYOUT_ARRAY);
        EXPECT_EQ(build.PostbuildInfoCount, 0u);
        ASSERT_EQ(build.Geometry.size(), 1u);
        const D3D12_RAYTRACING_GEOMETRY_DESC& geometry = build.Geometry[0];
        EXPECT_EQ(geometry.Type, D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES);
        // Build's opaque argument alone selects the geometry flag, independent of how the
        // structure was created.
        EXPECT_EQ(geometry.Flags, c.opaque ? D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE : D3D12_RAYTRACING_GEOMETRY_FLAG_NONE);
        EXPECT_EQ(geometry.Triangles.Transform3x4, 0u);
        EXPECT_EQ(geometry.Triangles.VertexFormat, c.vertexFormat);
        const uint64_t base = (c.positionBuffer ? positions : vertices)->GetGPUAddress();
        EXPECT_EQ(geometry.Triangles.VertexBuffer.StartAddress, base + c.vertexStart);
        EXPECT_EQ(geometry.Triangles.VertexBuffer.StrideInBytes, c.stride);
        EXPECT_EQ(geometry.Triangles.VertexCount, 30u);
        EXPECT_EQ(geometry.Triangles.IndexFormat, c.indexed ? DXGI_FORMAT_R16_UINT : DXGI_FORMAT_UNKNOWN);
        EXPECT_EQ(geometry.Triangles.IndexCount, c.indexed ? 60u : 0u);
        // The index address is the buffer base plus the 40-byte offset given at creation;
        // non-indexed builds leave every index field zero or unknown.
        EXPECT_EQ(geometry.Triangles.IndexBuffer, c.indexed ? indices->GetGPUAddress() + 40 : 0u);

        // The prebuild query saw the same geometry; the buffers have the sizes it answered.
        ASSERT_EQ(Recorder().PrebuildQueries.size(), 1u);
        EXPECT_EQ(Recorder().PrebuildQueries[0].Geometry.at(0).Triangles.VertexBuffer.StartAddress,
            geometry.Triangles.VertexBuffer.StartAddress);
        const D3D12_RESOURCE_DESC result = structure->GetResource()->GetDesc();
        EXPECT_EQ(result.Width, 8192u);
        EXPECT_TRUE(result.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
        FRHIResourceStates states;
        // After the build, the result is tracked in the acceleration-structure state on the
        // primary context.
        ASSERT_TRUE(Primary->GetResourceState(structure->GetResource(), states));
        EXPECT_EQ(states.Whole, uint32_t(D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE));

        // Recorded after the submission, beside its UAV barrier; the result and scratch stay
        // alive on that list, and an ordinary structure drops its scratch at once.
        EXPECT_EQ(build.List, Primary->GetCommandList()->GetList());
        EXPECT_EQ(Primary->GetCommandList()->GetCommandCount(), 2u);
        EXPECT_TRUE(Primary->GetCommandList()->ReferencesResource(structure->GetResource()));
        EXPECT_EQ(structure->GetScratchBuffer(), nullptr);
        EXPECT_TRUE(structure->IsBuilt());
        // Waits for the GPU before the next case reuses the same buffers.
        Device->WaitForGPU();
    }
}

// Indexed creation with a null index buffer yields a plain triangle build. The zero offsets put
// the vertex start at the buffer base, and with no explicit stride set the stride is 12.
TEST_F(FRayTracingBottomTest, IndexedWithoutIndexBufferIsNotIndexed)
{
    FComPointer<FRHIVertexBuffer> vertices = MakeVertexBuffer(360, 12);
    FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    FComPointer<FRHIBottomAccStructure> structure = Device->CreateBottomAccStructureIndexed(vertices.Get(), nullptr, 30, 0, 0,
        declaration.Get(), nullptr, 60, FRHIPF_R32UInt, 40, false);
    ASSERT_TRUE(structure);
    structure->Build(Context(), true);
    ASSERT_EQ(Recorder().Builds.size(), 1u);
    const D3D12_RAYTRACING_GEOMETRY_DESC& geometry = Recorder().Builds[0].Geometry.at(0);
    EXPECT_EQ(geometry.Triangles.IndexCount, 0u);
    EXPECT_EQ(geometry.Triangles.IndexBuffer, 0u);
    EXPECT_EQ(geometry.Triangles.IndexFormat, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(geometry.Triangles.VertexBuffer.StartAddress, vertices->GetGPUAddress());
    EXPECT_EQ(geometry.Triangles.VertexBuffer.StrideInBytes, 12u);
}

// Creation fails in four cases: a position buffer is supplied but the declaration has positions
// only in slot 0; the declaration has no POSITION element; the vertex buffer is null; or the
// declaration is null.
TEST_F(FRayTracingBottomTest, GeometryWithoutPositionsIsRefused)
{
    FComPointer<FRHIVertexBuffer> vertices = MakeVertexBuffer(360, 12);
    FComPointer<FRHIVertexDeclaration> slot0 = Device->CreateVertexDeclaration();
    slot0->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    FComPointer<FRHIVertexDeclaration> noPosition = Device->CreateVertexDeclaration();
    noPosition->AddElement("NORMAL", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    // Positions in slot 0 do not serve a structure that reads a position buffer (slot 1).
    EXPECT_FALSE(Device->CreateBottomAccStructure(vertices.Get(), vertices.Get(), 30, 0, 0, slot0.Get(), false));
    EXPECT_FALSE(Device->CreateBottomAccStructure(vertices.Get(), nullptr, 30, 0, 0, noPosition.Get(), false));
    EXPECT_FALSE(Device->CreateBottomAccStructure(nullptr, nullptr, 30, 0, 0, slot0.Get(), false));
    EXPECT_FALSE(Device->CreateBottomAccStructure(vertices.Get(), nullptr, 30, 0, 0, nullptr, false));

    // A declaration that loses its positions after creation builds nothing.
    FComPointer<FRHIBottomAccStructure> structure =
        Device->CreateBottomAccStructure(vertices.Get(), nullptr, 30, 0, 0, slot0.Get(), false);
    ASSERT_TRUE(structure);
    // The structure still refers to the declaration after creation, so removing POSITION here
    // makes Build record nothing and allocate no result.
    slot0->RemoveElement("POSITION", 0, 0);
    structure->Build(Context(), true);
    EXPECT_TRUE(Recorder().Builds.empty());
    EXPECT_FALSE(structure->IsBuilt());
    EXPECT_EQ(structure->GetResource(), nullptr);
}

// Box structures copy the AABBs into their own GPU buffer at creation and do not allow rebuilds.
TEST_F(FRayTracingBottomTest, BoxesGoToTheGPUAndBuildOnce)
{
    const D3D12_RAYTRACING_AABB boxes[3] = {{0, 0, 0, 1, 1, 1}, {-2, -2, -2, -1, 0.5f, 3}, {10, 20, 30, 11, 21, 31}};
    FComPointer<FRHIBottomAccStructure> structure = Device->CreateBottomAccStructureAABBs(boxes, 3);
    ASSERT_TRUE(structure);
    EXPECT_FALSE(structure->IsRebuildAllowed());
    structure->Build(Context(), false);
    ASSERT_EQ(Recorder().Builds.size(), 1u);
    const D3D12_RAYTRACING_GEOMETRY_DESC& geometry = Recorder().Builds[0].Geometry.at(0);
    EXPECT_EQ(geometry.Type, D3D12_RAYTRACING_GEOMETRY_TYPE_PROCEDURAL_PRIMITIVE_AABBS);
    EXPECT_EQ(geometry.Flags, D3D12_RAYTRACING_GEOMETRY_FLAG_NONE);
    EXPECT_EQ(geometry.AABBs.AABBCount, 3u);
    // Each D3D12_RAYTRACING_AABB holds six floats, min and max xyz, so the stride is 24 bytes.
    EXPECT_EQ(geometry.AABBs.AABBs.StrideInBytes, 24u);
    ASSERT_NE(structure->GetBoxBuffer(), nullptr);
    EXPECT_EQ(geometry.AABBs.AABBs.StartAddress, structure->GetBoxBuffer()->GetGPUAddress());
    // The readback compares raw bytes, so the GPU copy must keep the boxes' exact layout and
    // order.
    const std::vector<uint8_t> stored = ReadBuffer(structure->GetBoxBuffer()->GetResource(), sizeof(boxes));
    EXPECT_EQ(memcmp(stored.data(), boxes, sizeof(boxes)), 0);

    // The fatal error raised by a second build becomes a catchable FFatalError within this scope;
    // the recorder must still hold one build afterward.
    FScopedFatalThrow fatal;
    try
    {
        structure->Build(Context(), false);
        ADD_FAILURE() << "a box structure was built twice";
    }
    catch (const FFatalError& error)
    {
        EXPECT_STREQ(error.what(), "Cannot build already built structure !");
    }
    EXPECT_EQ(Recorder().Builds.size(), 1u);
}

// A structure created with its last argument true can be built repeatedly. Each build writes to
// the same destination and uses the same scratch address, and the scratch buffer is kept after
// building.
TEST_F(FRayTracingBottomTest, RebuildsReuseResultAndScratch)
{
    FComPointer<FRHIVertexBuffer> vertices = MakeVertexBuffer(360, 12);
    FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    FComPointer<FRHIBottomAccStructure> deforming =
        Device->CreateBottomAccStructure(vertices.Get(), nullptr, 30, 0, 0, declaration.Get(), true);
    ASSERT_TRUE(deforming);
    // Alternating opaque shows that each rebuild takes its flag from its own call and not from the
    // first build.
    for (bool opaque : {true, false, true})
        deforming->Build(Context(), opaque);
    ASSERT_EQ(Recorder().Builds.size(), 3u);
    for (size_t i = 1; i < 3; ++i)
    {
        EXPECT_EQ(Recorder().Builds[i].Destination, Recorder().Builds[0].Destination);
        EXPECT_EQ(Recorder().Builds[i].Scratch, Recorder().Builds[0].Scratch);
    }
    EXPECT_EQ(Recorder().Builds[0].Geometry[0].Flags, D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE);
    EXPECT_EQ(Recorder().Builds[1].Geometry[0].Flags, D3D12_RAYTRACING_GEOMETRY_FLAG_NONE);
    EXPECT_EQ(Recorder().Builds[2].Geometry[0].Flags, D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE);
    ASSERT_NE(deforming->GetScratchBuffer(), nullptr);
    EXPECT_EQ(Recorder().Builds[0].Scratch, deforming->GetScratchBuffer()->GetResource()->GetGPUVirtualAddress());

    // The same geometry created with false allows one build only; the second call throws, so the
    // recorder holds 3 + 1 = 4 builds.
    FComPointer<FRHIBottomAccStructure> once =
        Device->CreateBottomAccStructure(vertices.Get(), nullptr, 30, 0, 0, declaration.Get(), false);
    once->Build(Context(), true);
    FScopedFatalThrow fatal;
    EXPECT_THROW(once->Build(Context(), true), FFatalError);
    EXPECT_EQ(Recorder().Builds.size(), 4u);
}
