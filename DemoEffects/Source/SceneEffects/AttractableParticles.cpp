/*
 * Loads, saves and draws a particle system whose mesh is built from a particle count, two point
 * sizes, bounds, setup and update compute shader names, and four user textures. The constructor
 * reads the record in the order Save writes it, then resolves the material, the tweakables and the
 * textures. ResolveReferences builds the mesh and links the attractor by name. Update samples the
 * optional tracks each frame, and CollectRenderables hands the mesh, material and attractor points
 * to the renderer. Setters that change a mesh input call Rebuild, while a new attractor name only
 * raises a flag that PostUpdate acts on.
 */
#include "SceneEffects/AttractableParticles.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "Filesystem/FilesystemManager.h"
#include "Renderer/SceneRendererInterface.h"
#include "RHI/RHIDevice.h"
#include "SceneEffects/ParticlesAttractor.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMaterialTweakables.h"
#include "SceneManager/SceneOptionalTrack.h"
#include "SceneManager/SceneScalarAnimationTrack.h"
#include "SceneManager/SceneVectorAnimationTrack.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace
{
// CollectRenderables skips drawing when Opacity is at or below this value (1/16384, about
// 0.000061).
constexpr float Tolerance = 1.0f / 16384.0f;
// Point sizes that move by no more than this keep the mesh.
constexpr float PointSizeTolerance = 0.001f;

// The name of a compute shader path "\shaders\<name>.efo.dx11" (prefix and extensions in any
// case); false for any other path, and for one longer than a record's names (which no file
// name exceeds).
bool ShaderNameOfPath(const char* path, std::string& name)
{
    static const char prefix[] = "\\shaders\\";
    // The path must hold the nine characters of ".efo.dx11" after the prefix, so the name is
    // whatever lies between the two.
    constexpr size_t PrefixLength = sizeof(prefix) - 1, ExtensionsLength = 9; // ".efo.dx11"
    const std::string text(path);
    // The shortest path accepted here is 18 characters, which yields an empty name.
    if (text.size() < PrefixLength + ExtensionsLength || text.size() > MaxSceneEffectPathLength)
        return false;
    for (size_t i = 0; i < PrefixLength; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    // "dx11" is checked on the whole path, then "efo" on the path without its last five characters
    // (".dx11"). For example, "\shaders\flow.efo.dx11" (22 characters) gives substr(9, 22 - 9 - 9
    // = 4), which is "flow".
    if (!FFileSystemManager::HasExtension(path, "dx11") || !FFileSystemManager::HasExtension(text.substr(0, text.size() - 5).c_str(), "efo"))
        return false;
    name = text.substr(PrefixLength, text.size() - PrefixLength - ExtensionsLength);
    return true;
}

// Clamps into [0, 1]: -0.5 gives 0 and 1.7 gives 1. A NaN fails the >= test and also gives 0.
float Unit(float value)
{
    return value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
}
} // namespace

// Fields are read in exactly the order Save writes them, so both methods must change together. The
// base constructor reads the shared part and tags the object as a particle system.
FAttractableParticles::FAttractableParticles(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
    : FSceneRenderableMaterial(scene, archive, FSRT_ParticleSystem, nameOverride, recursive)
{
    // The base part may already have marked the object damaged, and then nothing of this type is
    // read.
    if (Damaged)
        return;
    archive.ReadValue(Attraction);
    ReadOptionalTrack(archive, AttractionTrack);
    archive.ReadValue(Opacity);
    ReadOptionalTrack(archive, OpacityTrack);
    archive.ReadValue(UserData);
    ReadOptionalTrack(archive, UserDataTrack);
    archive.ReadValue(MaterialKey);
    archive.ReadString(AttractorName).ReadString(SetupShaderName).ReadString(UpdateShaderName);
    archive.ReadValue(BoundsMin).ReadValue(BoundsMax).ReadValue(ParticleCount).ReadValue(PointSizeA).ReadValue(PointSizeB);
    // Each of the four slots is read as path, sRGB byte and mip byte. An overlong path marks the
    // archive damaged, but reading goes on.
    for (FTextureSlot& slot : UserTextures)
    {
        archive.ReadString(slot.Path).ReadValue(slot.SRGB).ReadValue(slot.GenerateMips);
        if (slot.Path.size() > MaxSceneEffectPathLength)
            archive.MarkDamaged();
    }
    for (const std::string* name : {&AttractorName, &SetupShaderName, &UpdateShaderName})
        if (name->size() > MaxSceneEffectPathLength)
            archive.MarkDamaged();
    // No particle is no system; a count past the mesh's bound is held there rather than
    // dropping the object, since other writers may give more than editing allows.
    if (ParticleCount == 0)
        archive.MarkDamaged();
    else if (ParticleCount > FParticleMeshData::MaxParticles && !archive.IsDamaged())
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Particle system \"%s\": %u particles refused (1 to %u); %u are used !", Name.c_str(),
            ParticleCount, FParticleMeshData::MaxParticles, FParticleMeshData::MaxParticles);
        ParticleCount = FParticleMeshData::MaxParticles;
    }
    // The material is looked up by key only for an intact record inside a scene. Otherwise
    // SceneMaterial stays empty and the system draws nothing.
    if (!archive.IsDamaged() && scene)
        SceneMaterial = scene->FindMaterial(MaterialKey);
    // A nonzero byte means a tweakables block follows. It is parsed only if the archive is still
    // undamaged, and damage inside that block marks the archive too.
    uint8_t hasTweakables = 0;
    archive.ReadValue(hasTweakables);
    FApplication* application = FApplication::Get();
    // With no application there is no device: textures are then not loaded, and the tweakables
    // receive a null device.
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    if (hasTweakables && !archive.IsDamaged())
    {
        ObjectTweakables = MakeComPointer<FSceneMaterialTweakables>(SceneMaterial, this, archive, device);
        if (ObjectTweakables->IsDamaged())
            archive.MarkDamaged();
    }
    // Damage from any read is merged into Damaged. A damaged object loads no textures and gets no
    // parameters.
    Damaged |= archive.IsDamaged();
    if (Damaged)
        return;
    // Slots with an empty path keep no texture. Loading happens only after the damage check.
    for (FTextureSlot& slot : UserTextures)
        if (!slot.Path.empty() && device)
            slot.Texture = FComPointer<FRHITexture>(
                device->CreateTexture2DFromFile(slot.Path.c_str(), slot.GenerateMips != 0, false, slot.SRGB != 0, 1).Get());
    // Parameters exist only when a material was found. OnTweakablesChanged then links the
    // per-object overrides into them.
    if (SceneMaterial)
    {
        Parameters = MakeComPointer<FSceneMesh::FModableTweakables>(SceneMaterial);
        OnTweakablesChanged();
    }
}

