// Attractable particles on the GPU: the setup pass places them in their box, the update pass
// draws them towards the attraction points over frames (positions read back), also when the
// attractor announces more points than its buffer holds, and a scene's particle system linked
// to its attractor by name is submitted with its material and gathers at the attractor; a
// rebuilt system keeps its clock and starts afresh; the sprites light the pixels where the lens
// puts the particles, also past 65535 particles; user textures as the slots keep them; an
// attractor saves the points its GPU buffer holds.

#include "Renderer/Tests/SceneRendererFixture.h"

#include "RHI/RHIBuffer.h"
#include "RHI/RHIContextPrimary.h"
#include "SceneEffects/AttractableParticles.h"
#include "SceneEffects/ParticleMeshData.h"
#include "SceneEffects/ParticlesAttractor.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/Tests/SceneEffectRecordSupport.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneMaterial.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{

// Mirrors one 48-byte vertex of the particle buffer. Position w holds the particle's size, the age
// is the last word, and the seed is compared against MakeSeeds.
struct FParticle
{
    float Position[4];
    uint32_t Color;
    float Corner[2];
    uint32_t Seed;
    float Velocity[3];
    float Age;
};
// ReadParticles copies the buffer with a 48-byte stride; this keeps the struct in step with that
// stride.
static_assert(sizeof(FParticle) == 48);

class FParticleTest : public FSceneRendererTest
{
protected:
    std::vector<FParticle> ReadParticles(FParticleMeshData* mesh)
    {
        FRHIVertexBuffer* buffer = mesh->GetDynamicBuffer();
        // Reads the whole dynamic buffer back from the GPU. Integer division drops any trailing
        // bytes that do not fill a whole 48-byte vertex.
        const std::vector<uint8_t> bytes = ReadBufferThrough(Device, buffer->GetResource(), buffer->GetSize(), buffer);
        std::vector<FParticle> vertices(bytes.size() / 48);
        memcpy(vertices.data(), bytes.data(), vertices.size() * 48);
        return vertices;
    }
    void Step(FParticleMeshData* mesh)
    {
        // UpdateGeometry runs the mesh's passes on the primary context. The first call runs the
        // setup pass; later calls run the update pass only when an input changed.
        const FComPointer<FRHIContext> context(Device->GetPrimaryContext());
        mesh->UpdateGeometry(context, {}, false);
    }
    FComPointer<FRHIVertexBuffer> Points(const std::vector<float>& xyzw)
    {
        // Four bytes per float, so each xyzw quadruple is one 16-byte point.
        return Device->CreateVertexBuffer(uint32_t(xyzw.size() * 4), false, false, true, false, false, 0, xyzw.data());
    }
    // A particle system of the scene from its record: the material key, the attractor's name,
    // the box, the count and the first point-size pair; no tracks, textures or tweakables.
    FComPointer<FAttractableParticles> LoadSystem(const FComPointer<FScene>& scene, const char* name, uint64_t materialKey,
        const char* attractor, const FVector4DFloat& boxMin, const FVector4DFloat& boxMax, uint32_t count, float size)
    {
        FParticleSystemFields fields;
        fields.Name = name;
        // Full attraction and opacity, so the system follows the attractor and is drawn.
        fields.Attraction = fields.Opacity = 1.0f;
        fields.OpacityTrack = false;
        std::fill(std::begin(fields.UserData), std::end(fields.UserData), 0.0f);
        fields.MaterialKey = materialKey;
        fields.Attractor = attractor;
        const float lo[4] = {boxMin.x, boxMin.y, boxMin.z, boxMin.w}, hi[4] = {boxMax.x, boxMax.y, boxMax.z, boxMax.w};
        std::copy(lo, lo + 4, fields.BoxMin);
        std::copy(hi, hi + 4, fields.BoxMax);
        fields.Count = count;
        fields.SizeA[0] = fields.SizeA[1] = size;
        fields.SizeB[0] = fields.SizeB[1] = 0.0f;
        // Slot 0 is left empty and its flags cleared, so loading does not look for a texture file.
        fields.Slot0.clear();
        fields.Slot0SRGB = fields.Slot0Mips = 0;
        const FComPointer<FArchiveRead> reader = MakeReader(ParticleSystemRecord(fields));
        FComPointer<FSceneGizmo> loaded = CreateSceneEffectFromArchive(scene, *reader, FSRT_ParticleSystem, "", false);
        if (!loaded)
            return nullptr;
        // Resolving links the attractor by name and finds the material by its key in the scene.
        loaded->ResolveReferences(scene);
        return FComPointer<FAttractableParticles>(static_cast<FAttractableParticles*>(loaded.Get()));
    }
    static double MeanDistance(const std::vector<FParticle>& vertices, double x, double y, double z)
    {
        double sum = 0.0;
        for (const FParticle& v : vertices)
            sum += std::sqrt(std::pow(v.Position[0] - x, 2) + std::pow(v.Position[1] - y, 2) + std::pow(v.Position[2] - z, 2));
        // On an empty vector this is 0 / 0, which is NaN; every caller passes particles.
        return sum / vertices.size();
    }
};
} // namespace

