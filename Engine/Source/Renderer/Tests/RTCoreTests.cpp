// The ray-tracing core built from libraries written by the tests, against the recording
// stand-ins of the ray-tracing interfaces: its shaders, intersectors, shader set and hit
// groups, and how it refuses libraries it cannot use.

#include "RaycasterTestSupport.h"

#include "Core/Tests/LogCapture.h"
#include "RHI/RHIRayAnyHitShader.h"
#include "RHI/RHIRayGenShader.h"
#include "RHI/RHIRayHitShader.h"
#include "RHI/RHIRayIntersectionShader.h"
#include "RHI/RHIRayMissShader.h"
#include "RHI/RHITopAccStructure.h"

#include <set>

namespace
{
// The keys of the hit groups the structure holds.
std::set<uint64_t> GroupKeys(const FRTCore& core, const std::vector<std::array<const void*, 9>>& candidates)
{
    // Hashing each candidate and keeping only those the top-level structure finds yields a set, so
    // two calls compare equal regardless of the order the core registered its groups in.
    std::set<uint64_t> keys;
    for (const auto& pointers : candidates)
    {
        // The key is the hash of the raw bytes of all nine pointers (72 bytes with 8-byte
        // pointers), so a group's key changes if any shader object is replaced or moved to another
        // slot, and a null slot counts as part of the key.
        const uint64_t key = ComputeDataKey(pointers.data(), sizeof(void*) * 9);
        if (core.GetTopLevel()->FindHitGroup(key))
            keys.insert(key);
    }
    return keys;
}

// Triangle layout: bindings, closest hit, occlusion closest hit, the two any-hit shaders in slots
// 3 and 4, and nulls in slots 5 to 8.
std::array<const void*, 9> TriangleGroup(const FRTCore& core)
{
    return {core.GetHitBindings().Get(), core.GetHitShader().Get(), core.GetOcclusionHitShader().Get(), core.GetAnyHitShader().Get(),
        core.GetOcclusionAnyHitShader().Get(), nullptr, nullptr, nullptr, nullptr};
}

// Procedural layout: the procedural closest-hit pair takes slots 1 and 2, the any-hit slots stay
// null, and the intersector pair fills slots 5 and 6, so each intersector gives a distinct key.
std::array<const void*, 9> ProceduralGroup(const FRTCore& core, const FRTCore::FIntersectorPair& pair)
{
    return {core.GetHitBindings().Get(), core.GetProceduralHitShader().Get(), core.GetProceduralOcclusionHitShader().Get(), nullptr, nullptr,
        pair.first.Get(), pair.second.Get(), nullptr, nullptr};
}
} // namespace

