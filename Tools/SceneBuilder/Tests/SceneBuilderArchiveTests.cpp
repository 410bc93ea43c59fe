// The demo's scenes in the built archive: each loads through the scene manager and holds
// what its description under Data/Sources/Scenes says, with expectations worked out from the
// description's numbers (linear keys at 30 frames a second).

#include "SceneBuilder/SceneBuilderApplication.h"
#include "SceneEffects/AttractableParticles.h"
#include "SceneEffects/ParticlesAttractor.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/SceneEffectsFactory.h"
#include "SceneEffects/SceneMetaBalls.h"
#include "SceneEffects/SceneSoftNoise.h"
#include "SceneEffects/ShaderBasedEffect.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneFogVolume.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/ScenePostprocessingVolume.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class FBuiltSceneTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(App.Ready); }

    FComPointer<FScene> Load(const char* path, const FSceneCustomResourceLoader* loader = nullptr)
    {
        FComPointer<FScene> scene;
        App.GetSceneManager()->LoadScene(scene, path, false, loader, nullptr);
        EXPECT_TRUE(scene && scene->GetLoadedCounter() != 0 && scene->GetRoot()) << path;
        // What the engine reads back it saves as the same bytes: the file is exactly what the engine writes.
        EXPECT_TRUE(scene && !scene->HasUnsavedChanges()) << path;
        return scene;
    }

    template <typename T>
    T* Find(const FComPointer<FScene>& scene, const char* name, uint32_t type)
    {
        FSceneResource* object = scene->FindObject(ComputeNameKey(name)).Get();
        EXPECT_TRUE(object) << name;
        if (!object)
            return nullptr;
        EXPECT_EQ(object->Type, type) << name;
        return object->Type == type ? static_cast<T*>(object) : nullptr;
    }

    static std::vector<float> Row(const FGenericMatrixXMV4x4& matrix, int row)
    {
        float values[4];
        _mm_storeu_ps(values, matrix.Rows[row]);
        return {values[0], values[1], values[2]};
    }

    static void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance)
    {
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    }

    FSceneBuilderApplication App{"Data.exe"};
};
} // namespace

