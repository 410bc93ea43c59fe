// The ray-traced procedural effect: its record byte for byte and round trips, refused records,
// setters that refuse what the reader refuses, a scene holding it saved and loaded again, its
// default parameters, its box structure, and what it submits to each kind of renderer (a frame
// of the ray-traced renderer against the recording ray-tracing stand-ins).

#include "SceneEffectRecordSupport.h"

#include "Core/MathRoutines.h"
#include "Core/Tests/LogCapture.h"
#include "Renderer/RendererMath.h"
#include "Renderer/SceneRaycaster.h"
#include "Renderer/Tests/RaycasterTestSupport.h"
#include "RHI/RHITopAccStructure.h"
#include "SceneEffects/RTProceduralEffect.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/Scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// The constructor reads the record itself; a refused record still gives an object, marked damaged,
// so callers check IsDamaged before using it.
FComPointer<FRTProceduralEffect> LoadEffect(const std::vector<uint8_t>& bytes)
{
    const FComPointer<FArchiveRead> reader = MakeReader(bytes);
    FComPointer<FRTProceduralEffect> effect;
    effect.Attach(new FRTProceduralEffect(nullptr, *reader, std::string(), false));
    return effect;
}

// Builds the effect the record tests compare against: box (-2, -0.5, 0) to (2, 0.5, 3.25), shadows
// on and material 0x01020304, whose four distinct bytes make a byte-order mix-up show in the byte
// comparison.
FComPointer<FRTProceduralEffect> MakeEffect(const std::string& intersector, bool ownParameters)
{
    FComPointer<FRTProceduralEffect> effect;
    effect.Attach(new FRTProceduralEffect(nullptr, "Orb"));
    const float box[6] = {-2.0f, -0.5f, 0.0f, 2.0f, 0.5f, 3.25f};
    effect->SetBox(box);
    effect->AssignIntersectorName(intersector);
    effect->CastsShadows = 1;
    effect->MaterialInstanceID = 0x01020304;
    // An empty intersector name leaves no parameters (checked in the first record test), so there
    // is then nothing to tint.
    if (ownParameters && effect->GetTweakables())
    {
        // A tint other than the defaults (1, 1, 1, 1), so the saved parameters differ from what
        // resolving would make afresh.
        const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        effect->GetTweakables()->SetValue(ComputeNameKey("IN_AlbedoTint"), FRHIVT_Float, 4, 1, 16, tint);
    }
    return effect;
}

// The record after the gizmo part: box minimum x, y, z then maximum x, y, z as floats, the
// intersector name, a shadow byte, the 32-bit material id, a has-parameters byte of 0 or 1, and
// then the parameters as their own Save writes them.
std::vector<uint8_t> ExpectedRecord(const std::string& intersector, const FMaterialTweakables* tweakables)
{
    FByteTable table;
    table.Append(GizmoPart("Orb", FSRT_RTEffect));
    table.F32(-2.0f).F32(-0.5f).F32(0.0f).F32(2.0f).F32(0.5f).F32(3.25f);
    String(table, intersector);
    table.U8(1).U32(0x01020304).U8(tweakables ? 1 : 0);
    if (tweakables)
        table.Append(WriteToBytes([&](FArchiveWrite& archive) { tweakables->Save(archive); }));
    return table.Bytes;
}

// The least renderer that takes submissions.
class FListRenderer : public FSceneRendererInterface
{
public:
    // Only the ray-traced flag matters here: the effect submits to a renderer that reports itself
    // ray-traced and to no other.
    explicit FListRenderer(bool rayTraced) : RayTraced(rayTraced) {}
    // Accepts any size and sample count without doing anything, since submissions are only
    // collected, never drawn.
    bool Init(uint32_t, uint32_t, int32_t, int32_t, FVectorXMV) override { return true; }
    bool IsRayTraced() const override { return RayTraced; }
    bool RayTraced;
};
} // namespace

