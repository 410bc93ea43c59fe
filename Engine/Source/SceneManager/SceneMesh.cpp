/*
 * A mesh node that draws a mesh-data object with a material. FModableTweakables gives the renderer
 * one parameter view that layers the mesh's own overrides over the material's set, and combines
 * both hashes into one. Every constructor ends in EnsureMaterial, so a material and a parameter
 * provider always exist afterwards. Each frame, Update evaluates blend-weight and parameter tracks
 * (writing the parameters into the overrides), PostUpdate turns resolved bones into skin matrices,
 * and CollectRenderables emits one renderer record. Bones stay null until ResolveReferences runs.
 * Save writes the fields in the order ReadMeshRecord reads them.
 */
#include "SceneManager/SceneMesh.h"

#include "Core/MathRoutines.h"
#include "EffectSystem/EffectFile.h"
#include "Filesystem/FilesystemManager.h"
#include "Renderer/SceneRendererInterface.h"
#include "RHI/RHIFormats.h"
#include "SceneManager/Scene.h"

#include <algorithm>

namespace
{
// Used for meshes built without a scene or whose material could not be found.
constexpr const char* GDefaultEffect = "Shaders/FXDefault.efo";
constexpr const char* GDefaultDescription = "Shaders/FXDefault.xml";

FSceneResource* RawObject(const FComPointer<FSceneResource>& object)
{
    return object.Get();
}

// Linear search that returns the first track with the key, or null.
template <typename TTrack>
TTrack* FindTrack(const std::vector<std::pair<uint64_t, std::unique_ptr<TTrack>>>& tracks, uint64_t key)
{
    for (const auto& [trackKey, track] : tracks)
        if (trackKey == key)
            return track.get();
    return nullptr;
}

template <typename TTrack>
bool EraseTrack(std::vector<std::pair<uint64_t, std::unique_ptr<TTrack>>>& tracks, uint64_t key)
{
    // Removes only the first entry with the key and reports whether one was found.
    for (auto it = tracks.begin(); it != tracks.end(); ++it)
        if (it->first == key)
        {
            tracks.erase(it);
            return true;
        }
    return false;
}
} // namespace

// ---- FModableTweakables ----

FSceneMesh::FModableTweakables::FModableTweakables(const FComPointer<FSceneMaterial>& material) : Material(material)
{
    // Overrides is still null here, so the hash is just the material's.
    UpdateHash();
}

FSceneMesh::FModableTweakables::~FModableTweakables()
{
    Overrides = nullptr;
    Material = nullptr;
}

void FSceneMesh::FModableTweakables::UpdateHash()
{
    const uint64_t materialHash = Material && Material->Tweakables ? Material->Tweakables->ContentHash : 0;
    // With overrides, their hash and OverrideHashSalt are XORed in. Without overrides, the hash
    // equals the material's, and a material without a set counts as 0.
    ContentHash = Overrides ? materialHash ^ Overrides->Tweakables->ContentHash ^ OverrideHashSalt : materialHash;
}

void FSceneMesh::FModableTweakables::ApplyToShader(const FComPointer<FRHIBaseShader>& shader,
    const FComPointer<FRHIBaseShaderCB>& state) const
{
    // The material's values are applied first and the overrides after, so an overridden parameter
    // ends with the override's value.
    if (Material && Material->Tweakables)
        Material->Tweakables->ApplyToShader(shader, state);
    if (Overrides)
        Overrides->Tweakables->ApplyToShader(shader, state);
}

void FSceneMesh::FModableTweakables::ApplyToProgram(FRHILinkedProgram* program) const
{
    if (Material && Material->Tweakables)
        Material->Tweakables->ApplyToProgram(program);
    if (Overrides)
        Overrides->Tweakables->ApplyToProgram(program);
}

bool FSceneMesh::FModableTweakables::GetValue(uint64_t key, void* out) const
{
    // Both lookups always run (no short-circuit): the material's value is written to out first and
    // an override then writes over it. The result is true if either had the key.
    const bool material = Material && Material->Tweakables && Material->Tweakables->GetValue(key, out);
    const bool overridden = Overrides && Overrides->Tweakables->GetValue(key, out);
    return material || overridden;
}

