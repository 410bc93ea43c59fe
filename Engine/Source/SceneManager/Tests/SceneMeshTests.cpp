// Mesh nodes: the parameter provider's identity, overrides and animated parameters,
// skinning and the records handed to a scene renderer, material switches and records.

#include "SceneManager/Scene.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include "Core/MathRoutines.h"
#include "Renderer/SceneRendererInterface.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
class FRecordingRenderer : public FSceneRendererInterface
{
public:
    bool Init(uint32_t, uint32_t, int32_t, int32_t, FVectorXMV) override { return true; }
    bool IsRayTraced() const override { return false; }
};

// Copies the four lanes of a vector into a std::vector, so whole vectors can be compared with
// EXPECT_EQ. The store is unaligned, so the stack array needs no 16-byte alignment.
std::vector<float> Floats(FVectorXMV vector)
{
    float values[4];
    _mm_storeu_ps(values, vector);
    return std::vector<float>(values, values + 4);
}

// Builds a translation with the offset in row 3, so the matrices in these tests are applied to row
// vectors. A point is multiplied on the left, and translations chain left to right.
FGenericMatrixXMV4x4 Translation(float x, float y, float z)
{
    FGenericMatrixXMV4x4 matrix = MatrixIdentity();
    matrix.Rows[3] = _mm_setr_ps(x, y, z, 1.0f);
    return matrix;
}

// Material with two parameters: "Gain" is one float of 4 bytes and "Tint" is four floats of 16
// bytes. These are the sizes that scalar and vector parameter tracks accept.
FComPointer<FSceneMaterial> MakeMaterial(float gain)
{
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Stone", "", false);
    material->Tweakables->AddValue(ComputeNameKey("Gain"), FRHIVT_Float, 1, 1, 4, &gain, nullptr);
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    material->Tweakables->AddValue(ComputeNameKey("Tint"), FRHIVT_Float, 4, 1, 16, tint, nullptr);
    return material;
}

// Every mesh made here has the local box from (-1, -2, -3) to (1, 2, 3). The bounds tests below
// shift or grow this box. With no data, CollectRenderables emits no record for the mesh.
FComPointer<FSceneMesh> MakeMesh(FScene* scene, const std::string& name, const FComPointer<FSceneMaterial>& material,
    const FComPointer<FSceneMeshData>& data = nullptr)
{
    FComPointer<FSceneMesh> mesh;
    mesh.Attach(new FSceneMesh(scene, name, material, data, _mm_setr_ps(-1, -2, -3, 0), _mm_setr_ps(1, 2, 3, 0)));
    return mesh;
}
} // namespace

TEST(SceneMesh, ProviderIdentityFollowsTheOverrides)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneMaterial> material = MakeMaterial(1.0f);
    FComPointer<FSceneMesh> mesh = MakeMesh(scene.Get(), "Mesh", material);
    const uint64_t materialHash = material->Tweakables->ContentHash;
    ASSERT_NE(materialHash, 0u);
    // With no overrides set, the provider's hash equals the material's.
    EXPECT_EQ(mesh->ParameterProvider->ContentHash, materialHash);

    // Overrides holding the material's own values hash like the material: the salt alone is left.
    const float same = 1.0f;
    mesh->GetTweakables()->SetProperty(ComputeNameKey("Gain"), FRHIVT_Float, 1, 1, 4, &same);
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    mesh->GetTweakables()->SetProperty(ComputeNameKey("Tint"), FRHIVT_Float, 4, 1, 16, tint);
    EXPECT_EQ(mesh->MeshTweakables->Tweakables->ContentHash, materialHash);
    // The provider hash is material hash ^ overrides hash ^ salt. Here the first two are equal and
    // cancel, so the salt is the whole result.
    EXPECT_EQ(mesh->ParameterProvider->ContentHash, 0xDEADBAADF00DB00Bull);

    const float changed = 3.0f;
    mesh->GetTweakables()->SetProperty(ComputeNameKey("Gain"), FRHIVT_Float, 1, 1, 4, &changed);
    const uint64_t overridesHash = mesh->MeshTweakables->Tweakables->ContentHash;
    EXPECT_NE(overridesHash, materialHash);
    // One changed value makes the two hashes differ, so all three terms stay in the XOR.
    EXPECT_EQ(mesh->ParameterProvider->ContentHash, materialHash ^ overridesHash ^ 0xDEADBAADF00DB00Bull);

    // The override's value is the one read; the material keeps its own.
    float value = 0.0f;
    EXPECT_TRUE(mesh->ParameterProvider->GetValue(ComputeNameKey("Gain"), &value));
    EXPECT_EQ(value, 3.0f);
    EXPECT_TRUE(material->Tweakables->GetValue(ComputeNameKey("Gain"), &value));
    EXPECT_EQ(value, 1.0f);
    // A key that neither the overrides nor the material holds makes GetValue return false.
    EXPECT_FALSE(mesh->ParameterProvider->GetValue(ComputeNameKey("Missing"), &value));
    mesh->UnregisterFromScene(scene);
}