TEST(RTCore, BuildsThePipelineAndTheIntersectorsTheLibraryHas)
{
    // Torus is described but not exported: it is left out without a message.
    FRaycasterTestApplication app(BuildRaycasterLibrary({}));
    FLogCapture log;
    FComPointer<FRTCore> core = app.FrontEnd->GetDefaultRTCore();
    ASSERT_TRUE(core);
    ASSERT_TRUE(core->IsValid());
    EXPECT_EQ(core->GetPathKey(), ComputePathKey("Shaders/RaycasterDefaultLibrary.efo.dx12"));
    // Payload 32 and recursion 2 come from the description, which sets no attribute size, so 8 is
    // the default for that key.
    EXPECT_EQ(core->GetPayloadBytes(), 32u);
    EXPECT_EQ(core->GetAttributeBytes(), 8u);
    EXPECT_EQ(core->GetMaxRecursion(), 2u);
    EXPECT_EQ(core->GetIntersectorNames(), (std::vector<std::string>{"<none>", "Box", "Sphere"}));
    ASSERT_EQ(core->GetIntersectors().size(), 2u);
    for (const char* name : {"Box", "Sphere"})
    {
        SCOPED_TRACE(name);
        const FRTCore::FIntersectorPair pair = core->FindIntersectorByName(name);
        ASSERT_TRUE(pair.first && pair.second);
        // The export name is matched by substring, not equality, so the check holds whatever text
        // surrounds the function name.
        EXPECT_EQ(pair.first->GetExportName().find(std::wstring(name[0] == 'B' ? L"BoxIntersection" : L"SphereIntersection")) !=
                      std::wstring::npos,
            true);
        // A lookup by the hashed name must return the same shader object as a lookup by the plain
        // name, not just an equal one.
        EXPECT_EQ(core->FindIntersector(ComputeNameKey(name)).first.Get(), pair.first.Get());
    }
    for (const char* name : {"<none>", "Torus", "Cone"})
        EXPECT_FALSE(core->FindIntersectorByName(name).first);
    EXPECT_TRUE(core->GetAnyHitShader() && core->GetOcclusionAnyHitShader() && core->GetProceduralHitShader() &&
                core->GetProceduralOcclusionHitShader());

    // One triangle group and one procedural group per intersector.
    FRHITopAccStructure* top = core->GetTopLevel();
    // 3 = one triangle group plus one procedural group for each of the two intersectors.
    EXPECT_EQ(top->GetHitGroupCount(), 3u);
    const std::vector<std::array<const void*, 9>> groups = {TriangleGroup(*core),
        ProceduralGroup(*core, core->FindIntersectorByName("Box")), ProceduralGroup(*core, core->FindIntersectorByName("Sphere"))};
    const std::set<uint64_t> keys = GroupKeys(*core, groups);
    // Three distinct keys found means each expected slot layout matched a registered group
    // exactly.
    EXPECT_EQ(keys.size(), 3u);
    const FRHIHitGroup* triangles = top->FindHitGroup(ComputeDataKey(groups[0].data(), sizeof(void*) * 9));
    ASSERT_NE(triangles, nullptr);
    EXPECT_EQ(triangles->HitDesc.Type, D3D12_HIT_GROUP_TYPE_TRIANGLES);

    // Cleared and rebuilt: the same groups under the same keys.
    top->ClearHitGroups();
    EXPECT_EQ(top->GetHitGroupCount(), 0u);
    // The rebuild uses the core's unchanged shader objects, so the pointer-derived keys must come
    // out identical to those found before the clear.
    core->RebuildShaderTables();
    EXPECT_EQ(GroupKeys(*core, groups), keys);
    EXPECT_EQ(top->GetHitGroupCount(), 3u);

    // The pipeline: payload, attributes and recursion reach the state object.
    top->EnsurePipeline(FComPointer<FRHIContext>(app.Device->GetPrimaryContext()));
    ASSERT_FALSE(app.Recorder().StateObjects.empty());
    const FRecordedStateObject& pipeline = app.Recorder().StateObjects.back();
    bool shaderConfig = false, recursion = false;
    for (const FRecordedSubobject& subobject : pipeline.Subobjects)
    {
        if (subobject.Type == D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG)
        {
            shaderConfig = true;
            EXPECT_EQ(subobject.MaxPayloadSize, 32u);
            EXPECT_EQ(subobject.MaxAttributeSize, 8u);
        }
        if (subobject.Type == D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG)
        {
            recursion = true;
            EXPECT_EQ(subobject.Value, 2u);
        }
    }
    EXPECT_TRUE(shaderConfig && recursion);
    // Nothing may be logged here, not even for the undelivered Torus.
    EXPECT_TRUE(FLogCapture::Entries().empty());
}

TEST(RTCore, LibraryWithoutDescriptionOrOptionalShaders)
{
    FRaycasterLibraryOptions options;
    options.Description.clear();
    options.AnyHit = false;
    options.Procedural = false;
    {
        FRaycasterTestApplication app(BuildRaycasterLibrary(options));
        FComPointer<FRTCore> core = app.FrontEnd->GetDefaultRTCore();
        ASSERT_TRUE(core && core->IsValid());
        // With no description the values are the defaults 16, 8 and 1.
        EXPECT_EQ(core->GetPayloadBytes(), 16u);
        EXPECT_EQ(core->GetAttributeBytes(), 8u);
        EXPECT_EQ(core->GetMaxRecursion(), 1u);
        EXPECT_EQ(core->GetIntersectorNames(), std::vector<std::string>{"<none>"});
        EXPECT_TRUE(core->GetIntersectors().empty());
        EXPECT_FALSE(core->GetAnyHitShader());
        EXPECT_FALSE(core->GetProceduralHitShader());
        EXPECT_EQ(core->GetTopLevel()->GetHitGroupCount(), 1u);
    }

    // Intersectors without both procedural closest-hit shaders register no procedural group.
    FRaycasterLibraryOptions described;
    // This keeps the default description, whose Sphere and Box functions are exported, so both
    // resolve as intersectors while the group count stays at one.
    described.Procedural = false;
    FRaycasterTestApplication second(BuildRaycasterLibrary(described));
    FComPointer<FRTCore> other = second.FrontEnd->GetDefaultRTCore();
    ASSERT_TRUE(other && other->IsValid());
    EXPECT_EQ(other->GetIntersectors().size(), 2u);
    EXPECT_EQ(other->GetTopLevel()->GetHitGroupCount(), 1u);
}