// Runs for a named and an unnamed effect, because the record differs in whether a parameter block
// follows.
TEST(RTProceduralEffectRecord, FieldsFollowTheGizmoPartAndRoundTripByteExactly)
{
    for (const std::string intersector : {"Sphere", ""})
    {
        SCOPED_TRACE(intersector);
        const FComPointer<FRTProceduralEffect> effect = MakeEffect(intersector, true);
        const std::vector<uint8_t> saved = SaveObject(*effect);
        EXPECT_EQ(saved, ExpectedRecord(intersector, effect->GetTweakables()));
        // Parameters exist only while the effect has an intersector name.
        EXPECT_EQ(effect->GetTweakables() != nullptr, !intersector.empty());
        const FComPointer<FRTProceduralEffect> loaded = LoadEffect(saved);
        ASSERT_FALSE(loaded->IsDamaged());
        EXPECT_STREQ(loaded->GetTypeName(), "RTEffect");
        EXPECT_EQ(loaded->Type, uint32_t(FSRT_RTEffect));
        EXPECT_EQ(loaded->GetIntersectorName(), intersector);
        // The key is derived from the name even when the name is empty.
        EXPECT_EQ(loaded->GetIntersectorKey(), ComputeNameKey(intersector.c_str()));
        EXPECT_EQ(loaded->CastsShadows, 1);
        EXPECT_EQ(loaded->MaterialInstanceID, 0x01020304u);
        const float box[6] = {-2.0f, -0.5f, 0.0f, 2.0f, 0.5f, 3.25f};
        // A bitwise compare, so the floats must come back exactly, sign of zero included.
        EXPECT_EQ(memcmp(loaded->GetBox(), box, sizeof(box)), 0);
        EXPECT_EQ(SaveObject(*loaded), saved);
        // The scene-effect factory makes it by its type id.
        const FComPointer<FSceneGizmo> made = LoadObject(saved, FSRT_RTEffect);
        ASSERT_TRUE(made);
        EXPECT_STREQ(made->GetTypeName(), "RTEffect");
        EXPECT_EQ(SaveObject(*made), saved);
        // A loaded object keeps its own parameters after resolving.
        loaded->ResolveReferences(nullptr);
        EXPECT_EQ(SaveObject(*loaded), saved);
        // The mesh carries the same box as the effect after the load.
        EXPECT_EQ(memcmp(loaded->GetMesh()->GetBox(), box, sizeof(box)), 0);
    }
}

TEST(RTProceduralEffectRecord, NamedRecordWithoutParametersGetsTheDefaultsWhenResolved)
{
    FComPointer<FRTProceduralEffect> effect;
    effect.Attach(new FRTProceduralEffect(nullptr, "Orb"));
    FByteTable table;
    table.Append(GizmoPart("Orb", FSRT_RTEffect));
    table.F32(-1).F32(-1).F32(-1).F32(1).F32(1).F32(1);
    String(table, "Box");
    // Shadows off, material 0 and a has-parameters byte of 0, so the load leaves the named effect
    // without parameters until it is resolved.
    table.U8(0).U32(0).U8(0);
    const FComPointer<FRTProceduralEffect> loaded = LoadEffect(table.Bytes);
    ASSERT_FALSE(loaded->IsDamaged());
    EXPECT_FALSE(loaded->GetTweakables());
    loaded->ResolveReferences(nullptr);
    const FMaterialTweakables* tweakables = loaded->GetTweakables();
    ASSERT_TRUE(tweakables);
    const char* names[5] = {"IN_TextureSlot0", "IN_TextureSlot1", "IN_AlbedoTint", "IN_SolidEmission", "IN_MRFactors"};
    const char* uiNames[5] = {"Albedo texture", "Normalmap texture", "Albedo Tint", "Solid Emission", "Metallicity and roughness"};
    const int32_t uiTypes[5] = {10, 9, 6, 6, 8};
    const float minima[5] = {-1000000.0f, -1000000.0f, 0.0f, 0.0f, 0.0f};
    const float maxima[5] = {1000000.0f, 1000000.0f, 1000000.0f, 1000000.0f, 1.0f};
    ASSERT_EQ(tweakables->GetParameterInfoCount(), 5u);
    for (uint32_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(names[i]);
        const FTweakableParameterInfo* info = tweakables->GetParameterInfo(i);
        EXPECT_EQ(info->Name, names[i]);
        EXPECT_EQ(info->UIName, uiNames[i]);
        EXPECT_EQ(info->UIType, uiTypes[i]);
        EXPECT_EQ(info->Minimum, minima[i]);
        EXPECT_EQ(info->Maximum, maxima[i]);
    }
    // Defaults of the last three parameters in order: albedo tint (1, 1, 1, 1), solid emission all
    // zero, metallicity and roughness factors (1, 0, 1, 0).
    const float expected[3][4] = {{1, 1, 1, 1}, {0, 0, 0, 0}, {1, 0, 1, 0}};
    for (int i = 0; i < 3; ++i)
    {
        // Prefilled with -1 so that a GetValue that writes nothing cannot pass the compare; 16
        // bytes are the four floats.
        float value[4] = {-1, -1, -1, -1};
        EXPECT_TRUE(tweakables->GetValue(ComputeNameKey(names[2 + i]), value, 16));
        EXPECT_EQ(memcmp(value, expected[i], 16), 0) << names[2 + i];
    }
    // The texture slots have no value compared, only their presence.
    EXPECT_TRUE(tweakables->HasParameter(ComputeNameKey("IN_TextureSlot0")));

    // An empty name drops the parameters; a name again makes the defaults anew.
    loaded->AssignIntersectorName("");
    EXPECT_FALSE(loaded->GetTweakables());
    // Clearing the name still stores the key of the empty name.
    EXPECT_EQ(loaded->GetIntersectorKey(), ComputeNameKey(""));
    loaded->AssignIntersectorName("Sphere");
    ASSERT_TRUE(loaded->GetTweakables());
    EXPECT_EQ(loaded->GetTweakables()->GetParameterInfoCount(), 5u);
    EXPECT_EQ(loaded->GetIntersectorKey(), ComputeNameKey("Sphere"));
}