TEST(SceneMesh, AnimatedParametersStartFromTheCurrentValueAndFollowTheFrame)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneMaterial> material = MakeMaterial(2.0f);
    FComPointer<FSceneMesh> mesh = MakeMesh(scene.Get(), "Mesh", material);
    // Creating a track for a key the material lacks still succeeds. It starts with one key at
    // frame 0 whose value is 0.
    FSceneScalarAnimationTrack* missing = mesh->GetScalarParameterTrack(ComputeNameKey("Nothing"), true);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->Keys.size(), 1u);
    EXPECT_EQ(missing->Keys[0].Frame, 0u);
    EXPECT_EQ(missing->Keys[0].Value, 0.0f);
    EXPECT_FALSE(mesh->HasAnimatedParameter(ComputeNameKey("Nothing"))); // one key: constant

    // Asking with create set takes the first key's value from the current parameter value, 2 here,
    // not from zero.
    FSceneScalarAnimationTrack* gain = mesh->GetScalarParameterTrack(ComputeNameKey("Gain"), true);
    ASSERT_EQ(gain->Keys.size(), 1u);
    EXPECT_EQ(gain->Keys[0].Value, 2.0f);
    // A second key at frame 10 makes the track vary, which is the condition for
    // HasAnimatedParameter.
    gain->AddKey(10, 4.0f);
    EXPECT_TRUE(mesh->HasAnimatedParameter(ComputeNameKey("Gain")));
    FSceneVectorAnimationTrack* tint = mesh->GetVectorParameterTrack(ComputeNameKey("Tint"), true);
    EXPECT_EQ(Floats(tint->Evaluate(0.0f)), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    // A lookup without create returns the existing track, not a new one.
    EXPECT_EQ(mesh->GetScalarParameterTrack(ComputeNameKey("Gain"), false), gain);

    const uint64_t before = mesh->ParameterProvider->ContentHash;
    // Update evaluates each track at frame 5 and writes the result into the mesh's overrides. The
    // material itself is left alone.
    mesh->Update(nullptr, 0.0f, 5.0f, {});
    float value = 0.0f;
    ASSERT_TRUE(mesh->ParameterProvider->GetValue(ComputeNameKey("Gain"), &value));
    EXPECT_EQ(value, 3.0f); // halfway between 2 and 4
    // The hash changes because Update wrote a new value into the overrides, so the overrides hash
    // changed.
    EXPECT_NE(mesh->ParameterProvider->ContentHash, before);
    EXPECT_EQ(mesh->ParameterProvider->ContentHash, material->Tweakables->ContentHash ^ mesh->MeshTweakables->Tweakables->ContentHash ^
                                                       FSceneMesh::FModableTweakables::OverrideHashSalt);

    mesh->RemoveAnimatedParameter(ComputeNameKey("Gain"));
    EXPECT_EQ(mesh->GetScalarParameterTrack(ComputeNameKey("Gain"), false), nullptr);
    // Removing one parameter's track leaves the other tracks in place.
    EXPECT_NE(mesh->GetScalarParameterTrack(ComputeNameKey("Nothing"), false), nullptr);
    mesh->UnregisterFromScene(scene);
}