TEST(RTCore, MissingLibraryOrRequiredShaderGivesAnInvalidCore)
{
    {
        // An empty vector writes no library file into the archive.
        FRaycasterTestApplication app({});
        EXPECT_FALSE(app.FrontEnd->GetDefaultRTCore());
        // A core built directly from the path must also come out invalid and expose no top-level
        // structure.
        FComPointer<FRTCore> core = MakeComPointer<FRTCore>("Shaders/RaycasterDefaultLibrary.efo.dx12");
        EXPECT_FALSE(core->IsValid());
        EXPECT_FALSE(core->GetTopLevel());
        // The renderer refuses to start without a core instead of tracing through none.
        EXPECT_FALSE(app.FrontEnd->CreateSceneRaycaster(16, 16, 1, 0, VectorSet(0, 1, 0, 0)));
    }
    {
        FRaycasterLibraryOptions options;
        // Without RayHit, one required closest-hit shader is missing, which must produce exactly
        // one warning.
        options.Hit = false;
        FRaycasterTestApplication app(BuildRaycasterLibrary(options));
        FLogCapture log;
        FComPointer<FRTCore> core = MakeComPointer<FRTCore>("Shaders/RaycasterDefaultLibrary.efo.dx12");
        EXPECT_FALSE(core->IsValid());
        ASSERT_EQ(FLogCapture::Entries().size(), 1u);
        EXPECT_NE(FLogCapture::Entries()[0].Message.find("lacks one of RayGeneration"), std::string::npos);
        // The front end's default core is refused for the same reason, so no raycaster can be
        // created either.
        EXPECT_FALSE(app.FrontEnd->GetDefaultRTCore());
        EXPECT_FALSE(app.FrontEnd->CreateSceneRaycaster(16, 16, 1, 0, VectorSet(0, 1, 0, 0)));
    }
    {
        // Garbage where the library should be: the library's refusal (fatal, returning here)
        // leaves the core invalid.
        FRaycasterTestApplication app(std::vector<uint8_t>(300, 0x5A));
        FLogCapture log;
        FComPointer<FRTCore> core = MakeComPointer<FRTCore>("Shaders/RaycasterDefaultLibrary.efo.dx12");
        EXPECT_FALSE(core->IsValid());
        // The refusal is logged as a fatal, not a warning.
        EXPECT_FALSE(FLogCapture::Fatals().empty());
    }
}

TEST(RTCore, IntersectorsBeyondTheShaderSetAreRefused)
{
    // Five fixed hit shaders leave room for 29 intersectors of two shaders each.
    FRaycasterLibraryOptions options;
    // The default exports are cleared so that only the 62 functions added below exist.
    options.IntersectionExports.clear();
    options.Description = "Intersector = ";
    for (int i = 0; i < 31; ++i)
    {
        char name[16];
        // The "%02d" format gives I00 to I30, so alphabetical and numeric order agree and I28 is
        // last in either order.
        snprintf(name, sizeof(name), "I%02d", i);
        options.IntersectionExports.push_back(std::string(name) + "Hit");
        options.IntersectionExports.push_back(std::string(name) + "Occ");
        // Items are joined with no separator, e.g. "[I00:I00Hit,I00Occ][I01:I01Hit,I01Occ]", which
        // the list parser accepts.
        options.Description += "[" + std::string(name) + ":" + name + "Hit," + name + "Occ]";
    }
    FRaycasterTestApplication app(BuildRaycasterLibrary(options));
    FLogCapture log;
    FComPointer<FRTCore> core = MakeComPointer<FRTCore>("Shaders/RaycasterDefaultLibrary.efo.dx12");
    ASSERT_TRUE(core->IsValid());
    // 64 - 5 = 59 slots hold 29 pairs (58 shaders) with one slot left over, so I00 to I28 are kept
    // out of the 31 described.
    EXPECT_EQ(core->GetIntersectors().size(), 29u);
    ASSERT_EQ(core->GetIntersectorNames().size(), 30u);
    EXPECT_EQ(core->GetIntersectorNames().back(), "I28");
    EXPECT_FALSE(core->FindIntersectorByName("I29").first);
    size_t refusals = 0;
    for (const FLogCapture::FEntry& entry : FLogCapture::Entries())
        refusals += entry.Message.find("refused: the hit shaders of one pipeline hold at most 64") != std::string::npos ? 1 : 0;
    // I29 and I30 each log one refusal.
    EXPECT_EQ(refusals, 2u);
    // 30 = one triangle group plus 29 procedural groups.
    EXPECT_EQ(core->GetTopLevel()->GetHitGroupCount(), 30u);
}
