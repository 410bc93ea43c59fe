// Scene files on a device: a scene of every object type (meshes with their materials and
// mesh data included) saved, read back and saved again; the frame's edge cases; and damaged
// files, cut at every record boundary or with counts and sizes too large, refused with the
// scene left empty.

#include "SceneManager/Tests/SceneGPUTestApplication.h"

#include "Core/Log.h"
#include "Core/MathRoutines.h"
#include "EffectSystem/Effect.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneFileHeader.h"
#include "SceneManager/SceneFogVolume.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/ScenePostprocessingVolume.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneMeshDataRecordSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Holds the messages RecordLog receives while it is installed as the log hook. It is cleared
// before each patched file, so only that file's messages remain.
std::vector<std::string> GLogged;

// Only the message text is kept; the other arguments are ignored.
void RecordLog(uint8_t, const char*, int32_t, const char* message)
{
    GLogged.push_back(message);
}

// Returns the identity with its last row set to (x, y, z, 1), the row that carries translation
// here. For example, Translation(2, 0, 0) moves the origin to (2, 0, 0).
FGenericMatrixXMV4x4 Translation(float x, float y, float z)
{
    FGenericMatrixXMV4x4 matrix = MatrixIdentity();
    matrix.Rows[3] = _mm_setr_ps(x, y, z, 1.0f);
    return matrix;
}

// Flattens the four rows into 16 floats, so two matrices compare exactly with EXPECT_EQ and print
// their values on failure.
std::vector<float> MatrixValues(const FGenericMatrixXMV4x4& matrix)
{
    std::vector<float> values(16);
    for (int row = 0; row < 4; ++row)
        _mm_storeu_ps(values.data() + row * 4, matrix.Rows[row]);
    return values;
}

// A null buffer gives an empty vector, so two absent buffers compare equal. Otherwise the buffer's
// GetSize bytes are read back from the device.
std::vector<uint8_t> BufferBytes(FRHIBuffer* buffer)
{
    if (!buffer)
        return {};
    FAlignedBlock block = FSceneMeshData::ReadBackBuffer(buffer);
    return std::vector<uint8_t>(block.get(), block.get() + buffer->GetSize());
}

// A build vertex whose texture coordinates equal its x and y, weighted fully to one bone.
FSceneMeshBuildVertex Corner(float x, float y, float z, uint8_t bone)
{
    FSceneMeshBuildVertex vertex = MakeBuildVertex(x, y, z, x, y);
    vertex.BlendWeights[0] = 1.0f;
    vertex.BlendIndices[0] = bone;
    return vertex;
}

template <typename T>
FComPointer<T> Add(FScene& scene, const FComPointer<FSceneGizmo>& parent, T* object)
{
    FComPointer<T> held;
    held.Attach(object);
    parent->AddChild(&scene, held);
    return held;
}

std::vector<uint8_t> SaveScene(const FScene& scene)
{
    return WriteToBytes([&](FArchiveWrite& archive) { scene.Save(archive); });
}

// Start of an object's record in a file: its type id, then the record's own type id,
// resource marker and name.
size_t FindRecord(const std::vector<uint8_t>& file, uint32_t type, const std::string& name)
{
    // The name is matched together with its terminating zero, so "Box" cannot match the start of a
    // longer name. Returns the offset of the first match, or npos when the name is absent.
    FByteTable pattern;
    pattern.U32(type).U32(type).U32(0xF00DBAAD).U32(uint32_t(name.size())).Raw(name.c_str(), name.size() + 1);
    auto found = std::search(file.begin(), file.end(), pattern.Bytes.begin(), pattern.Bytes.end());
    return found == file.end() ? std::string::npos : size_t(found - file.begin());
}

class FSceneFileTest : public ::testing::Test
{
protected:
    // An ASSERT here ends the test before its body runs when no device is ready or the files are
    // not mounted.
    void SetUp() override
    {
        App = std::make_unique<FSceneGPUTestApplication>();
        ASSERT_TRUE(App->DeviceReady);
        ASSERT_TRUE(App->Mounted);
    }
    void TearDown() override
    {
        // Hooks are also cleared here, because a failed ASSERT can return from a test after
        // SetLogHooks and before its own ClearLogHooks.
        ClearLogHooks();
        App.reset();
    }