TEST(SceneMesh, SkinMatricesFollowTheBonesAndForgetRemovedOnes)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> boneA = MakeComPointer<FSceneGizmo>(scene.Get(), "BoneA");
    FComPointer<FSceneGizmo> boneB = MakeComPointer<FSceneGizmo>(scene.Get(), "BoneB");
    boneA->SetLocalTransform(Translation(2, 0, 0));
    // With row vectors, row 0 is where x goes and row 1 is where y goes. So x maps to (0, 1, 0)
    // and y maps to (-1, 0, 0), and row 3 adds a lift of 4 in z.
    FGenericMatrixXMV4x4 turn = MatrixIdentity(); // 90 degrees about z: x -> y, y -> -x
    turn.Rows[0] = _mm_setr_ps(0, 1, 0, 0);
    turn.Rows[1] = _mm_setr_ps(-1, 0, 0, 0);
    turn.Rows[3] = _mm_setr_ps(0, 0, 4, 1);
    boneB->SetLocalTransform(turn);
    // The bones are updated first so their world transforms are current when the mesh combines
    // them in PostUpdate.
    boneA->Update(nullptr, 0.0f, 0.0f, {});
    boneB->Update(nullptr, 0.0f, 0.0f, {});

    FComPointer<FSceneMeshData> data = MakeComPointer<FSceneMeshData>(nullptr);
    FComPointer<FSceneMesh> mesh = MakeMesh(scene.Get(), "Skinned", MakeMaterial(1.0f), data);
    // The third key names no gizmo, so its slot stays unresolved. The three vectors are sized to
    // match before references are resolved.
    mesh->BoneKeys = {ComputeNameKey("BoneA"), ComputeNameKey("BoneB"), ComputeNameKey("NoSuchBone")};
    mesh->InverseBindMatrices = {Translation(-1, 0, 0), Translation(0, -3, 0), Translation(5, 5, 5)};
    mesh->Bones.resize(3);
    mesh->SkinMatrices.assign(3, MatrixIdentity());
    mesh->ResolveReferences(scene);
    EXPECT_EQ(mesh->Bones[0], boneA);
    EXPECT_EQ(mesh->Bones[1], boneB);
    EXPECT_FALSE(mesh->Bones[2]);
    // PostUpdate fills SkinMatrices from each bone's world transform and its inverse bind matrix.
    mesh->PostUpdate(scene, 0.0f, 0.0f);

    // Inverse bind x bone world, by hand: translations add up; the turn maps (0, -3, 0) to (3, 0, 0).
    EXPECT_EQ(Floats(mesh->SkinMatrices[0].Rows[3]), (std::vector<float>{1, 0, 0, 1}));
    // Worked example for bone 1: (0, -3, 0) times the turn gives 0·row0 + (-3)·row1 = (3, 0, 0).
    // Adding the lift (0, 0, 4) gives (3, 0, 4).
    EXPECT_EQ(Floats(mesh->SkinMatrices[1].Rows[0]), (std::vector<float>{0, 1, 0, 0}));
    EXPECT_EQ(Floats(mesh->SkinMatrices[1].Rows[3]), (std::vector<float>{3, 0, 4, 1}));
    EXPECT_EQ(Floats(mesh->SkinMatrices[2].Rows[3]), (std::vector<float>{0, 0, 0, 1})); // unresolved: identity

    // The record's box grows to every skin matrix's translation row.
    FRecordingRenderer renderer;
    mesh->Update(nullptr, 0.0f, 0.0f, {});
    FGenericMatrixXMV4x4 root = MatrixIdentity();
    // The root passed in is the parent's transform; identity here leaves the local box unchanged.
    mesh->CollectRenderables(renderer, root);
    ASSERT_EQ(renderer.MeshInstances.size(), 1u);
    const FRendererMeshInstance& record = renderer.MeshInstances[0];
    ASSERT_EQ(record.SkinMatrices.size(), 3u);
    EXPECT_EQ(Floats(record.LocalBoundsMin), (std::vector<float>{-1, -2, -3, 0}));
    // Max grows from (1, 2, 3) with the translations (1, 0, 0), (3, 0, 4) and (0, 0, 0) to (3, 2,
    // 4). The w lane grows to 1 from the rows' w of 1. Min stays at the local box, since no
    // translation goes below it.
    EXPECT_EQ(Floats(record.LocalBoundsMax), (std::vector<float>{3, 2, 4, 1}));
    EXPECT_EQ(record.RayTraced, 0); // skinned
    // The mesh has no blend-weight tracks, so the record carries no draw data.
    EXPECT_EQ(record.DrawDataSize, 0u);

    // A removed bone leaves its inverse bind matrix for good.
    mesh->RemoveObject(boneB);
    EXPECT_EQ(mesh->BoneKeys[1], 0u);
    EXPECT_FALSE(mesh->Bones[1]);
    EXPECT_EQ(Floats(mesh->SkinMatrices[1].Rows[3]), (std::vector<float>{0, -3, 0, 1}));
    // The key is now zero, so resolving again cannot find BoneB even though it still exists in the
    // scene.
    mesh->ResolveReferences(scene);
    EXPECT_FALSE(mesh->Bones[1]);

    mesh->UnregisterFromScene(scene);
    EXPECT_FALSE(mesh->IsSkinned());
    boneA->UnregisterFromScene(scene);
    boneB->UnregisterFromScene(scene);
}

