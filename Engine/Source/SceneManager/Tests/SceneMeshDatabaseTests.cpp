// The scene's mesh-data database: equal geometry shared, meshes built from raw vertices
// under a parent, and meshes read from a scene file finding their material and mesh data by
// the keys they were saved with.

#include "SceneManager/Tests/SceneGPUTestApplication.h"

#include "SceneManager/Scene.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/SceneMeshData.h"
#include "SceneManager/SceneScalarAnimationTrack.h"
#include "SceneManager/SceneVectorAnimationTrack.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneMeshDataRecordSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
std::vector<float> Floats(FVectorXMV vector)
{
    float values[4];
    _mm_storeu_ps(values, vector);
    return std::vector<float>(values, values + 4);
}

const std::vector<FSceneMeshBuildVertex> Triangle = {MakeBuildVertex(0, 0, 0), MakeBuildVertex(1, 0, 0), MakeBuildVertex(0, 2, 0)};
const std::vector<FSceneMeshBuildVertex> OtherTriangle = {MakeBuildVertex(0, 0, 0), MakeBuildVertex(4, 0, 0), MakeBuildVertex(0, 2, 1)};
const std::vector<uint32_t> TriangleIndices = {0, 1, 2};
// Position, normal, tangent and binormal are given.
constexpr uint32_t GivenComponents = 0x7;

// A mesh record as it follows its type id: the gizmo part of a childless gizmo "Skin", then
// material key 0 (none), the mesh-data key, the shadow flag, the bounds, the bone keys, the
// inverse bind matrices, no overrides, the weight tracks and no parameter tracks.
std::vector<uint8_t> MeshRecord(uint64_t bones, uint64_t matrices, uint64_t weightTracks, uint64_t meshDataKey)
{
    FComPointer<FSceneGizmo> gizmo = MakeComPointer<FSceneGizmo>(nullptr, std::string("Skin"), FSRT_Mesh);
    FByteTable table;
    table.Append(WriteToBytes([&](FArchiveWrite& a) { gizmo->Save(a, true); }));
    table.U64(0).U64(meshDataKey).U8(1);
    for (float value : {-1.0f, -1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f})
        table.F32(value);
    table.U64(bones);
    if (bones > 1000)
        return table.Bytes; // a count beyond the bytes that follow
    for (uint64_t i = 0; i < bones; ++i)
        table.U64(ComputeNameKey(("Bone" + std::to_string(i)).c_str()));
    table.U64(matrices);
    for (uint64_t i = 0; i < matrices; ++i)
        for (int element = 0; element < 16; ++element)
            table.F32(element % 5 == 0 ? 1.0f : 0.0f);
    table.U8(0).U64(weightTracks);
    FSceneScalarAnimationTrack track;
    track.AddKey(0, 0.0f);
    track.AddKey(10, 1.0f);
    const std::vector<uint8_t> trackBytes = WriteToBytes([&](FArchiveWrite& a) { track.Save(a); });
    for (uint64_t i = 0; i < weightTracks; ++i)
        table.Append(trackBytes);
    table.U64(0).U64(0);
    return table.Bytes;
}

// A scene file spelled field by field: no cameras or materials, one mesh-data entry (the
// blend-shaped sample of two channels), and a root gizmo "Root" holding the given mesh record.
std::vector<uint8_t> SceneFileWithMesh(const std::vector<uint8_t>& meshRecord)
{
    const FSceneMeshDataRecord data = MakeSampleMeshRecord(true);
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(nullptr, std::string("Root"), FSRT_Gizmo);
    FByteTable table;
    table.U32(0xBAADB00B).F32(0.0f).F32(2.0f).F32(30.0f).U64(0).U8(0).U32(2320).U64(0);
    table.U64(1).U64(data.Key).Append(WriteToBytes([&](FArchiveWrite& a) { data.Write(a); }));
    table.U32(0xDEADBAAD).U32(FSRT_Gizmo).Append(WriteToBytes([&](FArchiveWrite& a) { root->Save(a, false); }));
    table.U64(1).U32(FSRT_Mesh).Append(meshRecord).U32(0xB00BDAAB);
    return table.Bytes;
}