    // Root { Pivot (animated) { BoneA, BoneB }, Cam, Spot { Point }, Sun, Panel, Look, Mist, Box,
    // Skinned, Morph }: every object type, every light kind, tracks on a gizmo, a camera and a
    // light, a mesh with overrides and an animated parameter, a skinned and a blend-shaped mesh.
    FComPointer<FScene> BuildScene()
    {
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
        scene->SetRoot(root);
        scene->StartTime = 0.0f;
        scene->EndTime = 4.0f;
        scene->FramesPerSecond = 30.0f;
        // FixedAspect and AspectWord are checked after loading, to show that the two fields
        // following the header survive.
        scene->FixedAspect = 1;
        scene->AspectWord = 0x0304;

        // Pivot moves from the origin to (0, 3, 0) over frames 0 to 30. At frame 15 it is at (0,
        // 1.5, 0) and carries both bones with it.
        FComPointer<FSceneGizmo> pivot = Add(*scene, root, new FSceneGizmo(scene.Get(), "Pivot", FSRT_Gizmo));
        pivot->TransformationTrack = std::make_unique<FSceneTransformationAnimationTrack>();
        pivot->TransformationTrack->AddKey(0, MatrixIdentity());
        pivot->TransformationTrack->AddKey(30, Translation(0, 3, 0));
        FComPointer<FSceneGizmo> boneA = Add(*scene, pivot, new FSceneGizmo(scene.Get(), "BoneA", FSRT_Gizmo));
        FComPointer<FSceneGizmo> boneB = Add(*scene, pivot, new FSceneGizmo(scene.Get(), "BoneB", FSRT_Gizmo));
        // BoneB sits 2 along x from Pivot, which puts its world translation at (2, 1.5, 0) at
        // frame 15.
        boneB->BaseTransform = Translation(2, 0, 0);

        FComPointer<FSceneCamera> camera = Add(*scene, root, new FSceneCamera(scene.Get(), "Cam"));
        camera->BaseTransform = Translation(0, 1, -5);
        // The FOV goes from 40 at frame 0 to 60 at frame 30, giving 50 at frame 15.
        camera->FOVTrack = std::make_unique<FSceneScalarAnimationTrack>();
        camera->FOVTrack->AddKey(0, 40.0f);
        camera->FOVTrack->AddKey(30, 60.0f);

        FComPointer<FSceneLight> spot = Add(*scene, root, new FSceneLight(scene.Get(), "Spot"));
        spot->SetLightType(FRLT_Spot);
        spot->ColorTrack = std::make_unique<FSceneVectorAnimationTrack>();
        spot->ColorTrack->AddKey(0, _mm_setr_ps(1, 0.5f, 0.25f, 0));
        spot->ColorTrack->AddKey(30, _mm_setr_ps(0, 0.5f, 1, 0));
        // Intensity falls from 10 at frame 0 to 2 at frame 60. At frame 15 it is 10 + (2 - 10) *
        // 15 / 60 = 8.
        spot->IntensityTrack = std::make_unique<FSceneScalarAnimationTrack>();
        spot->IntensityTrack->AddKey(0, 10.0f);
        spot->IntensityTrack->AddKey(60, 2.0f);
        // Together with Sun and Panel, this makes four lights, one of each kind set here.
        FComPointer<FSceneLight> point = Add(*scene, spot, new FSceneLight(scene.Get(), "Point"));
        point->SetLightType(FRLT_Point);
        Add(*scene, root, new FSceneLight(scene.Get(), "Sun"))->SetLightType(FRLT_Directional);
        Add(*scene, root, new FSceneLight(scene.Get(), "Panel"))->SetLightType(FRLT_Rect);

        FComPointer<FScenePostprocessingVolume> look = Add(*scene, root, new FScenePostprocessingVolume(scene.Get(), "Look"));
        look->PostprocessingSettings.ColorLUT = "Textures/Look.dds";
        Add(*scene, root, new FSceneFogVolume(scene.Get(), "Mist"));

        // A quad of the default material, with an override and an animated tint.
        const std::vector<FSceneMeshBuildVertex> quad = {Corner(0, 0, 0, 0), Corner(1, 0, 0, 0), Corner(0, 1, 0, 1), Corner(1, 1, 0, 1)};
        // Bones 0, 0, 1, 1: the bottom edge follows BoneA and the top edge follows BoneB.
        const std::vector<uint32_t> quadIndices = {0, 1, 2, 2, 1, 3};
        // Created under the root, it becomes the root's eighth child, after Mist.
        const FComPointer<FSceneResource>& boxObject =
            scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Box", quad.data(), 0x7, 4, quadIndices.data(), 6);
        EXPECT_TRUE(boxObject);
        FSceneMesh* box = static_cast<FSceneMesh*>(boxObject.Get());
        const float emission[4] = {0.5f, 0.25f, 0.125f, 1.0f};
        // Four floats in 16 bytes, checked after loading through the mesh's ParameterProvider.
        box->GetTweakables()->SetProperty(ComputeNameKey("IN_SolidEmission"), FRHIVT_Float, 4, 1, 16, emission);
        box->GetVectorParameterTrack(ComputeNameKey("IN_AlbedoTint"), true)->AddKey(30, _mm_setr_ps(1, 0, 0, 1));

        // The same quad skinned by the two bones.
        FVectorXMV bounds[2];
        FComPointer<FSceneMeshData> skinnedData = scene->CreateMeshData(quad.data(), 0x7, 4, quadIndices.data(), 6, FSVR_Skinning, bounds);
        EXPECT_TRUE(skinnedData);
        // Skinned takes the scene's entry for Box's material, found by its key, so both meshes
        // share one material.
        FComPointer<FSceneMesh> skinned = Add(*scene, root,
            new FSceneMesh(scene.Get(), "Skinned", scene->FindMaterial(box->Material->GetDatabaseKey()), skinnedData, bounds[0], bounds[1]));
        skinned->BoneKeys = {ComputeNameKey("BoneA"), ComputeNameKey("BoneB")};
        // BoneB's inverse bind matrix undoes its base translation of (2, 0, 0).
        skinned->InverseBindMatrices = {MatrixIdentity(), Translation(-2, 0, 0)};
        // Only sized here; ResolveReferences below links the entries from BoneKeys.
        skinned->Bones.resize(2);
        skinned->SkinMatrices.assign(2, MatrixIdentity());

        // Blend-shaped data made from a record, under a mesh with a weight track per channel.
        const FSceneMeshDataRecord record = MakeSampleMeshRecord(true);
        FComPointer<FSceneMeshData> morphData =
            MakeComPointer<FSceneMeshData>(*MakeReader(WriteToBytes([&](FArchiveWrite& a) { record.Write(a); })));
        EXPECT_FALSE(morphData->IsDamaged());
        // The scene's returned entry replaces the local one, so the mesh references the data the
        // scene saves.
        morphData = scene->AddMeshData(morphData);
        FComPointer<FSceneMesh> morph = Add(*scene, root,
            new FSceneMesh(scene.Get(), "Morph", nullptr, morphData, _mm_setr_ps(-1, -1, -1, 0), _mm_setr_ps(1, 1, 1, 0)));
        // The weights rise to 1 and to 0.5 by frame 30, so at frame 15 they are 0.5 and 0.25.
        for (float end : {1.0f, 0.5f})
        {
            auto weight = std::make_unique<FSceneScalarAnimationTrack>();
            weight->AddKey(0, 0.0f);
            weight->AddKey(30, end);
            morph->BlendWeightTracks.push_back(std::move(weight));
        }
        morph->BlendWeights.assign(2, 0.0f);
        root->ResolveReferences(scene);
        // The saved state is taken at time 0. A loaded scene must also be updated at 0 before its
        // save is compared.
        scene->Update(0.0f, true, FSceneGizmoTransformHook());
        return scene;
    }