TEST(SceneMesh, RecordsCarryTransformsBoundsFlagsAndWeights)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneMaterial> material = MakeMaterial(1.0f);
    material->IsSolid = 0;
    material->IsTwoSided = 1;
    // Material flags are copied into each record: IsSolid 0 gives Opaque 0, IsTwoSided gives
    // TwoSided, and Priority gives SortPriority.
    material->Priority = 7;
    FComPointer<FSceneMeshData> data = MakeComPointer<FSceneMeshData>(nullptr);
    FComPointer<FSceneMesh> mesh = MakeMesh(scene.Get(), "Parent", material, data);
    mesh->CastsShadows = 1;
    mesh->SetLocalTransform(Translation(1, 0, 0));
    // The weight goes from 0 at frame 0 to 1 at frame 4, so at frame 1 it is 0.25. BlendWeights is
    // sized to one entry to hold it.
    auto weight = std::make_unique<FSceneScalarAnimationTrack>();
    weight->AddKey(0, 0.0f);
    weight->AddKey(4, 1.0f);
    mesh->BlendWeightTracks.push_back(std::move(weight));
    mesh->BlendWeights.assign(1, 0.0f);
    FComPointer<FSceneMesh> hidden = MakeMesh(scene.Get(), "Hidden", material, data);
    FComPointer<FSceneMesh> child = MakeMesh(scene.Get(), "Child", material, data);
    // The "NoData" mesh has no mesh data, so it adds no record although it is a visible child.
    FComPointer<FSceneMesh> empty = MakeMesh(scene.Get(), "NoData", material);
    hidden->AddChild(nullptr, FComPointer<FSceneGizmo>(child.Get()));
    mesh->AddChild(nullptr, FComPointer<FSceneGizmo>(hidden.Get()));
    mesh->AddChild(nullptr, FComPointer<FSceneGizmo>(empty.Get()));
    // Only the hidden mesh itself is switched off. Its child still adds a record, which is why two
    // records come out.
    hidden->SetVisible(false, false);

    mesh->Update(nullptr, 0.0f, 1.0f, {});
    FRecordingRenderer renderer;
    FGenericMatrixXMV4x4 root = Translation(0, 0, 10);
    mesh->CollectRenderables(renderer, root);
    ASSERT_EQ(renderer.MeshInstances.size(), 2u); // the mesh and the hidden mesh's visible child
    const FRendererMeshInstance& record = renderer.MeshInstances[0];
    // The local (1, 0, 0) composed with the root's (0, 0, 10) gives (1, 0, 10). The inverse
    // negates it for a pure translation.
    EXPECT_EQ(Floats(record.ToWorld.Rows[3]), (std::vector<float>{1, 0, 10, 1}));
    EXPECT_EQ(Floats(record.ToWorldInverse.Rows[3]), (std::vector<float>{-1, 0, -10, 1}));
    EXPECT_EQ(Floats(record.LocalBoundsMin), (std::vector<float>{-1, -2, -3, 0}));
    const std::vector<float> worldMin = Floats(record.WorldBoundsMin), worldMax = Floats(record.WorldBoundsMax);
    // The box (-1..1, -2..2, -3..3) moved by (1, 0, 10) gives (0, -2, 7) to (2, 2, 13). Only xyz
    // are compared.
    EXPECT_EQ(std::vector<float>(worldMin.begin(), worldMin.begin() + 3), (std::vector<float>{0, -2, 7}));
    EXPECT_EQ(std::vector<float>(worldMax.begin(), worldMax.begin() + 3), (std::vector<float>{2, 2, 13}));
    EXPECT_EQ(record.CastsShadows, 1);
    EXPECT_EQ(record.WritesDepth, 1);
    EXPECT_EQ(record.Opaque, 0);
    EXPECT_EQ(record.TwoSided, 1);
    EXPECT_EQ(record.SortPriority, 7);
    EXPECT_EQ(record.Mesh.Get(), data.Get());
    EXPECT_EQ(record.Tweakables.Get(), mesh->ParameterProvider.Get());
    EXPECT_EQ(record.RayTraced, 0); // blend-shaped
    // Four bytes is one float weight. The draw data pointer is checked for 16-byte alignment,
    // which SIMD loads of it may rely on.
    ASSERT_EQ(record.DrawDataSize, 4u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record.DrawData.get()) % 16, 0u);
    EXPECT_EQ(record.GetBlendWeights().Data[0], 0.25f); // frame 1 of 0..4
    EXPECT_EQ(renderer.MeshInstances[1].RayTraced, 1);  // rigid
    // Neither the hidden mesh nor the child has its own offset, so the child inherits the parent's
    // world translation.
    EXPECT_EQ(Floats(renderer.MeshInstances[1].ToWorld.Rows[3]), (std::vector<float>{1, 0, 10, 1}));
    mesh->UnregisterFromScene(scene);
}