bool FSceneMesh::FModableTweakables::GetValue(uint64_t key, void* out, uint32_t size) const
{
    const bool material = Material && Material->Tweakables && Material->Tweakables->GetValue(key, out, size);
    const bool overridden = Overrides && Overrides->Tweakables->GetValue(key, out, size);
    return material || overridden;
}

FComPointer<FRHITexture> FSceneMesh::FModableTweakables::GetTexture(uint64_t key) const
{
    // The override set is asked first, and the material's set only when it yields no texture.
    if (Overrides)
        if (FComPointer<FRHITexture> texture = Overrides->GetTexture(key))
            return texture;
    return Material && Material->Tweakables ? Material->Tweakables->GetTexture(key) : nullptr;
}

FComPointer<FRHITextureSampler> FSceneMesh::FModableTweakables::GetSampler(uint64_t key) const
{
    if (Overrides)
        if (FComPointer<FRHITextureSampler> sampler = Overrides->GetSampler(key))
            return sampler;
    return Material && Material->Tweakables ? Material->Tweakables->GetSampler(key) : nullptr;
}

uint32_t FSceneMesh::FModableTweakables::GetInstanceID() const
{
    return Material ? Material->GetInstanceID() : 0;
}

bool FSceneMesh::FModableTweakables::IsTwoSided() const
{
    return Material && Material->IsTwoSided != 0;
}

// ---- Construction ----

FComPointer<FSceneMaterial> FSceneMesh::MakeDefaultMaterial()
{
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("DefaultMaterial", GDefaultEffect, false);
    // A missing description file leaves the default material's parameter set empty.
    FSceneMaterial::ReadParameterFile(material.Get(), GDefaultDescription);
    return material;
}

FSceneMesh::FSceneMesh(FScene* scene, const std::string& name, const FComPointer<FSceneMaterial>& material,
    const FComPointer<FSceneMeshData>& meshData, FVectorXMV boundsMin, FVectorXMV boundsMax)
    : FSceneRenderableMaterial(scene, name, FSRT_Mesh), Material(material), MeshData(meshData), BoundsMin(boundsMin),
      BoundsMax(boundsMax)
{
    EnsureMaterial();
}

FSceneMesh::FSceneMesh(FScene* scene, const std::string& name, const FSceneMeshBuildVertex* vertices, uint32_t available,
    uint32_t vertexCount, const uint32_t* indices, uint32_t indexCount)
    : FSceneRenderableMaterial(scene, name, FSRT_Mesh), CastsShadows(1), BoundsMin(_mm_setr_ps(-1, -1, -1, 0)),
      BoundsMax(_mm_setr_ps(1, 1, 1, 0))
{
    // Without a scene no material or mesh data is made. EnsureMaterial then supplies the default
    // material, and the bounds stay at the unit box from -1 to 1.
    if (scene)
        Material = scene->CreateMaterial(name + "Mat", false, GDefaultEffect);
    EnsureMaterial();
    if (!scene)
        return;
    FVectorXMV bounds[2] = {BoundsMin, BoundsMax};
    // CreateMeshData writes its bounds into the array. They are taken only when mesh data was
    // made; otherwise the unit box remains.
    MeshData = scene->CreateMeshData(vertices, available, vertexCount, indices, indexCount, Material->VertexRequest, bounds);
    if (MeshData)
    {
        BoundsMin = bounds[0];
        BoundsMax = bounds[1];
    }
}