    std::unique_ptr<FSceneGPUTestApplication> App;
};

// Where each record of a scene file begins (and the file ends): after the begin marker, the
// header, the aspect flag and word, each count and database entry, the hierarchy marker and
// at each object record, found by its name.
std::vector<size_t> RecordBoundaries(FScene& scene, const std::vector<uint8_t>& file)
{
    std::vector<size_t> at;
    // The begin marker takes the first 4 bytes. The header is saved again with the scene's camera
    // names only to learn its size.
    size_t offset = 4;
    at.push_back(offset);
    FSceneFileHeader header;
    for (const FComPointer<FSceneResource>& camera : scene.GetObjectsOfType(FSRT_Camera))
        header.CameraNames.push_back(camera->Name);
    offset += WriteToBytes([&](FArchiveWrite& a) { header.Save(a); }).size();
    at.push_back(offset);
    at.push_back(offset += 1);
    at.push_back(offset += 4);
    at.push_back(offset += 8);
    // Each material entry is its 8-byte key followed by the material's record.
    for (const FSceneMaterialListEntry& entry : scene.GetMaterialList())
    {
        const FComPointer<FSceneMaterial> material = scene.FindMaterial(entry.Key);
        at.push_back(offset += 8 + WriteToBytes([&](FArchiveWrite& a) { material->Save(a, true); }).size());
    }
    at.push_back(offset += 8);
    // The set counts mesh data shared by several meshes only once.
    std::set<uint64_t> dataKeys;
    for (const FComPointer<FSceneResource>& object : scene.GetAllObjects())
        if (object->Type == FSRT_Mesh && static_cast<const FSceneMesh*>(object.Get())->MeshData)
            dataKeys.insert(static_cast<const FSceneMesh*>(object.Get())->MeshData->Key);
    for (uint64_t key : dataKeys)
        at.push_back(offset += 8 + WriteToBytes([&](FArchiveWrite& a) { scene.FindMeshData(key)->Save(a); }).size());
    at.push_back(offset += 4);
    // Object records vary in size, so each one is located by searching for its type and name.
    // Names not found add no boundary.
    for (const FComPointer<FSceneResource>& object : scene.GetAllObjects())
    {
        const size_t start = FindRecord(file, object->Type, object->Name);
        if (start != std::string::npos)
            at.push_back(start);
    }
    // The end marker fills the last 4 bytes.
    at.push_back(file.size() - 4);
    std::sort(at.begin(), at.end());
    return at;
}
} // namespace