TEST(SceneMesh, AMeshWithoutMaterialDrawsWithTheDefaultOneAndSavesKeyZero)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneMeshData> data = MakeComPointer<FSceneMeshData>(nullptr);
    // Passing a null material still leaves Material, ParameterProvider and the overrides set,
    // taken from a default material.
    FComPointer<FSceneMesh> bare = MakeMesh(scene.Get(), "Bare", nullptr, data);
    ASSERT_TRUE(bare->Material);
    EXPECT_TRUE(bare->HasDefaultMaterial());
    ASSERT_TRUE(bare->ParameterProvider);
    EXPECT_TRUE(bare->GetTweakables());
    FRecordingRenderer renderer;
    FGenericMatrixXMV4x4 root = MatrixIdentity();
    bare->Update(nullptr, 0.0f, 0.0f, {});
    bare->CollectRenderables(renderer, root);
    EXPECT_EQ(renderer.MeshInstances.size(), 1u);

    // The record after the gizmo's: material key, mesh-data key, flag, bounds, bone count,
    // matrix count, overrides flag, three track counts.
    FComPointer<FSceneMesh> plain = MakeMesh(scene.Get(), "Plain", MakeMaterial(1.0f), data);
    // A plain gizmo with the same name and type writes the same bytes the mesh writes first. The
    // mesh's own data is whatever follows that prefix.
    const FComPointer<FSceneGizmo> gizmo = MakeComPointer<FSceneGizmo>(nullptr, "Plain", FSRT_Mesh);
    const std::vector<uint8_t> gizmoBytes = WriteToBytes([&](FArchiveWrite& a) { gizmo->Save(a, true); });
    const std::vector<uint8_t> meshBytes = WriteToBytes([&](FArchiveWrite& a) { plain->Save(a, true); });
    ASSERT_EQ(meshBytes.size(), gizmoBytes.size() + 90);
    EXPECT_TRUE(std::equal(gizmoBytes.begin(), gizmoBytes.end(), meshBytes.begin()));
    uint64_t key = 0;
    // The first eight bytes after the gizmo's prefix are the material key.
    memcpy(&key, meshBytes.data() + gizmoBytes.size(), 8);
    EXPECT_EQ(key, plain->Material->GetDatabaseKey());
    const FComPointer<FSceneGizmo> bareGizmo = MakeComPointer<FSceneGizmo>(nullptr, "Bare", FSRT_Mesh);
    const size_t bareGizmoSize = WriteToBytes([&](FArchiveWrite& a) { bareGizmo->Save(a, true); }).size();
    const std::vector<uint8_t> bareBytes = WriteToBytes([&](FArchiveWrite& a) { bare->Save(a, true); });
    memcpy(&key, bareBytes.data() + bareGizmoSize, 8);
    // A mesh drawing with the default material saves key 0 instead of that material's key.
    EXPECT_EQ(key, 0u);
    bare->UnregisterFromScene(scene);
    plain->UnregisterFromScene(scene);
}

