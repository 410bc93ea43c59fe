/*
 * Implements a procedural box primitive for ray tracing. The effect keeps the box, the intersector
 * name and the material parameters, and reads and writes them in its record. It hands the box to
 * its FShaderEfxMesh, which builds a bottom-level structure of one AABB on demand and rebuilds it
 * only after the box moved. A loaded box reaches the mesh only through UpdateResources, which
 * ResolveReferences calls, while SetBox forwards it directly. CollectRenderables then submits one
 * mesh-instance record to ray-traced renderers.
 */
#include "SceneEffects/RTProceduralEffect.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/MathRoutines.h"
#include "Renderer/SceneRendererInterface.h"
#include "RHI/RHIBottomAccStructure.h"
#include "RHI/RHIDevice.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneManager/MaterialTweakables.h"

#include <cmath>
#include <cstring>

namespace
{
FRHIDevice* CurrentDevice()
{
    FApplication* application = FApplication::Get();
    return application ? application->GetDevice() : nullptr;
}

// A box the record can carry. A minimum above its maximum is kept as it is (an object with no
// intersector is inactive whatever its box).
bool FiniteBox(const float box[6])
{
    // Rejects NaN or infinity in any of the six values; both the reader and SetBox use it.
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(box[i]))
            return false;
    return true;
}
} // namespace

FRTProceduralEffect::FShaderEfxMesh::FShaderEfxMesh() = default;

FRTProceduralEffect::FShaderEfxMesh::~FShaderEfxMesh()
{
    AccelerationStructure.Reset();
}

void FRTProceduralEffect::FShaderEfxMesh::SetBox(const float box[6])
{
    bool changed = false;
    // Compared per coordinate: moving max x from 1.0 to 1.0005 keeps both the structure and the
    // stored box, while 1.002 replaces both. A NaN coordinate fails the comparison and is ignored.
    for (int i = 0; i < 6; ++i)
        changed = changed || std::fabs(box[i] - Box[i]) > 0.001f;
    if (!changed)
        return;
    memcpy(Box, box, sizeof(Box));
    // Dropping the structure is what makes the next BuildAccelerationStructure rebuild it.
    AccelerationStructure.Reset();
}

void FRTProceduralEffect::FShaderEfxMesh::BuildAccelerationStructure(const FComPointer<FRHIContext>& context, bool opaque)
{
    // Built once per box. A failed creation leaves the pointer null, so the next call tries again.
    if (AccelerationStructure)
        return;
    FRHIDevice* device = CurrentDevice();
    if (!device)
        return;
    // The field order is MinX, MinY, MinZ, MaxX, MaxY, MaxZ, the same as the record's box layout.
    const D3D12_RAYTRACING_AABB box{Box[0], Box[1], Box[2], Box[3], Box[4], Box[5]};
    AccelerationStructure = device->CreateBottomAccStructureAABBs(&box, 1);
    if (AccelerationStructure)
        AccelerationStructure->Build(context, opaque);
}

FComPointer<FRHIBottomAccStructure> FRTProceduralEffect::FShaderEfxMesh::GetAccelerationStructure()
{
    return AccelerationStructure;
}

FRTProceduralEffect::FRTProceduralEffect(FScene* scene, const std::string& name)
    : FSceneGizmo(scene, name, FSRT_RTEffect), EfxMesh(MakeComPointer<FShaderEfxMesh>())
{
    // Keeps the key derived from the current name, as every name change does.
    IntersectorKey = ComputeNameKey(IntersectorName.c_str());
}