// Disown cuts the tweakables set off from this object, because other holders may keep it alive
// past this destructor.
FAttractableParticles::~FAttractableParticles()
{
    AttractionTrack.reset();
    OpacityTrack.reset();
    UserDataTrack.reset();
    for (FTextureSlot& slot : UserTextures)
        slot.Texture.Reset();
    Attractor.Reset();
    Parameters.Reset();
    FSceneMaterialTweakables::Disown(ObjectTweakables);
    SceneMaterial.Reset();
    MeshData.Reset();
}

void FAttractableParticles::Save(FArchiveWrite& archive, bool recursive) const
{
    // The resulting layout must stay in step with the constructor's reads.
    FSceneGizmo::Save(archive, recursive);
    archive.WriteValue(Attraction);
    WriteOptionalTrack(archive, AttractionTrack);
    archive.WriteValue(Opacity);
    WriteOptionalTrack(archive, OpacityTrack);
    archive.WriteValue(UserData);
    WriteOptionalTrack(archive, UserDataTrack);
    // The key of the resolved material is written if there is one; otherwise the key read from the
    // file is kept, so an unresolved material survives a resave.
    archive.WriteValue(SceneMaterial ? SceneMaterial->GetDatabaseKey() : MaterialKey);
    archive.WriteString(AttractorName).WriteString(SetupShaderName).WriteString(UpdateShaderName);
    archive.WriteValue(BoundsMin).WriteValue(BoundsMax).WriteValue(ParticleCount).WriteValue(PointSizeA).WriteValue(PointSizeB);
    for (const FTextureSlot& slot : UserTextures)
        archive.WriteString(slot.Path).WriteValue(slot.SRGB).WriteValue(slot.GenerateMips);
    // A one-byte flag precedes the tweakables block, matching the hasTweakables byte the
    // constructor reads.
    archive.WriteValue(uint8_t(ObjectTweakables ? 1 : 0));
    if (ObjectTweakables)
        ObjectTweakables->Save(archive, recursive);
}