FSceneMesh::FSceneMesh(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
    : FSceneRenderableMaterial(scene, archive, FSRT_Mesh, nameOverride, recursive)
{
    // On a damaged archive ReadMeshRecord returns before its own EnsureMaterial, so this call
    // still leaves a material. Otherwise it rebuilds the provider and reattaches any overrides
    // read.
    ReadMeshRecord(scene, archive);
    EnsureMaterial();
}

FSceneMesh::~FSceneMesh()
{
    BlendWeightTracks.clear();
    ScalarParameterTracks.clear();
    VectorParameterTracks.clear();
    Bones.clear();
    MeshData = nullptr;
    ParameterProvider = nullptr;
    // Disowned rather than just released, so overrides a script still holds no longer call this
    // destroyed mesh.
    FSceneMaterialTweakables::Disown(MeshTweakables);
    Material = nullptr;
}

void FSceneMesh::EnsureMaterial()
{
    // DefaultMaterial marks a material made here, outside the scene. Save then writes key 0 for
    // it, and SwitchMaterial never asks the scene to release it.
    if (!Material)
    {
        Material = MakeDefaultMaterial();
        DefaultMaterial = 1;
    }
    InstallMaterial(Material);
}

void FSceneMesh::InstallMaterial(const FComPointer<FSceneMaterial>& material)
{
    // The new provider starts without overrides. OnTweakablesChanged reattaches any that already
    // exist.
    ParameterProvider = MakeComPointer<FModableTweakables>(material);
    if (MeshTweakables)
        OnTweakablesChanged();
}

void FSceneMesh::ReadMeshRecord(FScene* scene, FArchiveRead& archive)
{
    // Everything read before the refusal is kept. Both the node and the archive are marked
    // damaged, so the caller's later reads see the break.
    auto refuse = [&]() {
        Damaged = true;
        archive.MarkDamaged();
    };
    if (archive.IsDamaged())
        return refuse();
    uint64_t materialKey = 0, meshDataKey = 0;
    float bounds[8] = {};
    archive.ReadValue(materialKey).ReadValue(meshDataKey).ReadValue(CastsShadows).ReadValue(bounds);
    BoundsMin = _mm_loadu_ps(bounds);
    BoundsMax = _mm_loadu_ps(bounds + 4);
    if (scene)
    {
        // A key the scene does not find leaves the pointer null. The material then becomes the
        // default, and null mesh data means the mesh draws nothing.
        Material = scene->FindMaterial(materialKey);
        MeshData = scene->FindMeshData(meshDataKey);
    }
    // The overrides below are made against the material.
    EnsureMaterial();

    // The skeleton: as many inverse bind matrices as bones, no more bones than one skin-cache
    // entry holds.
    uint64_t boneCount = 0;
    // The bone count is capped at what one skin-cache record holds.
    if (!archive.ReadCount(boneCount, 8) || boneCount > FRendererMeshInstance::MaxSkinMatrices)
        return refuse();
    BoneKeys.resize(size_t(boneCount));
    if (boneCount)
        archive.ReadBytes(BoneKeys.data(), int64_t(boneCount * 8));
    uint64_t matrixCount = 0;
    // A matrix count that differs from the bone count clears the keys, so keys, bones and matrices
    // stay empty together.
    if (!archive.ReadCount(matrixCount, 64) || matrixCount != boneCount)
    {
        BoneKeys.clear();
        return refuse();
    }
    InverseBindMatrices.resize(size_t(matrixCount));
    for (FGenericMatrixXMV4x4& matrix : InverseBindMatrices)
    {
        float values[16];
        archive.ReadValue(values);
        matrix = MatrixLoad(values);
    }
    // Bones stay null until ResolveReferences, and skin matrices are identity until the first
    // PostUpdate.
    Bones.resize(BoneKeys.size());
    SkinMatrices.assign(BoneKeys.size(), MatrixIdentity());

    uint8_t hasOverrides = 0;
    archive.ReadValue(hasOverrides);
    if (archive.IsDamaged())
        return refuse();
    if (hasOverrides)
    {
        // The overrides are read with Material as their parent, which is why EnsureMaterial ran
        // above. OnTweakablesChanged then binds them into the provider.
        MeshTweakables = MakeComPointer<FSceneMaterialTweakables>(Material, this, archive);
        OnTweakablesChanged();
        if (MeshTweakables->IsDamaged())
            return refuse();
    }

    // One weight track per blend-shape channel at most.
    uint64_t weightCount = 0;
    // When mesh data was found, the count may not exceed its blend-shape channels. Without mesh
    // data, any count passes.
    if (!archive.ReadCount(weightCount, 8) || (MeshData && weightCount > MeshData->BlendShapes.size()))
        return refuse();
    for (uint64_t i = 0; i < weightCount; ++i)
    {
        BlendWeightTracks.push_back(std::make_unique<FSceneScalarAnimationTrack>(archive));
        if (archive.IsDamaged())
            return refuse();
    }
    // One weight per track, all starting at 0 until Update evaluates them.
    BlendWeights.assign(BlendWeightTracks.size(), 0.0f);

    // Parameter tracks: each value must be exactly what the parameter holds (a parameter
    // that neither the overrides nor the material has takes nothing and is let be).
    uint64_t scalarCount = 0;
    if (!archive.ReadCount(scalarCount, 16))
        return refuse();
    for (uint64_t i = 0; i < scalarCount; ++i)
    {
        uint64_t key = 0;
        archive.ReadValue(key);
        auto track = std::make_unique<FSceneScalarAnimationTrack>(archive);
        // A key with an existing value of another size refuses the whole record. A key unknown to
        // both sets is accepted.
        if (archive.IsDamaged() || !ParameterTakes(key, ScalarParameterSize))
            return refuse();
        ScalarParameterTracks.emplace_back(key, std::move(track));
    }
    uint64_t vectorCount = 0;
    if (!archive.ReadCount(vectorCount, 16))
        return refuse();
    for (uint64_t i = 0; i < vectorCount; ++i)
    {
        uint64_t key = 0;
        archive.ReadValue(key);
        auto track = std::make_unique<FSceneVectorAnimationTrack>(archive);
        if (archive.IsDamaged() || !ParameterTakes(key, VectorParameterSize))
            return refuse();
        VectorParameterTracks.emplace_back(key, std::move(track));
    }
}

void FSceneMesh::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneGizmo::Save(archive, recursive);
    // The default material is not in the scene's database, so key 0 is written instead of its
    // database key.
    const uint64_t materialKey = DefaultMaterial || !Material ? 0 : Material->GetDatabaseKey();
    archive.WriteValue(materialKey).WriteValue(uint64_t(MeshData ? MeshData->Key : 0)).WriteValue(CastsShadows);
    float bounds[8];
    _mm_storeu_ps(bounds, BoundsMin);
    _mm_storeu_ps(bounds + 4, BoundsMax);
    archive.WriteValue(bounds);
    // Bone keys, then the matrix count and matrices, in the layout ReadMeshRecord checks against
    // each other.
    archive.WriteVector(BoneKeys);
    archive.WriteValue(uint64_t(InverseBindMatrices.size()));
    for (const FGenericMatrixXMV4x4& matrix : InverseBindMatrices)
        archive.WriteValue(matrix);
    archive.WriteValue(uint8_t(MeshTweakables ? 1 : 0));
    if (MeshTweakables)
        MeshTweakables->Save(archive, recursive);
    archive.WriteValue(uint64_t(BlendWeightTracks.size()));
    for (const std::unique_ptr<FSceneScalarAnimationTrack>& track : BlendWeightTracks)
        track->Save(archive);
    archive.WriteValue(uint64_t(ScalarParameterTracks.size()));
    for (const auto& [key, track] : ScalarParameterTracks)
    {
        archive.WriteValue(key);
        track->Save(archive);
    }
    archive.WriteValue(uint64_t(VectorParameterTracks.size()));
    for (const auto& [key, track] : VectorParameterTracks)
    {
        archive.WriteValue(key);
        track->Save(archive);
    }
}