FRTProceduralEffect::FRTProceduralEffect(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
    : FSceneGizmo(scene, archive, FSRT_RTEffect, nameOverride, recursive), EfxMesh(MakeComPointer<FShaderEfxMesh>())
{
    // A damaged gizmo record stops reading here, and the box keeps its default.
    if (Damaged)
        return;
    for (float& value : Box)
        archive.ReadValue(value);
    archive.ReadString(IntersectorName);
    archive.ReadValue(CastsShadows).ReadValue(MaterialInstanceID);
    uint8_t hasTweakables = 0;
    archive.ReadValue(hasTweakables);
    // Checked only after every fixed field is read; the flag must be exactly 0 or 1.
    if (!archive.IsDamaged() && (IntersectorName.size() > MaxIntersectorNameLength || !FiniteBox(Box) || hasTweakables > 1))
        archive.MarkDamaged();
    // The parameters are read only when flagged and when the record is intact so far.
    if (!archive.IsDamaged() && hasTweakables)
    {
        EffectTweakables.Attach(new FMaterialTweakables(archive, nullptr, true, CurrentDevice()));
        if (EffectTweakables->IsDamaged())
            archive.MarkDamaged();
    }
    // The key is computed even for a damaged record, from whatever name was read.
    Damaged |= archive.IsDamaged();
    IntersectorKey = ComputeNameKey(IntersectorName.c_str());
}

FRTProceduralEffect::~FRTProceduralEffect()
{
    EffectTweakables.Reset();
    EfxMesh.Reset();
    IntersectorName.clear();
}

void FRTProceduralEffect::Save(FArchiveWrite& archive, bool recursive) const
{
    // Writes the fields in the reader's order; the parameters follow only when present, matching
    // the flag.
    FSceneGizmo::Save(archive, recursive);
    for (float value : Box)
        archive.WriteValue(value);
    archive.WriteString(IntersectorName);
    archive.WriteValue(CastsShadows).WriteValue(MaterialInstanceID);
    const uint8_t hasTweakables = EffectTweakables ? 1 : 0;
    archive.WriteValue(hasTweakables);
    if (EffectTweakables)
        EffectTweakables->Save(archive);
}

void FRTProceduralEffect::Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook)
{
    // Only the base transform update runs here; the box stays in object space.
    FSceneGizmo::Update(parent, time, frame, hook);
}

void FRTProceduralEffect::ResolveReferences(const FComPointer<FScene>& scene)
{
    FSceneGizmo::ResolveReferences(scene);
    // Brings the loaded state into line, since the archive constructor neither touches the mesh
    // nor creates parameters.
    UpdateResources();
}

void FRTProceduralEffect::UpdateResources()
{
    // A named effect that already has parameters keeps them, and an unnamed one without any is
    // left alone. The box is forwarded every time, and the mesh's threshold decides whether the
    // structure is rebuilt.
    if (!IntersectorName.empty() && !EffectTweakables)
        CreateDefaultTweakables();
    else if (IntersectorName.empty() && EffectTweakables)
        EffectTweakables.Reset();
    if (EfxMesh)
        EfxMesh->SetBox(Box);
}

void FRTProceduralEffect::AssignIntersectorName(const std::string& name)
{
    // The record's reader refuses longer names, so they are not stored.
    if (name.size() > MaxIntersectorNameLength)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
            "Ray-traced procedural effect \"%s\": intersector name of %zu characters refused (at most %u); \"%s\" is kept", Name.c_str(),
            name.size(), MaxIntersectorNameLength, IntersectorName.c_str());
        return;
    }
    // A non-empty name keeps existing parameters and creates them only when missing; an empty name
    // drops them.
    IntersectorName = name;
    IntersectorKey = ComputeNameKey(IntersectorName.c_str());
    if (!IntersectorName.empty() && !EffectTweakables)
        CreateDefaultTweakables();
    else if (IntersectorName.empty())
        EffectTweakables.Reset();
}

void FRTProceduralEffect::SetBox(const float box[6])
{
    // The record's reader refuses a box that is not finite, so it is not stored.
    if (!FiniteBox(box))
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
            "Ray-traced procedural effect \"%s\": box (%g, %g, %g) to (%g, %g, %g) refused (not finite); the box is kept", Name.c_str(),
            double(box[0]), double(box[1]), double(box[2]), double(box[3]), double(box[4]), double(box[5]));
        return;
    }
    // Stored whole, then passed to the mesh, whose 0.001 threshold may keep the old structure
    // while Box already holds the new values.
    memcpy(Box, box, sizeof(Box));
    if (EfxMesh)
        EfxMesh->SetBox(Box);
}