TEST_F(FBuiltSceneTest, GardenHoldsItsTerrainLanternsPlantBreatherAndWalker)
{
    FComPointer<FScene> scene = Load("Scenes/Garden.zv");
    ASSERT_TRUE(scene && scene->GetRoot());
    EXPECT_EQ(scene->EndTime, 24.0f);
    EXPECT_EQ(scene->FramesPerSecond, 30.0f);
    EXPECT_EQ(scene->GetMaterialCount(), 4u);

    FSceneMesh* ground = Find<FSceneMesh>(scene, "Ground", FSRT_Mesh);
    ASSERT_TRUE(ground && ground->Material);
    EXPECT_EQ(ground->Material->Name, "Moss");
    float tint[4] = {};
    ASSERT_TRUE(ground->Material->Tweakables->GetValue(ComputeNameKey("IN_AlbedoTint"), tint, sizeof(tint)));
    EXPECT_EQ(std::vector<float>(tint, tint + 4), (std::vector<float>{0.0475f, 0.0734f, 0.0345f, 1.0f}));

    FSceneLight* west = Find<FSceneLight>(scene, "LanternWest", FSRT_Light);
    ASSERT_TRUE(west && west->IntensityTrack);
    EXPECT_EQ(west->LightType, FRLT_Point);
    EXPECT_EQ(std::string(west->GetTypeName()), "PointLight");
    // Keys 40 at 0 s and 70 at 2 s: 55 at 1 s (frame 30).
    EXPECT_NEAR(west->IntensityTrack->Evaluate(30.0f), 55.0f, 1e-4);
    FSceneLight* north = Find<FSceneLight>(scene, "LanternNorth", FSRT_Light);
    ASSERT_TRUE(north);
    EXPECT_EQ(north->LightType, FRLT_Rect);

    // A 48 x 48 cell terrain: 49 x 49 vertices (their texture coordinates keep them apart), two
    // triangles a cell; heights from 0 to 2.5 above its position's -1.5.
    ASSERT_TRUE(ground->MeshData);
    EXPECT_EQ(ground->MeshData->GetVertexCount(), 49u * 49u);
    EXPECT_EQ(ground->MeshData->GetTriangleCount(), 48u * 48u * 2u);
    float low[4], high[4];
    _mm_storeu_ps(low, ground->MeshData->BoundsMin);
    _mm_storeu_ps(high, ground->MeshData->BoundsMax);
    // (The built box may be padded by a hair.)
    EXPECT_NEAR(low[0], -20.0f, 0.01f);
    EXPECT_NEAR(high[2], 20.0f, 0.01f);
    EXPECT_GE(low[1], -0.01f);
    EXPECT_LE(high[1], 2.51f);
    // Both lantern glasses are one geometry, stored once.
    FSceneMesh* westGlass = Find<FSceneMesh>(scene, "LanternWestGlass", FSRT_Mesh);
    FSceneMesh* eastGlass = Find<FSceneMesh>(scene, "LanternEastGlass", FSRT_Mesh);
    ASSERT_TRUE(westGlass && eastGlass && westGlass->MeshData);
    EXPECT_EQ(westGlass->MeshData, eastGlass->MeshData);
    EXPECT_EQ(westGlass->MeshData->GetVertexCount(), 13u * 7u);

    FSceneMesh* plant = Find<FSceneMesh>(scene, "Plant", FSRT_Mesh);
    ASSERT_TRUE(plant && plant->MeshData);
    // 12 sides and 24 rings: 13 x 25 vertices, skinned by three bones.
    EXPECT_EQ(plant->MeshData->GetVertexCount(), 13u * 25u);
    EXPECT_EQ(plant->MeshData->BoneIndexLimit, 3u);
    ASSERT_EQ(plant->BoneKeys.size(), 3u);
    EXPECT_EQ(plant->BoneKeys[2], ComputeNameKey("PlantBone2"));
    EXPECT_TRUE(plant->Bones[2]); // found again after loading
    FSceneMesh* breather = Find<FSceneMesh>(scene, "Breather", FSRT_Mesh);
    ASSERT_TRUE(breather && breather->MeshData);
    ASSERT_EQ(breather->BlendWeightTracks.size(), 1u);
    // 32 segments and 16 rings: 33 x 17 vertices, one channel of one target.
    EXPECT_EQ(breather->MeshData->GetVertexCount(), 33u * 17u);
    ASSERT_EQ(breather->MeshData->BlendShapes.size(), 1u);
    ASSERT_EQ(breather->MeshData->BlendShapes[0].size(), 1u);
    EXPECT_TRUE(breather->MeshData->BlendShapes[0][0].Data);
    // Weight keys 0 at 0 s and 1 at 2 s: 0.25 at 0.5 s (frame 15).
    EXPECT_NEAR(breather->BlendWeightTracks[0]->Evaluate(15.0f), 0.25f, 1e-6);

    FSceneCamera* walker = Find<FSceneCamera>(scene, "Walker", FSRT_Camera);
    ASSERT_TRUE(walker);
    EXPECT_EQ(walker->FOV, 50.0f);
    // Halfway between (0, 3, -12) at 0 s and (10, 4, -6) at 8 s.
    scene->Update(4.0f, true, {});
    ExpectNear(Row(walker->WorldTransform, 3), {5.0f, 3.5f, -9.0f}, 0.01f);
    // The camera looks at (0, 1, 0): its local +X, the render camera's viewing axis, points there.
    const std::vector<float> forward = Row(walker->WorldTransform, 0);
    const float to[3] = {-5.0f, -2.5f, 9.0f};
    const float length = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
    ExpectNear(forward, {to[0] / length, to[1] / length, to[2] / length}, 0.01f);

    FScenePostprocessingVolume* grade = Find<FScenePostprocessingVolume>(scene, "GardenGrade", FSRT_VolumePostprocessing);
    ASSERT_TRUE(grade);
    EXPECT_EQ(grade->PostprocessingSettings.ExposureCtrl, 1.3f);
    EXPECT_EQ(grade->PostprocessingSettings.Tonemapper, 2);
    FSceneFogVolume* mist = Find<FSceneFogVolume>(scene, "GardenMist", FSRT_VolumeFog);
    ASSERT_TRUE(mist);
    EXPECT_EQ(mist->FogSettings.Density, 0.04f);
}