TEST_F(FSceneFileTest, ASceneOfEveryObjectTypeReadsBackEqualAndSavesByteIdentically)
{
    FComPointer<FScene> scene = BuildScene();
    // One entry each for Box, Skinned and Morph.
    ASSERT_EQ(scene->GetMeshDataCount(), 3u);
    const std::vector<uint8_t> bytes = SaveScene(*scene);

    FComPointer<FScene> loaded = MakeComPointer<FScene>();
    ASSERT_TRUE(loaded->ReadSceneFile(*MakeReader(bytes)));
    EXPECT_EQ(loaded->StartTime, 0.0f);
    EXPECT_EQ(loaded->EndTime, 4.0f);
    EXPECT_EQ(loaded->FramesPerSecond, 30.0f);
    EXPECT_EQ(loaded->FixedAspect, 1);
    EXPECT_EQ(loaded->AspectWord, 0x0304u);

    // The same objects, each with the same type, parent and own record (tracks included).
    const std::vector<std::string> names = {"Root", "Pivot", "BoneA", "BoneB", "Cam", "Spot", "Point", "Sun", "Panel", "Look", "Mist",
        "Box", "Skinned", "Morph"};
    EXPECT_EQ(loaded->GetObjectCount(), names.size());
    for (const std::string& name : names)
    {
        const FNameKey key = ComputeNameKey(name.c_str());
        const FComPointer<FSceneResource>& original = scene->FindObject(key);
        const FComPointer<FSceneResource>& read = loaded->FindObject(key);
        ASSERT_TRUE(original) << name;
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(read->Type, original->Type) << name;
        // SerializeObject compares each object's own record byte for byte, tracks and overrides
        // included.
        EXPECT_EQ(loaded->SerializeObject(key), scene->SerializeObject(key)) << name;
    }
    EXPECT_EQ(loaded->GetObjectsOfType(FSRT_Light).size(), 4u);
    // Pivot, Cam, Spot, Sun, Panel, Look, Mist, Box, Skinned and Morph, in creation order. Spot is
    // index 2 and holds Point.
    ASSERT_EQ(loaded->GetRoot()->Children.size(), 10u);
    EXPECT_EQ(loaded->GetRoot()->Children[0]->Name, "Pivot");
    EXPECT_EQ(loaded->GetRoot()->Children[0]->Children[1]->Name, "BoneB");
    EXPECT_EQ(loaded->GetRoot()->Children[2]->Children[0]->Name, "Point");

    // Transforms and tracks evaluate alike: half a second is frame 15, half way along every track.
    scene->Update(0.5f, true, FSceneGizmoTransformHook());
    // Half a second at 30 frames per second is frame 15.
    loaded->Update(0.5f, true, FSceneGizmoTransformHook());
    for (const std::string& name : names)
    {
        const FSceneGizmo* original = static_cast<const FSceneGizmo*>(scene->FindObject(ComputeNameKey(name.c_str())).Get());
        const FSceneGizmo* read = static_cast<const FSceneGizmo*>(loaded->FindObject(ComputeNameKey(name.c_str())).Get());
        EXPECT_EQ(MatrixValues(read->WorldTransform), MatrixValues(original->WorldTransform)) << name;
    }
    const FSceneGizmo* boneB = static_cast<const FSceneGizmo*>(loaded->FindObject(ComputeNameKey("BoneB")).Get());
    // Pivot's (0, 1.5, 0) at frame 15 plus BoneB's base of (2, 0, 0).
    EXPECT_EQ(MatrixValues(boneB->WorldTransform), MatrixValues(Translation(2, 1.5f, 0)));
    const FSceneCamera* camera = static_cast<const FSceneCamera*>(loaded->FindObject(ComputeNameKey("Cam")).Get());
    ASSERT_TRUE(camera->FOVTrack);
    EXPECT_FLOAT_EQ(camera->FOVTrack->Evaluate(15.0f), 50.0f);
    const FSceneLight* spot = static_cast<const FSceneLight*>(loaded->FindObject(ComputeNameKey("Spot")).Get());
    ASSERT_TRUE(spot->IntensityTrack);
    EXPECT_FLOAT_EQ(spot->IntensityTrack->Evaluate(15.0f), 8.0f);
    const FSceneMesh* morph = static_cast<const FSceneMesh*>(loaded->FindObject(ComputeNameKey("Morph")).Get());
    ASSERT_EQ(morph->BlendWeights.size(), 2u);
    EXPECT_FLOAT_EQ(morph->BlendWeights[0], 0.5f);
    EXPECT_FLOAT_EQ(morph->BlendWeights[1], 0.25f);
    const FSceneMesh* skinned = static_cast<const FSceneMesh*>(loaded->FindObject(ComputeNameKey("Skinned")).Get());
    ASSERT_EQ(skinned->Bones.size(), 2u);
    // The bone is linked to the loaded scene's BoneB object, not to an object of the original
    // scene.
    EXPECT_EQ(skinned->Bones[1].Get(), boneB);

    // The same materials, and meshes linked to them and to mesh data holding the same bytes.
    const std::vector<FSceneMaterialListEntry> materials = scene->GetMaterialList();
    ASSERT_EQ(loaded->GetMaterialList().size(), materials.size());
    for (size_t i = 0; i < materials.size(); ++i)
    {
        EXPECT_EQ(loaded->GetMaterialList()[i].Key, materials[i].Key);
        EXPECT_EQ(loaded->GetMaterialList()[i].Name, materials[i].Name);
        ASSERT_TRUE(loaded->FindMaterial(materials[i].Key)->Effect);
        EXPECT_EQ(loaded->FindMaterial(materials[i].Key)->Effect->GetFileName(), scene->FindMaterial(materials[i].Key)->Effect->GetFileName());
    }
    const FSceneMesh* box = static_cast<const FSceneMesh*>(loaded->FindObject(ComputeNameKey("Box")).Get());
    // Box keeps its link to the first material in the list.
    EXPECT_EQ(box->Material.Get(), loaded->FindMaterial(materials[0].Key).Get());
    float value[4] = {};
    ASSERT_TRUE(box->ParameterProvider->GetValue(ComputeNameKey("IN_SolidEmission"), value));
    EXPECT_EQ(std::vector<float>(value, value + 4), (std::vector<float>{0.5f, 0.25f, 0.125f, 1.0f}));
    EXPECT_TRUE(morph->HasDefaultMaterial());
    for (const char* name : {"Box", "Skinned", "Morph"})
    {
        const FSceneMesh* original = static_cast<const FSceneMesh*>(scene->FindObject(ComputeNameKey(name)).Get());
        const FSceneMesh* read = static_cast<const FSceneMesh*>(loaded->FindObject(ComputeNameKey(name)).Get());
        ASSERT_TRUE(read->MeshData) << name;
        // Each read mesh points at the loaded scene's shared entry under the original key. Each of
        // its buffers holds the same bytes as the device copy it was saved from.
        EXPECT_EQ(read->MeshData.Get(), loaded->FindMeshData(original->MeshData->Key).Get()) << name;
        EXPECT_EQ(BufferBytes(read->MeshData->VertexBuffer.Get()), BufferBytes(original->MeshData->VertexBuffer.Get())) << name;
        EXPECT_EQ(BufferBytes(read->MeshData->IndexBuffer.Get()), BufferBytes(original->MeshData->IndexBuffer.Get())) << name;
        EXPECT_EQ(BufferBytes(read->MeshData->BaseVertexBuffer.Get()), BufferBytes(original->MeshData->BaseVertexBuffer.Get())) << name;
        ASSERT_EQ(read->MeshData->BlendShapes.size(), original->MeshData->BlendShapes.size()) << name;
    }
    // The blend-shape targets hold the record's bytes.
    const FSceneMeshDataRecord record = MakeSampleMeshRecord(true);
    // Channel 0, target 1 of the loaded blend shapes holds the record's bytes, and so does the
    // base vertex buffer.
    EXPECT_EQ(BufferBytes(morph->MeshData->BlendShapes[0][1].Data.Get()), record.Channels[0][1].Data);
    EXPECT_EQ(BufferBytes(morph->MeshData->BaseVertexBuffer.Get()), record.BaseData);

    // Saving the read scene again writes the file it came from.
    loaded->Update(0.0f, true, FSceneGizmoTransformHook());
    // The loaded scene was last updated at 0.5. Updating it back to 0 matches the state the
    // original had when it was saved, and a second save of that state is identical too.
    EXPECT_EQ(SaveScene(*loaded), bytes);
    EXPECT_EQ(SaveScene(*loaded), SaveScene(*loaded));
    // The root is unregistered before the scene is released, as every test does at its end.
    scene->GetRoot()->UnregisterFromScene(scene);
}

