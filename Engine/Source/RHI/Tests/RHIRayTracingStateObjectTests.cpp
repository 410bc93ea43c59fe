/*
 * Tests the content key and the dump of D3D12 state-object descriptions, and the device cache
 * built on that key. FSampleDesc holds one description with every keyed kind of subobject and
 * refreshes its internal pointers on each Key(). Tests change one field and compare keys. The key
 * must follow content, including what an association points to, and never the address where the
 * description lives. The device tests then check three things: equal descriptions share one cached
 * FRHIStateObject, a failed creation caches nothing, and a device without ray tracing creates
 * nothing.
 */
#include "RHI/Tests/RayTracingFakes.h"

#include "RHI/RHIStateObject.h"

#include <functional>

namespace
{
// Makes a root-signature pointer from an integer, so tests can give the key different pointer
// values, such as 0x1000 against 0x1008, without creating any signatures.
ID3D12RootSignature* FakeSignature(uintptr_t value)
{
    return reinterpret_cast<ID3D12RootSignature*>(value);
}

// A description holding every kind of subobject the key covers. Rebuild() after changing a
// field (the association points into the subobject array).
struct FSampleDesc
{
    // Builds the pointer graph straight away, so Desc() can be used without calling Key() first,
    // as the dump and device tests do.
    FSampleDesc() { Rebuild(); }
    // The subobject array and the library, association and root-signature structs point into this
    // object's own fields, so a copy would keep pointing at the original.
    FSampleDesc(const FSampleDesc&) = delete;

    void Rebuild()
    {
        // The signature pointers are copied in here, so a change to globalSignature or
        // localSignature counts only after Rebuild().
        global.pGlobalRootSignature = globalSignature;
        local.pLocalRootSignature = localSignature;
        // Reads the vector's data and size again, because a push_back may have moved or grown the
        // bytes.
        library.DXILLibrary = {libraryBytes.data(), libraryBytes.size()};
        library.NumExports = 2;
        library.pExports = exports;
        // The order is fixed: the local root signature sits at index 2, the shader config at 8 and
        // the pipeline config at 9. The swap and the association below rely on these indices.
        subobjects = {
            {D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG, &config},
            {D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &global},
            {D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &local},
            {D3D12_STATE_SUBOBJECT_TYPE_NODE_MASK, &mask},
            {D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library},
            {D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &hitGroup},
            {D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &association},
            {D3D12_STATE_SUBOBJECT_TYPE_DXIL_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &dxilAssociation},
            {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig},
            {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig},
        };
        // Gives a description whose only difference is the order of its last two subobjects.
        if (swapConfigs)
            std::swap(subobjects[8], subobjects[9]);
        // The target has to be an element of the vector just rebuilt, so it is set after that
        // vector; by default it is the local root signature at index 2.
        association.pSubobjectToAssociate = externalTarget ? externalTarget : &subobjects[2];
        association.NumExports = 2;
        association.pExports = associationExports;
        // Both associations share the same name list, and the DXIL association uses only its first
        // name, Hit_1.
        dxilAssociation.NumExports = 1;
        dxilAssociation.pExports = associationExports;
    }

    // Rebuilds first, so any field changed since the last call reaches the key.
    FNameKey Key()
    {
        Rebuild();
        return ComputeStateObjectDescKey(Desc());
    }

    // The description points into subobjects, so it is valid only while this object lives and
    // until the next Rebuild().
    D3D12_STATE_OBJECT_DESC Desc() const { return {type, UINT(subobjects.size()), subobjects.data()}; }