TEST_F(FParticleTest, ParticlesStartInTheirBoxAndMoveTowardsTheAttractor)
{
    // Start fails when no device can be made; the test then ends without assertions.
    if (!Start(64, 48, 1))
        return;
    const float sizeA[2] = {0.1f, 0.2f}, sizeB[2] = {0.0f, 0.0f};
    // One point, announced as one and as a thousand (the buffer holds one).
    for (uint32_t announced : {1u, 1000u})
    {
        SCOPED_TRACE(testing::Message() << announced << " points announced");
        FComPointer<FParticleMeshData> mesh;
        mesh.Attach(new FParticleMeshData(300, sizeA, sizeB, FVector4DFloat(-1, -1, -1, 0), FVector4DFloat(1, 1, 1, 0), "FXParticlesSetup",
            "FXParticlesUpdate", nullptr));
        ASSERT_TRUE(mesh->HasSetupPass());
        ASSERT_TRUE(mesh->HasUpdatePass());
        // The first step runs the setup pass, which places the particles in the box.
        Step(mesh.Get());
        std::vector<FParticle> vertices = ReadParticles(mesh.Get());
        // 300 particles times four corners.
        ASSERT_EQ(vertices.size(), 1200u);
        // 1200 = 4n and 600 = 2n for the 300 particles, matching the seeding rule of the mesh
        // test.
        const std::vector<uint8_t> seeds = FParticleMeshData::MakeSeeds(1200, 600);
        for (size_t v = 0; v < vertices.size(); ++v)
        {
            // Clearing the two low bits gives the particle's first corner: vertex 7 maps to vertex
            // 4.
            const FParticle& first = vertices[v & ~size_t(3)];
            for (int a = 0; a < 3; ++a)
            {
                EXPECT_GE(vertices[v].Position[a], -1.0f);
                EXPECT_LE(vertices[v].Position[a], 1.0f);
                EXPECT_EQ(vertices[v].Position[a], first.Position[a]) << "the four corners share the particle";
            }
            // The w component lies between SizeA's two values, 0.1 and 0.2.
            EXPECT_GE(vertices[v].Position[3], 0.1f);
            EXPECT_LE(vertices[v].Position[3], 0.2f);
            uint32_t seed;
            // Each vertex's seed is four bytes at v * 4 of the seed bytes.
            memcpy(&seed, &seeds[v * 4], 4);
            EXPECT_EQ(vertices[v].Seed, seed);
        }
        // The attractor's point (3, 0, 0) moved by its transform to (4, 1, 0).
        const FComPointer<FRHIVertexBuffer> points = Points({3.0f, 0.0f, 0.0f, 1.0f});
        FGenericMatrixXMV4x4 transform = MatrixIdentity();
        // Row 3 holds the translation, adding (1, 1, 0) to every point.
        transform.Rows[3] = VectorSet(1.0f, 1.0f, 0.0f, 1.0f);
        mesh->SetAttractionBuffer(points, announced);
        mesh->SetAttractionTransform(transform);
        mesh->SetAttraction(1.0f);
        // The starting distance is measured from the positions placed by the setup pass.
        double distance = MeanDistance(vertices, 4.0, 1.0, 0.0);
        for (int frame = 1; frame <= 6; ++frame)
        {
            mesh->SetTime(frame * 0.1f);
            Step(mesh.Get());
            EXPECT_FALSE(mesh->IsDirty());
            const double now = MeanDistance(ReadParticles(mesh.Get()), 4.0, 1.0, 0.0);
            // Each new time runs the update pass, and each frame must close at least 5 % of the
            // remaining mean distance.
            EXPECT_LT(now, distance * 0.95) << "frame " << frame;
            distance = now;
        }
        EXPECT_LT(distance, 1.5);
        // A frame without any change runs no pass: the particles stay where they are.
        const std::vector<FParticle> still = ReadParticles(mesh.Get());
        Step(mesh.Get());
        // With the time unchanged no pass runs, so the mean distance must match exactly, not just
        // closely.
        EXPECT_EQ(MeanDistance(ReadParticles(mesh.Get()), 4.0, 1.0, 0.0), MeanDistance(still, 4.0, 1.0, 0.0));
    }
}