TEST_F(FSceneFileTest, TheFramesEdgeCases)
{
    FComPointer<FScene> scene = BuildScene();
    const std::vector<uint8_t> bytes = SaveScene(*scene);

    // Markers all zero: read like the correct file, written back with the markers.
    {
        std::vector<uint8_t> unmarked = bytes;
        // The hierarchy region is the root's 4-byte type value plus its record. Counting back over
        // the 4-byte end marker, that region and the 4-byte hierarchy marker gives where the
        // marker starts.
        const size_t treeSize = 4 + WriteToBytes([&](FArchiveWrite& a) { scene->GetRoot()->Save(a, true); }).size();
        const size_t hierarchyAt = bytes.size() - 4 - treeSize - 4;
        uint32_t word = 0;
        memcpy(&word, bytes.data() + hierarchyAt, 4);
        // Guards the offset arithmetic: the word there must already be the hierarchy marker before
        // it is zeroed.
        ASSERT_EQ(word, 0xDEADBAADu);
        // Zeroes the begin marker at 0, the hierarchy marker, and the end marker in the last 4
        // bytes.
        for (size_t at : {size_t(0), hierarchyAt, bytes.size() - 4})
            memset(unmarked.data() + at, 0, 4);
        FComPointer<FScene> loaded = MakeComPointer<FScene>();
        ASSERT_TRUE(loaded->ReadSceneFile(*MakeReader(unmarked)));
        EXPECT_EQ(loaded->GetObjectCount(), scene->GetObjectCount());
        loaded->Update(0.0f, true, FSceneGizmoTransformHook());
        // Saving writes the markers back, so the output equals the original file.
        EXPECT_EQ(SaveScene(*loaded), bytes);
    }

    // The camera names in the header; none at all when the scene has no camera.
    {
        FByteTable head;
        // The begin marker, then start 0, end 4 and 30 frames per second. Then one camera name:
        // its length 3, and "Cam" stored with its terminating zero.
        head.U32(0xBAADB00B).F32(0.0f).F32(4.0f).F32(30.0f).U64(1).U32(3).Raw("Cam", 4);
        ASSERT_TRUE(std::equal(head.Bytes.begin(), head.Bytes.end(), bytes.begin()));
        // With Cam deleted, the name count at offset 16 (4 marker bytes plus 12 bytes of floats)
        // becomes 0 and no name bytes follow.
        ASSERT_TRUE(scene->DeleteObject(ComputeNameKey("Cam")));
        const std::vector<uint8_t> noCameras = SaveScene(*scene);
        uint64_t count = ~0ull;
        memcpy(&count, noCameras.data() + 16, 8);
        EXPECT_EQ(count, 0u);
        // Byte 24 is 16 + 8, directly after the 8-byte count.
        EXPECT_EQ(noCameras[24], 1); // the fixed-aspect flag follows directly
    }

    // A name of length 0 is empty, and the next field follows its four length bytes.
    {
        FByteTable header;
        // Start 1, end 2 and rate 3, then three names. The first "" is a length of 0 with no
        // bytes, "B" is a length of 1 and two bytes with its zero, and "" comes again. The
        // sentinel 0x7E must then be the next byte read.
        header.F32(1.0f).F32(2.0f).F32(3.0f).U64(3).U32(0).U32(1).Raw("B", 2).U32(0).U8(0x7E);
        FComPointer<FArchiveRead> reader = MakeReader(header.Bytes);
        FSceneFileHeader read;
        ASSERT_TRUE(read.Load(*reader));
        EXPECT_EQ(read.CameraNames, (std::vector<std::string>{"", "B", ""}));
        uint8_t next = 0;
        reader->ReadValue(next);
        EXPECT_EQ(next, 0x7E);
    }

    // Two materials stored under one key: the first stays. Two mesh-data entries under one
    // key: the first stays and is filed under its own key.
    {
        FComPointer<FSceneMaterial> first = MakeComPointer<FSceneMaterial>("First", "Shaders/FXDefault.efo", false);
        FComPointer<FSceneMaterial> second = MakeComPointer<FSceneMaterial>("Second", "Shaders/FXUnlit.efo", false);
        const FSceneMeshDataRecord rigid = MakeSampleMeshRecord(false), shaped = MakeSampleMeshRecord(true);
        // Created without a scene, the root is used only for its record.
        FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(nullptr, std::string("Root"), FSRT_Gizmo);
        const uint64_t materialKey = first->GetDatabaseKey();
        FByteTable file;
        // The begin marker, header times 0, 1 and 30 with no camera names, then the fixed-aspect
        // flag 0 and the aspect word, as in the saved files.
        file.U32(0xBAADB00B).F32(0).F32(1).F32(30).U64(0).U8(0).U32(2320);
        // Count 2, with both entries under materialKey; the second entry holds a different
        // material's record.
        file.U64(2).U64(materialKey).Append(WriteToBytes([&](FArchiveWrite& a) { first->Save(a, true); }));
        file.U64(materialKey).Append(WriteToBytes([&](FArchiveWrite& a) { second->Save(a, true); }));
        // Count 2, with both entries under rigid.Key; the second holds the blend-shaped record,
        // whose own key is shaped.Key.
        file.U64(2).U64(rigid.Key).Append(WriteToBytes([&](FArchiveWrite& a) { rigid.Write(a); }));
        file.U64(rigid.Key).Append(WriteToBytes([&](FArchiveWrite& a) { shaped.Write(a); }));
        // The hierarchy marker, the root's type and record, then the end marker.
        file.U32(0xDEADBAAD).U32(FSRT_Gizmo).Append(WriteToBytes([&](FArchiveWrite& a) { root->Save(a, true); })).U32(0xB00BDAAB);
        FComPointer<FScene> loaded = MakeComPointer<FScene>();
        ASSERT_TRUE(loaded->ReadSceneFile(*MakeReader(file.Bytes)));
        ASSERT_EQ(loaded->GetMaterialCount(), 1u);
        EXPECT_EQ(loaded->GetMaterialList()[0].Name, "First");
        // The duplicate is dropped: only rigid's data, without blend shapes, is present, and
        // nothing is filed under shaped.Key.
        EXPECT_EQ(loaded->GetMeshDataCount(), 1u);
        ASSERT_TRUE(loaded->FindMeshData(rigid.Key));
        EXPECT_TRUE(loaded->FindMeshData(rigid.Key)->BlendShapes.empty());
        EXPECT_FALSE(loaded->FindMeshData(shaped.Key));
    }
    scene->GetRoot()->UnregisterFromScene(scene);
}

