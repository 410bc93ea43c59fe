// The particle system's and the attractor's records (bytes, round trips, refusals, counts past
// the editing limit), the system's editing operations as its record and mesh show them, the
// attractor link, and what the particle mesh decides without a device: index width, thread
// groups, seed bytes and the change tolerance of its inputs.

#include "SceneEffectRecordSupport.h"

#include "Core/Log.h"
#include "RHI/RHIBaseShader.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIFormats.h"
#include "Renderer/RendererRandom15.h"
#include "SceneEffects/AttractableParticles.h"
#include "SceneEffects/ParticleMeshData.h"
#include "SceneEffects/ParticlesAttractor.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneMaterialTweakables.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace
{
using FSystemFields = FParticleSystemFields;

std::vector<uint8_t> SystemRecord(const FSystemFields& fields)
{
    return ParticleSystemRecord(fields);
}

// A record with every field of FParticleSystemFields at its default and only the count changed.
// The tests compare saved bytes against such records, so every other field must come back
// unchanged.
std::vector<uint8_t> SystemRecord(uint32_t count)
{
    FSystemFields fields;
    fields.Count = count;
    return SystemRecord(fields);
}

// A system loaded from a record, with its mesh built (no device: counts and settings only).
FComPointer<FAttractableParticles> LoadSystem(const std::vector<uint8_t>& bytes, const FComPointer<FScene>& scene = nullptr)
{
    // The bytes are read as a particle-system record, with no name override and without recursion.
    // A refused record returns null before ResolveReferences is ever called.
    const FComPointer<FArchiveRead> reader = MakeReader(bytes);
    FComPointer<FSceneGizmo> loaded = CreateSceneEffectFromArchive(scene, *reader, FSRT_ParticleSystem, std::string(), false);
    if (!loaded)
        return nullptr;
    // Resolving references builds the mesh data and links the attractor named in the record. With
    // the default null scene no attractor can be found, so the link stays empty.
    loaded->ResolveReferences(scene);
    // The cast holds only because the object was created for FSRT_ParticleSystem, the type that
    // yields FAttractableParticles.
    return FComPointer<FAttractableParticles>(static_cast<FAttractableParticles*>(loaded.Get()));
}

// Filled by CollectRecordLog while it is installed as the log hook. Tests clear it first and count
// only what arrives between SetLogHooks and ClearLogHooks.
std::vector<std::string> GRecordLog;
void CollectRecordLog(uint8_t, const char*, int32_t, const char* message)
{
    GRecordLog.push_back(message);
}

// The layout is the gizmo part, the point count (u32), the byte size of the points (u32), then the
// point bytes. The count and the byte size are written independently, so tests can make them
// disagree.
std::vector<uint8_t> AttractorRecord(uint32_t count, const std::vector<uint8_t>& points)
{
    FByteTable table;
    table.Append(GizmoPart("Swarm", FSRT_ParticleAttractor)).U32(count).U32(uint32_t(points.size())).Append(points);
    return table.Bytes;
}
} // namespace

TEST(ParticleRecords, ASystemRecordReadsBackToTheSameBytes)
{
    const std::vector<uint8_t> bytes = SystemRecord(500);
    const FComPointer<FSceneGizmo> loaded = LoadObject(bytes, FSRT_ParticleSystem);
    ASSERT_TRUE(loaded);
    EXPECT_STREQ(loaded->GetTypeName(), "ParticleSystem");
    const FAttractableParticles& dust = static_cast<const FAttractableParticles&>(*loaded);
    EXPECT_EQ(dust.GetParticleCount(), 500u);
    EXPECT_EQ(dust.GetAttraction(), 0.75f);
    EXPECT_EQ(SaveObject(dust), bytes);
}