TEST_F(FParticleTest, ASceneSystemFollowsTheAttractorItNames)
{
    if (!Start(64, 48, 1))
        return;
    FComPointer<FScene> scene = MakeComPointer<FScene>(nullptr, nullptr);
    const FComPointer<FSceneMaterial> material = scene->CreateMaterial("Sprites", false, "Shaders/FXParticleSprite.efo");
    ASSERT_TRUE(material);
    // The attractor at (10, 0, 0) holds one point at its origin.
    std::vector<float> origin = {0.0f, 0.0f, 0.0f, 1.0f};
    std::vector<uint8_t> pointBytes(16);
    // The one point as 16 bytes: x, y, z and w as floats.
    memcpy(pointBytes.data(), origin.data(), 16);
    FComPointer<FParticlesAttractor> swarm;
    swarm.Attach(new FParticlesAttractor(scene.Get(), "Swarm", 1, pointBytes));
    FGenericMatrixXMV4x4 at = MatrixIdentity();
    at.Rows[3] = VectorSet(10.0f, 0.0f, 0.0f, 1.0f);
    // Translation by (10, 0, 0), so the point at the attractor's origin lies at (10, 0, 0) in the
    // world.
    swarm->SetLocalTransform(at);
    // The system's record names the material and the attractor; its box lies off to the side.
    const FComPointer<FAttractableParticles> dust = LoadSystem(scene, "Dust", material->GetDatabaseKey(), "Swarm",
        FVector4DFloat(9.0f, 2.0f, 2.0f, 0.0f), FVector4DFloat(11.0f, 3.0f, 3.0f, 0.0f), 200, 1.5f);
    ASSERT_TRUE(dust);
    ASSERT_EQ(dust->GetAttractor(), swarm.Get());
    ASSERT_TRUE(dust->GetMeshData());
    double distance = 0.0;
    for (int frame = 0; frame < 8; ++frame)
    {
        const float time = frame * 0.1f;
        // Each frame updates the attractor, then the system, then the system's PostUpdate, all
        // with the same time and frame (three frames per 0.1 s).
        swarm->Update(nullptr, time, float(frame * 3), FSceneGizmoTransformHook());
        dust->Update(nullptr, time, float(frame * 3), FSceneGizmoTransformHook());
        dust->PostUpdate(scene, time, float(frame * 3));
        BeginFrame(MakeTestCamera(FOV, 64.0f / 48.0f));
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        dust->CollectRenderables(*Renderer, root);
        // The system submits exactly one mesh instance per frame.
        ASSERT_EQ(Renderer->MeshInstances.size(), 1u);
        Frame.ClearColor = VectorSet(0.0f, 0.0f, 0.0f, 0.0f);
        Frame.Render(FrontEnd, Renderer.Get());
        const double now = MeanDistance(ReadParticles(dust->GetMeshData()), 10.0, 0.0, 0.0);
        // Frames 0 and 1 only record the distance; from frame 2 on each frame must be nearer than
        // the last.
        if (frame > 1)
        {
            EXPECT_LT(now, distance) << "frame " << frame;
        }
        distance = now;
    }
    EXPECT_LT(distance, 1.5) << "the cloud has gathered at the attractor";
    // Counted by the scene front end after rendering, not by what the system submitted.
    EXPECT_EQ(Scene->TransparentInstances.size(), 1u) << "the additive sprites are drawn after the opaque scene";

    // A rebuild keeps the clock (now 0.9 s, after 0.7 s) and runs the setup pass again: the
    // particles are back at rest in their box, aged by one step of 0.2 s.
    dust->Update(nullptr, 0.9f, 27.0f, FSceneGizmoTransformHook());
    const FParticleMeshData* gathered = dust->GetMeshData();
    // Rebuild creates new mesh data, but copies the time and previous time into it.
    dust->Rebuild();
    FParticleMeshData* rebuilt = dust->GetMeshData();
    ASSERT_NE(rebuilt, gathered);
    EXPECT_EQ(rebuilt->GetTime(), 0.9f);
    EXPECT_EQ(rebuilt->GetPrevTime(), 0.7f);
    EXPECT_FALSE(rebuilt->IsSetupDone());
    // The setup pass runs on the rebuilt mesh and ages each particle by 0.9 - 0.7 = 0.2.
    Step(rebuilt);
    const std::vector<FParticle> afresh = ReadParticles(rebuilt);
    // 200 particles times four corners.
    ASSERT_EQ(afresh.size(), 800u);
    for (const FParticle& particle : afresh)
    {
        ASSERT_GE(particle.Position[0], 9.0f);
        ASSERT_LE(particle.Position[0], 11.0f);
        for (int axis = 1; axis < 3; ++axis)
        {
            ASSERT_GE(particle.Position[axis], 2.0f);
            ASSERT_LE(particle.Position[axis], 3.0f);
        }
        ASSERT_NEAR(particle.Age, 0.2, 1e-5);
    }

    // Fully transparent: nothing is submitted.
    dust->SetOpacity(0.0f);
    BeginFrame(MakeTestCamera(FOV, 64.0f / 48.0f));
    FGenericMatrixXMV4x4 root = MatrixIdentity();
    // With opacity 0 the system submits no instance at all.
    dust->CollectRenderables(*Renderer, root);
    EXPECT_TRUE(Renderer->MeshInstances.empty());
    // Both objects were registered with the scene; their entries are removed before the pointers
    // go.
    dust->UnregisterFromScene(scene);
    swarm->UnregisterFromScene(scene);
}