void FRTProceduralEffect::CreateDefaultTweakables()
{
    // Two textures from default files and three float4 values.
    FComPointer<FMaterialTweakables> tweakables = MakeComPointer<FMaterialTweakables>(true);
    FRHIDevice* device = CurrentDevice();
    // With no device, each texture slot gets a null texture.
    auto texture = [&](const char* file, bool sRGB) {
        return device ? FComPointer<FRHITexture>(device->CreateTexture2DFromFile(file, true, false, sRGB, 1).Get()) : nullptr;
    };
    const FTweakableParameterInfo albedo("IN_TextureSlot0", "Albedo texture", FTUT_Texture2DsRGB, -1000000.0f, 1000000.0f);
    tweakables->AddTexture(albedo.NameKey, texture("System/DefaultAlbedo.dds", true), &albedo);
    const FTweakableParameterInfo normals("IN_TextureSlot1", "Normalmap texture", FTUT_Texture2D, -1000000.0f, 1000000.0f);
    tweakables->AddTexture(normals.NameKey, texture("System/DefaultNormalmap.dds", false), &normals);
    struct FValue
    {
        const char* Name;
        const char* UIName;
        int32_t UIType;
        float Minimum, Maximum;
        float Value[4];
    };
    const FValue values[3] = {{"IN_AlbedoTint", "Albedo Tint", FTUT_Color4, 0.0f, 1000000.0f, {1, 1, 1, 1}},
        {"IN_SolidEmission", "Solid Emission", FTUT_Color4, 0.0f, 1000000.0f, {0, 0, 0, 0}},
        {"IN_MRFactors", "Metallicity and roughness", FTUT_Float4, 0.0f, 1.0f, {1, 0, 1, 0}}};
    for (const FValue& value : values)
    {
        const FTweakableParameterInfo info(value.Name, value.UIName, value.UIType, value.Minimum, value.Maximum);
        // Each value is registered as four floats: 16 bytes, one element.
        tweakables->AddValue(info.NameKey, FRHIVT_Float, 4, 1, 16, value.Value, &info);
    }
    EffectTweakables = tweakables;
}

void FRTProceduralEffect::CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform)
{
    // Only a visible, named effect under a ray-traced renderer adds a record.
    if (Visible && !IntersectorName.empty() && renderer.IsRayTraced())
    {
        FRendererMeshInstance& record = renderer.AddMeshInstance();
        record.ToWorld = MatrixMultiply(WorldTransform, rootTransform);
        record.ToWorldInverse = MatrixInverse(record.ToWorld);
        record.LocalBoundsMin = VectorSet(Box[0], Box[1], Box[2], 0.0f);
        record.LocalBoundsMax = VectorSet(Box[3], Box[4], Box[5], 0.0f);
        record.WorldBoundsMin = record.LocalBoundsMin;
        record.WorldBoundsMax = record.LocalBoundsMax;
        // The world box is the local box carried through ToWorld, with the minimum and maximum
        // corners transformed together.
        record.ToWorld.TransformAABB(record.WorldBoundsMin, record.WorldBoundsMax);
        record.Tweakables = FComPointer<FRendererFXParametersInterface>(EffectTweakables.Get());
        record.IntersectorKey = IntersectorKey;
        record.MaterialInstanceID = MaterialInstanceID;
        record.CastsShadows = CastsShadows;
        record.Opaque = 1;
        record.RayTraced = 1;
        record.WritesDepth = 0;
        record.TwoSided = 0;
        record.HalfResolution = 0;
        // The renderer reaches the box geometry and its acceleration structure through this mesh.
        record.Mesh = FComPointer<FRendererMeshInterface>(EfxMesh.Get());
    }
    // The base collection runs whether or not a record was added.
    FSceneGizmo::CollectRenderables(renderer, rootTransform);
}