TEST(SceneMesh, ARecordBrokenAmongItsWeightTracksStillUpdates)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneMesh> mesh = MakeMesh(scene.Get(), "Weighted", MakeMaterial(1.0f));
    for (float end : {1.0f, 0.5f})
    {
        auto weight = std::make_unique<FSceneScalarAnimationTrack>();
        weight->AddKey(0, 0.0f);
        weight->AddKey(10, end);
        mesh->BlendWeightTracks.push_back(std::move(weight));
    }
    FByteTable file;
    // The file is the FSRT_Mesh tag followed by the mesh's saved record, the layout that
    // CreateObjectFromArchive reads.
    file.U32(FSRT_Mesh).Append(WriteToBytes([&](FArchiveWrite& a) { mesh->Save(a, true); }));
    mesh->UnregisterFromScene(scene);
    // Cut inside the second track: the first one stays with the damaged mesh.
    const size_t trackSize = WriteToBytes([&](FArchiveWrite& a) { mesh->BlendWeightTracks[1]->Save(a); }).size();
    // The cut falls halfway through where the second weight track's bytes lie, counted back from
    // the end of the file. The first track is left whole.
    const size_t cut = file.Bytes.size() - 16 - trackSize / 2;
    FComPointer<FScene> other = MakeComPointer<FScene>();
    FComPointer<FSceneGizmo> read =
        other->CreateObjectFromArchive(*MakeReader(std::vector<uint8_t>(file.Bytes.begin(), file.Bytes.begin() + ptrdiff_t(cut))));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->IsDamaged());
    FSceneMesh* broken = static_cast<FSceneMesh*>(read.Get());
    ASSERT_EQ(broken->BlendWeightTracks.size(), 2u);
    // Update must size BlendWeights to the tracks even on a damaged mesh. The intact first track
    // reaches 0.5 at frame 5, half of its 1 at frame 10.
    read->Update(nullptr, 0.5f, 5.0f, {});
    ASSERT_EQ(broken->BlendWeights.size(), 2u);
    EXPECT_FLOAT_EQ(broken->BlendWeights[0], 0.5f);
    read->UnregisterFromScene(other);
}

namespace
{
// "Gain" 4 bytes, "Tint" 16, "Rgb" 12 and "Frame" a 64-byte matrix.
FComPointer<FSceneMaterial> MakeMixedMaterial()
{
    FComPointer<FSceneMaterial> material = MakeMaterial(2.0f);
    const float rgb[3] = {0.1f, 0.2f, 0.3f};
    material->Tweakables->AddValue(ComputeNameKey("Rgb"), FRHIVT_Float, 3, 1, 12, rgb, nullptr);
    float frame[16] = {};
    for (int i = 0; i < 16; ++i)
        frame[i] = float(i + 1);
    material->Tweakables->AddValue(ComputeNameKey("Frame"), FRHIVT_Matrix4x4, 16, 1, 64, frame, nullptr);
    return material;
}

std::vector<float> StoredFloats(const FMaterialTweakables& tweakables, const char* name)
{
    const FTweakableValue* value = tweakables.FindValue(ComputeNameKey(name));
    if (!value)
        return {};
    // Reads the stored bytes as floats, Size / 4 of them. A missing key gives an empty vector.
    std::vector<float> floats(value->Size / 4);
    memcpy(floats.data(), value->Data(), floats.size() * 4);
    return floats;
}

// Two keys, at frames 0 and 10, so frame 5 gives the midpoint: 5.5 for (5, 6).
std::unique_ptr<FSceneScalarAnimationTrack> ScalarTrack(float first, float last)
{
    auto track = std::make_unique<FSceneScalarAnimationTrack>();
    track->AddKey(0, first);
    track->AddKey(10, last);
    return track;
}

// A single key, so the track yields the same vector at every frame.
std::unique_ptr<FSceneVectorAnimationTrack> VectorTrack(FVectorXMV value)
{
    auto track = std::make_unique<FSceneVectorAnimationTrack>();
    track->AddKey(0, value);
    return track;
}
} // namespace

TEST(SceneMesh, NewParameterTracksTakeOnlyParametersOfTheirSize)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneMesh> mesh = MakeMesh(scene.Get(), "Mesh", MakeMixedMaterial());
    // A scalar is 4 bytes, a vector 16: a parameter of another size gets no track (reading its
    // value into the track's first key would write past it).
    EXPECT_EQ(mesh->GetScalarParameterTrack(ComputeNameKey("Tint"), true), nullptr);
    EXPECT_EQ(mesh->GetScalarParameterTrack(ComputeNameKey("Frame"), true), nullptr);
    EXPECT_EQ(mesh->GetVectorParameterTrack(ComputeNameKey("Frame"), true), nullptr);
    EXPECT_EQ(mesh->GetVectorParameterTrack(ComputeNameKey("Rgb"), true), nullptr);
    EXPECT_EQ(mesh->GetVectorParameterTrack(ComputeNameKey("Gain"), true), nullptr);
    // The refused requests added nothing, so no empty track is left behind.
    EXPECT_TRUE(mesh->ScalarParameterTracks.empty());
    EXPECT_TRUE(mesh->VectorParameterTracks.empty());

    FSceneScalarAnimationTrack* gain = mesh->GetScalarParameterTrack(ComputeNameKey("Gain"), true);
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->Keys[0].Value, 2.0f);
    FSceneVectorAnimationTrack* tint = mesh->GetVectorParameterTrack(ComputeNameKey("Tint"), true);
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(Floats(tint->Evaluate(0.0f)), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    mesh->UnregisterFromScene(scene);
}