    D3D12_STATE_OBJECT_TYPE type = D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE;
    D3D12_STATE_OBJECT_CONFIG config{D3D12_STATE_OBJECT_FLAG_NONE};
    ID3D12RootSignature* globalSignature = FakeSignature(0x1000);
    ID3D12RootSignature* localSignature = FakeSignature(0x2000);
    D3D12_GLOBAL_ROOT_SIGNATURE global{};
    D3D12_LOCAL_ROOT_SIGNATURE local{};
    D3D12_NODE_MASK mask{1};
    std::vector<uint8_t> libraryBytes{0x44, 0x58, 0x42, 0x43, 1, 2, 3, 4};
    // The second export is renamed: the library function MissImpl is exported as Miss, which the
    // dump test expects to see as "MissImpl --> Miss".
    D3D12_EXPORT_DESC exports[2] = {{L"RayGen", nullptr, D3D12_EXPORT_FLAG_NONE}, {L"Miss", L"MissImpl", D3D12_EXPORT_FLAG_NONE}};
    D3D12_DXIL_LIBRARY_DESC library{};
    D3D12_HIT_GROUP_DESC hitGroup{L"Hit_1", D3D12_HIT_GROUP_TYPE_TRIANGLES, nullptr, L"Closest", nullptr};
    LPCWSTR associationExports[2] = {L"Hit_1", L"Occ_1"};
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION association{};
    D3D12_DXIL_SUBOBJECT_TO_EXPORTS_ASSOCIATION dxilAssociation{L"LocalSignature", 0, nullptr};
    D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{16, 8};
    D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{2};
    // Set only by the subobject-order case.
    bool swapConfigs = false;
    // When set, the association targets this subobject outside the array instead of subobjects[2].
    const D3D12_STATE_SUBOBJECT* externalTarget = nullptr;
    std::vector<D3D12_STATE_SUBOBJECT> subobjects;
};
} // namespace

// Two descriptions with equal content but separate storage must share one key, so no address of
// the description's own storage may reach the hash.
TEST(RayTracingStateObjectKey, EqualDescriptionsAtOtherAddressesShareTheKey)
{
    FSampleDesc first;
    FSampleDesc second;
    // Checks the premise that the two arrays really live at different addresses.
    ASSERT_NE(first.subobjects.data(), second.subobjects.data());
    EXPECT_EQ(first.Key(), second.Key());

    // An association is keyed by what it points to, wherever that lives.
    const D3D12_LOCAL_ROOT_SIGNATURE copy{second.localSignature};
    // A separate local root signature subobject, holding the same signature pointer, replaces the
    // target inside the array.
    const D3D12_STATE_SUBOBJECT outside{D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &copy};
    second.externalTarget = &outside;
    EXPECT_EQ(first.Key(), second.Key());

    // A null string feeds nothing, as the empty one does; the fields around it still count.
    second.exports[1].ExportToRename = nullptr;
    // Null and empty are mixed both ways: second has a null rename and first an empty one, while
    // the any-hit import is empty in second and null in first.
    first.exports[1].ExportToRename = L"";
    second.hitGroup.AnyHitShaderImport = L"";
    EXPECT_EQ(first.Key(), second.Key());
    // Setting flag value 1 on the export with the null rename then separates the two keys.
    second.exports[1].Flags = D3D12_EXPORT_FLAGS(1);
    EXPECT_NE(first.Key(), second.Key());
}