// ---- Frame ----

void FSceneMesh::Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook)
{
    // One weight per track, also for a record that broke off among its tracks.
    BlendWeights.resize(BlendWeightTracks.size(), 0.0f);
    // Each weight is its track evaluated at this frame.
    for (size_t i = 0; i < BlendWeightTracks.size(); ++i)
        BlendWeights[i] = BlendWeightTracks[i]->Evaluate(frame);
    for (const auto& [key, track] : ScalarParameterTracks)
    {
        const float value = track->Evaluate(frame);
        // GetTweakables creates the overrides on first use, so a mesh with parameter tracks always
        // carries overrides. Each write recomputes the provider's hash through
        // OnTweakablesChanged.
        GetTweakables()->SetProperty(key, FRHIVT_Float, 1, 1, sizeof(value), &value);
    }
    for (const auto& [key, track] : VectorParameterTracks)
    {
        float value[4];
        _mm_storeu_ps(value, track->Evaluate(frame));
        // A vector parameter is written as one value of 4 floats.
        GetTweakables()->SetProperty(key, FRHIVT_Float, 4, 1, sizeof(value), value);
    }
    FSceneGizmo::Update(parent, time, frame, hook);
}

void FSceneMesh::PostUpdate(const FComPointer<FScene>& scene, float time, float frame)
{
    FSceneGizmo::PostUpdate(scene, time, frame);
    // A bone that is still null keeps its previous skin matrix. For a resolved bone the matrix is
    // its inverse bind matrix times the bone's current world transform.
    for (size_t i = 0; i < Bones.size(); ++i)
        if (Bones[i])
            SkinMatrices[i] = MatrixMultiply(InverseBindMatrices[i], Bones[i]->WorldTransform);
}