TEST(SceneMesh, AnUpdateSetsNoMoreOfAParameterThanItsTrackHolds)
{
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneMesh> mesh = MakeMesh(scene.Get(), "Mesh", MakeMixedMaterial());
    // Tracks put in place by hand on parameters larger than their values.
    mesh->ScalarParameterTracks.emplace_back(ComputeNameKey("Tint"), ScalarTrack(8.0f, 8.0f));
    mesh->VectorParameterTracks.emplace_back(ComputeNameKey("Frame"), VectorTrack(_mm_setr_ps(-1, -2, -3, -4)));
    mesh->Update(nullptr, 0.0f, 0.0f, {});
    const FMaterialTweakables& overrides = *mesh->MeshTweakables->Tweakables;
    // The scalar writes only the first 4 bytes of "Tint": 8 replaces 0.25, and the other three
    // floats stay.
    EXPECT_EQ(StoredFloats(overrides, "Tint"), (std::vector<float>{8.0f, 0.5f, 0.75f, 1.0f}));
    std::vector<float> frame(16);
    for (int i = 0; i < 16; ++i)
        frame[i] = i < 4 ? -float(i + 1) : float(i + 1);
    EXPECT_EQ(StoredFloats(overrides, "Frame"), frame);
    mesh->UnregisterFromScene(scene);
}

TEST(SceneMesh, ARecordWhoseParameterTrackDisagreesWithItsParameterIsRefused)
{
    FComPointer<FSceneMaterial> material = MakeMixedMaterial();
    const struct
    {
        const char* Name;
        const char* Parameter;
        bool Vector;
        bool OverrideOnly; // the parameter is the overrides' own, of 16 bytes
        bool Refused;
    } cases[] = {
        {"scalar on a float", "Gain", false, false, false},
        {"vector on four floats", "Tint", true, false, false},
        {"scalar on nothing", "Missing", false, false, false},
        {"vector on nothing", "Missing", true, false, false},
        {"vector on the overrides' four floats", "Extra", true, true, false},
        {"scalar on four floats", "Tint", false, false, true},
        {"scalar on a matrix", "Frame", false, false, true},
        {"vector on a float", "Gain", true, false, true},
        {"vector on three floats", "Rgb", true, false, true},
        {"vector on a matrix", "Frame", true, false, true},
        {"scalar on the overrides' four floats", "Extra", false, true, true},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.Name);
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        // The material goes into both scenes, so the scene that reads the record holds the
        // material the record names.
        scene->AddMaterial(material);
        FComPointer<FSceneMesh> mesh = MakeMesh(scene.Get(), "Mesh", material);
        // "Extra" exists only in this mesh's overrides, not in the material. This tests that
        // loading checks the track's size against the overrides too.
        if (entry.OverrideOnly)
        {
            const float extra[4] = {1, 2, 3, 4};
            mesh->GetTweakables()->Tweakables->AddValue(ComputeNameKey("Extra"), FRHIVT_Float, 4, 1, 16, extra, nullptr);
        }
        const uint64_t key = ComputeNameKey(entry.Parameter);
        if (entry.Vector)
            mesh->VectorParameterTracks.emplace_back(key, VectorTrack(_mm_setr_ps(5, 6, 7, 8)));
        else
            mesh->ScalarParameterTracks.emplace_back(key, ScalarTrack(5.0f, 6.0f));
        FByteTable file;
        file.U32(FSRT_Mesh).Append(WriteToBytes([&](FArchiveWrite& a) { mesh->Save(a, true); }));
        mesh->UnregisterFromScene(scene);

        FComPointer<FScene> other = MakeComPointer<FScene>();
        other->AddMaterial(material);
        FComPointer<FSceneGizmo> read = other->CreateObjectFromArchive(*MakeReader(file.Bytes));
        ASSERT_TRUE(read);
        FSceneMesh* loaded = static_cast<FSceneMesh*>(read.Get());
        EXPECT_EQ(read->IsDamaged(), entry.Refused);
        // A refused record keeps neither track, and an accepted one keeps its single track.
        EXPECT_EQ(loaded->ScalarParameterTracks.size() + loaded->VectorParameterTracks.size(), entry.Refused ? 0u : 1u);
        // What was kept updates within the parameters' own sizes.
        read->Update(nullptr, 0.0f, 5.0f, {});
        // Tracks on "Missing" may leave no stored value, so the check runs only where the
        // overrides hold the key.
        if (!entry.Refused && loaded->MeshTweakables && loaded->MeshTweakables->Tweakables->FindValue(key))
        {
            const std::vector<float> stored = StoredFloats(*loaded->MeshTweakables->Tweakables, entry.Parameter);
            ASSERT_FALSE(stored.empty());
            // A vector track holds 5 at every frame. The scalar track is at its midpoint, 5.5, at
            // frame 5.
            EXPECT_EQ(stored[0], entry.Vector ? 5.0f : 5.5f);
        }
        read->UnregisterFromScene(other);
    }
}