TEST(ParticleRecords, AnAttractorRecordReadsBackToTheSameBytes)
{
    // 48 bytes of varied values (i * 7, cut to 8 bits), so a dropped, swapped or zeroed byte
    // changes the saved record.
    std::vector<uint8_t> points(48);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = uint8_t(i * 7);
    // The second case announces five points with no bytes at all. It must still load and save
    // unchanged, which shows the count is stored apart from the byte size.
    for (const auto& [count, data] : {std::make_pair(3u, points), std::make_pair(5u, std::vector<uint8_t>())})
    {
        const std::vector<uint8_t> bytes = AttractorRecord(count, data);
        const FComPointer<FSceneGizmo> loaded = LoadObject(bytes, FSRT_ParticleAttractor);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(static_cast<const FParticlesAttractor&>(*loaded).GetPointCount(), count);
        EXPECT_EQ(SaveObject(*loaded), bytes);
    }
}

TEST(ParticleRecords, ShortOrUnacceptableRecordsAreRefused)
{
    const std::vector<uint8_t> system = SystemRecord(500);
    // Every prefix of a valid record, from zero bytes up to one byte short, must be refused rather
    // than read with missing fields.
    for (size_t length = 0; length < system.size(); ++length)
        EXPECT_FALSE(LoadObject(std::vector<uint8_t>(system.begin(), system.begin() + length), FSRT_ParticleSystem)) << length;
    // A count of zero is refused even though the record is otherwise complete.
    EXPECT_FALSE(LoadObject(SystemRecord(0), FSRT_ParticleSystem)) << "no particle";

    const std::vector<uint8_t> attractor = AttractorRecord(2, std::vector<uint8_t>(32, 1));
    for (size_t length = 0; length < attractor.size(); ++length)
        EXPECT_FALSE(LoadObject(std::vector<uint8_t>(attractor.begin(), attractor.begin() + length), FSRT_ParticleAttractor)) << length;
    std::vector<uint8_t> oversized = attractor;
    const uint32_t huge = 0x7FFFFFFF;
    // The offset skips the gizmo part and the 4-byte count, landing on the byte-size field. The
    // bytes are written in host order, giving a size far beyond the 32 point bytes that follow.
    memcpy(oversized.data() + GizmoPart("Swarm", FSRT_ParticleAttractor).size() + 4, &huge, 4);
    EXPECT_FALSE(LoadObject(oversized, FSRT_ParticleAttractor)) << "a byte size beyond the record";
}

TEST(ParticleRecords, CountsPastTheEditingLimitAreUsedAndHugeOnesHeldAtTheMeshBound)
{
    // Up to about a million particles (296 bytes each on the GPU) a count is used as it stands.
    for (uint32_t count : {65535u, 65536u, 70000u, 1048576u})
    {
        const std::vector<uint8_t> bytes = SystemRecord(count);
        const FComPointer<FAttractableParticles> dust = LoadSystem(bytes);
        ASSERT_TRUE(dust) << count;
        EXPECT_EQ(dust->GetParticleCount(), count);
        ASSERT_TRUE(dust->GetMeshData());
        // Four vertices per particle, so 1048576 particles give 4194304 vertices.
        EXPECT_EQ(dust->GetMeshData()->GetVertexCount(), 4 * count);
        // All of these counts are at or above 16384, where 4 * count no longer fits 16-bit indices
        // (see the mesh test below).
        EXPECT_EQ(dust->GetMeshData()->GetIndexFormat(), uint32_t(FRHIPF_R32UInt));
        // Counts above the editing limit of 65535 must still be saved as read, not pulled down to
        // that limit.
        EXPECT_EQ(SaveObject(*dust), bytes);
    }
    // Beyond, the system is kept with that many, and says so.
    for (uint32_t count : {1048577u, 0xFFFFFFFFu})
    {
        GRecordLog.clear();
        // The hook is installed only around the load, so the single expected message is the one
        // about the count.
        SetLogHooks(CollectRecordLog, nullptr);
        const FComPointer<FSceneGizmo> loaded = LoadObject(SystemRecord(count), FSRT_ParticleSystem);
        ClearLogHooks();
        ASSERT_TRUE(loaded) << count;
        EXPECT_EQ(static_cast<const FAttractableParticles&>(*loaded).GetParticleCount(), 1048576u);
        // The saved record carries the bound itself, so the clamp is stored and not merely used
        // for the mesh.
        EXPECT_EQ(SaveObject(*loaded), SystemRecord(1048576u));
        ASSERT_EQ(GRecordLog.size(), 1u);
        // The message gives the object's name, the count it was given, the accepted range and the
        // count that was used.
        EXPECT_NE(GRecordLog[0].find("\"Dust\": " + std::to_string(count) + " particles refused (1 to 1048576); 1048576 are used"),
            std::string::npos)
            << GRecordLog[0];
    }
}