TEST_F(FParticleTest, SpritesShowWhereTheParticlesAre)
{
    if (!Start(96, 64, 1))
        return;
    FComPointer<FScene> scene = MakeComPointer<FScene>(nullptr, nullptr);
    const FComPointer<FSceneMaterial> material = scene->CreateMaterial("Sprites", false, "Shaders/FXParticleSprite.efo");
    ASSERT_TRUE(material && material->Effect);
    // Large particles in a thin box 10 units ahead of the camera, left of the axis: a few, and
    // more than 16-bit indices reach.
    for (uint32_t count : {6u, 70000u})
    {
        SCOPED_TRACE(testing::Message() << count << " particles");
        const float sizeA[2] = {0.6f, 0.6f}, sizeB[2] = {0.0f, 0.0f};
        FComPointer<FParticleMeshData> mesh;
        // The box is thin in x (0.2) and reaches only negative z. The record below moves it 10
        // units along x.
        mesh.Attach(new FParticleMeshData(count, sizeA, sizeB, FVector4DFloat(-0.1f, -1.5f, -3.0f, 0), FVector4DFloat(0.1f, 1.5f, -0.5f, 0),
            "FXParticlesSetup", "FXParticlesUpdate", nullptr));
        EXPECT_EQ(mesh->GetVertexCount(), 4 * count);
        BeginFrame(MakeTestCamera(FOV, 96.0f / 64.0f));
        FRendererMeshInstance& record = Renderer->AddMeshInstance();
        record.ToWorld = Translation(10.0f, 0.0f, 0.0f);
        record.ToWorldInverse = MatrixInverse(record.ToWorld);
        // The local bounds enclose the box plus room for the 0.6 sprites. The world bounds are
        // those bounds moved by ToWorld.
        record.LocalBoundsMin = VectorSet(-1.0f, -2.0f, -4.0f, 0.0f);
        record.LocalBoundsMax = VectorSet(1.0f, 2.0f, 1.0f, 0.0f);
        record.WorldBoundsMin = record.LocalBoundsMin;
        record.WorldBoundsMax = record.LocalBoundsMax;
        record.ToWorld.TransformAABB(record.WorldBoundsMin, record.WorldBoundsMax);
        record.Effect = material->Effect;
        record.Tweakables = FComPointer<FRendererFXParametersInterface>(material->Tweakables.Get());
        record.Mesh = FComPointer<FRendererMeshInterface>(mesh.Get());
        // Opacity and sort priority come from the material, as a scene system's submission would
        // set them.
        record.Opaque = material->IsSolid;
        record.SortPriority = material->Priority;
        // The sprites write no depth.
        record.WritesDepth = 0;
        record.RayTraced = 0;
        Frame.ClearColor = VectorSet(0.0f, 0.0f, 0.0f, 0.0f);
        Frame.Render(FrontEnd, Renderer.Get());
        // One instance, drawn in the transparent part of the frame.
        ASSERT_EQ(Scene->TransparentInstances.size(), 1u);
        const std::vector<FParticle> particles = ReadParticles(mesh.Get());
        ASSERT_EQ(particles.size(), 4 * size_t(count));
        const std::vector<std::array<float, 4>> texels = ReadOutput();
        const FTestProjection lens{FOV, 96.0 / 64.0, 96.0, 64.0};
        // A stride of 4 takes the first corner of each particle.
        for (size_t p = 0; p < particles.size(); p += 4)
        {
            // Local positions plus the record's translation of 10 along x give world coordinates
            // for the projection.
            const double x = particles[p].Position[0] + 10.0, y = particles[p].Position[1], z = particles[p].Position[2];
            // The lens maps the world point to a pixel; the point must fall inside the 96 x 64
            // image.
            const uint32_t px = uint32_t(lens.PixelX(x, z)), py = uint32_t(lens.PixelY(x, y));
            ASSERT_LT(px, 96u);
            ASSERT_LT(py, 64u);
            // The sprite's centre: white texture, white particle, fade 1 at the centre.
            const std::array<float, 4>& centre = At(texels, px, py);
            ASSERT_GT(centre[0], 0.5f) << "particle " << p / 4 << " at pixel " << px << ", " << py;
            ASSERT_GT(centre[1], 0.5f);
            ASSERT_GT(centre[2], 0.5f);
        }
        // The right half of the image holds no particle (the box lies left of the view axis).
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 60; x < 96; ++x)
                ASSERT_EQ(At(texels, x, y)[0], 0.0f) << x << ", " << y;
    }
}