void FSceneMesh::ResolveReferences(const FComPointer<FScene>& scene)
{
    FSceneGizmo::ResolveReferences(scene);
    if (!scene)
        return;
    for (size_t i = 0; i < BoneKeys.size(); ++i)
    {
        // A zero key, a key the scene does not know, or an object that is not a gizmo all leave
        // the bone null.
        FSceneResource* object = BoneKeys[i] ? RawObject(scene->FindObject(BoneKeys[i])) : nullptr;
        Bones[i] = object && object->IsGizmo() ? FComPointer<FSceneGizmo>(static_cast<FSceneGizmo*>(object)) : nullptr;
    }
}

void FSceneMesh::UnregisterFromScene(const FComPointer<FScene>& scene)
{
    FSceneGizmo::UnregisterFromScene(scene);
    // Leaving the scene drops the whole skeleton, not only the resolved bone pointers.
    BoneKeys.clear();
    Bones.clear();
    InverseBindMatrices.clear();
    SkinMatrices.clear();
}

void FSceneMesh::RemoveObject(const FComPointer<FSceneGizmo>& target)
{
    FSceneGizmo::RemoveObject(target);
    if (!target)
        return;
    for (size_t i = 0; i < BoneKeys.size(); ++i)
        if (BoneKeys[i] == target->NameKey)
        {
            // Zeroing the key keeps ResolveReferences from binding the bone again. Setting the
            // skin matrix to the inverse bind matrix equals the inverse bind matrix times an
            // identity bone transform.
            BoneKeys[i] = 0;
            Bones[i] = nullptr;
            SkinMatrices[i] = InverseBindMatrices[i];
        }
}

void FSceneMesh::CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform)
{
    if (Visible && MeshData && Material)
    {
        FRendererMeshInstance& record = renderer.AddMeshInstance();
        FVectorXMV boundsMin = BoundsMin, boundsMax = BoundsMax;
        // For a skinned mesh the box also grows to take in the translation row of each copied skin
        // matrix. Matrices beyond MaxSkinMatrices are neither copied nor counted.
        if (IsSkinned())
        {
            record.SkinMatrices.clear();
            record.SkinMatrixTexture = nullptr;
            const size_t count = std::min<size_t>(SkinMatrices.size(), FRendererMeshInstance::MaxSkinMatrices);
            record.SkinMatrices.reserve(count);
            for (size_t i = 0; i < count; ++i)
            {
                record.SkinMatrices.push_back(SkinMatrices[i]);
                boundsMin = _mm_min_ps(boundsMin, SkinMatrices[i].Rows[3]);
                boundsMax = _mm_max_ps(boundsMax, SkinMatrices[i].Rows[3]);
            }
        }
        // The box holds the vertices where this frame's weights move them (culling, shadow
        // casters and the shadow atlas's record of what was drawn rely on it).
        if (IsBlendShaped())
            MeshData->AddBlendShapeReach(
                FRendererBlendWeights{BlendWeights.data(), uint32_t(BlendWeights.size() * sizeof(float))}, boundsMin, boundsMax);
        // The world matrix is the node's world transform multiplied by the root transform, and the
        // world bounds are the local box transformed by it.
        record.ToWorld = MatrixMultiply(WorldTransform, rootTransform);
        record.ToWorldInverse = MatrixInverse(record.ToWorld);
        record.LocalBoundsMin = boundsMin;
        record.LocalBoundsMax = boundsMax;
        record.WorldBoundsMin = boundsMin;
        record.WorldBoundsMax = boundsMax;
        record.ToWorld.TransformAABB(record.WorldBoundsMin, record.WorldBoundsMax);
        record.Effect = Material->Effect;
        // The renderer reads parameters through the provider, so overrides take effect without
        // touching the material.
        record.Tweakables = FComPointer<FRendererFXParametersInterface>(ParameterProvider.Get());
        record.Mesh = FComPointer<FRendererMeshInterface>(MeshData.Get());
        record.CastsShadows = CastsShadows;
        record.WritesDepth = 1;
        record.Opaque = Material->IsSolid;
        record.TwoSided = Material->IsTwoSided;
        record.Instanced = Material->HasInstancing;
        record.HalfResolution = Material->NeedsHalfResolution;
        record.SortPriority = Material->Priority;
        // The draw data carries the weights as raw bytes, 4 per track. It is left unset when the
        // mesh has no weight tracks.
        if (!BlendWeights.empty())
            record.SetDrawData(BlendWeights.data(), uint32_t(BlendWeights.size() * sizeof(float)));
        // Skinned or blend-shaped meshes change shape from frame to frame and are kept out of ray
        // tracing.
        record.RayTraced = IsSkinned() || IsBlendShaped() ? 0 : 1;
    }
    FSceneGizmo::CollectRenderables(renderer, rootTransform);
}