TEST(RTProceduralEffectRecord, RefusedRecords)
{
    const std::vector<uint8_t> good = SaveObject(*MakeEffect("Sphere", true));
    struct FCase
    {
        const char* Name;
        std::function<std::vector<uint8_t>()> Bytes;
    };
    // Length of the gizmo part, so the first case can cut at a known offset inside the box.
    const size_t gizmo = GizmoPart("Orb", FSRT_RTEffect).size();
    // Only minimum x and maximum x vary; the record ends with the has-parameters byte, so
    // bytes.back() is that byte in the cases below.
    auto withBox = [&](float minimumX, float maximumX) {
        FByteTable table;
        table.Append(GizmoPart("Orb", FSRT_RTEffect));
        table.F32(minimumX).F32(0).F32(0).F32(maximumX).F32(1).F32(1);
        String(table, "Sphere");
        table.U8(0).U32(0).U8(0);
        return table.Bytes;
    };
    const std::vector<FCase> cases = {
        {"cut inside the box", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + gizmo + 10); }},
        {"cut inside the parameters", [&] { return std::vector<uint8_t>(good.begin(), good.end() - 3); }},
        {"name longer than 256", [&] {
             FByteTable table;
             table.Append(GizmoPart("Orb", FSRT_RTEffect)).F32(0).F32(0).F32(0).F32(1).F32(1).F32(1);
             String(table, std::string(257, 'x'));
             table.U8(0).U32(0).U8(0);
             return table.Bytes;
         }},
        {"infinite box", [&] { return withBox(-INFINITY, 1.0f); }},
        {"NaN in the box", [&] { return withBox(NAN, 1.0f); }},
        {"has-parameters byte of 2", [&] {
             // Neither 0 nor 1, so the byte is not read as a flag.
             std::vector<uint8_t> bytes = withBox(0.0f, 1.0f);
             bytes.back() = 2;
             return bytes;
         }},
        {"parameters announced, none follow", [&] {
             // Announces a parameter block but the record ends right there.
             std::vector<uint8_t> bytes = withBox(0.0f, 1.0f);
             bytes.back() = 1;
             return bytes;
         }},
    };
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        // Each case is refused both by the constructor and by the factory, which gives no object
        // at all; Bytes builds fresh bytes for each call.
        EXPECT_TRUE(LoadEffect(test.Bytes())->IsDamaged());
        EXPECT_FALSE(LoadObject(test.Bytes(), FSRT_RTEffect));
    }
    // Equal minimum and maximum x (1 and 1) make a box of zero width, which is accepted.
    EXPECT_FALSE(LoadEffect(withBox(1.0f, 1.0f))->IsDamaged()) << "a flat box is a box";
    // A minimum above its maximum is read as it is.
    const std::vector<uint8_t> inverted = withBox(2.0f, 1.0f);
    const FComPointer<FRTProceduralEffect> loaded = LoadEffect(inverted);
    ASSERT_FALSE(loaded->IsDamaged());
    EXPECT_EQ(loaded->GetBox()[0], 2.0f);
    EXPECT_EQ(loaded->GetBox()[3], 1.0f);
    // The inverted box saves back unchanged, not reordered.
    EXPECT_EQ(SaveObject(*loaded), inverted);
}