TEST_F(FParticleTest, TimesThatAreNotNumbersOrLeapFarGiveABoundedStep)
{
    if (!Start(64, 48, 1))
        return;
    const float sizeA[2] = {0.1f, 0.1f}, sizeB[2] = {0.0f, 0.0f};
    FComPointer<FParticleMeshData> mesh;
    mesh.Attach(new FParticleMeshData(200, sizeA, sizeB, FVector4DFloat(-1, -1, -1, 0), FVector4DFloat(1, 1, 1, 0), "FXParticlesSetup",
        "FXParticlesUpdate", nullptr));
    const FComPointer<FRHIVertexBuffer> points = Points({2.0f, 0.0f, 0.0f, 1.0f});
    // One point at (2, 0, 0), announced as one.
    mesh->SetAttractionBuffer(points, 1);
    mesh->SetAttraction(1.0f);
    // The particles' age (the last word of their state) adds up each update's step: at most one
    // second, none when time runs backwards; times that are not finite numbers are not taken.
    struct FStep
    {
        float Time;
        double Age;
    };
    // Expected ages: 0.25 after the first step. NaN is not taken, leaving 0.25. At 0.5 the age is
    // 0.5. 1e30 is capped at a one-second step, giving 1.5. Both infinities are not taken. 2.0 is
    // earlier than the stored 1e30, so the step is 0. 2.5 adds 0.5, giving 2.0.
    const FStep steps[] = {{0.0f, 0.0}, {0.25f, 0.25}, {NAN, 0.25}, {0.5f, 0.5}, {1.0e30f, 1.5}, {INFINITY, 1.5}, {-INFINITY, 1.5}, {2.0f, 1.5},
        {2.5f, 2.0}};
    for (const FStep& step : steps)
    {
        SCOPED_TRACE(testing::Message() << "time " << step.Time);
        mesh->SetTime(step.Time);
        Step(mesh.Get());
        for (const FParticle& particle : ReadParticles(mesh.Get()))
        {
            ASSERT_NEAR(particle.Age, step.Age, 1e-5);
            for (int a = 0; a < 3; ++a)
                ASSERT_TRUE(std::isfinite(particle.Position[a]));
        }
    }
}

namespace
{
std::vector<std::string> GParticleLog;
void CollectParticleLog(uint8_t, const char*, int32_t, const char* message)
{
    GParticleLog.push_back(message);
}
} // namespace