// Each call builds a new mesh from the current settings. Callers replace MeshData with the result,
// and the four texture references are copied into a local array for the mesh constructor.
FComPointer<FParticleMeshData> FAttractableParticles::MakeMesh() const
{
    FComPointer<FRHITexture> textures[4];
    for (int slot = 0; slot < 4; ++slot)
        textures[slot] = UserTextures[slot].Texture;
    FComPointer<FParticleMeshData> mesh;
    mesh.Attach(new FParticleMeshData(ParticleCount, PointSizeA, PointSizeB, BoundsMin, BoundsMax, SetupShaderName.c_str(),
        UpdateShaderName.c_str(), textures));
    return mesh;
}

void FAttractableParticles::Link(const FComPointer<FScene>& scene)
{
    // Clearing the flag and the attractor first means a missing or mistyped object leaves no
    // attractor at all.
    RelinkAttractor = 0;
    Attractor.Reset();
    if (AttractorName.empty() || !scene)
        return;
    // Only an attractor's points mean anything to the update pass.
    const FComPointer<FSceneResource>& found = scene->FindObject(ComputeNameKey(AttractorName.c_str()));
    // The type check matters because CollectRenderables casts the attractor to FParticlesAttractor
    // without checking. An object with the same name but another type is ignored.
    if (found && found->Type == FSRT_ParticleAttractor)
        Attractor = FComPointer<FSceneGizmo>(static_cast<FSceneGizmo*>(found.Get()));
}

void FAttractableParticles::ResolveReferences(const FComPointer<FScene>& scene)
{
    FSceneGizmo::ResolveReferences(scene);
    // The mesh is built only after the base part has resolved, and the attractor is linked after
    // that.
    MeshData = MakeMesh();
    Link(scene);
}

void FAttractableParticles::PostUpdate(const FComPointer<FScene>& scene, float time, float frame)
{
    FSceneGizmo::PostUpdate(scene, time, frame);
    // A rename from SetAttractorName takes effect here, on the next PostUpdate.
    if (RelinkAttractor)
        Link(scene);
}

void FAttractableParticles::UnregisterFromScene(const FComPointer<FScene>& scene)
{
    FSceneGizmo::UnregisterFromScene(scene);
    // Dropping the attractor leaves no reference into the scene this object has left.
    Attractor.Reset();
}

void FAttractableParticles::RemoveObject(const FComPointer<FSceneGizmo>& target)
{
    FSceneGizmo::RemoveObject(target);
    // If the removed object is the linked attractor, it is dropped so that CollectRenderables no
    // longer reads its point buffer.
    if (Attractor && Attractor == target)
        Attractor.Reset();
}

void FAttractableParticles::Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook)
{
    // Tracks overwrite the stored values each frame before the base update runs. Without a track,
    // the last set value stays in use.
    if (AttractionTrack)
        Attraction = AttractionTrack->Evaluate(frame);
    if (OpacityTrack)
        Opacity = OpacityTrack->Evaluate(frame);
    if (UserDataTrack)
    {
        // The evaluated vector is stored into a 16-byte aligned four-float array and then copied
        // lane by lane into UserData.
        alignas(16) float lanes[4];
        VectorStore(lanes, UserDataTrack->Evaluate(frame));
        UserData = FVector4DFloat(lanes[0], lanes[1], lanes[2], lanes[3]);
    }
    FSceneGizmo::Update(parent, time, frame, hook);
    if (MeshData)
        MeshData->SetTime(time);
}

