// Seeds for SceneFileFuzz: a scene file with every kind of object, a scene whose meshes hold
// mesh data (built geometry, skinned geometry and blend shapes, saved through the device), the
// objects' records and a header, as the project's writers make them, each after the byte that
// chooses the reader.

#include "Core/MathRoutines.h"
#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneFileHeader.h"
#include "SceneManager/SceneFogVolume.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/ScenePostprocessingVolume.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneFuzzDeviceApplication.h"
#include "SceneManager/Tests/SceneMeshDataRecordSupport.h"
#include "SceneManager/Tests/SceneTestNode.h"

#include <cstdio>
#include <cstring>

namespace
{
// Prefixes the bytes written by `write` with the single selector byte `kind`, so each seed is that
// byte followed by the record. main passes 0 for whole scene files, 1 for one object's record and
// 2 for a header alone. Returns WriteFuzzSeed's result, which main folds into its exit status.
template <typename TWrite>
bool WriteSeed(const char* directory, const char* name, uint8_t kind, TWrite&& write)
{
    std::vector<uint8_t> bytes = {kind};
    const std::vector<uint8_t> form = WriteToBytes(write);
    bytes.insert(bytes.end(), form.begin(), form.end());
    return WriteFuzzSeed(directory, name, bytes);
}

// Attaches the freshly allocated object to a typed pointer rather than taking a further reference.
// It then parents the object under `parent` in `scene` and returns the typed pointer, so the
// caller can still set subclass fields such as tracks, bone keys or light type.
template <typename T>
FComPointer<T> Add(FScene& scene, const FComPointer<FSceneGizmo>& parent, T* object)
{
    FComPointer<T> held;
    held.Attach(object);
    parent->AddChild(&scene, held);
    return held;
}

// The object's type value goes ahead of its own record. A scene file's hierarchy uses the same
// order after its hierarchy marker (see scene-material.zv below), so seeds of kind 1 and the
// hierarchy of kind 0 share one layout.
void WriteObject(FArchiveWrite& archive, const FSceneGizmo& object)
{
    archive.WriteValue(object.Type);
    object.Save(archive, true);
}

// A scene whose meshes hold mesh data made on the device: a quad built from vertices with an
// animated and an overridden parameter, the quad built for skinning under two bones, and
// blend-shaped data read from a record under a mesh with a weight track per channel. Empty
// when the scene does not save.
std::vector<uint8_t> BuiltSceneFile(const FComPointer<FSceneMaterial>& material)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
    scene->SetRoot(root);
    // Two seconds at 30 frames per second end at frame 60, so keys at frame 30 fall inside the
    // scene's time range.
    scene->EndTime = 2.0f;
    scene->FramesPerSecond = 30.0f;
    // The bones are named so that the skinned mesh's BoneKeys below find them when
    // ResolveReferences runs.
    FComPointer<FSceneGizmo> boneA = Add(*scene, root, new FSceneGizmo(scene.Get(), "BoneA", FSRT_Gizmo));
    FComPointer<FSceneGizmo> boneB = Add(*scene, root, new FSceneGizmo(scene.Get(), "BoneB", FSRT_Gizmo));

    std::vector<FSceneMeshBuildVertex> quad = {MakeBuildVertex(0, 0, 0, 0, 0), MakeBuildVertex(1, 0, 0, 1, 0),
        MakeBuildVertex(0, 1, 0, 0, 1), MakeBuildVertex(1, 1, 0, 1, 1)};
    // Every vertex is weighted fully to one bone, and i / 2 gives bones 0, 0, 1, 1. The bottom
    // edge (vertices 0 and 1) follows the first bone and the top edge (vertices 2 and 3) the
    // second.
    for (size_t i = 0; i < quad.size(); ++i)
    {
        quad[i].BlendWeights[0] = 1.0f;
        quad[i].BlendIndices[0] = uint8_t(i / 2);
    }
    // Two triangles, 0-1-2 and 2-1-3, share the diagonal from vertex 1 to vertex 2 and cover the
    // quad with 6 indices.
    const std::vector<uint32_t> indices = {0, 1, 2, 2, 1, 3};
    // Made under the object keyed "Root" from the 4 vertices and 6 indices. The result can be
    // null, hence the check before the mesh is used.
    const FComPointer<FSceneResource>& boxObject =
        scene->CreateMeshFromVertices(ComputeNameKey("Root"), "Box", quad.data(), 0x7, 4, indices.data(), 6);
    // The scene's own entry for the material is kept and used below, both for Box and for Skinned.
    FComPointer<FSceneMaterial> stone = scene->AddMaterial(material);
    if (boxObject)
    {
        FSceneMesh* box = static_cast<FSceneMesh*>(boxObject.Get());
        box->SetMaterialByKey(scene.Get(), stone->GetDatabaseKey(), true);
        const float roughness = 0.75f;
        // A single float of 4 bytes, stored under the Roughness name that the material's
        // description declares in main.
        box->GetTweakables()->SetProperty(ComputeNameKey("Roughness"), FRHIVT_Float, 1, 1, 4, &roughness);
        // Frame 30 is one second in at this frame rate.
        if (FSceneVectorAnimationTrack* tint = box->GetVectorParameterTrack(ComputeNameKey("Tint"), true))
            tint->AddKey(30, _mm_setr_ps(0, 1, 0, 1));
    }