std::vector<float> Floats4(FVectorXMV vector)
{
    return Floats(vector);
}

class FSceneMeshDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App = std::make_unique<FSceneGPUTestApplication>();
        ASSERT_TRUE(App->DeviceReady);
        ASSERT_TRUE(App->Mounted);
        Scene = MakeComPointer<FScene>();
        Scene->SetRoot(MakeComPointer<FSceneGizmo>(Scene.Get(), "Root", FSRT_Gizmo));
    }
    void TearDown() override
    {
        Scene = nullptr;
        App.reset();
    }

    FComPointer<FSceneMeshData> Create(const std::vector<FSceneMeshBuildVertex>& vertices, const std::vector<uint32_t>& indices,
        uint32_t request = 0, FVectorXMV* bounds = nullptr)
    {
        return Scene->CreateMeshData(vertices.data(), GivenComponents, uint32_t(vertices.size()), indices.data(),
            uint32_t(indices.size()), request, bounds);
    }

    std::unique_ptr<FSceneGPUTestApplication> App;
    FComPointer<FScene> Scene;
};
} // namespace

TEST_F(FSceneMeshDatabaseTest, EqualGeometryIsSharedAndEmptyGeometryMakesNone)
{
    FVectorXMV bounds[2] = {};
    FComPointer<FSceneMeshData> first = Create(Triangle, TriangleIndices, 0, bounds);
    ASSERT_TRUE(first);
    // The box of the three corners, widened by 1/4096 on every side.
    const float margin = 1.0f / 4096.0f;
    EXPECT_EQ(Floats(bounds[0]), (std::vector<float>{-margin, -margin, -margin, 0}));
    EXPECT_EQ(Floats(bounds[1]), (std::vector<float>{1 + margin, 2 + margin, margin, 0}));
    EXPECT_EQ(first->GetTriangleCount(), 1u);
    EXPECT_EQ(Scene->GetMeshDataCount(), 1u);
    EXPECT_EQ(Scene->FindMeshData(first->Key).Get(), first.Get());

    // The always-built components make a request of them alone the same content.
    EXPECT_EQ(Create(Triangle, TriangleIndices).Get(), first.Get());
    EXPECT_EQ(Create(Triangle, TriangleIndices, 0x27).Get(), first.Get());
    EXPECT_EQ(Scene->GetMeshDataCount(), 1u);

    FComPointer<FSceneMeshData> other = Create(OtherTriangle, TriangleIndices);
    ASSERT_TRUE(other);
    EXPECT_NE(other.Get(), first.Get());
    FComPointer<FSceneMeshData> withColour = Create(Triangle, TriangleIndices, 0x8);
    ASSERT_TRUE(withColour);
    EXPECT_NE(withColour.Get(), first.Get());
    EXPECT_EQ(Scene->GetMeshDataCount(), 3u);

    EXPECT_FALSE(Create(Triangle, {}));
    EXPECT_FALSE(Create({}, {}));
    EXPECT_FALSE(Create(Triangle, {0, 1, 3}));
    EXPECT_EQ(Scene->GetMeshDataCount(), 3u);
    EXPECT_FALSE(Scene->FindMeshData(first->Key ^ 1));
}