// What the setters store, the reader reads: a box that is not finite and a name longer than
// 256 characters are refused with a warning and the current ones kept; an inverted box and a
// name of 256 characters are taken.
TEST(RTProceduralEffectRecord, SettersTakeWhatTheReaderTakes)
{
    const float inverted[6] = {1.0f, 2.0f, 3.0f, -1.0f, -2.0f, -3.0f};
    struct FCase
    {
        const char* Name;
        float Box[6];
        bool Taken;
    };
    // Only finiteness is checked: the inverted box is taken, while NaN or an infinity in either
    // corner is refused.
    const FCase boxes[] = {
        {"inverted", {1.0f, 2.0f, 3.0f, -1.0f, -2.0f, -3.0f}, true},
        {"NaN", {0.0f, NAN, 0.0f, 1.0f, 1.0f, 1.0f}, false},
        {"infinite maximum", {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, INFINITY}, false},
        {"infinite minimum", {-INFINITY, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}, false},
    };
    for (const FCase& test : boxes)
    {
        SCOPED_TRACE(test.Name);
        FLogCapture log;
        FComPointer<FRTProceduralEffect> effect = MakeEffect("Sphere", false);
        // The box MakeEffect sets, which a refused box must leave in place.
        const float before[6] = {-2.0f, -0.5f, 0.0f, 2.0f, 0.5f, 3.25f};
        effect->SetBox(test.Box);
        const float* expected = test.Taken ? test.Box : before;
        // 24 bytes are the six floats of the box.
        EXPECT_EQ(memcmp(effect->GetBox(), expected, 24), 0);
        // The mesh box moves with the effect's box and stays put when the box is refused.
        EXPECT_EQ(memcmp(effect->GetMesh()->GetBox(), expected, 24), 0);
        // A refusal logs exactly one warning and a taken box logs nothing.
        ASSERT_EQ(FLogCapture::Entries().size(), test.Taken ? 0u : 1u);
        if (!test.Taken)
        {
            EXPECT_EQ(FLogCapture::Entries()[0].Level, FLL_Warning);
            EXPECT_NE(FLogCapture::Entries()[0].Message.find("refused"), std::string::npos);
        }
        // Whatever the setter left must load back undamaged and save to the same bytes.
        const std::vector<uint8_t> saved = SaveObject(*effect);
        const FComPointer<FRTProceduralEffect> loaded = LoadEffect(saved);
        ASSERT_FALSE(loaded->IsDamaged());
        EXPECT_EQ(memcmp(loaded->GetBox(), expected, 24), 0);
        EXPECT_EQ(SaveObject(*loaded), saved);
    }

    FLogCapture log;
    FComPointer<FRTProceduralEffect> effect = MakeEffect("Sphere", false);
    effect->SetBox(inverted);
    // Kept to show that a refused name leaves the same parameter object, not one rebuilt from
    // defaults.
    const FMaterialTweakables* parameters = effect->GetTweakables();
    // 257 characters is one above the limit, so name, key and parameters stay as they were.
    effect->AssignIntersectorName(std::string(257, 'x'));
    EXPECT_EQ(effect->GetIntersectorName(), "Sphere");
    EXPECT_EQ(effect->GetIntersectorKey(), ComputeNameKey("Sphere"));
    EXPECT_EQ(effect->GetTweakables(), parameters);
    ASSERT_EQ(FLogCapture::Entries().size(), 1u);
    EXPECT_NE(FLogCapture::Entries()[0].Message.find("257 characters refused (at most 256)"), std::string::npos);
    // The record after the refusal still loads.
    std::vector<uint8_t> saved = SaveObject(*effect);
    EXPECT_FALSE(LoadEffect(saved)->IsDamaged());

    // Exactly 256 characters is the limit and is taken; it also survives a save and load with its
    // key.
    const std::string longest(256, 'y');
    effect->AssignIntersectorName(longest);
    EXPECT_EQ(effect->GetIntersectorName(), longest);
    saved = SaveObject(*effect);
    const FComPointer<FRTProceduralEffect> loaded = LoadEffect(saved);
    ASSERT_FALSE(loaded->IsDamaged());
    EXPECT_EQ(loaded->GetIntersectorName(), longest);
    EXPECT_EQ(loaded->GetIntersectorKey(), ComputeNameKey(longest.c_str()));
    EXPECT_EQ(SaveObject(*loaded), saved);
}