TEST_F(FSceneFileTest, DamagedFilesAreRefusedAndLeaveTheSceneEmpty)
{
    FComPointer<FScene> scene = BuildScene();
    const std::vector<uint8_t> bytes = SaveScene(*scene);
    // A refused file must leave no root, objects, materials, mesh data or volumes, and the
    // header's end time unapplied at 0.
    auto expectRefused = [&](const std::vector<uint8_t>& file, const std::string& what) {
        FComPointer<FScene> loaded = MakeComPointer<FScene>();
        EXPECT_FALSE(loaded->ReadSceneFile(*MakeReader(file))) << what;
        EXPECT_FALSE(loaded->GetRoot()) << what;
        EXPECT_EQ(loaded->GetObjectCount(), 0u) << what;
        EXPECT_EQ(loaded->GetMaterialCount(), 0u) << what;
        EXPECT_EQ(loaded->GetMeshDataCount(), 0u) << what;
        EXPECT_TRUE(loaded->PostprocessingVolumes.empty()) << what;
        EXPECT_TRUE(loaded->FogVolumes.empty()) << what;
        EXPECT_EQ(loaded->EndTime, 0.0f) << what;
    };

    // Cut at every record boundary and one byte short of it.
    const std::vector<size_t> boundaries = RecordBoundaries(*scene, bytes);
    // The 8 fixed boundaries, the three mesh-data entries and the 14 records found by name already
    // give 25, before any material entry.
    ASSERT_GE(boundaries.size(), 24u);
    for (size_t boundary : boundaries)
    {
        ASSERT_LT(boundary, bytes.size());
        // Every boundary is at least 4, so boundary - 1 stays in range. Each cut leaves the file
        // ending right at or just before the start of a record.
        for (size_t cut : {boundary, boundary - 1})
            expectRefused(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(cut)), "cut at " + std::to_string(cut));
    }

    // Counts, sizes and versions too large.
    const size_t materialCountAt = 4 + 12 + 8 + 4 + 4 + 1 + 4;
    // Boundaries 0 to 4 end the begin marker, header, flag, word and material count, and the next
    // n end the n material entries. Index 5 + n therefore ends the mesh-data count, which starts 8
    // bytes earlier.
    const size_t meshDataCountAt = boundaries[5 + scene->GetMaterialList().size()] - 8;
    {
        uint64_t count = 0;
        memcpy(&count, bytes.data() + meshDataCountAt, 8);
        ASSERT_EQ(count, 3u);
    }
    // Skips the 8-byte count and the first entry's 8-byte key. The record found there begins with
    // the data's own key, which is read to find the matching mesh data.
    const size_t firstDataAt = meshDataCountAt + 8 + 8; // after the count and the entry's key
    uint64_t firstKey = 0;
    memcpy(&firstKey, bytes.data() + firstDataAt, 8);
    const FSceneMeshData* first = scene->FindMeshData(firstKey).Get();
    ASSERT_TRUE(first);
    const size_t declarationSize = WriteToBytes([&](FArchiveWrite& a) { first->VertexDeclaration->Save(a); }).size();
    // Past the record's 8-byte key, 4 further bytes and the vertex declaration lies the 4-byte
    // vertex count, followed by the 4-byte triangle count.
    const size_t vertexCountAt = firstDataAt + 8 + 4 + declarationSize;
    const size_t rootAt = FindRecord(bytes, FSRT_Gizmo, "Root");
    // The 8-byte child count, which holds 10, lies past Root's type value, own type, resource
    // marker, name length and "Root" with its zero (5 bytes), then 1 + 64 + 64 + 1 bytes.
    const size_t rootChildCountAt = rootAt + 4 + 4 + 4 + 4 + 5 + 1 + 64 + 64 + 1;
    const FSceneMesh* skinned = static_cast<const FSceneMesh*>(scene->FindObject(ComputeNameKey("Skinned")).Get());
    const size_t skinnedGizmoSize = WriteToBytes([&](FArchiveWrite& a) { skinned->FSceneGizmo::Save(a, true); }).size();
    // Skips Skinned's type value, the size of its gizmo part, then 8 + 8 + 1 + 32 bytes, to reach
    // the 8-byte bone count holding 2.
    const size_t boneCountAt = FindRecord(bytes, FSRT_Mesh, "Skinned") + 4 + skinnedGizmoSize + 8 + 8 + 1 + 32;
    const FSceneGizmo* look = static_cast<const FSceneGizmo*>(scene->FindObject(ComputeNameKey("Look")).Get());
    const size_t lookGizmoSize = WriteToBytes([&](FArchiveWrite& a) { look->FSceneGizmo::Save(a, true); }).size();
    // The settings version, which holds 10, lies one byte past Look's gizmo part.
    const size_t settingsVersionAt = FindRecord(bytes, FSRT_VolumePostprocessing, "Look") + 4 + lookGizmoSize + 1;
    struct FPatch
    {
        const char* Name;
        size_t At;
        uint32_t Size;
        uint64_t Value;
        uint64_t Expected; // what the file holds there
    };
    // Each patch first checks that the file holds Expected at that offset, so a layout change
    // fails the test instead of patching the wrong bytes. The counts one above the real ones ask
    // for one more entry than the file holds.
    const FPatch patches[] = {
        {"camera-name count", 16, 8, 0x00FFFFFFFFFFFFFFull, 1},
        {"material count", materialCountAt, 8, 0x00FFFFFFFFFFFFFFull, 1},
        {"material count one too many", materialCountAt, 8, 2, 1},
        {"mesh-data count", meshDataCountAt, 8, 0x00FFFFFFFFFFFFFFull, 3},
        {"mesh-data count one too many", meshDataCountAt, 8, 4, 3},
        {"vertex count", vertexCountAt, 4, 0xFFFFFFFFull, first->VertexCount},
        {"triangle count", vertexCountAt + 4, 4, 1000, first->TriangleCount},
        {"root child count", rootChildCountAt, 8, 0x00FFFFFFFFFFFFFFull, 10},
        {"bone count", boneCountAt, 8, 0x00FFFFFFFFFFFFFFull, 2},
        {"bone count beyond the skin cache", boneCountAt, 8, 129, 2},
        {"post-processing settings of a newer version", settingsVersionAt, 4, 11, 10},
    };
    // RecordLog collects messages during the patched loads. GLogged is cleared before each load,
    // so after the loop it holds only the last patch's messages, those of the newer settings
    // version.
    SetLogHooks(&RecordLog, nullptr);
    for (const FPatch& patch : patches)
    {
        uint64_t held = 0;
        memcpy(&held, bytes.data() + patch.At, patch.Size);
        ASSERT_EQ(held, patch.Expected) << patch.Name;
        std::vector<uint8_t> patched = bytes;
        memcpy(patched.data() + patch.At, &patch.Value, patch.Size);
        GLogged.clear();
        expectRefused(patched, patch.Name);
    }
    ClearLogHooks();
    // The newer record says so.
    EXPECT_NE(std::find_if(GLogged.begin(), GLogged.end(), [](const std::string& m) { return m.find("newer") != std::string::npos; }),
        GLogged.end());

    // An index at the vertex count.
    std::vector<uint8_t> index = bytes;
    // The first index lies past the vertex and triangle counts (8 bytes), then 32 and 4 further
    // bytes, VertexCount times stream 0's stride, 4 bytes, VertexCount times stream 1's stride,
    // and 4 more bytes.
    const size_t indexDataAt = vertexCountAt + 8 + 32 + 4 + first->VertexCount * first->VertexDeclaration->GetStride(0) + 4 +
                               first->VertexCount * first->VertexDeclaration->GetStride(1) + 4;
    // VertexCount is one past the last valid index; with 4 vertices, for example, the first index
    // becomes 4.
    const uint16_t outside = uint16_t(first->VertexCount);
    // With 16-bit indices, the 2 bytes written replace exactly the first index.
    ASSERT_EQ(first->IndexFormat, uint32_t(FRHIPF_R16UInt));
    memcpy(index.data() + indexDataAt, &outside, 2);
    expectRefused(index, "index at the vertex count");
    scene->GetRoot()->UnregisterFromScene(scene);
}