TEST_F(FSceneMeshDatabaseTest, MeshesFromRawVerticesShareTheSceneGeometry)
{
    const FComPointer<FSceneResource>& made = Scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Wedge", Triangle.data(),
        GivenComponents, 3, TriangleIndices.data(), 3);
    ASSERT_TRUE(made);
    FSceneMesh* mesh = static_cast<FSceneMesh*>(made.Get());
    EXPECT_EQ(mesh->Type, uint32_t(FSRT_Mesh));
    ASSERT_EQ(Scene->GetRoot()->Children.size(), 1u);
    EXPECT_EQ(Scene->GetRoot()->Children[0].Get(), mesh);
    ASSERT_TRUE(mesh->Material);
    EXPECT_EQ(mesh->Material->Name, "WedgeMat");
    EXPECT_FALSE(mesh->HasDefaultMaterial());
    EXPECT_EQ(Scene->FindMaterial(mesh->Material->GetDatabaseKey()).Get(), mesh->Material.Get());
    ASSERT_TRUE(mesh->MeshData);
    EXPECT_EQ(Scene->FindMeshData(mesh->MeshData->Key).Get(), mesh->MeshData.Get());
    const float margin = 1.0f / 4096.0f;
    EXPECT_EQ(Floats(mesh->BoundsMax), (std::vector<float>{1 + margin, 2 + margin, margin, 0}));
    EXPECT_EQ(mesh->CastsShadows, 1);

    // A second mesh of the same corners uses the same mesh data.
    const FComPointer<FSceneResource>& twin = Scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Twin", Triangle.data(),
        GivenComponents, 3, TriangleIndices.data(), 3);
    ASSERT_TRUE(twin);
    EXPECT_EQ(static_cast<FSceneMesh*>(twin.Get())->MeshData.Get(), mesh->MeshData.Get());
    EXPECT_EQ(Scene->GetMeshDataCount(), 1u);

    // Without vertices the mesh keeps the unit box and has no geometry; under an absent
    // parent nothing is made; a mesh needs an archive to be created from.
    const FComPointer<FSceneResource>& empty =
        Scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Empty", nullptr, GivenComponents, 0, nullptr, 0);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(static_cast<FSceneMesh*>(empty.Get())->MeshData);
    EXPECT_EQ(Floats(static_cast<FSceneMesh*>(empty.Get())->BoundsMin), (std::vector<float>{-1, -1, -1, 0}));
    EXPECT_FALSE(Scene->CreateMeshFromVertices(ComputeNameKey("Nowhere"), "Lost", Triangle.data(), GivenComponents, 3,
        TriangleIndices.data(), 3));
    EXPECT_FALSE(Scene->HasObject(ComputeNameKey("Lost")));
    EXPECT_FALSE(Scene->CreateMesh(ComputeNameKey("Root"), "NoArchive", nullptr));
    EXPECT_EQ(Scene->GetRoot()->Children.size(), 3u);
}

TEST_F(FSceneMeshDatabaseTest, MeshRecordsAreCheckedAgainstTheirSkeletonAndBlendShapes)
{
    constexpr uint64_t BlendShaped = 0x1234; // two channels
    struct FCase
    {
        const char* Name;
        uint64_t Bones, Matrices, WeightTracks;
        bool Accepted;
    };
    const FCase cases[] = {
        {"rigid", 0, 0, 0, true},
        {"two bones", 2, 2, 0, true},
        {"as many bones as the skin cache holds", 128, 128, 0, true},
        {"one bone beyond the skin cache", 129, 129, 0, false},
        {"more bones than matrices", 3, 2, 0, false},
        {"fewer bones than matrices", 2, 3, 0, false},
        {"bones without matrices", 1, 0, 0, false},
        {"a weight track per channel", 0, 0, 2, true},
        {"a weight track without a channel", 0, 0, 3, false},
        {"a bone count beyond the file", uint64_t(1) << 40, 0, 0, false},
    };
    for (const FCase& c : cases)
    {
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        const std::vector<uint8_t> file = SceneFileWithMesh(MeshRecord(c.Bones, c.Matrices, c.WeightTracks, BlendShaped));
        EXPECT_EQ(scene->ReadSceneFile(*MakeReader(file)), c.Accepted) << c.Name;
        if (!c.Accepted)
        {
            // Nothing of the file stays: no tree, no objects, no mesh data.
            EXPECT_FALSE(scene->GetRoot()) << c.Name;
            EXPECT_EQ(scene->GetObjectCount(), 0u) << c.Name;
            EXPECT_EQ(scene->GetMeshDataCount(), 0u) << c.Name;
            continue;
        }
        const FComPointer<FSceneResource>& object = scene->FindObject(ComputeNameKey("Skin"));
        ASSERT_TRUE(object) << c.Name;
        const FSceneMesh* mesh = static_cast<const FSceneMesh*>(object.Get());
        EXPECT_EQ(mesh->MeshData.Get(), scene->FindMeshData(BlendShaped).Get()) << c.Name;
        EXPECT_EQ(mesh->BoneKeys.size(), c.Bones) << c.Name;
        EXPECT_EQ(mesh->SkinMatrices.size(), c.Bones) << c.Name;
        EXPECT_EQ(mesh->BlendWeights.size(), c.WeightTracks) << c.Name;
        EXPECT_TRUE(mesh->HasDefaultMaterial()) << c.Name;
    }
}