// A scene holding objects with inverted boxes (named and unnamed), after setters were asked for
// what they refuse, saves and loads again whole: those objects and the one after them.
TEST(RTProceduralEffectRecord, ASceneWithInvertedBoxesLoadsAgainWithTheObjectsAfterThem)
{
    FLogCapture log;
    const FSceneCustomResourceLoader loader = MakeSceneEffectsLoader();
    const float inverted[6] = {1.0f, 2.0f, 3.0f, -1.0f, -2.0f, -3.0f};
    std::vector<uint8_t> file;
    {
        // The scene gets the scene-effects loader so that reading it back can make the RT effects
        // by their type.
        FComPointer<FScene> scene = MakeComPointer<FScene>(&loader);
        FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
        scene->SetRoot(root);
        FComPointer<FRTProceduralEffect> named;
        named.Attach(new FRTProceduralEffect(scene.Get(), "Named"));
        named->AssignIntersectorName("Sphere");
        // The inverted box is taken; the infinite box and the 300-character name that follow are
        // refused, leaving the inverted box and "Sphere".
        named->SetBox(inverted);
        const float infinite[6] = {0.0f, 0.0f, 0.0f, INFINITY, 1.0f, 1.0f};
        named->SetBox(infinite);
        named->AssignIntersectorName(std::string(300, 'z'));
        named->MaterialInstanceID = 5;
        root->AddChild(scene.Get(), FComPointer<FSceneGizmo>(named.Get()));
        FComPointer<FRTProceduralEffect> unnamed;
        unnamed.Attach(new FRTProceduralEffect(scene.Get(), "Unnamed"));
        // Unnamed, so its record carries no parameter block.
        unnamed->SetBox(inverted);
        root->AddChild(scene.Get(), FComPointer<FSceneGizmo>(unnamed.Get()));
        // A plain gizmo after the effects; it loads only if the reader consumed the effects'
        // records to their exact ends.
        FComPointer<FSceneGizmo> after = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("After"), FSRT_Gizmo);
        root->AddChild(scene.Get(), after);
        scene->FramesPerSecond = 30.0f;
        file = WriteToBytes([&](FArchiveWrite& archive) { EXPECT_TRUE(scene->Save(archive)); });
    }
    FComPointer<FScene> scene = MakeComPointer<FScene>(&loader);
    const FComPointer<FArchiveRead> reader = MakeReader(file);
    ASSERT_TRUE(scene->ReadSceneFile(*reader));
    for (const char* name : {"Named", "Unnamed"})
    {
        SCOPED_TRACE(name);
        const FComPointer<FSceneResource>& object = scene->FindObject(ComputeNameKey(name));
        ASSERT_TRUE(object);
        ASSERT_EQ(object->Type, uint32_t(FSRT_RTEffect));
        const FRTProceduralEffect* effect = static_cast<const FRTProceduralEffect*>(object.Get());
        EXPECT_EQ(memcmp(effect->GetBox(), inverted, sizeof(inverted)), 0);
        // The refused 300-character name did not replace "Sphere", and the unnamed effect loads
        // back with no name.
        EXPECT_EQ(effect->GetIntersectorName(), std::string(name) == "Named" ? "Sphere" : "");
    }
    EXPECT_EQ(static_cast<const FRTProceduralEffect*>(scene->FindObject(ComputeNameKey("Named")).Get())->MaterialInstanceID, 5u);
    const FComPointer<FSceneResource>& after = scene->FindObject(ComputeNameKey("After"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Type, uint32_t(FSRT_Gizmo));
    // The loaded scene saves to the very bytes it was read from.
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& archive) { EXPECT_TRUE(scene->Save(archive)); }), file);
    // Refused setter calls only warn; nothing fatal was logged in the whole test.
    EXPECT_TRUE(FLogCapture::Fatals().empty());
}