TEST_F(FParticleTest, ASystemWithoutItsMaterialIsNotDrawnAndSaysSoOnce)
{
    if (!Start(64, 48, 1))
        return;
    FComPointer<FScene> scene = MakeComPointer<FScene>(nullptr, nullptr);
    // The record names a material key that no material of the scene answers to.
    const FComPointer<FAttractableParticles> loaded = LoadSystem(scene, "Lost", 0x1234567887654321ull, "",
        FVector4DFloat(-1.0f, -1.0f, -1.0f, 0.0f), FVector4DFloat(1.0f, 1.0f, 1.0f, 0.0f), 16, 0.1f);
    ASSERT_TRUE(loaded);
    GParticleLog.clear();
    SetLogHooks(CollectParticleLog, nullptr);
    for (int frame = 0; frame < 3; ++frame)
    {
        // The system is updated each frame, but without its material CollectRenderables submits
        // nothing.
        loaded->Update(nullptr, frame * 0.1f, float(frame * 3), FSceneGizmoTransformHook());
        BeginFrame(MakeTestCamera(FOV, 64.0f / 48.0f));
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        loaded->CollectRenderables(*Renderer, root);
        EXPECT_TRUE(Renderer->MeshInstances.empty());
        Frame.Render(FrontEnd, Renderer.Get());
    }
    ClearLogHooks();
    int lines = 0;
    for (const std::string& line : GParticleLog)
        lines += line.find("\"Lost\"") != std::string::npos ? 1 : 0;
    // The message naming "Lost" appears once over the three frames, not once per frame.
    EXPECT_EQ(lines, 1);
    loaded->UnregisterFromScene(scene);
}

TEST_F(FParticleTest, UserTextureSlotsKeepTheirFileAndFlags)
{
    if (!Start(32, 32, 1))
        return;
    FComPointer<FScene> scene = MakeComPointer<FScene>(nullptr, nullptr);
    const FComPointer<FAttractableParticles> dust =
        LoadSystem(scene, "Dust", 0, "", FVector4DFloat(-1, -1, -1, 0), FVector4DFloat(1, 1, 1, 0), 16, 0.1f);
    ASSERT_TRUE(dust);
    // A texture of three mips that no file gave.
    const FComPointer<FRHITexture> drawn(
        Device->CreateTexture2D(8, 8, FRHIPF_R8G8B8A8UNorm, 3, false, false, false, false, false, false, false, false, 0, false, nullptr, 0)
            .Get());
    ASSERT_TRUE(drawn);
    struct FStep
    {
        const char* What;
        std::function<void()> Change;
        uint32_t Slot;
        const char* Path;
        uint8_t SRGB, Mips;
        bool Rebuilds;
    };
    // The archive's images are not powers of two: they get no mips, whatever was asked.
    const FStep steps[] = {
        {"an image, sRGB, mips asked for", [&] { dust->SetUserTextureFromFile(1, "Images/Grid.png", true, true); }, 1, "Images/Grid.png",
            1, 0, true},
        {"the same again, from the cache", [&] { dust->SetUserTextureFromFile(1, "Images/Grid.png", true, true); }, 1, "Images/Grid.png",
            1, 0, false},
        {"the image, linear", [&] { dust->SetUserTextureFromFile(1, "Images/Grid.png", false, false); }, 1, "Images/Grid.png", 0, 0, true},
        {"a texture of no file", [&] { dust->SetUserTexture(2, drawn); }, 2, "", 0, 1, true},
        {"no texture", [&] { dust->SetUserTexture(1, nullptr); }, 1, "", 0, 0, true},
        {"an empty path on an empty slot", [&] { dust->SetUserTextureFromFile(3, "", true, true); }, 3, "", 0, 0, false},
        {"slot 4", [&] { dust->SetUserTextureFromFile(4, "Images/Grid.png", true, true); }, 3, "", 0, 0, false},
    };
    for (const FStep& step : steps)
    {
        SCOPED_TRACE(step.What);
        const FParticleMeshData* before = dust->GetMeshData();
        step.Change();
        const FAttractableParticles::FTextureSlot& slot = dust->GetUserTexture(step.Slot);
        EXPECT_EQ(slot.Path, step.Path);
        EXPECT_EQ(slot.SRGB, step.SRGB);
        EXPECT_EQ(slot.GenerateMips, step.Mips);
        EXPECT_EQ(dust->GetMeshData() != before, step.Rebuilds);
        // Only slots given a file must hold a texture loaded from that same file.
        if (*step.Path)
        {
            ASSERT_TRUE(slot.Texture);
            EXPECT_STREQ(slot.Texture->GetFileName(), step.Path);
        }
    }
    // Slot 2 still holds the texture that was given, after the slot 1 changes that followed it.
    EXPECT_EQ(dust->GetUserTexture(2).Texture, drawn);
    // Saved and loaded again, the slots name the same files with the same flags.
    dust->SetUserTextureFromFile(3, "Images/Stripes.png", true, false);
    const FComPointer<FArchiveRead> reader = MakeReader(SaveObject(*dust));
    // Loaded again under a new name, so both systems can exist in the scene together.
    const FComPointer<FSceneGizmo> again = CreateSceneEffectFromArchive(scene, *reader, FSRT_ParticleSystem, "Again", false);
    ASSERT_TRUE(again);
    for (uint32_t slot = 0; slot < 4; ++slot)
    {
        const FAttractableParticles::FTextureSlot& was = dust->GetUserTexture(slot);
        const FAttractableParticles::FTextureSlot& is = static_cast<const FAttractableParticles&>(*again).GetUserTexture(slot);
        EXPECT_EQ(is.Path, was.Path) << slot;
        EXPECT_EQ(is.SRGB, was.SRGB) << slot;
        EXPECT_EQ(is.GenerateMips, was.GenerateMips) << slot;
    }
    // The same file with the same choices must give the very same texture object, taken from the
    // cache.
    EXPECT_EQ(static_cast<const FAttractableParticles&>(*again).GetUserTexture(3).Texture, dust->GetUserTexture(3).Texture)
        << "the same file and choices come from the cache";
    again->UnregisterFromScene(scene);
    dust->UnregisterFromScene(scene);
}