TEST_F(FSceneMeshDatabaseTest, AMaterialSwitchKeepsTheAnimatedParametersTheNewMaterialHas)
{
    const FComPointer<FSceneResource>& made = Scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Wedge", Triangle.data(),
        GivenComponents, 3, TriangleIndices.data(), 3);
    ASSERT_TRUE(made);
    FSceneMesh* mesh = static_cast<FSceneMesh*>(made.Get());
    const uint64_t emission = ComputeNameKey("IN_SolidEmission"), tint = ComputeNameKey("IN_AlbedoTint"),
                   power = ComputeNameKey("IN_SolidEmissionPower");
    // Both effects have an emission colour; only the lit one a tint, only the unlit one a power.
    FSceneVectorAnimationTrack* emissionTrack = mesh->GetVectorParameterTrack(emission, true);
    ASSERT_TRUE(emissionTrack);
    emissionTrack->AddKey(10, _mm_setr_ps(2.0f, 4.0f, 6.0f, 1.0f));
    ASSERT_TRUE(mesh->GetVectorParameterTrack(tint, true));
    const uint64_t litKey = mesh->Material->GetDatabaseKey();

    ASSERT_TRUE(mesh->SetMaterialByEffect(Scene.Get(), "Shaders/FXUnlit.efo", true));
    EXPECT_EQ(mesh->GetVectorParameterTrack(emission, false), emissionTrack);
    EXPECT_FALSE(mesh->GetVectorParameterTrack(tint, false));
    EXPECT_TRUE(mesh->HasAnimatedParameter(emission));
    // Half way to frame 10 from the first key, which held the lit default (0, 0, 0, 0).
    EXPECT_EQ(Floats4(emissionTrack->Evaluate(5.0f)), (std::vector<float>{1.0f, 2.0f, 3.0f, 0.5f}));
    // The lit material had no other user and left the scene.
    EXPECT_FALSE(Scene->FindMaterial(litKey));
    EXPECT_EQ(Scene->FindMaterial(mesh->Material->GetDatabaseKey()).Get(), mesh->Material.Get());

    ASSERT_TRUE(mesh->GetScalarParameterTrack(power, true));
    ASSERT_TRUE(mesh->SetMaterialByEffect(Scene.Get(), "Shaders/FXDefault.efo", false));
    EXPECT_EQ(mesh->GetVectorParameterTrack(emission, false), emissionTrack);
    EXPECT_FALSE(mesh->GetScalarParameterTrack(power, false));
    EXPECT_EQ(mesh->ScalarParameterTracks.size(), 0u);
    EXPECT_EQ(mesh->VectorParameterTracks.size(), 1u);
}

TEST_F(FSceneMeshDatabaseTest, SwitchingToTheEffectAMeshAlreadyHasKeepsItsMaterialAndOverrides)
{
    const FComPointer<FSceneResource>& made = Scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Wedge", Triangle.data(),
        GivenComponents, 3, TriangleIndices.data(), 3);
    ASSERT_TRUE(made);
    FSceneMesh* mesh = static_cast<FSceneMesh*>(made.Get());
    ASSERT_TRUE(mesh->Material && mesh->Material->Effect);
    ASSERT_FALSE(mesh->HasDefaultMaterial());
    const uint64_t tint = ComputeNameKey("IN_AlbedoTint");
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    mesh->GetTweakables()->SetProperty(tint, FRHIVT_Float, 4, 1, 16, red);
    ASSERT_TRUE(mesh->GetVectorParameterTrack(ComputeNameKey("IN_SolidEmission"), true));
    const FSceneMaterial* material = mesh->Material.Get();
    const FSceneMaterialTweakables* overrides = mesh->MeshTweakables.Get();
    const size_t materials = Scene->GetMaterialList().size();

    // The path the mesh's material was made from, and spellings of it that name the same file.
    for (const char* path : {"Shaders/FXDefault.efo", "shaders\\FXDefault.efo", "/Shaders//FXDefault.efo/"})
    {
        SCOPED_TRACE(path);
        EXPECT_FALSE(mesh->SetMaterialByEffect(Scene.Get(), path, true));
        EXPECT_EQ(mesh->Material.Get(), material);
        EXPECT_EQ(mesh->MeshTweakables.Get(), overrides);
        float value[4] = {};
        ASSERT_TRUE(mesh->ParameterProvider->GetValue(tint, value));
        EXPECT_EQ(std::vector<float>(value, value + 4), std::vector<float>(red, red + 4));
        EXPECT_EQ(mesh->VectorParameterTracks.size(), 1u);
        EXPECT_EQ(Scene->GetMaterialList().size(), materials);
    }
    // Another effect is switched to.
    EXPECT_TRUE(mesh->SetMaterialByEffect(Scene.Get(), "Shaders/FXUnlit.efo", true));
    EXPECT_NE(mesh->Material.Get(), material);
}