TEST(SceneMesh, ARecordWhoseOverridesRepeatAKeyIsRefused)
{
    // Entries put in place by hand: the adding operations keep one entry per key, so only a
    // damaged file repeats one (whose entries of equal key would not keep their order).
    FComPointer<FSceneMaterial> material = MakeMaterial(1.0f);
    const uint64_t key = ComputeNameKey("Gain");
    const struct
    {
        const char* Name;
        void (*Repeat)(FMaterialTweakables& set, uint64_t key);
    } cases[] = {
        {"values",
            [](FMaterialTweakables& set, uint64_t key) {
                FTweakableValue first, second;
                for (FTweakableValue* value : {&first, &second})
                {
                    value->Key = key;
                    value->VarType = FRHIVT_Float;
                    value->Components = 1;
                    value->Count = 1;
                    value->Allocate(4);
                }
                // The second entry differs in VarType, so the test covers a repeated key even when
                // the entries are not identical.
                second.VarType = FRHIVT_Int32;
                set.Values.push_back(first);
                set.Values.push_back(second);
            }},
        {"textures",
            [](FMaterialTweakables& set, uint64_t key) {
                set.Textures.push_back({key, nullptr});
                set.Textures.push_back({key, nullptr});
            }},
        {"samplers",
            [](FMaterialTweakables& set, uint64_t key) {
                set.Samplers.push_back({key, nullptr});
                set.Samplers.push_back({key, nullptr});
            }},
    };
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.Name);
        FComPointer<FScene> scene = MakeComPointer<FScene>();
        scene->AddMaterial(material);
        FComPointer<FSceneMesh> mesh = MakeMesh(scene.Get(), "Mesh", material);
        entry.Repeat(*mesh->GetTweakables()->Tweakables, key);
        FByteTable file;
        file.U32(FSRT_Mesh).Append(WriteToBytes([&](FArchiveWrite& a) { mesh->Save(a, true); }));
        // The overrides are saved on their own as well, so FMaterialTweakables' reader is tested
        // without the mesh around it.
        const std::vector<uint8_t> set = WriteToBytes([&](FArchiveWrite& a) { mesh->MeshTweakables->Tweakables->Save(a); });
        mesh->UnregisterFromScene(scene);

        FComPointer<FMaterialTweakables> read = MakeComPointer<FMaterialTweakables>(*MakeReader(set), nullptr, true);
        EXPECT_TRUE(read->IsDamaged());
        // Reading keeps one entry for the repeated key across values, textures and samplers, and
        // flags the set as damaged.
        EXPECT_EQ(read->Values.size() + read->Textures.size() + read->Samplers.size(), 1u);

        FComPointer<FScene> other = MakeComPointer<FScene>();
        other->AddMaterial(material);
        FComPointer<FSceneGizmo> object = other->CreateObjectFromArchive(*MakeReader(file.Bytes));
        ASSERT_TRUE(object);
        // The same repeat inside a whole mesh record marks the loaded mesh as damaged.
        EXPECT_TRUE(object->IsDamaged());
        object->UnregisterFromScene(other);
    }
}