TEST(ParticleEditing, ParticleCountsComeIntoTheEditingRangeAndOnlyAChangeRebuilds)
{
    const FComPointer<FAttractableParticles> dust = LoadSystem(SystemRecord(500));
    ASSERT_TRUE(dust && dust->GetMeshData());
    struct FCase
    {
        uint32_t Asked, Stored;
        bool Rebuilds;
    };
    // SetParticleCount clamps to 1..65535, so 0 becomes 1 and 70000 becomes 65535. A rebuild
    // happens only when the stored count changes: 1 after 1 and 65535 after 65535 keep the same
    // mesh data.
    for (const FCase& c : {FCase{0, 1, true}, FCase{1, 1, false}, FCase{70000, 65535, true}, FCase{65535, 65535, false}, FCase{300, 300, true}})
    {
        SCOPED_TRACE(testing::Message() << "asked " << c.Asked);
        const FParticleMeshData* before = dust->GetMeshData();
        dust->SetParticleCount(c.Asked);
        EXPECT_EQ(dust->GetParticleCount(), c.Stored);
        // A rebuild shows as a new mesh data object, so comparing the pointers tells whether the
        // mesh was rebuilt.
        EXPECT_EQ(dust->GetMeshData() != before, c.Rebuilds);
        EXPECT_EQ(dust->GetMeshData()->GetVertexCount(), 4 * c.Stored);
        EXPECT_EQ(SaveObject(*dust), SystemRecord(c.Stored));
    }
}

TEST(ParticleEditing, ShaderPathsGiveTheirNameOnlyInTheirOneForm)
{
    const FComPointer<FAttractableParticles> dust = LoadSystem(SystemRecord(500));
    ASSERT_TRUE(dust);
    FSystemFields expected;
    struct FCase
    {
        bool Setup;
        const char* Path;
        const char* Name; // the stored name afterwards; null: unchanged
        bool Rebuilds;
    };
    // A path is accepted only when it starts with "\shaders\" and ends in ".efo.dx11", in any
    // letter case. The part between them becomes the name, with its own case and inner backslashes
    // kept. A name equal to the stored one, ignoring case, changes nothing. For the update shader,
    // an empty or null path clears the name and rebuilds.
    const FCase cases[] = {
        {true, "\\shaders\\FXParticlesSetup.efo.dx11", "FXParticlesSetup", false},
        {true, "\\SHADERS\\Sparks\\Burst.EFO.DX11", "Sparks\\Burst", true},
        {true, "\\shaders\\sparks\\burst.efo.dx11", nullptr, false}, // the same file
        {true, "\\shaders\\Other.efo", nullptr, false},
        {true, "\\shaders\\Other.dx11", nullptr, false},
        {true, "shaders\\Other.efo.dx11", nullptr, false},
        {true, "/shaders/Other.efo.dx11", nullptr, false},
        {true, "\\textures\\Other.efo.dx11", nullptr, false},
        {false, "\\Shaders\\Drift.efo.dx11", "Drift", true},
        {false, "", "", true},
        {false, nullptr, "", true},
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.Path ? c.Path : "(null)");
        const FParticleMeshData* before = dust->GetMeshData();
        if (c.Setup)
            dust->SetSetupShader(c.Path);
        else
            dust->SetUpdateShader(c.Path);
        // Null rows leave the expected fields as they were, so the record must show that the
        // refused path changed nothing.
        if (c.Name)
            (c.Setup ? expected.Setup : expected.Update) = c.Name;
        EXPECT_EQ(dust->GetMeshData() != before, c.Rebuilds);
        EXPECT_EQ(SaveObject(*dust), SystemRecord(expected));
    }
    // A name longer than a record holds is not taken.
    const std::string longName(300, 'x');
    // The 300-character name sits inside a path of the accepted form; only its length keeps it
    // out.
    dust->SetSetupShader(("\\shaders\\" + longName + ".efo.dx11").c_str());
    EXPECT_EQ(SaveObject(*dust), SystemRecord(expected));
}

