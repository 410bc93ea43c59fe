// The particle system's and the attractor's records (bytes, round trips, refusals) and what the
// particle mesh decides without a device: index width, thread groups, seed bytes and the
// change tolerance of its inputs.

#include "SceneEffectRecordSupport.h"

#include "RHI/RHIContext.h"
#include "RHI/RHIFormats.h"
#include "Renderer/RendererRandom15.h"
#include "SceneEffects/AttractableParticles.h"
#include "SceneEffects/ParticleMeshData.h"
#include "SceneEffects/ParticlesAttractor.h"
#include "SceneEffects/SceneEffectTypes.h"

#include <gtest/gtest.h>

namespace
{
// A particle-system record: an opacity track of two keys, no other tracks, no tweakables.
std::vector<uint8_t> SystemRecord(uint32_t count, uint64_t materialKey = 0x1122334455667788ull)
{
    FByteTable table;
    table.Append(GizmoPart("Dust", FSRT_ParticleSystem));
    table.F32(0.75f).U8(0).F32(0.5f).U8(1).U64(2).U32(0).F32(0.0f).U32(30).F32(1.0f);
    Vector4(table, 1.0f, 2.0f, 3.0f, 4.0f).U8(0).U64(materialKey);
    String(table, "Swarm");
    String(table, "FXParticlesSetup");
    String(table, "FXParticlesUpdate");
    Vector4(Vector4(table, -1.0f, -2.0f, -3.0f, 0.0f), 1.0f, 2.0f, 3.0f, 0.0f).U32(count);
    table.F32(0.05f).F32(0.1f).F32(0.2f).F32(0.3f);
    String(table, "Textures/Spark.dds").U8(1).U8(1);
    for (int slot = 1; slot < 4; ++slot)
        String(table, "").U8(0).U8(0);
    table.U8(0);
    return table.Bytes;
}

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
    std::vector<uint8_t> points(48);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = uint8_t(i * 7);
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
    for (size_t length = 0; length < system.size(); ++length)
        EXPECT_FALSE(LoadObject(std::vector<uint8_t>(system.begin(), system.begin() + length), FSRT_ParticleSystem)) << length;
    for (uint32_t count : {0u, 65536u, 0xFFFFFFFFu})
        EXPECT_FALSE(LoadObject(SystemRecord(count), FSRT_ParticleSystem)) << "count " << count;
    EXPECT_TRUE(LoadObject(SystemRecord(65535), FSRT_ParticleSystem));

    const std::vector<uint8_t> attractor = AttractorRecord(2, std::vector<uint8_t>(32, 1));
    for (size_t length = 0; length < attractor.size(); ++length)
        EXPECT_FALSE(LoadObject(std::vector<uint8_t>(attractor.begin(), attractor.begin() + length), FSRT_ParticleAttractor)) << length;
    std::vector<uint8_t> oversized = attractor;
    const uint32_t huge = 0x7FFFFFFF;
    memcpy(oversized.data() + GizmoPart("Swarm", FSRT_ParticleAttractor).size() + 4, &huge, 4);
    EXPECT_FALSE(LoadObject(oversized, FSRT_ParticleAttractor)) << "a byte size beyond the record";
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
    for (const FCase& c : {FCase{1, FRHIPF_R16UInt, 1}, FCase{128, FRHIPF_R16UInt, 1}, FCase{129, FRHIPF_R16UInt, 2},
             FCase{16383, FRHIPF_R16UInt, 128}, FCase{16384, FRHIPF_R32UInt, 128}})
    {
        FComPointer<FParticleMeshData> mesh;
        mesh.Attach(new FParticleMeshData(c.Count, size, size, lo, hi, "", "", nullptr));
        EXPECT_EQ(mesh->GetIndexFormat(), c.Format) << c.Count;
        EXPECT_EQ(mesh->GetVertexCount(), 4 * c.Count);
        EXPECT_EQ(mesh->GetTriangleCount(), 2 * c.Count);
        EXPECT_EQ(FParticleMeshData::GetGroupCount(c.Count), c.Groups) << c.Count;
    }
    // The generator seeded with 4n XOR 2n, four bytes a vertex, each value modulo 256.
    const std::vector<uint8_t> seeds = FParticleMeshData::MakeSeeds(12, 6);
    uint32_t state = 12 ^ 6;
    for (size_t i = 0; i < seeds.size(); ++i)
    {
        state = state * 214013u + 2531011u;
        EXPECT_EQ(seeds[i], ((state >> 16) & 0x7FFF) % 256) << i;
    }
}

TEST(ParticleMeshData, InputsChangeOnlyBeyondTheTolerance)
{
    const float size[2] = {0.1f, 0.1f};
    FComPointer<FParticleMeshData> mesh;
    mesh.Attach(new FParticleMeshData(4, size, size, FVector4DFloat(0, 0, 0, 0), FVector4DFloat(1, 1, 1, 0), "", "", nullptr));
    EXPECT_TRUE(mesh->IsDirty());
    mesh->SetTime(5.0f);
    EXPECT_EQ(mesh->GetPrevTime(), 5.0f) << "before the setup pass the previous time is the new one";
    mesh->UpdateGeometry(nullptr, {}, false); // without a context nothing runs
    EXPECT_TRUE(mesh->IsDirty());
    const float step = FParticleMeshData::Tolerance;
    FComPointer<FParticleMeshData> other;
    other.Attach(new FParticleMeshData(4, size, size, FVector4DFloat(0, 0, 0, 0), FVector4DFloat(1, 1, 1, 0), "", "", nullptr));
    other->SetOpacity(1.0f - step);
    EXPECT_EQ(other->GetOpacity(), 1.0f - step) << "a change of exactly the tolerance";
    other->SetUserData(FVector4DFloat(step, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(other->GetUserData().x, 0.0f) << "user data needs more than the tolerance";
    other->SetTime(step * 0.5f);
    EXPECT_EQ(other->GetTime(), 0.0f);
}