// ---- Material and overrides ----

void FSceneMesh::OnTweakablesChanged()
{
    // Before the provider exists (during construction) nothing is bound. Otherwise the current
    // overrides, even null, are bound and the hash follows.
    if (!ParameterProvider)
        return;
    ParameterProvider->Overrides = MeshTweakables;
    ParameterProvider->UpdateHash();
}

FComPointer<FSceneMaterialTweakables>& FSceneMesh::GetTweakables()
{
    // Overrides are made on first request, parented to the material, and bound into the provider
    // at once.
    if (!MeshTweakables)
    {
        MeshTweakables = MakeComPointer<FSceneMaterialTweakables>(Material, this);
        OnTweakablesChanged();
    }
    return MeshTweakables;
}

bool FSceneMesh::HasAnimatedParameter(uint64_t key) const
{
    // Scalar tracks are searched before vector ones. A track that is constant does not count as
    // animated.
    if (const FSceneScalarAnimationTrack* scalar = FindTrack(ScalarParameterTracks, key))
        return !scalar->IsConstant();
    if (const FSceneVectorAnimationTrack* vector = FindTrack(VectorParameterTracks, key))
        return !vector->IsConstant();
    return false;
}

void FSceneMesh::RemoveAnimatedParameter(uint64_t key)
{
    // A key is looked for among scalar tracks first, and vector tracks are searched only when none
    // matched.
    if (!EraseTrack(ScalarParameterTracks, key))
        EraseTrack(VectorParameterTracks, key);
}

const FTweakableValue* FSceneMesh::FindParameterValue(uint64_t key) const
{
    // The lookup goes through the overrides when they exist, else through the material's set. It
    // gives null when neither is there.
    if (MeshTweakables)
        return MeshTweakables->Tweakables->FindValue(key);
    return Material && Material->Tweakables ? Material->Tweakables->FindValue(key) : nullptr;
}

bool FSceneMesh::ParameterTakes(uint64_t key, uint32_t size) const
{
    const FTweakableValue* value = FindParameterValue(key);
    // An unknown parameter takes any track. A known one takes a track only if its stored size
    // matches exactly.
    return !value || value->Size == size;
}

FSceneScalarAnimationTrack* FSceneMesh::GetScalarParameterTrack(uint64_t key, bool create)
{
    if (FSceneScalarAnimationTrack* track = FindTrack(ScalarParameterTracks, key))
        return track;
    if (!create || !ParameterTakes(key, ScalarParameterSize))
        return nullptr;
    // A new track is seeded with one key at frame 0 holding the current value, or 0 when there is
    // none, so creating it does not change what is drawn.
    float value = 0.0f;
    GetTweakables()->GetValue(key, &value, sizeof(value));
    auto track = std::make_unique<FSceneScalarAnimationTrack>();
    track->AddKey(0, value);
    ScalarParameterTracks.emplace_back(key, std::move(track));
    return ScalarParameterTracks.back().second.get();
}