TEST(ParticleEditing, BoxesAlwaysRebuildAndPointSizesOnlyPastAThousandth)
{
    const FComPointer<FAttractableParticles> dust = LoadSystem(SystemRecord(500));
    ASSERT_TRUE(dust);
    FSystemFields expected;
    // Writes the same four values into the expected fields and into the vector passed to the
    // setter, so the record and the call cannot drift apart.
    const auto set = [](float (&out)[4], float x, float y, float z, float w) {
        out[0] = x, out[1] = y, out[2] = z, out[3] = w;
        return FVector4DFloat(x, y, z, w);
    };
    // The first entry sets the minimum to a value that already matches the record's expected
    // minimum. It still rebuilds, because box setters rebuild on every call.
    const std::pair<const char*, std::function<void()>> boxes[] = {
        {"the same minimum", [&] { dust->SetBoundsMin(set(expected.BoxMin, -1.0f, -2.0f, -3.0f, 0.0f)); }},
        {"a new maximum", [&] { dust->SetBoundsMax(set(expected.BoxMax, 5.0f, 6.0f, 7.0f, 1.0f)); }},
        {"a new box", [&] {
             dust->SetBounds(set(expected.BoxMin, -4.0f, 0.0f, 0.0f, 0.0f), set(expected.BoxMax, 4.0f, 1.0f, 1.0f, 0.0f));
         }},
    };
    for (const auto& [what, change] : boxes)
    {
        SCOPED_TRACE(what);
        const FParticleMeshData* before = dust->GetMeshData();
        change();
        EXPECT_NE(dust->GetMeshData(), before);
        EXPECT_EQ(SaveObject(*dust), SystemRecord(expected));
    }
    struct FCase
    {
        bool A;
        float X, Y;
        bool Rebuilds;
    };
    // Each pair starts from (0, 0), which differs from the stored default and so rebuilds. A
    // component 0.001 away then stays within the tolerance, while 0.0011 away goes past it. SizeB
    // is tested the same way through its second, negative component.
    for (const FCase& c : {FCase{true, 0.0f, 0.0f, true}, FCase{true, 0.001f, 0.0f, false}, FCase{true, 0.0011f, 0.0f, true},
             FCase{false, 0.0f, 0.0f, true}, FCase{false, 0.0f, -0.001f, false}, FCase{false, 0.0f, -0.0011f, true}})
    {
        SCOPED_TRACE(testing::Message() << (c.A ? "A " : "B ") << c.X << ", " << c.Y);
        const FParticleMeshData* before = dust->GetMeshData();
        if (c.A)
            dust->SetPointSizeA(c.X, c.Y);
        else
            dust->SetPointSizeB(c.X, c.Y);
        EXPECT_EQ(dust->GetMeshData() != before, c.Rebuilds);
        // The expected record changes only when the mesh was rebuilt, so a change within the
        // tolerance is not even stored.
        if (c.Rebuilds)
        {
            float* pair = c.A ? expected.SizeA : expected.SizeB;
            pair[0] = c.X;
            pair[1] = c.Y;
        }
        EXPECT_EQ(SaveObject(*dust), SystemRecord(expected));
    }
}