TEST(RTProceduralEffect, SubmitsOneRecordToTheRayTracedRendererOnly)
{
    FComPointer<FRTProceduralEffect> effect = MakeEffect("Sphere", false);
    // World transform translates by (1, 2, 3) and the root scales by 2, so the submitted transform
    // is both combined.
    effect->WorldTransform = Translation(1.0f, 2.0f, 3.0f);
    FGenericMatrixXMV4x4 root = MatrixScaling(2.0f, 2.0f, 2.0f);

    FComPointer<FListRenderer> raster = MakeComPointer<FListRenderer>(false);
    // A raster renderer gets no mesh instance at all.
    effect->CollectRenderables(*raster, root);
    EXPECT_TRUE(raster->MeshInstances.empty());

    FComPointer<FListRenderer> traced = MakeComPointer<FListRenderer>(true);
    effect->CollectRenderables(*traced, root);
    ASSERT_EQ(traced->MeshInstances.size(), 1u);
    const FRendererMeshInstance& record = traced->MeshInstances[0];
    // World x root: translation (1, 2, 3) scaled by 2.
    float row[4];
    // Row 3 holds the translation: (1, 2, 3) scaled by 2 gives (2, 4, 6).
    VectorStore(row, record.ToWorld.Rows[3]);
    EXPECT_EQ(row[0], 2.0f);
    EXPECT_EQ(row[1], 4.0f);
    EXPECT_EQ(row[2], 6.0f);
    // The inverse undoes the scale of 2, so its first diagonal entry is 0.5.
    VectorStore(row, record.ToWorldInverse.Rows[0]);
    EXPECT_FLOAT_EQ(row[0], 0.5f);
    float bounds[4];
    // Local bounds are the box minimum (-2, -0.5, 0) with w 0.
    VectorStore(bounds, record.LocalBoundsMin);
    EXPECT_EQ(bounds[0], -2.0f);
    EXPECT_EQ(bounds[2], 0.0f);
    EXPECT_EQ(bounds[3], 0.0f);
    // World maximum is the box maximum moved by the translation and then scaled: x (2 + 1) * 2 =
    // 6, z (3.25 + 3) * 2 = 12.5.
    VectorStore(bounds, record.WorldBoundsMax);
    EXPECT_FLOAT_EQ(bounds[0], (2.0f + 1.0f) * 2.0f);
    EXPECT_FLOAT_EQ(bounds[2], (3.25f + 3.0f) * 2.0f);
    // No effect object is attached; the record carries the parameters and the intersector key
    // instead.
    EXPECT_FALSE(record.Effect);
    EXPECT_EQ(record.Tweakables.Get(), static_cast<FRendererFXParametersInterface*>(effect->GetTweakables()));
    EXPECT_EQ(record.IntersectorKey, ComputeNameKey("Sphere"));
    EXPECT_EQ(record.MaterialInstanceID, 0x01020304u);
    EXPECT_EQ(record.CastsShadows, 1);
    // Submitted as opaque and ray-traced, writing no depth.
    EXPECT_EQ(record.Opaque, 1);
    EXPECT_EQ(record.RayTraced, 1);
    EXPECT_EQ(record.WritesDepth, 0);
    EXPECT_EQ(record.Mesh.Get(), static_cast<FRendererMeshInterface*>(effect->GetMesh()));

    // Hidden or unnamed: nothing.
    traced->ClearSubmissions();
    // A hidden effect submits nothing; visibility is restored so the second call tests only the
    // missing name.
    effect->Visible = 0;
    effect->CollectRenderables(*traced, root);
    effect->Visible = 1;
    // An effect without an intersector name submits nothing either.
    effect->AssignIntersectorName("");
    effect->CollectRenderables(*traced, root);
    EXPECT_TRUE(traced->MeshInstances.empty());
}