// Each case changes one field of a fresh FSampleDesc. Its key must differ from the base key and
// from the key of every earlier case, so no two fields may map to the same change.
TEST(RayTracingStateObjectKey, EveryFieldOfEverySubobjectCounts)
{
    const struct
    {
        const char* name;
        std::function<void(FSampleDesc&)> change;
    } cases[] = {
        {"description type", [](FSampleDesc& d) { d.type = D3D12_STATE_OBJECT_TYPE_COLLECTION; }},
        {"config flags", [](FSampleDesc& d) { d.config.Flags = D3D12_STATE_OBJECT_FLAG_ALLOW_LOCAL_DEPENDENCIES_ON_EXTERNAL_DEFINITIONS; }},
        {"global root signature object", [](FSampleDesc& d) { d.globalSignature = FakeSignature(0x1008); }},
        {"local root signature object", [](FSampleDesc& d) { d.localSignature = FakeSignature(0x2008); }},
        {"node mask", [](FSampleDesc& d) { d.mask.NodeMask = 2; }},
        {"library byte", [](FSampleDesc& d) { d.libraryBytes[6] ^= 1; }},
        {"library length", [](FSampleDesc& d) { d.libraryBytes.push_back(0); }},
        {"export name", [](FSampleDesc& d) { d.exports[0].Name = L"RayGen2"; }},
        {"export rename", [](FSampleDesc& d) { d.exports[1].ExportToRename = L"MissOther"; }},
        {"export flags", [](FSampleDesc& d) { d.exports[0].Flags = D3D12_EXPORT_FLAGS(1); }},
        {"hit group export", [](FSampleDesc& d) { d.hitGroup.HitGroupExport = L"Hit_2"; }},
        {"hit group type", [](FSampleDesc& d) { d.hitGroup.Type = D3D12_HIT_GROUP_TYPE_PROCEDURAL_PRIMITIVE; }},
        {"any-hit import", [](FSampleDesc& d) { d.hitGroup.AnyHitShaderImport = L"AnyHit"; }},
        {"closest-hit import", [](FSampleDesc& d) { d.hitGroup.ClosestHitShaderImport = L"Closest2"; }},
        {"intersection import", [](FSampleDesc& d) { d.hitGroup.IntersectionShaderImport = L"Box"; }},
        {"associated export", [](FSampleDesc& d) { d.associationExports[1] = L"Occ_2"; }},
        {"DXIL association name", [](FSampleDesc& d) { d.dxilAssociation.SubobjectToAssociate = L"Other"; }},
        {"payload size", [](FSampleDesc& d) { d.shaderConfig.MaxPayloadSizeInBytes = 32; }},
        {"attribute size", [](FSampleDesc& d) { d.shaderConfig.MaxAttributeSizeInBytes = 16; }},
        {"recursion depth", [](FSampleDesc& d) { d.pipelineConfig.MaxTraceRecursionDepth = 3; }},
        {"subobject order", [](FSampleDesc& d) { d.swapConfigs = true; }},
    };
    // keys starts with the base key; the check in the loop lets a key equal the base only because
    // EXPECT_NE has already reported that.
    FSampleDesc base;
    const FNameKey baseKey = base.Key();
    std::vector<FNameKey> keys{baseKey};
    for (const auto& c : cases)
    {
        // A fresh description for each case keeps the changes from piling up.
        FSampleDesc changed;
        c.change(changed);
        const FNameKey key = changed.Key();
        EXPECT_NE(key, baseKey) << c.name;
        for (FNameKey other : keys)
            EXPECT_TRUE(key != other || other == baseKey) << c.name << " collides";
        keys.push_back(key);
    }

    // The associated subobject's content, reached through the association, counts on its own.
    FSampleDesc outsideA;
    // The two outside targets differ only in their signature pointer, so the key must reach
    // through the association into the target's content.
    FSampleDesc outsideB;
    const D3D12_LOCAL_ROOT_SIGNATURE signatureA{FakeSignature(0x3000)};
    const D3D12_LOCAL_ROOT_SIGNATURE signatureB{FakeSignature(0x3008)};
    const D3D12_STATE_SUBOBJECT targetA{D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &signatureA};
    const D3D12_STATE_SUBOBJECT targetB{D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &signatureB};
    outsideA.externalTarget = &targetA;
    outsideB.externalTarget = &targetB;
    EXPECT_NE(outsideA.Key(), outsideB.Key());
}

// A subobject is hashed as its 32-bit type followed by its content; for this pipeline config that
// is the words {type, 4}. A null subobject adds nothing, so both contexts finish with the same
// key.
TEST(RayTracingStateObjectKey, SubobjectHashFeedsTypeAndContent)
{
    const D3D12_RAYTRACING_PIPELINE_CONFIG config{4};
    const D3D12_STATE_SUBOBJECT subobject{D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &config};
    FMD5Context hashed;
    FMD5Context::Begin(&hashed);
    HashStateSubobject(hashed, &subobject);
    HashStateSubobject(hashed, nullptr);
    FMD5Context manual;
    FMD5Context::Begin(&manual);
    const uint32_t words[2] = {D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, 4};
    manual.UpdateBytes(words, sizeof(words));
    EXPECT_EQ(hashed.FinishKey(), manual.FinishKey());
}