TEST(ParticleEditing, AttractorNamesLinkAgainAtTheNextPostUpdate)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>(nullptr, nullptr), empty = MakeComPointer<FScene>(nullptr, nullptr);
    const std::vector<uint8_t> point(16, 0);
    FComPointer<FParticlesAttractor> swarm, other;
    swarm.Attach(new FParticlesAttractor(scene.Get(), "Swarm", 1, point));
    other.Attach(new FParticlesAttractor(scene.Get(), "Other", 1, point));
    FComPointer<FSceneGizmo> rock;
    rock.Attach(new FSceneGizmo(scene.Get(), "Rock", FSRT_Gizmo));
    const FComPointer<FAttractableParticles> dust = LoadSystem(SystemRecord(500), scene);
    ASSERT_TRUE(dust);
    EXPECT_EQ(dust->GetAttractor(), swarm.Get()) << "linked when the scene's references are resolved";
    struct FStep
    {
        const char* Name;
        const FComPointer<FScene>* Scene;
        FSceneGizmo* Before;
        FSceneGizmo* After;
    };
    // SetAttractorName only stores the name; the link follows at the next PostUpdate, looked up in
    // the scene given there. The second step passes the empty scene yet keeps the link, because
    // the name did not change. "Rock" exists but is a plain gizmo, so the link becomes null. An
    // empty or unknown name also gives null. The record holds the name whether or not it was
    // found.
    const FStep steps[] = {
        {"Other", &scene, swarm.Get(), other.Get()},
        {"Other", &empty, other.Get(), other.Get()}, // the same name: no new look-up
        {"Rock", &scene, other.Get(), nullptr},      // not an attractor
        {"Swarm", &scene, nullptr, swarm.Get()},
        {"", &scene, swarm.Get(), nullptr},
        {"Nowhere", &scene, nullptr, nullptr},
    };
    FSystemFields expected;
    for (const FStep& step : steps)
    {
        SCOPED_TRACE(step.Name);
        dust->SetAttractorName(step.Name);
        EXPECT_EQ(dust->GetAttractor(), step.Before) << "until the next PostUpdate";
        dust->PostUpdate(*step.Scene, 0.0f, 0.0f);
        EXPECT_EQ(dust->GetAttractor(), step.After);
        expected.Attractor = step.Name;
        EXPECT_EQ(SaveObject(*dust), SystemRecord(expected));
    }
    // Each object was made with the scene or loaded into it; unregistering them all ends their
    // entries in the scene before the test's pointers release them.
    for (FSceneGizmo* object : {static_cast<FSceneGizmo*>(dust.Get()), static_cast<FSceneGizmo*>(swarm.Get()),
             static_cast<FSceneGizmo*>(other.Get()), rock.Get()})
        object->UnregisterFromScene(scene);
}

TEST(ParticleEditing, ResetTweakablesLeavesAnEmptySetOfOverrides)
{
    const FComPointer<FAttractableParticles> dust = LoadSystem(SystemRecord(500));
    ASSERT_TRUE(dust);
    const float glow = 2.5f;
    // The same property is set on a separate set of overrides. That set's saved bytes are what the
    // system's record must embed as its tweakables.
    dust->GetTweakables()->SetProperty(ComputeNameKey("IN_Glow"), FRHIVT_Float, 1, 1, 4, &glow);
    FComPointer<FSceneMaterialTweakables> overrides = MakeComPointer<FSceneMaterialTweakables>(nullptr, nullptr);
    overrides->SetProperty(ComputeNameKey("IN_Glow"), FRHIVT_Float, 1, 1, 4, &glow);
    FSystemFields expected;
    expected.Tweakables = SaveObject(*overrides);
    EXPECT_EQ(SaveObject(*dust), SystemRecord(expected));
    // Held, so that the new set cannot take the old one's address.
    const FComPointer<FSceneMaterialTweakables> before(dust->GetObjectTweakables());
    // The reset must put a new, empty set in place rather than empty the old one, as the address
    // comparison below shows.
    dust->ResetTweakables();
    EXPECT_NE(dust->GetObjectTweakables(), before.Get());
    expected.Tweakables = SaveObject(*MakeComPointer<FSceneMaterialTweakables>(nullptr, nullptr));
    EXPECT_EQ(SaveObject(*dust), SystemRecord(expected));
    // The emptied set loads back as it was saved.
    const FComPointer<FAttractableParticles> again = LoadSystem(SaveObject(*dust));
    ASSERT_TRUE(again);
    EXPECT_EQ(SaveObject(*again), SystemRecord(expected));
}