void FAttractableParticles::CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform)
{
    // Without its material or mesh the system has nothing to draw with.
    if (Visible && MeshData && !(SceneMaterial && SceneMaterial->Effect && Parameters) && !ReportedMissingMaterial)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Particle system \"%s\" has no material to draw with and is not drawn !", Name.c_str());
        ReportedMissingMaterial = 1;
    }
    // All of these must hold to draw. For example, an opacity of 0.00005 is below Tolerance, so
    // nothing is drawn.
    if (Visible && Opacity > Tolerance && MeshData && SceneMaterial && SceneMaterial->Effect && Parameters)
    {
        const FGenericMatrixXMV4x4 world = MatrixMultiply(WorldTransform, rootTransform);
        const FGenericMatrixXMV4x4 inverse = MatrixInverse(world);
        if (Attractor)
        {
            const FParticlesAttractor* attractor = static_cast<const FParticlesAttractor*>(Attractor.Get());
            MeshData->SetAttraction(Attraction);
            MeshData->SetAttractionBuffer(attractor->GetPointBuffer(), attractor->GetPointCount());
            // The attractor's world transform is combined with the inverse of this system's world
            // matrix before it reaches the mesh.
            MeshData->SetAttractionTransform(MatrixMultiply(attractor->WorldTransform, inverse));
        }
        MeshData->SetOpacity(Opacity);
        MeshData->SetUserData(UserData);
        FRendererMeshInstance& record = renderer.AddMeshInstance();
        record.ToWorld = world;
        record.ToWorldInverse = inverse;
        record.LocalBoundsMin = VectorSet(BoundsMin.x, BoundsMin.y, BoundsMin.z, BoundsMin.w);
        record.LocalBoundsMax = VectorSet(BoundsMax.x, BoundsMax.y, BoundsMax.z, BoundsMax.w);
        // The world box starts as a copy of the local box and is transformed in place on the next
        // line.
        record.WorldBoundsMin = record.LocalBoundsMin;
        record.WorldBoundsMax = record.LocalBoundsMax;
        world.TransformAABB(record.WorldBoundsMin, record.WorldBoundsMax);
        record.Opaque = SceneMaterial->IsSolid;
        record.TwoSided = SceneMaterial->IsTwoSided;
        record.Instanced = SceneMaterial->HasInstancing;
        record.HalfResolution = SceneMaterial->NeedsHalfResolution;
        record.SortPriority = SceneMaterial->Priority;
        record.Effect = SceneMaterial->Effect;
        record.Tweakables = FComPointer<FRendererFXParametersInterface>(Parameters.Get());
        record.Mesh = FComPointer<FRendererMeshInterface>(MeshData.Get());
        // Particles never cast shadows, write depth or take part in ray tracing.
        record.CastsShadows = 0;
        record.WritesDepth = 0;
        record.RayTraced = 0;
    }
    // Children are collected even when this system itself draws nothing.
    FSceneGizmo::CollectRenderables(renderer, rootTransform);
}

// Must run after every swap of ObjectTweakables, so that the parameters point at the current set
// and their hash is refreshed. It does nothing without a material.
void FAttractableParticles::OnTweakablesChanged()
{
    if (!Parameters)
        return;
    Parameters->Overrides = ObjectTweakables;
    Parameters->UpdateHash();
}

// The first request creates an empty set bound to the material. The reference returned is to the
// member itself.
FComPointer<FSceneMaterialTweakables>& FAttractableParticles::GetTweakables()
{
    if (!ObjectTweakables)
    {
        ObjectTweakables = MakeComPointer<FSceneMaterialTweakables>(SceneMaterial, this);
        OnTweakablesChanged();
    }
    return ObjectTweakables;
}

void FAttractableParticles::SetAttraction(float value)
{
    // The track is dropped; otherwise the next Update would overwrite the new value. The value is
    // clamped to [0, 1].
    AttractionTrack.reset();
    Attraction = Unit(value);
}

void FAttractableParticles::SetOpacity(float value)
{
    OpacityTrack.reset();
    Opacity = Unit(value);
}

void FAttractableParticles::SetUserData(const FVector4DFloat& value)
{
    // Unlike attraction and opacity, UserData is stored unclamped.
    UserDataTrack.reset();
    UserData = value;
}

void FAttractableParticles::SetAttractorName(const std::string& name)
{
    // An unchanged name does nothing. A new name is only linked on the next PostUpdate.
    if (name == AttractorName)
        return;
    AttractorName = name;
    RelinkAttractor = 1;
}

void FAttractableParticles::SetShaderName(std::string& stored, const char* path)
{
    // A null or empty path clears the name and rebuilds the mesh.
    if (!path || !*path)
    {
        stored.clear();
        Rebuild();
        return;
    }
    std::string name;
    // A path that is not in the "\shaders\<name>.efo.dx11" form is ignored. Only the bare name is
    // stored; for example, "\shaders\flow.efo.dx11" stores "flow".
    if (!ShaderNameOfPath(path, name) || FFileSystemManager::ComparePaths(name.c_str(), stored.c_str()))
        return;
    stored = name;
    Rebuild();
}