FSceneVectorAnimationTrack* FSceneMesh::GetVectorParameterTrack(uint64_t key, bool create)
{
    if (FSceneVectorAnimationTrack* track = FindTrack(VectorParameterTracks, key))
        return track;
    if (!create || !ParameterTakes(key, VectorParameterSize))
        return nullptr;
    float value[4] = {};
    GetTweakables()->GetValue(key, value, sizeof(value));
    auto track = std::make_unique<FSceneVectorAnimationTrack>();
    track->AddKey(0, _mm_loadu_ps(value));
    VectorParameterTracks.emplace_back(key, std::move(track));
    return VectorParameterTracks.back().second.get();
}

bool FSceneMesh::SetMaterialByKey(FScene* scene, uint64_t materialKey, bool releaseOld)
{
    // A null scene or an unknown key returns false and leaves the mesh unchanged.
    FComPointer<FSceneMaterial> material = scene ? scene->FindMaterial(materialKey) : nullptr;
    if (!material)
        return false;
    SwitchMaterial(scene, material, releaseOld);
    return true;
}

bool FSceneMesh::SetMaterialByEffect(FScene* scene, const std::string& effectPath, bool releaseOld)
{
    // The effect the path names is the compiled file of the path with the current HS-variant
    // flag (the one a new material would take), so both sides are compiled file names.
    if (Material && Material->Effect &&
        FFileSystemManager::ComparePaths(Material->Effect->GetFileName().c_str(),
            GetEffectFileName(FFileSystemManager::NormalizePath(effectPath.c_str()), Material->Effect->IsHSVariant()).c_str()))
        return false;
    // A non-default material is passed on to the scene's CreateMaterialForEffect. The default
    // material is passed as null.
    FComPointer<FSceneMaterial> material = scene ? scene->CreateMaterialForEffect(DefaultMaterial ? nullptr : Material.Get(), effectPath)
                                                 : nullptr;
    if (!material)
        return false;
    SwitchMaterial(scene, material, releaseOld);
    return true;
}

void FSceneMesh::SwitchMaterial(FScene* scene, const FComPointer<FSceneMaterial>& material, bool releaseOld)
{
    // The old material is held so its database key can still be read after the switch. The mesh's
    // overrides are disowned and replaced by a fresh empty set, so its own parameter values do not
    // carry over to the new material.
    FComPointer<FSceneMaterial> old = Material;
    const bool oldWasDefault = DefaultMaterial != 0;
    ParameterProvider = nullptr;
    FSceneMaterialTweakables::Disown(MeshTweakables);
    Material = material;
    DefaultMaterial = 0;
    ParameterProvider = MakeComPointer<FModableTweakables>(Material);
    MeshTweakables = MakeComPointer<FSceneMaterialTweakables>(Material, this);
    OnTweakablesChanged();
    if (old)
    {
        // The key is taken and this reference dropped before asking the scene, so the scene's
        // check for other users does not count this mesh.
        const uint64_t oldKey = old->GetDatabaseKey();
        old = nullptr;
        // The default material is never handed to the scene, and nothing is released without a
        // scene or without releaseOld.
        if (releaseOld && !oldWasDefault && scene)
            scene->ReleaseMaterialIfUnused(oldKey);
    }
    // Animated parameters survive when the new material still has them, as values of the
    // track's size.
    auto provides = [&](uint64_t key, uint8_t components) {
        const FTweakableValue* value = FindParameterValue(key);
        // A scalar track survives only if the new parameter is a float with 1 component of 4
        // bytes. A vector track needs 4 components and 16 bytes.
        return value && value->VarType == FRHIVT_Float && value->Components == components && value->Size == 4u * components;
    };
    std::erase_if(ScalarParameterTracks, [&](const auto& entry) { return !provides(entry.first, 1); });
    std::erase_if(VectorParameterTracks, [&](const auto& entry) { return !provides(entry.first, 4); });
}

bool FSceneMesh::HasGeometry() const
{
    // Geometry means mesh data and a material, with either vertices or triangles present.
    return MeshData && Material && (MeshData->GetVertexCount() > 0 || MeshData->GetTriangleCount() > 0);
}