TEST(RTProceduralEffect, TracedAsAProceduralInstanceWithItsBoxStructure)
{
    FRaycasterTestApplication app(BuildRaycasterLibrary({}));
    // A 16 by 16 raycaster is enough, since only the acceleration structures are inspected.
    FComPointer<FSceneRendererInterface> renderer = app.FrontEnd->CreateSceneRaycaster(16, 16, 1, 0, VectorSet(0, 1, 0, 0));
    ASSERT_TRUE(renderer);
    FSceneRaycaster* raycaster = static_cast<FSceneRaycaster*>(renderer.Get());
    FComPointer<FRTProceduralEffect> effect = MakeEffect("Sphere", false);
    // An intersector name the raycaster core does not know, so it gets no instance in the top
    // level.
    FComPointer<FRTProceduralEffect> unknown = MakeEffect("Torus", false);
    FGenericMatrixXMV4x4 root = MatrixIdentity();
    // One whole frame: camera, fresh submissions from both effects, then the render that builds
    // the structures.
    auto frame = [&]() {
        renderer->SetCamera(MakeTestCamera(60.0f, 1.0f));
        renderer->ClearSubmissions();
        renderer->SetSkyBox(nullptr, false);
        effect->CollectRenderables(*renderer, root);
        unknown->CollectRenderables(*renderer, root);
        FVectorXMV clear = VectorSet(0, 0, 0, 0);
        FComPointer<FRHITexture2D> background;
        float rect[4] = {0, 1, 0, 1};
        FComPointer<FRendererSSRHistory> history;
        FSSRSettings ssr;
        FComPointer<FRendererRRTI> rrti;
        app.FrontEnd->RenderScene(renderer.Get(), clear, background, rect, history, ssr, rrti, 0);
    };
    frame();
    FRHITopAccStructure* top = raycaster->GetCore()->GetTopLevel();
    ASSERT_EQ(top->GetInstances().size(), 1u); // the core has no "Torus"
    FComPointer<FRHIBottomAccStructure> structure = effect->GetMesh()->GetAccelerationStructure();
    ASSERT_TRUE(structure);
    // The bottom structure holds boxes rather than triangles.
    EXPECT_TRUE(structure->HoldsBoxes());
    EXPECT_EQ(top->GetInstances()[0].Structure.Get(), structure.Get());
    // The instance mask the core gives the effect's instance.
    EXPECT_EQ(top->GetInstances()[0].InstanceMask, 3);

    // Built once; a box change within 0.001 keeps it, a larger one builds anew.
    frame();
    EXPECT_EQ(effect->GetMesh()->GetAccelerationStructure().Get(), structure.Get());
    // Maximum x moves by 0.0005, under the 0.001 threshold: the structure is kept and the mesh box
    // stays at 2.
    float box[6] = {-2.0f, -0.5f, 0.0f, 2.0005f, 0.5f, 3.25f};
    effect->SetBox(box);
    EXPECT_EQ(effect->GetMesh()->GetAccelerationStructure().Get(), structure.Get());
    EXPECT_EQ(effect->GetMesh()->GetBox()[3], 2.0f);
    // Moving by 0.002 is over the threshold: the structure is dropped and the mesh takes the new
    // box, so the next frame builds a new one.
    box[3] = 2.002f;
    effect->SetBox(box);
    EXPECT_FALSE(effect->GetMesh()->GetAccelerationStructure());
    EXPECT_EQ(effect->GetMesh()->GetBox()[3], 2.002f);
    frame();
    ASSERT_TRUE(effect->GetMesh()->GetAccelerationStructure());
    EXPECT_NE(effect->GetMesh()->GetAccelerationStructure().Get(), structure.Get());
    // Clears the submissions so the renderer no longer holds the records that point at the
    // effects' meshes.
    renderer->ClearSubmissions();
}