TEST(RayTracingStateObjectKey, CollectionsAndUnknownTypesAreFatal)
{
    // While this guard lives, fatal errors throw FFatalError, so each case can be caught and its
    // message compared.
    FScopedFatalThrow fatal;
    const D3D12_EXISTING_COLLECTION_DESC collection{};
    // A zero word gives the unknown types some content to point at.
    const uint32_t blob = 0;
    const struct
    {
        D3D12_STATE_SUBOBJECT_TYPE type;
        const void* desc;
        const char* message;
    } cases[] = {
        {D3D12_STATE_SUBOBJECT_TYPE_EXISTING_COLLECTION, &collection,
            "@todo! - Hash of D3D12_STATE_SUBOBJECT_TYPE_EXISTING_COLLECTION !"},
        {D3D12_STATE_SUBOBJECT_TYPE(4), &blob, "Unknown subobject type !"},
        {D3D12_STATE_SUBOBJECT_TYPE(12), &blob, "Unknown subobject type !"},
        {D3D12_STATE_SUBOBJECT_TYPE(13), &blob, "Unknown subobject type !"},
    };
    // Each case is wrapped in a description holding one subobject, so the fatal error has to come
    // from keying that subobject.
    for (const auto& c : cases)
    {
        const D3D12_STATE_SUBOBJECT subobject{c.type, c.desc};
        const D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, 1, &subobject};
        try
        {
            ComputeStateObjectDescKey(desc);
            // Reached only if keying returned normally.
            ADD_FAILURE() << "type " << c.type << " was keyed";
        }
        catch (const FFatalError& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The dump goes to stderr, so the output is captured around the call. Each fragment must appear,
// and the whole text is printed on failure.
TEST(RayTracingStateObjectDump, PrintsEverySubobject)
{
    FSampleDesc sample;
    testing::internal::CaptureStderr();
    DumpStateObjectDesc(sample.Desc());
    const std::string text = testing::internal::GetCapturedStderr();
    // The fragments cover the header, the hit group at index 5 with its null any-hit shown as
    // [none], the renamed export and the configs. They also cover the association naming its
    // target by index 2 and one associated export name.
    for (const char* expected : {"| D3D12 State Object 0x", "Raytracing Pipeline", "| [5]: Hit Group (Hit_1)", "Any Hit Import: [none]",
             "Closest Hit Import: Closest", "|  [1]: MissImpl --> Miss", "|  [0]: RayGen\n", "Max Payload Size: 16",
             "Max Recursion Depth: 2", "(Subobject [2])", "|  [1]: Occ_1"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

using FRayTracingStateObjectTest = FRayTracingDeviceTest;

// On a device without ray tracing, state objects and both kinds of bottom structure come back
// null, and the cache stays empty.
TEST_F(FRHIDeviceTest, RayTracingRowsAreNullWithoutRayTracing)
{
    FSampleDesc sample;
    const D3D12_STATE_OBJECT_DESC desc = sample.Desc();
    EXPECT_FALSE(Device->CreateStateObject(&desc));
    EXPECT_EQ(Device->GetCachedStateObjectCount(), 0u);
    const D3D12_RAYTRACING_AABB box{0, 0, 0, 1, 1, 1};
    EXPECT_FALSE(Device->CreateBottomAccStructureAABBs(&box, 1));
    const float vertices[9] = {};
    // Nine floats are three vertices at a 12-byte stride, which matches the single R32G32B32
    // position element.
    FComPointer<FRHIVertexBuffer> vertexBuffer = Device->CreateVertexBuffer(sizeof(vertices), false, false, false, false, false,
        12, vertices);
    FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
    declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    // The triangle version is asked for 3 vertices and given no index buffer.
    EXPECT_FALSE(Device->CreateBottomAccStructure(vertexBuffer.Get(), nullptr, 3, 0, 0, declaration.Get(), false));
}

// Equal content at different addresses returns one FRHIStateObject, while a payload size of 64
// produces a second one.
TEST_F(FRayTracingStateObjectTest, DeviceSharesStateObjectsByDescription)
{
    FSampleDesc first;
    FSampleDesc same;
    FSampleDesc other;
    other.shaderConfig.MaxPayloadSizeInBytes = 64;
    const D3D12_STATE_OBJECT_DESC firstDesc = first.Desc();
    const D3D12_STATE_OBJECT_DESC sameDesc = same.Desc();
    const D3D12_STATE_OBJECT_DESC otherDesc = other.Desc();

    FComPointer<FRHIStateObject> a = Device->CreateStateObject(&firstDesc);
    FComPointer<FRHIStateObject> b = Device->CreateStateObject(&sameDesc);
    FComPointer<FRHIStateObject> c = Device->CreateStateObject(&otherDesc);
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_NE(a.Get(), c.Get());
    EXPECT_EQ(a->GetKey(), first.Key());
    EXPECT_EQ(a->GetStateObject(), Recorder().StateObjects.at(0).Created);
    ASSERT_NE(a->GetProperties(), nullptr);
    EXPECT_EQ(memcmp(a->GetProperties()->GetShaderIdentifier(L"Hit_1"), FakeShaderIdentifier(L"Hit_1").data(), 32), 0);
    // Three requests lead to two device creations, because the request with equal content was
    // answered from the cache.
    EXPECT_EQ(Recorder().StateObjects.size(), 2u) << "the second request came from the cache";
    EXPECT_EQ(Device->GetCachedStateObjectCount(), 2u);

    // The description the device received is the caller's, whole.
    const FRecordedStateObject& recorded = Recorder().StateObjects.at(0);
    // All ten subobjects reach the device in their order, and the association at index 6 is
    // recorded as pointing at index 2.
    ASSERT_EQ(recorded.Subobjects.size(), 10u);
    EXPECT_EQ(recorded.Subobjects[1].RootSignature, first.globalSignature);
    EXPECT_EQ(recorded.Subobjects[6].AssociatedIndex, 2);
    EXPECT_EQ(recorded.Subobjects[6].AssociatedExports, (std::vector<std::wstring>{L"Hit_1", L"Occ_1"}));

    // Purging drops only what nobody else holds.
    c.Reset();
    // After c.Reset() the cache is the only holder of that object, so purging removes it; a is
    // still held, so it stays and is found again.
    Device->PurgeResourceCaches();
    EXPECT_EQ(Device->GetCachedStateObjectCount(), 1u);
    FComPointer<FRHIStateObject> again = Device->CreateStateObject(&firstDesc);
    EXPECT_EQ(again.Get(), a.Get());
}

// A failed device call returns null and leaves no cache entry, so the retry reaches the device
// again, and the recorder counts both attempts.
TEST_F(FRayTracingStateObjectTest, FailedCreationIsNullAndNotCached)
{
    FSampleDesc sample;
    const D3D12_STATE_OBJECT_DESC desc = sample.Desc();
    Recorder().FailCreateStateObject = true;
    EXPECT_FALSE(Device->CreateStateObject(&desc));
    EXPECT_EQ(Device->GetCachedStateObjectCount(), 0u);
    Recorder().FailCreateStateObject = false;
    FComPointer<FRHIStateObject> created = Device->CreateStateObject(&desc);
    EXPECT_TRUE(created);
    EXPECT_EQ(Recorder().StateObjects.size(), 2u);
    EXPECT_EQ(Device->GetCachedStateObjectCount(), 1u);
}
