/*
 * Tests FRHITopAccStructure, which gathers hit groups and instances. On DispatchRays it builds or
 * reuses a ray-tracing pipeline, writes shader tables and instance descriptions, builds the
 * top-level structure and traces. The fixture compiles one DXIL library, prepares root signatures,
 * and sets the ray-generation and miss shaders before any group is added, because setting the
 * ray-generation shader drops every group and instance. Per-frame resources alternate between two
 * parities. While an unexecuted context holds a parity or an old table, a frame that needs it is
 * skipped. Helpers read back tables, instance buffers and constants so that records can be checked
 * byte by byte.
 */
#include "RHI/Tests/RayTracingFakes.h"

#include "Core/Tests/LogCapture.h"

#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIRayAnyHitShader.h"
#include "RHI/RHIRayGenShader.h"
#include "RHI/RHIRayHitShader.h"
#include "RHI/RHIRayIntersectionShader.h"
#include "RHI/RHIRayMissShader.h"
#include "RHI/RHIShadersLibrary.h"
#include "RHI/RHITopAccStructure.h"
#include "ShaderCompiler/Tests/DxcLibraryBuilder.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace
{
// A function that reads a constant buffer and writes a texture: its records carry arguments.
const char* GBoundBody = R"(
cbuffer Material : register(b0) { float4 Tint; };
RWTexture2D<float4> Target : register(u0);
[numthreads(1, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { Target[id.xy] = Tint; }
)";

// Builds the export name of a hit group: Hit or Occ, chosen by the prefix's first letter, then the
// key's high and low 32 bits as eight hex digits each; key 0x0000000100000002 with "Hit" gives
// Hit_00000001_00000002.
std::wstring GroupName(const char* prefix, uint64_t key)
{
    wchar_t text[64];
    swprintf(text, 64, L"%ls_%08X_%08X", prefix[0] == 'H' ? L"Hit" : L"Occ", uint32_t(key >> 32), uint32_t(key));
    return text;
}

// An identity matrix with the translation in its w row; the instance tests expect that translation
// in column 3 of each instance's 3x4 transform.
FMatrix4X4Float Translation(float x, float y, float z)
{
    FMatrix4X4Float matrix{};
    matrix.xx = matrix.yy = matrix.zz = matrix.ww = 1;
    matrix.wx = x;
    matrix.wy = y;
    matrix.wz = z;
    return matrix;
}

// Keeps every Bind call, so tests can check which instances reached the binder, in what order, and
// with which closest-hit shader, group and user data.
struct FRecordingBinder final : FLocalRootSignatureDataBinder
{
    void Bind(const FRHIRayInstance& instance, const FComPointer<FRHIRayShaderBase>& closestHit, FRHIHitGroup& group,
        void* binderData) override
    {
        Calls.push_back({instance.InstanceID, closestHit.Get(), &group, binderData});
    }

    struct FCall
    {
        int32_t InstanceID;
        FRHIRayShaderBase* ClosestHit;
        FRHIHitGroup* Group;
        void* Data;
    };
    std::vector<FCall> Calls;
};

class FRayTracingTopTest : public FRayTracingDeviceTest
{
protected:
    // Creates every shader, prepares the three shared binding states and makes the top structure
    // with its ray-generation and miss shaders already set.
    void SetUp() override
    {
        FRayTracingDeviceTest::SetUp();
        // Stops here if the base fixture already failed fatally.
        if (HasFatalFailure())
            return;
        Library = MakeLibrary();
        ASSERT_TRUE(Library);
        RayGen = Device->CreateRayGenShader(Library, "RayGen");
        Miss = Device->CreateRayMissShader(Library, "Miss");
        MissOcclusion = Device->CreateRayMissShader(Library, "MissOcc");
        BoundHit = Device->CreateRayHitShader(Library, "BoundHit");
        BoundHitOcclusion = Device->CreateRayHitShader(Library, "BoundHitOcc");
        PlainHit = Device->CreateRayHitShader(Library, "PlainHit");
        PlainHitOcclusion = Device->CreateRayHitShader(Library, "PlainHitOcc");
        Box = Device->CreateRayIntersectionShader(Library, "Box");
        AnyHit = Device->CreateRayAnyHitShader(Library, "Any");
        for (FRHIRayShaderBase* shader : {RayGen.Get(), Miss.Get(), MissOcclusion.Get(), BoundHit.Get(), BoundHitOcclusion.Get(),
                 PlainHit.Get(), PlainHitOcclusion.Get(), Box.Get(), AnyHit.Get()})
            ASSERT_TRUE(shader && shader->HasBytecode());
        // The tests rely on this split: only BoundHit has bindings, so only its groups have
        // records with local arguments.
        ASSERT_FALSE(BoundHit->HasNoBindings());
        ASSERT_TRUE(PlainHit->HasNoBindings());

        // As the ray-tracing core prepares them.
        RayGen->PrepareRootSignatures(RayGenState, nullptr, nullptr, 0, true);
        FRHIRayShaderBase* missSet[] = {MissOcclusion.Get()};
        Miss->PrepareRootSignatures(MissState, RayGen, missSet, 1, true);
        // The occlusion, intersection and any-hit shaders are prepared together with BoundHit, so
        // the single HitState can serve every group built from them, plain groups included.
        FRHIRayShaderBase* hitSet[] = {BoundHitOcclusion.Get(), Box.Get(), AnyHit.Get()};
        BoundHit->PrepareRootSignatures(HitState, RayGen, hitSet, 3, true);
        ASSERT_TRUE(HitState);
        FRHIRayShaderBase* plainSet[] = {PlainHitOcclusion.Get()};
        FComPointer<FRHIBaseShaderCB> plainState;
        // The plain shaders are prepared too, but their state is discarded; AddPlainGroup passes
        // HitState.
        PlainHit->PrepareRootSignatures(plainState, RayGen, plainSet, 1, true);

        Top = Device->CreateTopAccStructure();
        ASSERT_TRUE(Top);
        // A payload of 16 bytes, attributes of 8 bytes and a recursion depth of 2; these values
        // reach the pipeline's shader and pipeline configs.
        Top->SetRayGenShader(RayGen, RayGenState, 16, 8, 2);
        Top->SetMissShaders(Miss, MissOcclusion, MissState);
    }

    // Releases every engine object before the base teardown, the target first and the library
    // last.
    void TearDown() override
    {
        Target.Reset();
        Top.Reset();
        RayGen.Reset();
        Miss.Reset();
        MissOcclusion.Reset();
        BoundHit.Reset();
        BoundHitOcclusion.Reset();
        PlainHit.Reset();
        PlainHitOcclusion.Reset();
        Box.Reset();
        AnyHit.Reset();
        RayGenState.Reset();
        MissState.Reset();
        HitState.Reset();
        Library.Reset();
        FRayTracingDeviceTest::TearDown();
    }

    // Compiles ten functions into one library. A prefix gives a second library whose export names
    // do not clash with the first. Functions built from GBoundBody have bindings, and the others
    // have none.
    FComPointer<FRHIShadersLibrary> MakeLibrary(const std::string& prefix = "")
    {
        FDxcLibraryBuilder builder;
        EXPECT_TRUE(builder.AddFunction(prefix + "RayGen", kLibraryStageRayGeneration)) << builder.Errors;
        EXPECT_TRUE(builder.AddFunction(prefix + "BoundRayGen", kLibraryStageRayGeneration, GBoundBody)) << builder.Errors;
        EXPECT_TRUE(builder.AddFunction(prefix + "Miss", kLibraryStageMiss));
        EXPECT_TRUE(builder.AddFunction(prefix + "MissOcc", kLibraryStageMiss));
        EXPECT_TRUE(builder.AddFunction(prefix + "BoundHit", kLibraryStageClosestHit, GBoundBody)) << builder.Errors;
        EXPECT_TRUE(builder.AddFunction(prefix + "BoundHitOcc", kLibraryStageClosestHit, GBoundBody)) << builder.Errors;
        EXPECT_TRUE(builder.AddFunction(prefix + "PlainHit", kLibraryStageClosestHit));
        EXPECT_TRUE(builder.AddFunction(prefix + "PlainHitOcc", kLibraryStageClosestHit));
        EXPECT_TRUE(builder.AddFunction(prefix + "Box", kLibraryStageIntersection));
        EXPECT_TRUE(builder.AddFunction(prefix + "Any", kLibraryStageAnyHit));
        const std::vector<uint8_t> bytes = builder.Build();
        return Device->CreateShadersLibrary(bytes.data(), uint32_t(bytes.size()));
    }

    // Binder and data are part of the group key, so passing a different data pointer makes a
    // different bound group.
    uint64_t AddBoundGroup(FLocalRootSignatureDataBinder* binder = nullptr, void* data = nullptr)
    {
        return Top->AddHitGroup(HitState, BoundHit, BoundHitOcclusion, nullptr, nullptr, nullptr, nullptr, binder, data);
    }

    uint64_t AddPlainGroup()
    {
        return Top->AddHitGroup(HitState, PlainHit, PlainHitOcclusion, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // A bottom structure holding one box, built on the primary context and shared by every
    // instance in a test.
    FComPointer<FRHIBottomAccStructure> MakeBottom()
    {
        const D3D12_RAYTRACING_AABB box{0, 0, 0, 1, 1, 1};
        FComPointer<FRHIBottomAccStructure> bottom = Device->CreateBottomAccStructureAABBs(&box, 1);
        bottom->Build(FComPointer<FRHIContext>(Primary), true);
        return bottom;
    }

    // The target is recreated only when it is missing or of another size, so repeated dispatches
    // keep writing the same texture.
    void Dispatch(uint32_t width = 8, uint32_t height = 4)
    {
        if (!Target || Target->Width != width || Target->Height != height)
            Target = MakeTarget(width, height, true);
        Top->DispatchRays(FComPointer<FRHIContext>(Primary), FComPointer<FRHITexture>(Target.Get()));
    }

    // The bytes of the table a dispatch used (found by its miss-table address) and the
    // table's GPU address.
    std::vector<uint8_t> ReadTable(const FRecordedDispatch& dispatch, uint64_t& tableStart)
    {
        // The structure keeps two shader tables; the one a dispatch used is the table whose GPU
        // range contains that dispatch's miss-table start.
        for (uint32_t i = 0; i < 2; ++i)
        {
            FRHIGPUUploadBuffer* table = Top->GetShaderTable(i);
            if (!table)
                continue;
            ID3D12Resource* resource = table->GetResource();
            const uint64_t start = resource->GetGPUVirtualAddress();
            const uint64_t size = resource->GetDesc().Width;
            // Skips a table whose range [start, start + size) does not contain the miss-table
            // start.
            if (dispatch.Desc.MissShaderTable.StartAddress < start || dispatch.Desc.MissShaderTable.StartAddress >= start + size)
                continue;
            tableStart = start;
            void* mapped = nullptr;
            EXPECT_EQ(resource->Map(0, nullptr, &mapped), S_OK);
            // The whole table is copied, so an address from the dispatch minus tableStart indexes
            // these bytes directly.
            std::vector<uint8_t> bytes(static_cast<uint8_t*>(mapped), static_cast<uint8_t*>(mapped) + size);
            resource->Unmap(0, nullptr);
            return bytes;
        }
        ADD_FAILURE() << "the dispatch reads no table of the structure";
        return {};
    }

    // Reads the first count instance descriptions of one of the two instance buffers through a CPU
    // map.
    std::vector<D3D12_RAYTRACING_INSTANCE_DESC> ReadInstances(uint32_t index, uint32_t count)
    {
        ID3D12Resource* resource = Top->GetInstanceBuffer(index)->GetResource();
        void* mapped = nullptr;
        EXPECT_EQ(resource->Map(0, nullptr, &mapped), S_OK);
        std::vector<D3D12_RAYTRACING_INSTANCE_DESC> descs(static_cast<D3D12_RAYTRACING_INSTANCE_DESC*>(mapped),
            static_cast<D3D12_RAYTRACING_INSTANCE_DESC*>(mapped) + count);
        resource->Unmap(0, nullptr);
        return descs;
    }

    // The bytes the GPU holds at a record's constant-buffer address, in whichever of the
    // given buffers (all kept in the constant-buffer state between uses) holds it.
    std::vector<uint8_t> ReadConstants(uint64_t address, uint32_t size, std::initializer_list<ID3D12Resource*> buffers)
    {
        // Null entries are skipped, so callers can pass buffers that may not exist.
        for (ID3D12Resource* resource : buffers)
        {
            if (!resource)
                continue;
            const uint64_t start = resource->GetGPUVirtualAddress();
            // The whole range [address, address + size) must lie inside the buffer.
            if (address < start || address + size > start + resource->GetDesc().Width)
                continue;
            ID3D12Resource* readback = CreateReadbackBuffer(Device->GetD3DDevice(), size);
            if (!readback)
                return {};
            ID3D12GraphicsCommandList* list = Primary->GetCommandList()->GetList();
            // The buffer moves to copy source for the copy and then back to the constant-buffer
            // state, which keeps the state the helper assumes for its next use.
            D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(resource,
                D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER, D3D12_RESOURCE_STATE_COPY_SOURCE);
            list->ResourceBarrier(1, &barrier);
            list->CopyBufferRegion(readback, 0, resource, address - start, size);
            std::swap(barrier.Transition.StateBefore, barrier.Transition.StateAfter);
            list->ResourceBarrier(1, &barrier);
            // Registers the three commands just recorded, two barriers and one copy, with the
            // engine's list.
            Primary->GetCommandList()->AddCommand(3);
            // The copy has to have run before the readback buffer is mapped.
            Device->WaitForGPU();
            std::vector<uint8_t> bytes(size);
            void* mapped = nullptr;
            EXPECT_EQ(readback->Map(0, nullptr, &mapped), S_OK);
            if (mapped)
            {
                memcpy(bytes.data(), mapped, size);
                readback->Unmap(0, nullptr);
            }
            readback->Release();
            return bytes;
        }
        ADD_FAILURE() << "no buffer holds the address " << address;
        return {};
    }

    // Compares the first 32 bytes of a record with the identifier the fake gives that export name.
    static bool IdentifierIs(const uint8_t* record, const std::wstring& exportName)
    {
        return memcmp(record, FakeShaderIdentifier(exportName.c_str()).data(), 32) == 0;
    }

    FComPointer<FRHIShadersLibrary> Library;
    FComPointer<FRHIRayShaderBase> RayGen, Miss, MissOcclusion, BoundHit, BoundHitOcclusion, PlainHit, PlainHitOcclusion, Box, AnyHit;
    FComPointer<FRHIBaseShaderCB> RayGenState, MissState, HitState;
    FComPointer<FRHITopAccStructure> Top;
    FComPointer<FRHITexture2D> Target;
};
} // namespace

// Without ray tracing, no top structure is created.
TEST_F(FRHIDeviceTest, TopStructureIsNullWithoutRayTracing)
{
    EXPECT_FALSE(Device->CreateTopAccStructure());
}

// The key is the data key of all nine AddHitGroup arguments in their order, null ones included, so
// changing any pointer makes a new group.
TEST_F(FRayTracingTopTest, HitGroupsAreKeyedByTheirNinePointers)
{
    int data = 0;
    FRecordingBinder binder;
    const uint64_t key = Top->AddHitGroup(HitState, BoundHit, BoundHitOcclusion, AnyHit, nullptr, Box, nullptr, &binder, &data);
    const void* pointers[9] = {HitState.Get(), BoundHit.Get(), BoundHitOcclusion.Get(), AnyHit.Get(), nullptr, Box.Get(), nullptr,
        static_cast<FLocalRootSignatureDataBinder*>(&binder), &data};
    EXPECT_EQ(key, ComputeDataKey(pointers, sizeof(pointers)));

    const FRHIHitGroup* group = Top->FindHitGroup(key);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->HitExportName, GroupName("Hit", key));
    EXPECT_EQ(group->OcclusionExportName, GroupName("Occ", key));
    // An intersection shader makes both descriptions procedural.
    EXPECT_EQ(group->HitDesc.Type, D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE);
    EXPECT_EQ(group->OcclusionDesc.Type, D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE);
    EXPECT_EQ(std::wstring(group->HitDesc.ClosestHitShaderImport), BoundHit->GetExportName());
    EXPECT_EQ(std::wstring(group->HitDesc.AnyHitShaderImport), AnyHit->GetExportName());
    EXPECT_EQ(std::wstring(group->HitDesc.IntersectionShaderImport), Box->GetExportName());
    EXPECT_EQ(std::wstring(group->OcclusionDesc.ClosestHitShaderImport), BoundHitOcclusion->GetExportName());
    // The occlusion description takes only its closest hit; its any-hit and intersection imports
    // stay null.
    EXPECT_EQ(group->OcclusionDesc.AnyHitShaderImport, nullptr);
    EXPECT_EQ(group->OcclusionDesc.IntersectionShaderImport, nullptr);

    // Builds the pipeline first, so the test can see whether adding a group invalidates it.
    Top->EnsurePipeline(FComPointer<FRHIContext>(Primary));
    ASSERT_TRUE(Top->IsPipelineValid());
    const size_t created = Recorder().StateObjects.size();
    // The same nine pointers give the same key, add no group, and leave the pipeline valid.
    EXPECT_EQ(Top->AddHitGroup(HitState, BoundHit, BoundHitOcclusion, AnyHit, nullptr, Box, nullptr, &binder, &data), key);
    EXPECT_EQ(Top->GetHitGroupCount(), 1u);
    EXPECT_TRUE(Top->IsPipelineValid()) << "the same group again changes nothing";

    // A new group marks the pipeline invalid but creates no state object until the next
    // EnsurePipeline.
    const uint64_t plain = AddPlainGroup();
    EXPECT_NE(plain, key);
    EXPECT_FALSE(Top->IsPipelineValid());
    EXPECT_EQ(Top->FindHitGroup(plain)->HitDesc.Type, D3D12_HIT_GROUP_TYPE_TRIANGLES);
    EXPECT_EQ(Recorder().StateObjects.size(), created);
    // Both groups use one library, so the structure lists it once.
    EXPECT_EQ(Top->GetLibraries().size(), 1u);

    // The ray-generation shader comes first: setting it drops every group and instance.
    Top->AddInstance(MakeBottom(), Translation(0, 0, 0), 1, 0xFF, key, 0);
    // The instance added just before gives this reset something to drop, and the groups'
    // associations and libraries go with it.
    Top->SetRayGenShader(RayGen, RayGenState, 16, 8, 2);
    EXPECT_EQ(Top->GetHitGroupCount(), 0u);
    EXPECT_TRUE(Top->GetInstances().empty());
    EXPECT_TRUE(Top->GetExportAssociations().empty());
    EXPECT_TRUE(Top->GetLibraries().empty());
}

// A plain group has no local arguments, so it adds no export association and leaves the hit
// argument size at 0.
TEST_F(FRayTracingTopTest, LocalArgumentsFollowTheShadersBindings)
{
    const uint64_t plain = AddPlainGroup();
    EXPECT_FALSE(Top->FindHitGroup(plain)->HasLocalArguments);
    EXPECT_TRUE(Top->GetExportAssociations().empty());
    EXPECT_EQ(Top->GetHitLocalArgumentSize(), 0u);

    // Two bound groups share the one local root signature: one entry, four names.
    const uint64_t first = AddBoundGroup();
    int data = 0;
    const uint64_t second = AddBoundGroup(nullptr, &data);
    ASSERT_NE(first, second);
    EXPECT_TRUE(Top->FindHitGroup(first)->HasLocalArguments);
    ASSERT_EQ(Top->GetExportAssociations().size(), 1u);
    const auto& [signature, names] = *Top->GetExportAssociations().begin();
    EXPECT_EQ(signature, BoundHit->GetLocalRootSignature());
    std::vector<std::wstring> got(names.begin(), names.end());
    std::vector<std::wstring> expected{GroupName("Hit", first), GroupName("Occ", first), GroupName("Hit", second), GroupName("Occ", second)};
    EXPECT_EQ(got, expected);
    // The bound shaders take 56 bytes of local arguments. With the 32-byte identifier that makes
    // 88 bytes, which rounds up to the 32-byte record alignment as the 96-byte hit records of the
    // table tests.
    EXPECT_EQ(Top->GetHitLocalArgumentSize(), 56u);
}

// Each case must fail with its own message: shaders from mixed libraries in one group, or in the
// ray-generation and miss set, are refused, as is a group missing a closest-hit shader.
TEST_F(FRayTracingTopTest, MixedLibrariesAndMissingShadersAreFatal)
{
    FComPointer<FRHIShadersLibrary> other = MakeLibrary("Other");
    FComPointer<FRHIRayShaderBase> otherHit = Device->CreateRayHitShader(other, "OtherPlainHit");
    FComPointer<FRHIRayShaderBase> otherMiss = Device->CreateRayMissShader(other, "OtherMiss");
    ASSERT_TRUE(otherHit && otherMiss);
    // Turns fatal errors into FFatalError exceptions for the rest of the test.
    FScopedFatalThrow fatal;
    const struct
    {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"no occlusion closest hit",
            [&] { Top->AddHitGroup(HitState, PlainHit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
            "Both HitShader and HitShaderOcclusion must be valid !"},
        {"no closest hit",
            [&] { Top->AddHitGroup(HitState, nullptr, PlainHitOcclusion, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
            "Both HitShader and HitShaderOcclusion must be valid !"},
        {"occlusion shader of another library",
            [&] { Top->AddHitGroup(HitState, PlainHit, otherHit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
            "All HitGroup shaders must use that same library !"},
        {"any hit of another library",
            [&] { Top->AddHitGroup(HitState, PlainHit, PlainHitOcclusion, otherHit, nullptr, nullptr, nullptr, nullptr, nullptr); },
            "All HitGroup shaders must use that same library !"},
        {"miss of another library",
            [&] {
                // The case expects the miss-library message from these two calls together,
                // whichever of them raises it.
                Top->SetMissShaders(otherMiss, MissOcclusion, MissState);
                Top->EnsurePipeline(FComPointer<FRHIContext>(Primary));
            },
            "All RayGen/RayMiss/RayMissOcclusion shaders need to use that same library !"},
    };
    for (const auto& c : cases)
    {
        try
        {
            c.call();
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch (const FFatalError& error)
        {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
    // No failed call left a group behind.
    EXPECT_EQ(Top->GetHitGroupCount(), 0u);
}

// Builds the pipeline for one bound group and one plain group, then checks each subobject the
// device received, in order.
TEST_F(FRayTracingTopTest, PipelineLinksEveryExport)
{
    const uint64_t bound = AddBoundGroup();
    const uint64_t plain = AddPlainGroup();
    Top->EnsurePipeline(FComPointer<FRHIContext>(Primary));
    ASSERT_TRUE(Top->IsPipelineValid());
    ASSERT_TRUE(Top->GetStateObject());
    ASSERT_EQ(Recorder().StateObjects.size(), 1u);
    const FRecordedStateObject& pipeline = Recorder().StateObjects[0];
    EXPECT_EQ(pipeline.Type, D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE);

    // Library, the hit groups in key order, the local signature with its association, the
    // shader config with its association, the pipeline config, the global signature. The
    // ray-generation and miss shaders use nothing, so they need no local signature.
    const uint64_t low = std::min(bound, plain), high = std::max(bound, plain);
    // Groups are listed in key order, so the expected names put the smaller key first, whichever
    // group was added first.
    const std::vector<D3D12_STATE_SUBOBJECT_TYPE> expectedTypes{D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY,
        D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP,
        D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE,
        D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG,
        D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG,
        D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE};
    std::vector<D3D12_STATE_SUBOBJECT_TYPE> types;
    for (const FRecordedSubobject& subobject : pipeline.Subobjects)
        types.push_back(subobject.Type);
    ASSERT_EQ(types, expectedTypes);

    const auto& subobjects = pipeline.Subobjects;
    // The library subobject points at the library's own bytecode.
    EXPECT_EQ(subobjects[0].LibraryBytes, Library->GetBytecode().data());
    EXPECT_EQ(subobjects[1].HitGroupExport, GroupName("Hit", low));
    EXPECT_EQ(subobjects[2].HitGroupExport, GroupName("Occ", low));
    EXPECT_EQ(subobjects[3].HitGroupExport, GroupName("Hit", high));
    EXPECT_EQ(subobjects[4].HitGroupExport, GroupName("Occ", high));
    EXPECT_EQ(subobjects[3].HitGroupType, D3D12_HIT_GROUP_TYPE_TRIANGLES);
    EXPECT_EQ(subobjects[5].RootSignature, BoundHit->GetLocalRootSignature());
    // Association indices refer to positions in this same list: 5 is the local root signature and
    // 7 is the shader config.
    EXPECT_EQ(subobjects[6].AssociatedIndex, 5);
    // Only the bound group's two names are given the local root signature.
    EXPECT_EQ(subobjects[6].AssociatedExports, (std::vector<std::wstring>{GroupName("Hit", bound), GroupName("Occ", bound)}));
    EXPECT_EQ(subobjects[7].MaxPayloadSize, 16u);
    EXPECT_EQ(subobjects[7].MaxAttributeSize, 8u);
    EXPECT_EQ(subobjects[8].AssociatedIndex, 7);
    // The shader config covers every export: all group names in key order, then ray generation,
    // miss and occlusion miss.
    EXPECT_EQ(subobjects[8].AssociatedExports,
        (std::vector<std::wstring>{GroupName("Hit", low), GroupName("Occ", low), GroupName("Hit", high), GroupName("Occ", high),
            RayGen->GetExportName(), Miss->GetExportName(), MissOcclusion->GetExportName()}));
    EXPECT_EQ(subobjects[9].Value, 2u);
    EXPECT_NE(subobjects[10].RootSignature, nullptr);
    // The global root signature is the one prepared with the ray-generation shader.
    EXPECT_EQ(subobjects[10].RootSignature, RayGen->GetGlobalRootSignature());

    // The same setup again is the cached pipeline.
    Top->SetMissShaders(Miss, MissOcclusion, MissState);
    // Setting the miss shaders calls for a new pipeline, as the failed-creation test relies on.
    // Its description equals the first one, so no second state object reaches the device.
    Top->EnsurePipeline(FComPointer<FRHIContext>(Primary));
    EXPECT_EQ(Recorder().StateObjects.size(), 1u);
}

// With 127 groups, the reserved export-name list is filled exactly, and the names added after it
// must not invalidate the association that points into it.
TEST_F(FRayTracingTopTest, ManyHitGroupsKeepEveryExportName)
{
    // A ray-generation shader with bindings gets an association that points into the list of
    // export names; 127 groups put its name right at the end of a list reserved for one name
    // per group plus 128, so the miss names that follow would move the list under it.
    FComPointer<FRHIRayShaderBase> boundRayGen = Device->CreateRayGenShader(Library, "BoundRayGen");
    ASSERT_TRUE(boundRayGen && !boundRayGen->HasNoBindings());
    FComPointer<FRHIBaseShaderCB> boundRayGenState;
    boundRayGen->PrepareRootSignatures(boundRayGenState, nullptr, nullptr, 0, true);
    Top->SetRayGenShader(boundRayGen, boundRayGenState, 16, 8, 2);
    // 127 distinct data pointers give 127 distinct groups: 254 group names plus the ray-generation
    // name fill all 255 reserved slots, since 127 + 128 = 255.
    std::vector<int> data(127);
    std::vector<uint64_t> keys;
    for (int& value : data)
        keys.push_back(AddBoundGroup(nullptr, &value));
    Top->EnsurePipeline(FComPointer<FRHIContext>(Primary));
    ASSERT_EQ(Recorder().StateObjects.size(), 1u);
    const auto& subobjects = Recorder().StateObjects[0].Subobjects;
    // Sorted because groups are listed in key order.
    std::sort(keys.begin(), keys.end());
    std::vector<std::wstring> expected;
    for (uint64_t key : keys)
    {
        expected.push_back(GroupName("Hit", key));
        expected.push_back(GroupName("Occ", key));
    }
    expected.push_back(boundRayGen->GetExportName());
    expected.push_back(Miss->GetExportName());
    expected.push_back(MissOcclusion->GetExportName());
    std::vector<std::vector<std::wstring>> associations;
    for (const FRecordedSubobject& subobject : subobjects)
    {
        if (subobject.Type != D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION)
            continue;
        associations.push_back(subobject.AssociatedExports);
        // Guards the index before it is used to index subobjects.
        ASSERT_GE(subobject.AssociatedIndex, 0);
        if (subobjects[subobject.AssociatedIndex].Type == D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG)
        {
            EXPECT_EQ(subobject.AssociatedExports, expected);
        }
    }
    // The hit groups' local signature, the ray-generation shader's, the shader config.
    ASSERT_EQ(associations.size(), 3u);
    // The hit groups' association names the two exports of each group.
    EXPECT_EQ(associations[0].size(), 2 * keys.size());
    // After the list grew, the ray-generation association still holds exactly its own name.
    EXPECT_EQ(associations[1], std::vector<std::wstring>{boundRayGen->GetExportName()});
    EXPECT_EQ(associations[2], expected);
}

// Three instances over one bound and one plain group; checks the dispatch, the layout and bytes of
// the tables, the binder calls and the instance descriptions.
TEST_F(FRayTracingTopTest, TablesHoldRecordsOfEveryInstance)
{
    FRecordingBinder binder;
    int data = 0;
    const uint64_t bound = AddBoundGroup(&binder, &data);
    const uint64_t plain = AddPlainGroup();
    FComPointer<FRHIBottomAccStructure> bottom = MakeBottom();
    // ID 0x12345678 is wider than the 24 bits an instance description holds; the mask and cull
    // flag are set to see that they pass through.
    Top->AddInstance(bottom, Translation(1, 2, 3), 0x12345678, 0x0F, bound, D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE);
    Top->AddInstance(bottom, Translation(4, 5, 6), 7, 0xFF, plain, 0);
    Top->AddInstance(bottom, Translation(7, 8, 9), 8, 0x01, bound, 0);
    Dispatch(8, 4);

    ASSERT_EQ(Recorder().Dispatches.size(), 1u);
    const FRecordedDispatch& dispatch = Recorder().Dispatches[0];
    EXPECT_EQ(dispatch.PipelineState, Top->GetStateObject()->GetStateObject());
    EXPECT_EQ(dispatch.List, Primary->GetCommandList()->GetList());
    EXPECT_EQ(dispatch.Desc.Width, 8u);
    EXPECT_EQ(dispatch.Desc.Height, 4u);
    EXPECT_EQ(dispatch.Desc.Depth, 1u);
    // No callable table is written.
    EXPECT_EQ(dispatch.Desc.CallableShaderTable.StartAddress, 0u);

    // Miss and ray-generation records are identifiers alone (32 bytes); hit records carry the
    // 56 bytes of arguments (96 bytes). Each table starts on a 64-byte boundary.
    EXPECT_EQ(dispatch.Desc.MissShaderTable.StrideInBytes, 32u);
    EXPECT_EQ(dispatch.Desc.MissShaderTable.SizeInBytes, 64u);
    EXPECT_EQ(dispatch.Desc.RayGenerationShaderRecord.SizeInBytes, 32u);
    EXPECT_EQ(dispatch.Desc.HitGroupTable.StrideInBytes, 96u);
    EXPECT_EQ(dispatch.Desc.HitGroupTable.SizeInBytes, 6u * 96u);
    for (uint64_t start : {dispatch.Desc.MissShaderTable.StartAddress, dispatch.Desc.RayGenerationShaderRecord.StartAddress,
             dispatch.Desc.HitGroupTable.StartAddress})
        EXPECT_EQ(start % 64, 0u);
    // The miss table comes first, then the ray-generation record at least 64 bytes later. The hit
    // table starts on the next 64-byte boundary after the 32-byte ray-generation record, which is
    // the record's start plus 64.
    EXPECT_GE(dispatch.Desc.RayGenerationShaderRecord.StartAddress, dispatch.Desc.MissShaderTable.StartAddress + 64);
    EXPECT_GE(dispatch.Desc.HitGroupTable.StartAddress, dispatch.Desc.RayGenerationShaderRecord.StartAddress + 32);
    EXPECT_LT(dispatch.Desc.HitGroupTable.StartAddress, dispatch.Desc.RayGenerationShaderRecord.StartAddress + 32 + 64);

    uint64_t tableStart = 0;
    const std::vector<uint8_t> table = ReadTable(dispatch, tableStart);
    ASSERT_FALSE(table.empty());
    const uint8_t* miss = table.data() + (dispatch.Desc.MissShaderTable.StartAddress - tableStart);
    const uint8_t* rayGen = table.data() + (dispatch.Desc.RayGenerationShaderRecord.StartAddress - tableStart);
    const uint8_t* hits = table.data() + (dispatch.Desc.HitGroupTable.StartAddress - tableStart);
    EXPECT_TRUE(IdentifierIs(miss, Miss->GetExportName()));
    EXPECT_TRUE(IdentifierIs(miss + 32, MissOcclusion->GetExportName()));
    EXPECT_TRUE(IdentifierIs(rayGen, RayGen->GetExportName()));
    // In instance order the groups are bound, plain, bound; instance i's hit and occlusion records
    // sit at slots 2i and 2i+1.
    const uint64_t groups[3] = {bound, plain, bound};
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const uint8_t* primary = hits + 2 * i * 96;
        const uint8_t* occlusion = primary + 96;
        EXPECT_TRUE(IdentifierIs(primary, GroupName("Hit", groups[i])));
        EXPECT_TRUE(IdentifierIs(occlusion, GroupName("Occ", groups[i])));
        EXPECT_EQ(memcmp(primary + 32, occlusion + 32, 56), 0) << "the occlusion record repeats the arguments";
        uint64_t constantBuffer = 0;
        // The first 8 argument bytes hold the b0 constant-buffer address.
        memcpy(&constantBuffer, primary + 32, 8);
        // A plain record carries no arguments, so all 64 bytes after its identifier stay zero.
        if (groups[i] == bound)
            EXPECT_NE(constantBuffer, 0u) << "b0 is used by the bound closest hit";
        else
            EXPECT_TRUE(std::all_of(primary + 32, primary + 96, [](uint8_t b) { return b == 0; }));
    }

    // The binder saw each instance of its group, in list order, before its records.
    ASSERT_EQ(binder.Calls.size(), 2u);
    // Only the two bound instances reach the binder, with the full ID that the descriptions below
    // cut to 24 bits.
    EXPECT_EQ(binder.Calls[0].InstanceID, 0x12345678);
    EXPECT_EQ(binder.Calls[1].InstanceID, 8);
    EXPECT_EQ(binder.Calls[0].ClosestHit, BoundHit.Get());
    EXPECT_EQ(binder.Calls[0].Group, Top->FindHitGroup(bound));
    EXPECT_EQ(binder.Calls[0].Data, &data);

    // Instance descriptions: transposed transform, 24-bit id, contributions 0, 2, 4.
    ASSERT_EQ(Recorder().Builds.size(), 2u); // the bottom level, then the top level
    const FRecordedAccelerationBuild& topBuild = Recorder().Builds[1];
    EXPECT_EQ(topBuild.Type, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL);
    EXPECT_EQ(topBuild.NumDescs, 3u);
    EXPECT_EQ(topBuild.Destination, Top->GetResource()->GetGPUVirtualAddress());
    // The top-level build read the current one of the two instance buffers.
    const uint32_t instanceIndex = Top->GetCurrentInstanceBuffer();
    EXPECT_EQ(topBuild.InstanceDescs, Top->GetInstanceBuffer(instanceIndex)->GetResource()->GetGPUVirtualAddress());
    const std::vector<D3D12_RAYTRACING_INSTANCE_DESC> descs = ReadInstances(instanceIndex, 3);
    // 0x12345678 keeps only its low 24 bits, 0x345678.
    const uint32_t ids[3] = {0x345678, 7, 8};
    const uint32_t masks[3] = {0x0F, 0xFF, 0x01};
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(descs[i].InstanceID, ids[i]);
        EXPECT_EQ(descs[i].InstanceMask, masks[i]);
        // Each instance owns two records, so its contribution to the hit-group index is twice its
        // position.
        EXPECT_EQ(descs[i].InstanceContributionToHitGroupIndex, 2 * i);
        EXPECT_EQ(descs[i].AccelerationStructure, bottom->GetResource()->GetGPUVirtualAddress());
        EXPECT_EQ(descs[i].Transform[0][0], 1.0f);
        EXPECT_EQ(descs[i].Transform[1][1], 1.0f);
        // Translation(3i+1, 3i+2, 3i+3) lands in column 3 of the rows: the input's w-row
        // translation is transposed into the 3x4 layout.
        EXPECT_EQ(descs[i].Transform[0][3], float(3 * i + 1));
        EXPECT_EQ(descs[i].Transform[1][3], float(3 * i + 2));
        EXPECT_EQ(descs[i].Transform[2][3], float(3 * i + 3));
        EXPECT_EQ(descs[i].Transform[0][1], 0.0f);
    }
    EXPECT_EQ(descs[0].Flags, uint32_t(D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE));
    // Waits so that this frame's resources are idle before teardown releases them.
    Device->WaitForGPU();
}

// Ten instances give a capacity of 10 + 10/2 + 64 = 79. Each instance description is 64 bytes, so
// both instance buffers are 79 * 64 bytes wide.
TEST_F(FRayTracingTopTest, InstanceCapacityGrowsByHalfPlusMargin)
{
    const uint64_t plain = AddPlainGroup();
    FComPointer<FRHIBottomAccStructure> bottom = MakeBottom();
    for (int i = 0; i < 10; ++i)
        Top->AddInstance(bottom, Translation(0, 0, 0), i, 0xFF, plain, 0);
    Dispatch();
    EXPECT_EQ(Top->GetInstanceCapacity(), 79u);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_EQ(Top->GetInstanceBuffer(i)->GetResource()->GetDesc().Width, 79u * 64u);
    // The top-level buffers were sized for the capacity.
    ASSERT_FALSE(Recorder().PrebuildQueries.empty());
    EXPECT_EQ(Recorder().PrebuildQueries.back().Type, D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL);
    // The top-level prebuild asks for the capacity of 79, not for the 10 instances in use.
    EXPECT_EQ(Recorder().PrebuildQueries.back().NumDescs, 79u);
    EXPECT_NE(Top->GetSRV(), 0u);
    // The table holds 1 ray-generation, 2 miss and 20 hit records of 32 bytes plus margins.
    const uint32_t needed = 32 + 2 * 32 + 2 * 10 * 32 + 192;
    EXPECT_EQ(Top->GetShaderTableCapacity(), needed + needed / 2 + 0x80000);
    Device->WaitForGPU();
}

// Four frames over one bound group; the third has no instances.
TEST_F(FRayTracingTopTest, FramesAlternateTheirResources)
{
    const uint64_t bound = AddBoundGroup();
    FComPointer<FRHIBottomAccStructure> bottom = MakeBottom();
    // One frame: refill, dispatch, submit.
    auto frame = [&](bool withInstances) {
        Top->ClearInstances();
        if (withInstances)
            Top->AddInstance(bottom, Translation(0, 0, 0), 1, 0xFF, bound, 0);
        Dispatch();
        Primary->Submit();
    };
    frame(true);
    frame(true);
    frame(false); // nothing happens, nothing flips
    frame(true);
    ASSERT_EQ(Recorder().Dispatches.size(), 3u);
    std::vector<uint64_t> instanceAddresses;
    for (const FRecordedAccelerationBuild& build : Recorder().Builds)
    {
        if (build.Type == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL)
            instanceAddresses.push_back(build.InstanceDescs);
    }
    ASSERT_EQ(instanceAddresses.size(), 3u);
    const auto& dispatches = Recorder().Dispatches;
    // Frames 1 and 2 use different parities; the empty frame flips nothing, so frame 4 reuses
    // frame 1's table and instance buffer.
    EXPECT_NE(dispatches[0].Desc.MissShaderTable.StartAddress, dispatches[1].Desc.MissShaderTable.StartAddress);
    EXPECT_EQ(dispatches[0].Desc.MissShaderTable.StartAddress, dispatches[2].Desc.MissShaderTable.StartAddress);
    EXPECT_NE(instanceAddresses[0], instanceAddresses[1]);
    EXPECT_EQ(instanceAddresses[0], instanceAddresses[2]);

    // Each frame's arguments point into its own heaps: the two parities differ.
    uint64_t tables[2] = {};
    for (uint32_t i = 0; i < 2; ++i)
    {
        uint64_t tableStart = 0;
        const std::vector<uint8_t> table = ReadTable(dispatches[i], tableStart);
        ASSERT_FALSE(table.empty());
        const size_t hits = size_t(dispatches[i].Desc.HitGroupTable.StartAddress - tableStart);
        memcpy(&tables[i], table.data() + hits + 32 + 40, 8); // the UAV table handle
    }
    // Descriptor heaps kept per parity give the two frames different UAV table handles at argument
    // offset 40.
    EXPECT_NE(tables[0], tables[1]);
    Device->WaitForGPU();
}

// With no instances, nothing is built, created or dispatched, not even the pipeline.
TEST_F(FRayTracingTopTest, EmptyListAndUnknownGroupsDispatchSafely)
{
    Dispatch();
    EXPECT_TRUE(Recorder().Dispatches.empty());
    EXPECT_TRUE(Recorder().Builds.empty());
    EXPECT_TRUE(Recorder().StateObjects.empty());

    const uint64_t bound = AddBoundGroup();
    FComPointer<FRHIBottomAccStructure> bottom = MakeBottom();
    Top->AddInstance(bottom, Translation(0, 0, 0), 1, 0xFF, bound, 0);
    Top->AddInstance(bottom, Translation(0, 0, 0), 2, 0xFF, bound ^ 1, 0); // a key no group has
    Top->AddInstance(bottom, Translation(0, 0, 0), 3, 0xFF, bound, 0);
    Dispatch();
    ASSERT_EQ(Recorder().Dispatches.size(), 1u);
    const FRecordedDispatch& dispatch = Recorder().Dispatches[0];
    uint64_t tableStart = 0;
    const std::vector<uint8_t> table = ReadTable(dispatch, tableStart);
    ASSERT_FALSE(table.empty());
    const uint8_t* hits = table.data() + (dispatch.Desc.HitGroupTable.StartAddress - tableStart);
    // The unknown key's records, slots 2 and 3, stay zero; the other instances keep their own
    // slots, so the third instance's records are at slots 4 and 5.
    EXPECT_TRUE(std::all_of(hits + 2 * 96, hits + 4 * 96, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(IdentifierIs(hits, GroupName("Hit", bound)));
    EXPECT_TRUE(IdentifierIs(hits + 4 * 96, GroupName("Hit", bound)));
    EXPECT_TRUE(IdentifierIs(hits + 5 * 96, GroupName("Occ", bound)));
    Device->WaitForGPU();
}

namespace
{
// Looks, when the first hit record is written, whether the GPU has written the marker.
struct FMarkerBinder final : FLocalRootSignatureDataBinder
{
    // The first dispatch binds before Readback is set and is ignored, so the check runs on the
    // first bind of the growing frame and on that bind only.
    void Bind(const FRHIRayInstance&, const FComPointer<FRHIRayShaderBase>&, FRHIHitGroup&, void*) override
    {
        if (!Readback || Checked)
            return;
        MarkerSeen = memcmp(Readback, Expected, sizeof(Expected)) == 0;
        Checked = true;
    }

    // Points into the mapped readback buffer, so a read sees the GPU's copy once it has run.
    const uint8_t* Readback = nullptr;
    uint8_t Expected[256] = {};
    bool Checked = false;
    bool MarkerSeen = false;
};
} // namespace

// A frame that grows the tables must not write records into heaps and a ring that an earlier,
// still-running frame uses.
TEST_F(FRayTracingTopTest, GrowingTablesWaitsForTheFramesThatUsedThem)
{
    FMarkerBinder binder;
    const uint64_t group = AddBoundGroup(&binder, nullptr);
    FComPointer<FRHIBottomAccStructure> bottom = MakeBottom();
    Top->AddInstance(bottom, Translation(0, 0, 0), 0, 0xFF, group, 0);
    // The first frame uses 1 instance and small tables at index 0.
    Dispatch();

    // The first frame stays in the recording, followed by long copies and then a marker that
    // the GPU writes into a readback buffer only once all of it has run.
    constexpr uint64_t CopyBytes = 96ull << 20;
    // Each of eight copies moves 96 MiB back and forth between two buffers, keeping the GPU busy
    // long enough that a write made too early is caught.
    ID3D12Device* d3d = Device->GetD3DDevice();
    auto makeBuffer = [&](D3D12_HEAP_TYPE type, uint64_t size, D3D12_RESOURCE_STATES state) {
        const CD3DX12_HEAP_PROPERTIES heap(type);
        const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Buffer(size);
        ID3D12Resource* buffer = nullptr;
        EXPECT_EQ(d3d->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr, IID_ID3D12Resource,
                      reinterpret_cast<void**>(&buffer)),
            S_OK);
        return buffer;
    };
    ID3D12Resource* large[2] = {makeBuffer(D3D12_HEAP_TYPE_DEFAULT, CopyBytes, D3D12_RESOURCE_STATE_COMMON),
        makeBuffer(D3D12_HEAP_TYPE_DEFAULT, CopyBytes, D3D12_RESOURCE_STATE_COMMON)};
    ID3D12Resource* marker = makeBuffer(D3D12_HEAP_TYPE_UPLOAD, sizeof(binder.Expected), D3D12_RESOURCE_STATE_GENERIC_READ);
    ID3D12Resource* readback = makeBuffer(D3D12_HEAP_TYPE_READBACK, sizeof(binder.Expected), D3D12_RESOURCE_STATE_COPY_DEST);
    // A known pattern that differs from the zeroed readback.
    for (size_t i = 0; i < sizeof(binder.Expected); ++i)
        binder.Expected[i] = uint8_t(i * 7 + 1);
    void* mapped = nullptr;
    ASSERT_EQ(marker->Map(0, nullptr, &mapped), S_OK);
    memcpy(mapped, binder.Expected, sizeof(binder.Expected));
    marker->Unmap(0, nullptr);
    ASSERT_EQ(readback->Map(0, nullptr, &mapped), S_OK);
    memset(mapped, 0, sizeof(binder.Expected));
    // The binder reads this mapping directly, so it sees the marker once the GPU has copied it.
    binder.Readback = static_cast<const uint8_t*>(mapped);

    ID3D12GraphicsCommandList* list = Primary->GetCommandList()->GetList();
    D3D12_RESOURCE_BARRIER barrier{};
    // UAV barriers with no resource order each copy after all the work before it.
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_UAV;
    for (int i = 0; i < 8; ++i)
    {
        list->ResourceBarrier(1, &barrier);
        list->CopyBufferRegion(large[i & 1], 0, large[(i + 1) & 1], 0, CopyBytes);
    }
    list->ResourceBarrier(1, &barrier);
    list->CopyBufferRegion(readback, 0, marker, 0, sizeof(binder.Expected));
    // Registers the 18 commands just recorded: nine barriers and nine copies.
    Primary->GetCommandList()->AddCommand(18);

    // The next frame needs larger tables: they restart at index 0, whose heaps and ring the
    // first frame used, so its records may be written only once that frame has run.
    Top->ClearInstances();
    // 3000 bound instances need much larger tables than the first frame's, which forces growth.
    for (int i = 0; i < 3000; ++i)
        Top->AddInstance(bottom, Translation(0, 0, 0), i, 0xFF, group, 0);
    const uint32_t capacity = Top->GetShaderTableCapacity();
    Dispatch();
    EXPECT_GT(Top->GetShaderTableCapacity(), capacity);
    // Grown tables restart at index 0, the index the first frame used.
    EXPECT_EQ(Top->GetCurrentShaderTable(), 0u);
    EXPECT_TRUE(binder.Checked);
    EXPECT_TRUE(binder.MarkerSeen) << "hit records were written while the frame that used their heaps could still run";
    Device->WaitForGPU();
    readback->Unmap(0, nullptr);
    for (ID3D12Resource* buffer : {large[0], large[1], marker, readback})
        buffer->Release();
}

// When the pipeline cannot be created, the dispatch neither binds a pipeline nor traces, and the
// recorder counts the one failed attempt.
TEST_F(FRayTracingTopTest, PipelineThatCannotBeCreatedTracesNothing)
{
    const uint64_t plain = AddPlainGroup();
    Top->AddInstance(MakeBottom(), Translation(0, 0, 0), 1, 0xFF, plain, 0);
    Recorder().FailCreateStateObject = true;
    Dispatch();
    EXPECT_EQ(Recorder().StateObjects.size(), 1u);
    EXPECT_FALSE(Top->GetStateObject());
    EXPECT_TRUE(Recorder().Dispatches.empty());
    EXPECT_TRUE(Recorder().PipelineStates.empty());

    // Once the device creates it, the next new pipeline dispatches.
    Recorder().FailCreateStateObject = false;
    // Calls for a new pipeline, which now succeeds, so the dispatch goes ahead.
    Top->SetMissShaders(Miss, MissOcclusion, MissState);
    Dispatch();
    ASSERT_EQ(Recorder().Dispatches.size(), 1u);
    EXPECT_EQ(Recorder().Dispatches[0].PipelineState, Top->GetStateObject()->GetStateObject());
    Device->WaitForGPU();
}

// Counts the error-level entries that the log capture collected.
int ErrorsIn(const FLogCapture& log)
{
    return int(std::count_if(log.Entries().begin(), log.Entries().end(), [](const FLogCapture::FEntry& entry) {
        return entry.Level == FLL_Error;
    }));
}

// A frame's instance buffer and shader table can still be held by rays another context
// recorded and has not executed: nothing here can wait for that work, so a frame that comes
// round to them is skipped and the held records stay as that work was recorded with them.
TEST_F(FRayTracingTopTest, AFrameWhoseBuffersAnotherContextHoldsIsSkipped)
{
    const uint64_t plain = AddPlainGroup();
    FComPointer<FRHIBottomAccStructure> bottom = MakeBottom();
    Target = MakeTarget(8, 4, true);
    FComPointer<FRHIContext> secondary = Device->CreateContext("Secondary");
    secondary->Begin();
    Top->AddInstance(bottom, Translation(0, 0, 0), 7, 0xFF, plain, 0);
    // Recorded on the secondary context, which has begun but not been executed, so its parity
    // stays held.
    Top->DispatchRays(secondary, FComPointer<FRHITexture>(Target.Get()));
    ASSERT_EQ(Recorder().Dispatches.size(), 1u);
    // Keeps the held parity and its table bytes, to show later that the skipped frame changes
    // neither.
    const uint32_t held = Top->GetCurrentInstanceBuffer();
    uint64_t tableStart = 0;
    const std::vector<uint8_t> heldTable = ReadTable(Recorder().Dispatches[0], tableStart);
    ASSERT_FALSE(heldTable.empty());

    Top->ClearInstances();
    Top->AddInstance(bottom, Translation(1, 0, 0), 9, 0xFF, plain, 0);
    Dispatch(); // the other parity: free
    ASSERT_EQ(Recorder().Dispatches.size(), 2u);
    Top->ClearInstances();
    for (int i = 0; i < 4; ++i)
        Top->AddInstance(bottom, Translation(2, 0, 0), 11 + i, 0xFF, plain, 0);
    {
        FLogCapture log;
        Dispatch(); // back to the held parity
        EXPECT_EQ(Recorder().Dispatches.size(), 2u) << "rays were traced with buffers another context still holds";
        // The skip is reported as exactly one error.
        EXPECT_EQ(ErrorsIn(log), 1);
    }
    // The held instance buffer still holds instance 7, and the held table still holds its recorded
    // bytes.
    EXPECT_EQ(uint32_t(ReadInstances(held, 1)[0].InstanceID), 7u);
    EXPECT_EQ(ReadTable(Recorder().Dispatches[0], tableStart), heldTable);

    // Once that work has run, the frame goes ahead.
    secondary->End();
    // Once the secondary's work is executed through the primary, the frame goes ahead on the held
    // parity and rewrites it with the four new instances, IDs 11 to 14.
    Primary->ExecuteContext(secondary.Get());
    Dispatch();
    ASSERT_EQ(Recorder().Dispatches.size(), 3u);
    EXPECT_EQ(Top->GetCurrentInstanceBuffer(), held);
    EXPECT_EQ(uint32_t(ReadInstances(held, 4)[3].InstanceID), 14u);
    Device->WaitForGPU();
}

// Growing tables restart at index 0, whose records the next frames rewrite whatever parity
// held them: while another context holds an old table, with work nothing here can wait for,
// the tables do not grow and the frame is skipped.
TEST_F(FRayTracingTopTest, TablesDoNotGrowWhileAnotherContextHoldsAnOldOne)
{
    const uint64_t plain = AddPlainGroup();
    const uint64_t bound = AddBoundGroup(); // records with arguments: 3000 instances need larger tables
    FComPointer<FRHIBottomAccStructure> bottom = MakeBottom();
    Target = MakeTarget(8, 4, true);
    FComPointer<FRHIContext> secondary = Device->CreateContext("Secondary");
    secondary->Begin();
    // A dispatch on the unexecuted secondary holds the current table.
    Top->AddInstance(bottom, Translation(0, 0, 0), 7, 0xFF, plain, 0);
    Top->DispatchRays(secondary, FComPointer<FRHITexture>(Target.Get()));
    ASSERT_EQ(Recorder().Dispatches.size(), 1u);
    const uint32_t capacity = Top->GetShaderTableCapacity();

    Top->ClearInstances();
    for (int i = 0; i < 3000; ++i)
        Top->AddInstance(bottom, Translation(0, 0, 0), i, 0xFF, bound, 0);
    {
        FLogCapture log;
        Dispatch(); // the other parity, but the tables must grow
        EXPECT_EQ(Recorder().Dispatches.size(), 1u) << "the tables grew while another context held one";
        EXPECT_EQ(Top->GetShaderTableCapacity(), capacity);
        // The refusal to grow is reported as exactly one error.
        EXPECT_EQ(ErrorsIn(log), 1);
    }

    secondary->End();
    Primary->ExecuteContext(secondary.Get());
    // After that work has been executed, the growth goes ahead and the frame dispatches.
    Dispatch();
    EXPECT_EQ(Recorder().Dispatches.size(), 2u);
    EXPECT_GT(Top->GetShaderTableCapacity(), capacity);
    Device->WaitForGPU();
}

// Two groups built on one closest-hit shader have separate binding states, with Tint 1,2,3,4 and
// 5,6,7,8; each group must read its own 16 bytes.
TEST_F(FRayTracingTopTest, HitGroupsWithTheirOwnStatesReadTheirOwnConstants)
{
    const float tints[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    FComPointer<FRHIBaseShaderCB> states[2];
    uint64_t groups[2] = {};
    for (uint32_t i = 0; i < 2; ++i)
    {
        // Each group gets a binding state of its own, and SetVector writes Tint into that state.
        BoundHit->CreateBindingState(states[i]);
        ASSERT_TRUE(states[i]);
        BoundHit->SetVector(ComputeNameKey("Tint"), states[i].Get(), tints[i]);
        // Distinct state pointers give distinct keys.
        groups[i] = Top->AddHitGroup(states[i], BoundHit, BoundHitOcclusion, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    ASSERT_NE(groups[0], groups[1]);
    FComPointer<FRHIBottomAccStructure> bottom = MakeBottom();
    Top->AddInstance(bottom, Translation(0, 0, 0), 1, 0xFF, groups[0], 0);
    Top->AddInstance(bottom, Translation(2, 0, 0), 2, 0xFF, groups[1], 0);

    // Every dispatch, also those after which nothing changed, gives each group its own values.
    for (uint32_t frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        Dispatch();
        ASSERT_EQ(Recorder().Dispatches.size(), frame + 1);
        const FRecordedDispatch& dispatch = Recorder().Dispatches[frame];
        uint64_t tableStart = 0;
        const std::vector<uint8_t> table = ReadTable(dispatch, tableStart);
        ASSERT_FALSE(table.empty());
        const uint8_t* hits = table.data() + (dispatch.Desc.HitGroupTable.StartAddress - tableStart);
        for (uint32_t i = 0; i < 2; ++i)
        {
            SCOPED_TRACE(i);
            uint64_t address = 0;
            // Instance i's hit record sits at 2i * 96 bytes, and its b0 address follows the
            // 32-byte identifier.
            memcpy(&address, hits + 2 * i * 96 + 32, 8);
            ASSERT_NE(address, 0u);
            // The address may lie in the shader template's buffer, in either state's buffer or in
            // either constant ring, so all five are offered and the one that contains it is read.
            const std::vector<uint8_t> bytes = ReadConstants(address, 16,
                {BoundHit->GetTemplate()->ConstantBuffers[0].Buffer ? BoundHit->GetTemplate()->ConstantBuffers[0].Buffer->GetResource() : nullptr,
                    states[0]->ConstantBuffers[0].Buffer ? states[0]->ConstantBuffers[0].Buffer->GetResource() : nullptr,
                    states[1]->ConstantBuffers[0].Buffer ? states[1]->ConstantBuffers[0].Buffer->GetResource() : nullptr,
                    Top->GetConstantRing(0).GetGPUBuffer()->GetResource(), Top->GetConstantRing(1).GetGPUBuffer()->GetResource()});
            ASSERT_EQ(bytes.size(), 16u);
            // Frames 2 and 3 change nothing, yet each dispatch must still give both tints.
            EXPECT_EQ(memcmp(bytes.data(), tints[i], 16), 0);
        }
    }
}