TEST_F(FSceneFileTest, MeshDataThatCannotBeReadBackFailsTheSaveAndLeavesTheFileAndTheFlag)
{
    FComPointer<FScene> scene = BuildScene();
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    ASSERT_TRUE(files);
    // The process id keeps concurrent runs from sharing one file.
    const std::string path = "SceneFileTestsSave" + std::to_string(::getpid()) + ".zv";
    // A successful save to file clears the modified flag.
    ASSERT_TRUE(scene->SaveToFile(path.c_str()));
    EXPECT_FALSE(scene->IsModified());
    std::vector<uint8_t> saved;
    ASSERT_TRUE(files->ReadWholeFile(path.c_str(), saved));
    // The file holds exactly what Save writes to memory.
    EXPECT_EQ(saved, SaveScene(*scene));

    FSceneMesh* box = static_cast<FSceneMesh*>(scene->FindObject(ComputeNameKey("Box")).Get());
    FSceneMesh* morph = static_cast<FSceneMesh*>(scene->FindObject(ComputeNameKey("Morph")).Get());
    ASSERT_TRUE(box && box->MeshData && morph && morph->MeshData && !morph->MeshData->BlendShapes.empty());
    const struct
    {
        const char* Name;
        // A reference to the mesh data's own pointer, so assigning through it swaps the buffer
        // that the scene saves.
        FComPointer<FRHIVertexBuffer>& Buffer;
    } cases[] = {
        {"the vertex data", box->MeshData->VertexBuffer},
        {"a blend-shape target", morph->MeshData->BlendShapes[0][0].Data},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.Name);
        // A buffer of the same size that no device holds cannot be read back.
        const FComPointer<FRHIVertexBuffer> kept = entry.Buffer;
        ASSERT_TRUE(kept);
        // A buffer of the same size with a null device.
        entry.Buffer = MakeComPointer<FRHIVertexBuffer>(nullptr, kept->GetSize(), false, false, false, true, false, 0, nullptr);
        EXPECT_FALSE(FSceneMeshData::ReadBackBuffer(entry.Buffer.Get()));

        // Set here so the checks below show that a failed save leaves the flag set.
        scene->SetModified();
        std::vector<uint8_t> bytes;
        {
            // The memory writer is released at the end of this block.
            FComPointer<FArchiveWrite> writer = files->OpenArchiveWriteMemory(bytes);
            EXPECT_FALSE(scene->Save(*writer));
        }
        // The file save fails too: the flag stays set, and the file keeps the bytes of the first
        // save.
        EXPECT_FALSE(scene->SaveToFile(path.c_str()));
        EXPECT_TRUE(scene->IsModified());
        std::vector<uint8_t> after;
        ASSERT_TRUE(files->ReadWholeFile(path.c_str(), after));
        EXPECT_EQ(after, saved);

        // With the buffer restored, the save succeeds again and clears the flag, so the next case
        // starts from a scene that saves.
        entry.Buffer = kept;
        EXPECT_TRUE(scene->SaveToFile(path.c_str()));
        EXPECT_FALSE(scene->IsModified());
    }
    // Removes the test file, then unregisters the root as the other tests do.
    files->Delete(path.c_str());
    scene->GetRoot()->UnregisterFromScene(scene);
}