    // Filled by CreateMeshData and handed to the skinned mesh as its two bounds vectors.
    FVectorXMV bounds[2];
    FComPointer<FSceneMeshData> skinnedData = scene->CreateMeshData(quad.data(), 0x7, 4, indices.data(), 6, FSVR_Skinning, bounds);
    if (skinnedData)
    {
        FComPointer<FSceneMesh> skinned = Add(*scene, root, new FSceneMesh(scene.Get(), "Skinned", stone, skinnedData, bounds[0], bounds[1]));
        // Two bone keys, two inverse bind matrices and two skin matrices match the blend indices 0
        // and 1 set on the quad. Bones is only sized here; ResolveReferences below links its
        // entries.
        skinned->BoneKeys = {ComputeNameKey("BoneA"), ComputeNameKey("BoneB")};
        skinned->InverseBindMatrices = {MatrixIdentity(), MatrixIdentity()};
        skinned->Bones.resize(2);
        skinned->SkinMatrices.assign(2, MatrixIdentity());
    }

    const FSceneMeshDataRecord record = MakeSampleMeshRecord(true);
    // The sample record with blend shapes is written to bytes and read back through the reader
    // constructor, the same path a file's mesh-data entry takes.
    FComPointer<FSceneMeshData> morphData =
        MakeComPointer<FSceneMeshData>(*MakeReader(WriteToBytes([&](FArchiveWrite& a) { record.Write(a); })));
    if (!morphData->IsDamaged())
    {
        // The scene's returned entry replaces the local one, so the mesh below points at the data
        // the scene will save.
        morphData = scene->AddMeshData(morphData);
        // A null material leaves this mesh on the default material.
        FComPointer<FSceneMesh> morph = Add(*scene, root,
            new FSceneMesh(scene.Get(), "Morph", nullptr, morphData, _mm_setr_ps(-1, -1, -1, 0), _mm_setr_ps(1, 1, 1, 0)));
        // One weight track per blend channel. The weights go from 0 at frame 0 to 1 and to 0.5 at
        // frame 30, so at frame 15 they are 0.5 and 0.25.
        for (float end : {1.0f, 0.5f})
        {
            auto weight = std::make_unique<FSceneScalarAnimationTrack>();
            weight->AddKey(0, 0.0f);
            weight->AddKey(30, end);
            morph->BlendWeightTracks.push_back(std::move(weight));
        }
        // Two current weights, one per track.
        morph->BlendWeights.assign(2, 0.0f);
    }
    // References are resolved and the scene is updated at time 0 before saving, as the tests do
    // before comparing saves.
    root->ResolveReferences(scene);
    scene->Update(0.0f, true, FSceneGizmoTransformHook());
    bool saved = false;
    // The lambda records Save's result, since WriteToBytes returns only the bytes.
    std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& a) { saved = scene->Save(a); });
    // The hierarchy is unregistered before the scene goes out of scope, as main and each test also
    // do at their end.
    root->UnregisterFromScene(scene);
    // Only a saved scene holding all three mesh-data entries (Box, Skinned and Morph) counts. A
    // failed Save or a missing entry yields an empty vector, which main counts as a failure.
    return saved && scene->GetMeshDataCount() == 3 ? bytes : std::vector<uint8_t>();
}
}