TEST_F(FSceneMeshDatabaseTest, AMeshReadFromAFileFindsItsMaterialAndMeshDataByTheStoredKeys)
{
    const FComPointer<FSceneResource>& made = Scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Wedge", Triangle.data(),
        GivenComponents, 3, TriangleIndices.data(), 3);
    ASSERT_TRUE(made);
    const FSceneMesh* original = static_cast<const FSceneMesh*>(made.Get());
    const uint64_t materialKey = original->Material->GetDatabaseKey();
    const uint64_t dataKey = original->MeshData->Key;
    const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& a) { Scene->Save(a); });

    {
        FComPointer<FScene> loaded = MakeComPointer<FScene>();
        ASSERT_TRUE(loaded->ReadSceneFile(*MakeReader(bytes)));
        const FComPointer<FSceneResource>& object = loaded->FindObject(ComputeNameKey("Wedge"));
        ASSERT_TRUE(object);
        const FSceneMesh* mesh = static_cast<const FSceneMesh*>(object.Get());
        ASSERT_TRUE(mesh->Material);
        EXPECT_EQ(mesh->Material.Get(), loaded->FindMaterial(materialKey).Get());
        EXPECT_FALSE(mesh->HasDefaultMaterial());
        ASSERT_TRUE(mesh->MeshData);
        EXPECT_EQ(mesh->MeshData.Get(), loaded->FindMeshData(dataKey).Get());
        EXPECT_NE(mesh->MeshData.Get(), original->MeshData.Get());
        EXPECT_EQ(mesh->MeshData->GetTriangleCount(), 1u);
    }

    // The mesh-data entry and the mesh stored under another key than the data's own: the mesh
    // still finds it, and the database files it under its own key afterwards. The key occurs
    // three times: entry, the record's own, the mesh's.
    std::vector<size_t> at;
    for (size_t i = 0; i + 8 <= bytes.size(); ++i)
        if (memcmp(bytes.data() + i, &dataKey, 8) == 0)
            at.push_back(i);
    ASSERT_EQ(at.size(), 3u);
    std::vector<uint8_t> rekeyed = bytes;
    const uint64_t storedKey = dataKey ^ 0x5A5A;
    memcpy(rekeyed.data() + at[0], &storedKey, 8);
    memcpy(rekeyed.data() + at[2], &storedKey, 8);
    FComPointer<FScene> loaded = MakeComPointer<FScene>();
    ASSERT_TRUE(loaded->ReadSceneFile(*MakeReader(rekeyed)));
    const FSceneMesh* mesh = static_cast<const FSceneMesh*>(loaded->FindObject(ComputeNameKey("Wedge")).Get());
    ASSERT_TRUE(mesh);
    ASSERT_TRUE(mesh->MeshData);
    EXPECT_EQ(mesh->MeshData.Get(), loaded->FindMeshData(dataKey).Get());
    EXPECT_FALSE(loaded->FindMeshData(storedKey));
    EXPECT_EQ(loaded->GetMeshDataCount(), 1u);
}