TEST_F(FParticleTest, AnAttractorSavesThePointsItsGPUBufferHolds)
{
    if (!Start(32, 32, 1))
        return;
    // Two distinct 48-byte patterns: the bytes loaded from the record and the bytes copied in
    // later on the GPU.
    std::vector<uint8_t> loaded(48), written(48);
    for (size_t i = 0; i < loaded.size(); ++i)
    {
        loaded[i] = uint8_t(i * 5 + 1);
        written[i] = uint8_t(255 - i * 3);
    }
    const auto record = [](uint32_t count, const std::vector<uint8_t>& points) {
        FByteTable table;
        table.Append(GizmoPart("Swarm", FSRT_ParticleAttractor)).U32(count).U32(uint32_t(points.size())).Append(points);
        return table.Bytes;
    };
    const FComPointer<FArchiveRead> reader = MakeReader(record(3, loaded));
    // With no scene the attractor is still created, along with its GPU point buffer.
    const FComPointer<FSceneGizmo> object = CreateSceneEffectFromArchive(nullptr, *reader, FSRT_ParticleAttractor, "", false);
    ASSERT_TRUE(object);
    const FParticlesAttractor& swarm = static_cast<const FParticlesAttractor&>(*object);
    FRHIVertexBuffer* points = swarm.GetPointBuffer().Get();
    ASSERT_TRUE(points);
    const auto readBack = [&] {
        const FAlignedBlock block = FParticlesAttractor::ReadBackPoints(points);
        // An empty block gives an empty vector, which fails the comparison instead of reading a
        // null block.
        return block ? std::vector<uint8_t>(block.get(), block.get() + points->GetSize()) : std::vector<uint8_t>();
    };
    EXPECT_EQ(readBack(), loaded);
    EXPECT_EQ(SaveObject(swarm), record(3, loaded));
    // A copy on the GPU replaces the points: the record holds what the buffer now holds.
    const FComPointer<FRHIVertexBuffer> source = Device->CreateVertexBuffer(48, false, false, false, true, false, 0, written.data());
    // The copy happens only on the GPU; nothing on the CPU side of the attractor is told about it.
    FComPointer<FRHIContext>(Device->GetPrimaryContext())->CopyResource(points, source.Get());
    EXPECT_EQ(readBack(), written);
    // Saving reads the points back from the GPU buffer, so the record now holds the copied bytes
    // and not the loaded ones.
    EXPECT_EQ(SaveObject(swarm), record(3, written));
}