// The editing setters as the saved record shows them: attraction and opacity held to [0, 1]
// (what is not at least 0, NaN included, becomes 0) and their tracks gone; the user data stored
// as given, its track gone too.
TEST(ParticleEditing, SettersClampAttractionAndOpacityAndStoreTheUserData)
{
    struct FCase
    {
        float Given, Stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The values run through the clamp's edges: inside the range, at 0 and 1, below, above, NaN,
    // and both infinities. Negative infinity and NaN end at 0, positive infinity at 1.
    for (const FCase& c : {FCase{0.25f, 0.25f}, FCase{0.0f, 0.0f}, FCase{1.0f, 1.0f}, FCase{-0.5f, 0.0f}, FCase{1.5f, 1.0f},
             FCase{nan, 0.0f}, FCase{-std::numeric_limits<float>::infinity(), 0.0f},
             FCase{std::numeric_limits<float>::infinity(), 1.0f}})
    {
        SCOPED_TRACE(c.Given);
        const FComPointer<FAttractableParticles> dust = LoadSystem(SystemRecord(500));
        ASSERT_TRUE(dust);
        dust->SetAttraction(c.Given);
        dust->SetOpacity(c.Given);
        const FVector4DFloat data(-2.0f, 0.5f, 7.0f, c.Given);
        dust->SetUserData(data);
        FSystemFields expected;
        expected.Attraction = c.Stored;
        expected.Opacity = c.Stored;
        expected.OpacityTrack = false;
        expected.UserData[0] = -2.0f;
        expected.UserData[1] = 0.5f;
        expected.UserData[2] = 7.0f;
        // The w component is compared through the record's bytes, so it must be stored exactly as
        // given, with no clamp, NaN included.
        expected.UserData[3] = c.Given;
        EXPECT_EQ(SaveObject(*dust), SystemRecord(expected));
    }
}

// A set of overrides kept by its holder (a script) after the system dropped it, then after the
// system itself is gone: setting a value through it must not reach the freed system (caught by
// AddressSanitizer when it does).
TEST(ParticleEditing, OverridesKeptPastAResetNoLongerReachTheSystem)
{
    FComPointer<FAttractableParticles> dust = LoadSystem(SystemRecord(500));
    ASSERT_TRUE(dust);
    FComPointer<FSceneMaterialTweakables> kept = dust->GetTweakables();
    dust->ResetTweakables();
    const float glow = 2.5f;
    // The set was dropped by the reset while the system lives; the record check below shows the
    // value reaches only the kept set.
    kept->SetProperty(ComputeNameKey("IN_Glow"), FRHIVT_Float, 1, 1, 4, &glow);
    // Nothing of the kept set reaches the system's record.
    FSystemFields expected;
    expected.Tweakables = SaveObject(*MakeComPointer<FSceneMaterialTweakables>(nullptr, nullptr));
    EXPECT_EQ(SaveObject(*dust), SystemRecord(expected));
    // Releasing the test's reference lets the system go, while kept still holds its own reference
    // to the set.
    dust = nullptr;
    kept->SetProperty(ComputeNameKey("IN_Glow"), FRHIVT_Float, 1, 1, 4, &glow);
}

TEST(ParticleMeshData, IndexWidthGroupsAndSeedsFollowTheParticleCount)
{
    const float size[2] = {0.1f, 0.1f};
    const FVector4DFloat lo(-1, -1, -1, 0), hi(1, 1, 1, 0);
    struct FCase
    {
        uint32_t Count;
        uint32_t Format;
        uint32_t Groups;
    };
    // Indices are 16-bit while 4 * count fits them: 16383 particles give 65532 vertices, while
    // 16384 give 65536 and need 32-bit indices. Thread groups are count / 128 rounded up: 129
    // gives 2, 70000 gives 546.875 rounded to 547, and 1048576 gives 8192.
    for (const FCase& c : {FCase{1, FRHIPF_R16UInt, 1}, FCase{128, FRHIPF_R16UInt, 1}, FCase{129, FRHIPF_R16UInt, 2},
             FCase{16383, FRHIPF_R16UInt, 128}, FCase{16384, FRHIPF_R32UInt, 128}, FCase{70000, FRHIPF_R32UInt, 547},
             FCase{1048576, FRHIPF_R32UInt, 8192}})
    {
        FComPointer<FParticleMeshData> mesh;
        // No device is given (the last argument is null) and both shader names are empty, so only
        // counts and formats can be checked.
        mesh.Attach(new FParticleMeshData(c.Count, size, size, lo, hi, "", "", nullptr));
        EXPECT_EQ(mesh->GetIndexFormat(), c.Format) << c.Count;
        EXPECT_EQ(mesh->GetVertexCount(), 4 * c.Count);
        EXPECT_EQ(mesh->GetTriangleCount(), 2 * c.Count);
        EXPECT_EQ(FParticleMeshData::GetGroupCount(c.Count), c.Groups) << c.Count;
    }
    // The generator seeded with 4n XOR 2n, four bytes a vertex, each value modulo 256.
    const std::vector<uint8_t> seeds = FParticleMeshData::MakeSeeds(12, 6);
    // 12 = 4n and 6 = 2n for n = 3, so the generator starts from 12 ^ 6 = 10.
    uint32_t state = 12 ^ 6;
    for (size_t i = 0; i < seeds.size(); ++i)
    {
        state = state * 214013u + 2531011u;
        // Each byte comes from a linear congruential step, the top 15 bits taken, modulo 256. From
        // state 10 the first step gives 10 * 214013 + 2531011 = 4671141; shifted right by 16 that
        // is 71, so seeds[0] must be 71.
        EXPECT_EQ(seeds[i], ((state >> 16) & 0x7FFF) % 256) << i;
    }
}

TEST(ParticleMeshData, InputsChangeOnlyBeyondTheTolerance)
{
    const float size[2] = {0.1f, 0.1f};
    FComPointer<FParticleMeshData> mesh;
    mesh.Attach(new FParticleMeshData(4, size, size, FVector4DFloat(0, 0, 0, 0), FVector4DFloat(1, 1, 1, 0), "", "", nullptr));
    // A new mesh is dirty until a pass has run with a context.
    EXPECT_TRUE(mesh->IsDirty());
    mesh->SetTime(5.0f);
    EXPECT_EQ(mesh->GetPrevTime(), 5.0f) << "before the setup pass the previous time is the new one";
    mesh->UpdateGeometry(nullptr, {}, false); // without a context nothing runs
    EXPECT_TRUE(mesh->IsDirty());
    // The rules differ by input, as the cases below show: opacity takes a change of exactly the
    // tolerance, user data needs more than the tolerance, and time changes of half the tolerance
    // are dropped.
    const float step = FParticleMeshData::Tolerance;
    FComPointer<FParticleMeshData> other;
    other.Attach(new FParticleMeshData(4, size, size, FVector4DFloat(0, 0, 0, 0), FVector4DFloat(1, 1, 1, 0), "", "", nullptr));
    // The opacity starts at 1, so 1 - Tolerance is a change of exactly the tolerance, and it is
    // taken.
    other->SetOpacity(1.0f - step);
    EXPECT_EQ(other->GetOpacity(), 1.0f - step) << "a change of exactly the tolerance";
    other->SetUserData(FVector4DFloat(step, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(other->GetUserData().x, 0.0f) << "user data needs more than the tolerance";
    // Half the tolerance from the starting time of 0 leaves the time at 0.
    other->SetTime(step * 0.5f);
    EXPECT_EQ(other->GetTime(), 0.0f);
}