TEST_F(FBuiltSceneTest, OrbitsTurnsItsRingsUnderEveryKindOfLight)
{
    FComPointer<FScene> scene = Load("Scenes/Orbits.zv");
    ASSERT_TRUE(scene && scene->GetRoot());
    EXPECT_EQ(scene->EndTime, 20.0f);
    EXPECT_EQ(scene->GetMaterialCount(), 3u);

    const std::pair<const char*, FRendererLightType> lights[] = {
        {"Key", FRLT_Directional}, {"SweepLeft", FRLT_Spot}, {"SweepRight", FRLT_Spot}, {"CoreGlow", FRLT_Point}};
    for (const auto& [name, kind] : lights)
    {
        FSceneLight* light = Find<FSceneLight>(scene, name, FSRT_Light);
        ASSERT_TRUE(light) << name;
        EXPECT_EQ(light->LightType, kind) << name;
    }
    FSceneLight* left = Find<FSceneLight>(scene, "SweepLeft", FSRT_Light);
    ASSERT_TRUE(left->OuterAngleDegTrack);
    // Keys 30 at 0 s and 50 at 10 s: 40 at 5 s (frame 150).
    EXPECT_NEAR(left->OuterAngleDegTrack->Evaluate(150.0f), 40.0f, 1e-4);

    // Vertex counts of the generated shapes: a box 24, a sphere (segments + 1) x (rings + 1),
    // a torus (segments + 1) x (sides + 1), a plane (cells + 1)^2.
    const std::pair<const char*, uint32_t> meshes[] = {{"InnerRing", 97 * 9}, {"InnerPlanet", 25 * 13}, {"OuterRing", 129 * 9},
        {"OuterPlanet", 25 * 13}, {"MoonletRing", 49 * 7}, {"Sun", 33 * 17}, {"Floor", 25}, {"Pedestal", 24}};
    for (const auto& [name, vertices] : meshes)
    {
        FSceneMesh* mesh = Find<FSceneMesh>(scene, name, FSRT_Mesh);
        ASSERT_TRUE(mesh && mesh->MeshData) << name;
        EXPECT_EQ(mesh->MeshData->GetVertexCount(), vertices) << name;
    }
    Find<FSceneCamera>(scene, "Observer", FSRT_Camera);
    Find<FScenePostprocessingVolume>(scene, "OrbitsGrade", FSRT_VolumePostprocessing);
    Find<FSceneFogVolume>(scene, "OrbitsHaze", FSRT_VolumeFog);

    // The inner orbit turns 90 degrees about +Y by 5 s: its planet at (3, 0, 0) comes to (0, 0, -3)
    // (row vectors, left-handed: +X turns towards -Z).
    FSceneMesh* planet = Find<FSceneMesh>(scene, "InnerPlanet", FSRT_Mesh);
    ASSERT_TRUE(planet);
    scene->Update(5.0f, true, {});
    ExpectNear(Row(planet->WorldTransform, 3), {0.0f, 0.0f, -3.0f}, 0.02f);
    // The moonlet grows from scale 1 at 0 s to 1.5 at 10 s: 1.25 at 5 s.
    FSceneGizmo* moonlet = Find<FSceneGizmo>(scene, "Moonlet", FSRT_Gizmo);
    ASSERT_TRUE(moonlet);
    const std::vector<float> x = Row(moonlet->LocalTransform, 0);
    EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), 1.25f, 0.01f);
}

TEST_F(FBuiltSceneTest, ProceduralHoldsEachKindOfProceduralObject)
{
    const FSceneCustomResourceLoader loader = MakeSceneEffectsLoader();
    FComPointer<FScene> scene = Load("Scenes/Procedural.zv", &loader);
    ASSERT_TRUE(scene);
    if (FSceneSoftNoise* cloud = Find<FSceneSoftNoise>(scene, "Cloud", FSRT_AerosolVolume))
    {
        EXPECT_EQ((std::vector<uint32_t>{cloud->GridWidth, cloud->GridHeight, cloud->GridDepth}), (std::vector<uint32_t>{40, 40, 40}));
        EXPECT_EQ(cloud->TracingSteps, 4);
        EXPECT_TRUE(cloud->GetNoise());
    }
    if (FSceneMetaBalls* blob = Find<FSceneMetaBalls>(scene, "Blob", FSRT_MetaBalls))
    {
        EXPECT_EQ(blob->GetGridWidth(), 24u);
        ASSERT_EQ(blob->GetBallCount(), 4u);
        const char* carriers[] = {"CarrierA", "CarrierB", "CarrierC", "CarrierD"};
        for (uint32_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ(blob->GetBallGizmoName(i), carriers[i]);
            EXPECT_EQ(blob->GetBallGizmo(i), scene->FindObject(ComputeNameKey(carriers[i])).Get()) << "carried by its gizmo";
        }
    }
    FParticlesAttractor* ring = Find<FParticlesAttractor>(scene, "Ring", FSRT_ParticleAttractor);
    if (ring)
    {
        EXPECT_EQ(ring->GetPointCount(), 8u);
    }
    if (FAttractableParticles* swarm = Find<FAttractableParticles>(scene, "Swarm", FSRT_ParticleSystem))
    {
        EXPECT_EQ(swarm->GetParticleCount(), 1000u);
        EXPECT_EQ(swarm->GetAttractor(), ring) << "linked to its attractor by name";
        ASSERT_TRUE(swarm->GetMaterial());
        EXPECT_TRUE(swarm->GetMaterial()->Effect);
        EXPECT_TRUE(swarm->GetMeshData());
    }
    if (FShaderBasedEffect* halo = Find<FShaderBasedEffect>(scene, "Halo", FSRT_ShaderEffect))
    {
        EXPECT_EQ(halo->GetEffectName(), "Shaders/FXShaderOrb.efs");
        ASSERT_TRUE(halo->GetEffect());
        EXPECT_FALSE(halo->GetEffect()->GetTechniques().empty());
        EXPECT_TRUE(halo->GetTweakables());
    }
}