int main(int argc, char** argv)
{
    // argv[1] is the directory the seeds are written into.
    if (argc < 2)
        return 1;
    // The application supplies the device that BuiltSceneFile needs; without one, that seed is
    // skipped.
    FSceneFuzzDeviceApplication application;
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> root = MakeComPointer<FSceneGizmo>(scene.Get(), std::string("Root"), FSRT_Gizmo);
    scene->SetRoot(root);
    // The scene starts at 1, the same time the Update below uses.
    scene->StartTime = 1.0f;
    scene->EndTime = 20.0f;
    scene->FramesPerSecond = 30.0f;
    FComPointer<FSceneCamera> camera = Add(*scene, root, new FSceneCamera(scene.Get(), "Camera"));
    camera->FOVTrack = std::make_unique<FSceneScalarAnimationTrack>();
    // The FOV rises from 40 at frame 0 to 60 at frame 30.
    camera->FOVTrack->AddKey(0, 40.0f);
    camera->FOVTrack->AddKey(30, 60.0f);
    FComPointer<FSceneLight> light = Add(*scene, root, new FSceneLight(scene.Get(), "Spot"));
    light->SetLightType(FRLT_Spot);
    light->VolumetricLight = 1;
    light->ColorTrack = std::make_unique<FSceneVectorAnimationTrack>();
    light->ColorTrack->AddKey(0, _mm_setr_ps(1, 0.5f, 0.25f, 0));
    light->IntensityTrack = std::make_unique<FSceneScalarAnimationTrack>();
    light->IntensityTrack->AddKey(0, 10.0f);
    // A light parented under another light, so the hierarchy holds a nested light.
    FComPointer<FSceneLight> point = Add(*scene, light, new FSceneLight(scene.Get(), "Point"));
    FComPointer<FScenePostprocessingVolume> pp = Add(*scene, root, new FScenePostprocessingVolume(scene.Get(), "Look"));
    pp->PostprocessingSettings.ColorLUT = "Textures/Look.dds";
    FComPointer<FSceneFogVolume> fog = Add(*scene, root, new FSceneFogVolume(scene.Get(), "Mist"));
    // An object type from the test support headers, saved below as custom.bin.
    FComPointer<FTestNode> node = Add(*scene, root, new FTestNode(scene.Get(), "Node", 5));
    // The gizmo sits under Point, two levels below the spot light, and is one of the mesh's bones
    // below.
    FComPointer<FSceneGizmo> animated = Add(*scene, point, new FSceneGizmo(scene.Get(), "Animated", FSRT_Gizmo));
    animated->TransformationTrack = std::make_unique<FSceneTransformationAnimationTrack>();
    animated->TransformationTrack->AddKey(0, MatrixIdentity());
    scene->Update(1.0f, true, FSceneGizmoTransformHook());

    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Stone", "", false);
    // The description declares the Roughness float and the Tint color that the meshes override and
    // animate. Its length is passed explicitly to ReadParameterDescription.
    const char* description = R"(<Effect>
  <Parameter Name="Roughness" Type="Float" VMin="0" VMax="1" Default="0.5"/>
  <Parameter Name="Tint" Type="Color4" Default="1,0.5,0.25,1"/>
</Effect>)";
    material->ReadParameterDescription(description, strlen(description));

    // A skinned, blend-shaped mesh with overrides and animated parameters, its mesh data
    // named by key only (data is made on a device, which the fuzz target has not).
    FComPointer<FSceneMesh> mesh =
        Add(*scene, root, new FSceneMesh(scene.Get(), "Mesh", material, nullptr, _mm_setr_ps(-1, -1, -1, 0), _mm_setr_ps(1, 1, 1, 0)));
    // Both keys name objects of this scene: Animated and Point.
    mesh->BoneKeys = {ComputeNameKey("Animated"), ComputeNameKey("Point")};
    mesh->InverseBindMatrices = {MatrixIdentity(), MatrixIdentity()};
    // Two weight tracks, each rising from 0 at frame 0 to 1 at frame 10.
    for (int channel = 0; channel < 2; ++channel)
    {
        auto weight = std::make_unique<FSceneScalarAnimationTrack>();
        weight->AddKey(0, 0.0f);
        weight->AddKey(10, 1.0f);
        mesh->BlendWeightTracks.push_back(std::move(weight));
    }
    // Asked with true to obtain the Roughness track, which gets one key at frame 5. The Tint track
    // is obtained the same way but left without keys.
    mesh->GetScalarParameterTrack(ComputeNameKey("Roughness"), true)->AddKey(5, 0.25f);
    mesh->GetVectorParameterTrack(ComputeNameKey("Tint"), true);
    mesh->GetTweakables();

    // The whole scene as Save writes it, behind selector 0.
    bool written = WriteSeed(argv[1], "scene.zv", 0, [&](FArchiveWrite& a) { scene->Save(a); });
    // The same frame with one material in its database.
    written &= WriteSeed(argv[1], "scene-material.zv", 0, [&](FArchiveWrite& a) {
        // The frame is written field by field. It holds the begin marker, the header, the
        // fixed-aspect flag 0 and the aspect word (as in the tests' layout), and one material
        // entry as key then record. Then come a mesh-data count of 0, the hierarchy marker,
        // Point's record as the only hierarchy, and the end marker. The header names a camera that
        // the hierarchy does not hold.
        FSceneFileHeader header;
        header.StartTime = 1.0f;
        header.CameraNames = {"Camera"};
        a.WriteValue(FSAM_SceneBegin);
        header.Save(a);
        a.WriteValue(uint8_t(0)).WriteValue(uint32_t(2320)).WriteValue(uint64_t(1)).WriteValue(material->GetDatabaseKey());
        material->Save(a, true);
        a.WriteValue(uint64_t(0)).WriteValue(FSAM_Hierarchy);
        WriteObject(a, *point);
        a.WriteValue(FSAM_SceneEnd);
    });
    // A mesh and the entry of its mesh data in the frame.
    written &= WriteSeed(argv[1], "scene-mesh.zv", 0, [&](FArchiveWrite& a) {
        // The same frame with a default header. It carries one mesh-data entry, its key then the
        // sample record with blend shapes, and the mesh's record as the hierarchy.
        FSceneFileHeader header;
        a.WriteValue(FSAM_SceneBegin);
        header.Save(a);
        a.WriteValue(uint8_t(0)).WriteValue(uint32_t(2320)).WriteValue(uint64_t(1)).WriteValue(material->GetDatabaseKey());
        material->Save(a, true);
        const FSceneMeshDataRecord data = MakeSampleMeshRecord(true);
        a.WriteValue(uint64_t(1)).WriteValue(data.Key);
        data.Write(a);
        a.WriteValue(FSAM_Hierarchy);
        WriteObject(a, *mesh);
        a.WriteValue(FSAM_SceneEnd);
    });
    // The meshes' mesh data saved through the device.
    if (!application.GetDevice())
        fprintf(stderr, "SceneFile_seeds: no device, no seed with built mesh data\n");
    else
    {
        // BuiltSceneFile returns finished bytes rather than taking a writer, so selector 0 is
        // prepended by hand. An empty result clears `written`.
        const std::vector<uint8_t> built = BuiltSceneFile(material);
        written &= !built.empty();
        std::vector<uint8_t> seed = {0};
        seed.insert(seed.end(), built.begin(), built.end());
        written &= WriteFuzzSeed(argv[1], "scene-built.zv", seed);
    }
    // Kind 1 seeds: each object's record preceded by its type value.
    written &= WriteSeed(argv[1], "mesh.bin", 1, [&](FArchiveWrite& a) { WriteObject(a, *mesh); });
    written &= WriteSeed(argv[1], "camera.bin", 1, [&](FArchiveWrite& a) { WriteObject(a, *camera); });
    written &= WriteSeed(argv[1], "light.bin", 1, [&](FArchiveWrite& a) { WriteObject(a, *light); });
    written &= WriteSeed(argv[1], "postprocessing-volume.bin", 1, [&](FArchiveWrite& a) { WriteObject(a, *pp); });
    written &= WriteSeed(argv[1], "fog-volume.bin", 1, [&](FArchiveWrite& a) { WriteObject(a, *fog); });
    written &= WriteSeed(argv[1], "custom.bin", 1, [&](FArchiveWrite& a) { WriteObject(a, *node); });
    // The root's record spans the whole hierarchy beneath it.
    written &= WriteSeed(argv[1], "tree.bin", 1, [&](FArchiveWrite& a) { WriteObject(a, *root); });
    // Kind 2: a header alone, with three camera names of which the middle one is empty.
    written &= WriteSeed(argv[1], "header.bin", 2, [&](FArchiveWrite& a) {
        FSceneFileHeader header;
        header.EndTime = 3.0f;
        header.CameraNames = {"A", "", "Camera"};
        header.Save(a);
    });
    root->UnregisterFromScene(scene);
    // The exit status is 0 only if every attempted seed was written.
    return written ? 0 : 1;
}