void FAttractableParticles::SetSetupShader(const char* path)
{
    SetShaderName(SetupShaderName, path);
}

void FAttractableParticles::SetUpdateShader(const char* path)
{
    SetShaderName(UpdateShaderName, path);
}

void FAttractableParticles::SetBounds(const FVector4DFloat& boundsMin, const FVector4DFloat& boundsMax)
{
    BoundsMin = boundsMin;
    BoundsMax = boundsMax;
    // No comparison is made, so every call rebuilds the mesh, even with equal bounds.
    Rebuild();
}

void FAttractableParticles::SetBoundsMin(const FVector4DFloat& value)
{
    SetBounds(value, BoundsMax);
}

void FAttractableParticles::SetBoundsMax(const FVector4DFloat& value)
{
    SetBounds(BoundsMin, value);
}

void FAttractableParticles::SetPointSize(float (&stored)[2], float x, float y)
{
    // The call returns early only when both components moved by no more than 0.001. For example, a
    // stored (1, 1) with a new (1.0005, 1.2) rebuilds, because y moved by 0.2. A NaN difference
    // counts as unchanged.
    if (!(std::fabs(stored[0] - x) > PointSizeTolerance) && !(std::fabs(stored[1] - y) > PointSizeTolerance))
        return;
    stored[0] = x;
    stored[1] = y;
    Rebuild();
}

void FAttractableParticles::SetPointSizeA(float x, float y)
{
    SetPointSize(PointSizeA, x, y);
}

void FAttractableParticles::SetPointSizeB(float x, float y)
{
    SetPointSize(PointSizeB, x, y);
}

void FAttractableParticles::SetUserTexture(uint32_t slot, const FComPointer<FRHITexture>& texture)
{
    // Valid slots are 0 to 3. Passing the texture already in the slot does nothing.
    if (slot >= 4 || texture == UserTextures[slot].Texture)
        return;
    const char* file = texture ? texture->GetFileName() : "";
    // The record could not load the slot again.
    if (strlen(file) > MaxSceneEffectPathLength)
        return;
    FTextureSlot& target = UserTextures[slot];
    target.Texture = texture;
    // The path and flags are taken from the texture itself, so a saved record reloads with the
    // same file, sRGB setting and mip choice. A null texture stores an empty path, which clears
    // the slot.
    target.Path = file;
    target.SRGB = texture && texture->SRGB ? 1 : 0;
    target.GenerateMips = texture && texture->MipLevels != 1 ? 1 : 0;
    Rebuild();
}

void FAttractableParticles::SetUserTextureFromFile(uint32_t slot, const char* path, bool sRGB, bool generateMips)
{
    // A path no record could hold names no file either.
    if (path && strlen(path) > MaxSceneEffectPathLength)
        return;
    FComPointer<FRHITexture> texture;
    FApplication* application = FApplication::Get();
    // A null or empty path, or a missing device, leaves texture null, and SetUserTexture then
    // clears the slot.
    if (FRHIDevice* device = application ? application->GetDevice() : nullptr; device && path && *path)
        texture = FComPointer<FRHITexture>(device->CreateTexture2DFromFile(path, generateMips, false, sRGB, 1).Get());
    SetUserTexture(slot, texture);
}

void FAttractableParticles::ResetTweakables()
{
    // A script or editor may still hold the old set: it must no longer reach this system.
    FSceneMaterialTweakables::Disown(ObjectTweakables);
    // The new set is empty and bound to the current material.
    ObjectTweakables = MakeComPointer<FSceneMaterialTweakables>(SceneMaterial, this);
    OnTweakablesChanged();
}

void FAttractableParticles::SetParticleCount(uint32_t count)
{
    // The count is held to 1 through MaxEditedParticles, so 0 becomes 1. An unchanged count does
    // not rebuild.
    count = std::clamp(count, 1u, MaxEditedParticles);
    if (count == ParticleCount)
        return;
    ParticleCount = count;
    Rebuild();
}

void FAttractableParticles::Rebuild()
{
    // The current and previous times are carried into the new mesh so that its animation continues
    // instead of restarting. With no mesh yet, both start at 0.
    const float time = MeshData ? MeshData->GetTime() : 0.0f;
    const float previous = MeshData ? MeshData->GetPrevTime() : 0.0f;
    MeshData = MakeMesh();
    MeshData->CarryClock(time, previous);
}
