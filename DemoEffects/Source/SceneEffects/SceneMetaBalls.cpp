/*
 * Keeps up to MaxBalls metaballs for an FFXMetaBalls volume and feeds them to it each frame.
 * Stored balls come from the record or from the editing setters. A ball may name a gizmo, which
 * Resolve looks up in the scene, at ResolveReferences or later in PostUpdate once ResolveNames is
 * set; that gizmo's world transform then carries the ball. At render time UpdateBalls maps every
 * ball into the volume's own space, writes the result to WorkingBalls and to the volume's
 * inverse-radius slots, and fills the mesh record. Most visual settings live only in the volume,
 * so the setters and getters forward to it and fall back when there is no volume.
 */
#include "SceneEffects/SceneMetaBalls.h"

#include "Application/Application.h"
#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "Renderer/SceneRendererInterface.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneManager/Scene.h"

#include <algorithm>
#include <cmath>

namespace
{
// Null without an application or device. Callers then keep only the file name, which Save writes
// back.
FComPointer<FRHITexture> LoadTexture(const std::string& fileName, bool sRGB, bool generateMips)
{
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    if (!device)
        return nullptr;
    return FComPointer<FRHITexture>(device->CreateTexture2DFromFile(fileName.c_str(), generateMips, false, sRGB, 1).Get());
}

// Prefers the file the texture was actually loaded from. With no texture, or an empty file name,
// the kept record name is returned, so a record read without a device saves unchanged.
std::string TextureName(const FComPointer<FRHITexture>& texture, const std::string& kept)
{
    const char* name = texture ? texture->GetFileName() : nullptr;
    return name && *name ? std::string(name) : kept;
}

// A row vector through the matrix: a point (w = 1) or a direction (w = 0).
FVector4DFloat Transform(const FGenericMatrixXMV4x4& m, float x, float y, float z, float w)
{
    // The rows are stored to plain floats, so output column c is the dot product of (x, y, z, w)
    // with column c of the matrix. With w = 0 the translation row drops out: (1, 0, 0, 0) through
    // a pure translation stays (1, 0, 0, 0).
    alignas(16) float rows[4][4];
    for (int r = 0; r < 4; ++r)
        VectorStore(rows[r], m.Rows[r]);
    float out[4];
    for (int c = 0; c < 4; ++c)
        out[c] = x * rows[0][c] + y * rows[1][c] + z * rows[2][c] + w * rows[3][c];
    return FVector4DFloat(out[0], out[1], out[2], out[3]);
}
} // namespace

// Puts every slot into a known state, not only the slots in use: stored centre at the origin with
// radius 1, working radius MinRadius, and no gizmo. Setting ResolveNames makes the next PostUpdate
// look the names up again.
void FSceneMetaBalls::ResetBalls()
{
    for (uint32_t i = 0; i < MaxBalls; ++i)
    {
        StoredBalls[i] = FVector4DFloat(0.0f, 0.0f, 0.0f, 1.0f);
        WorkingBalls[i] = FVector4DFloat(0.0f, 0.0f, 0.0f, MinRadius);
        GizmoNames[i].clear();
        Gizmos[i].Reset();
    }
    ResolveNames = 1;
}

FSceneMetaBalls::FSceneMetaBalls(FScene* scene, const std::string& name) : FSceneGizmo(scene, name, FSRT_MetaBalls)
{
    ResetBalls();
    // A default node uses the 64-cube grid and the single ball given by the member initializers.
    MetaBalls.Attach(new FFXMetaBalls(GridWidth, GridHeight, GridDepth, -1));
}

FSceneMetaBalls::FSceneMetaBalls(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
    : FSceneGizmo(scene, archive, FSRT_MetaBalls, nameOverride, recursive)
{
    // Runs before the damage check, so the arrays are defined even for a refused record.
    ResetBalls();
    if (Damaged)
        return;
    archive.ReadValue(GridWidth).ReadValue(GridHeight).ReadValue(GridDepth);
    // The grid is checked before any volume is built. For example, 0 or 129 on any axis refuses
    // the record.
    for (uint32_t size : {GridWidth, GridHeight, GridDepth})
        if (size == 0 || size > MaxGridSize)
            archive.MarkDamaged();
    // The count stays local and is copied to BallCount only after the whole record has read
    // cleanly, so a refused record leaves BallCount at its default.
    uint32_t count = 0, stored = 0;
    // Each ball takes at least its 16 bytes and an empty name's length word.
    if (archive.ReadCount(count, 20, &stored) && count > MaxBalls)
        archive.MarkDamaged();
    // The loop stops at the first damage. A count over MaxBalls has already marked the archive
    // damaged, so the loop never indexes past the arrays.
    for (uint32_t i = 0; i < count && !archive.IsDamaged(); ++i)
    {
        archive.ReadValue(StoredBalls[i]).ReadString(GizmoNames[i]);
        if (GizmoNames[i].size() > MaxSceneEffectPathLength)
            archive.MarkDamaged();
        WorkingBalls[i] = FVector4DFloat(0.0f, 0.0f, 0.0f, MinRadius);
    }
    archive.ReadString(AlbedoName).ReadString(NormalmapName);
    if (AlbedoName.size() > MaxSceneEffectPathLength || NormalmapName.size() > MaxSceneEffectPathLength)
        archive.MarkDamaged();
    FVector4DFloat tint, emission, factors, density;
    archive.ReadValue(tint).ReadValue(emission).ReadValue(factors).ReadValue(density);
    // Damage from any read above refuses the node here. No volume is created for it, so the
    // getters return their fallbacks.
    Damaged |= archive.IsDamaged();
    if (Damaged)
        return;
    BallCount = count;
    MetaBalls.Attach(new FFXMetaBalls(GridWidth, GridHeight, GridDepth, -1));
    // An empty or unreadable name gives the device's fallback texture, as the record asks.
    if (FComPointer<FRHITexture> albedo = LoadTexture(AlbedoName, true, true))
        MetaBalls->SetAlbedoTexture(albedo);
    if (FComPointer<FRHITexture> normalmap = LoadTexture(NormalmapName, false, true))
        MetaBalls->SetNormalmapTexture(normalmap);
    // The volume receives the count and the shading values only now. Ball positions reach it each
    // frame through UpdateBalls.
    MetaBalls->SetNumberOfBalls(int32_t(BallCount));
    MetaBalls->SetAlbedoTint(tint);
    MetaBalls->SetSolidEmission(emission);
    MetaBalls->SetMRFactors(factors);
    MetaBalls->SetUVDensity(density);
}

FSceneMetaBalls::~FSceneMetaBalls()
{
    for (FComPointer<FSceneGizmo>& gizmo : Gizmos)
        gizmo.Reset();
    MetaBalls.Reset();
}

void FSceneMetaBalls::Save(FArchiveWrite& archive, bool recursive) const
{
    // Writes the base gizmo record first, matching the constructor's read order. The setters keep
    // BallCount at most MaxBalls, so the written count matches the number of balls that follow.
    FSceneGizmo::Save(archive, recursive);
    archive.WriteValue(GridWidth).WriteValue(GridHeight).WriteValue(GridDepth).WriteValue(BallCount);
    for (uint32_t i = 0; i < BallCount && i < MaxBalls; ++i)
        archive.WriteValue(StoredBalls[i]).WriteString(GizmoNames[i]);
    // Texture names come from the loaded textures when there are any, otherwise from the names
    // kept at load time or by LoadAlbedoTexture and LoadNormalmapTexture.
    archive.WriteString(TextureName(GetAlbedoTexture(), AlbedoName)).WriteString(TextureName(GetNormalmapTexture(), NormalmapName));
    archive.WriteValue(GetAlbedoTint()).WriteValue(GetSolidEmission()).WriteValue(GetMRFactors()).WriteValue(GetUVDensity());
}

// Every slot is cleared first, so a name that no longer finds a gizmo detaches its ball. Slots at
// or beyond BallCount, unnamed slots and a null scene all stay detached.
void FSceneMetaBalls::Resolve(const FComPointer<FScene>& scene)
{
    for (uint32_t i = 0; i < MaxBalls; ++i)
    {
        WorkingBalls[i] = FVector4DFloat(0.0f, 0.0f, 0.0f, MinRadius);
        Gizmos[i].Reset();
        if (i >= BallCount || GizmoNames[i].empty() || !scene)
            continue;
        // A ball follows a gizmo's world transform; an object of another kind leaves it unattached.
        const FComPointer<FSceneResource>& found = scene->FindObject(ComputeNameKey(GizmoNames[i].c_str()));
        if (found && found->IsGizmo())
            Gizmos[i] = FComPointer<FSceneGizmo>(static_cast<FSceneGizmo*>(found.Get()));
    }
    // Cleared even when some names found nothing. A later SetBallGizmoName sets it again.
    ResolveNames = 0;
}

void FSceneMetaBalls::ResolveReferences(const FComPointer<FScene>& scene)
{
    FSceneGizmo::ResolveReferences(scene);
    Resolve(scene);
}

void FSceneMetaBalls::PostUpdate(const FComPointer<FScene>& scene, float time, float frame)
{
    FSceneGizmo::PostUpdate(scene, time, frame);
    // Picks up names changed by SetBallGizmoName since the last ResolveReferences.
    if (ResolveNames)
        Resolve(scene);
}

void FSceneMetaBalls::UnregisterFromScene(const FComPointer<FScene>& scene)
{
    FSceneGizmo::UnregisterFromScene(scene);
    // Leaving the scene drops the followed gizmos but keeps their names, so a later Resolve can
    // attach them again.
    for (FComPointer<FSceneGizmo>& gizmo : Gizmos)
        gizmo.Reset();
}

void FSceneMetaBalls::RemoveObject(const FComPointer<FSceneGizmo>& target)
{
    FSceneGizmo::RemoveObject(target);
    // Unlike UnregisterFromScene, this also clears the name, so a later Resolve cannot reattach
    // the ball to the removed object.
    for (uint32_t i = 0; i < MaxBalls; ++i)
        if (Gizmos[i] && Gizmos[i] == target)
        {
            WorkingBalls[i] = FVector4DFloat(0.0f, 0.0f, 0.0f, MinRadius);
            Gizmos[i].Reset();
            GizmoNames[i].clear();
        }
}

void FSceneMetaBalls::UpdateBalls(const FGenericMatrixXMV4x4& rootTransform, FRendererMeshInstance& instance)
{
    // world maps volume space to world space. Its inverse brings each ball's world position back
    // into volume space.
    const FGenericMatrixXMV4x4 world = MatrixMultiply(WorldTransform, rootTransform);
    const FGenericMatrixXMV4x4 inverse = MatrixInverse(world);
    for (uint32_t i = 0; i < BallCount && i < MaxBalls; ++i)
    {
        const FVector4DFloat& ball = StoredBalls[i];
        // Without a gizmo, the stored centre and radius are taken as world values. A gizmo's
        // transform carries the centre as a point and the radius as the direction (w, w, w, 0), so
        // translation does not change the size.
        FVector4DFloat p(ball.x, ball.y, ball.z, 1.0f), s(ball.w, ball.w, ball.w, 0.0f);
        if (Gizmos[i])
        {
            const FGenericMatrixXMV4x4 carrier = MatrixMultiply(Gizmos[i]->WorldTransform, rootTransform);
            p = Transform(carrier, ball.x, ball.y, ball.z, 1.0f);
            s = Transform(carrier, ball.w, ball.w, ball.w, 0.0f);
        }
        const FVector4DFloat centre = Transform(inverse, p.x, p.y, p.z, 1.0f);
        const FVector4DFloat extent = Transform(inverse, s.x, s.y, s.z, 0.0f);
        // The radius is the length of the transformed (w, w, w) vector. With identity transforms,
        // a stored w of 1 gives sqrt(3), about 1.73.
        float radius = std::sqrt(extent.x * extent.x + extent.y * extent.y + extent.z * extent.z);
        // The negated test raises NaN to MinRadius as well as tiny or zero lengths, which keeps
        // the 1 / radius below finite.
        if (!(radius >= MinRadius))
            radius = MinRadius;
        WorkingBalls[i] = FVector4DFloat(centre.x, centre.y, centre.z, radius);
        if (MetaBalls)
            MetaBalls->SetBallInverse(int32_t(i), FVector4DFloat(centre.x, centre.y, centre.z, 1.0f / radius));
    }
    if (MetaBalls)
        MetaBalls->FillMeshInstance(instance, world, true);
}

void FSceneMetaBalls::CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform)
{
    // Nothing is added for a hidden node, an empty ball list or a volume without an effect.
    // Children are collected either way.
    if (Visible && MetaBalls && BallCount != 0 && MetaBalls->GetEffect())
        UpdateBalls(rootTransform, renderer.AddMeshInstance());
    FSceneGizmo::CollectRenderables(renderer, rootTransform);
}

void FSceneMetaBalls::SetGridSize(uint32_t width, uint32_t height, uint32_t depth)
{
    // Each side is clamped to 1..MaxGridSize, so 0 becomes 1 and 300 becomes 128, and a saved grid
    // passes the reader's check.
    width = std::clamp(width, 1u, MaxGridSize);
    height = std::clamp(height, 1u, MaxGridSize);
    depth = std::clamp(depth, 1u, MaxGridSize);
    GridWidth = width;
    GridHeight = height;
    GridDepth = depth;
    if (MetaBalls)
        MetaBalls->SetSize(width, height, depth, -1);
}

void FSceneMetaBalls::SetBallCount(uint32_t count)
{
    // For example, 20 becomes 16. Slots beyond the count keep their values and names for a later,
    // larger count.
    BallCount = std::min(count, MaxBalls);
    if (MetaBalls)
        MetaBalls->SetNumberOfBalls(int32_t(BallCount));
}

void FSceneMetaBalls::SetBallValue(uint32_t index, const FVector4DFloat& ball)
{
    // An out-of-range index is ignored. The value reaches the volume at the next UpdateBalls.
    if (index < MaxBalls)
        StoredBalls[index] = ball;
}

void FSceneMetaBalls::SetBallGizmoName(uint32_t index, const std::string& name)
{
    if (index >= MaxBalls)
        return;
    GizmoNames[index] = name;
    // Marks the names for lookup at the next PostUpdate.
    ResolveNames = 1;
}

void FSceneMetaBalls::SetAlbedoTexture(const FComPointer<FRHITexture>& texture)
{
    if (MetaBalls)
        MetaBalls->SetAlbedoTexture(texture);
}

void FSceneMetaBalls::SetNormalmapTexture(const FComPointer<FRHITexture>& texture)
{
    if (MetaBalls)
        MetaBalls->SetNormalmapTexture(texture);
}

void FSceneMetaBalls::LoadAlbedoTexture(const std::string& fileName, bool sRGB, bool generateMips)
{
    AlbedoName = fileName;
    // The name is kept even if loading fails, so Save writes what was asked for. An empty name
    // passes null to the volume.
    SetAlbedoTexture(fileName.empty() ? nullptr : LoadTexture(fileName, sRGB, generateMips));
}

void FSceneMetaBalls::LoadNormalmapTexture(const std::string& fileName, bool sRGB, bool generateMips)
{
    NormalmapName = fileName;
    SetNormalmapTexture(fileName.empty() ? nullptr : LoadTexture(fileName, sRGB, generateMips));
}

void FSceneMetaBalls::SetAlbedoTint(const FVector4DFloat& value)
{
    if (MetaBalls)
        MetaBalls->SetAlbedoTint(value);
}

void FSceneMetaBalls::SetSolidEmission(const FVector4DFloat& value)
{
    if (MetaBalls)
        MetaBalls->SetSolidEmission(value);
}

void FSceneMetaBalls::SetMRFactors(const FVector4DFloat& value)
{
    if (MetaBalls)
        MetaBalls->SetMRFactors(value);
}

void FSceneMetaBalls::SetUVDensity(const FVector4DFloat& value)
{
    if (MetaBalls)
        MetaBalls->SetUVDensity(value);
}

namespace
{
// Static fallbacks, so the getters can return references when there is no volume.
const FComPointer<FRHITexture> NoTexture;
const FVector4DFloat NoValue(0.0f, 0.0f, 0.0f, 0.0f);
} // namespace

const FComPointer<FRHITexture>& FSceneMetaBalls::GetAlbedoTexture() const
{
    return MetaBalls ? MetaBalls->GetAlbedoTexture() : NoTexture;
}

const FComPointer<FRHITexture>& FSceneMetaBalls::GetNormalmapTexture() const
{
    return MetaBalls ? MetaBalls->GetNormalmapTexture() : NoTexture;
}

const FVector4DFloat& FSceneMetaBalls::GetAlbedoTint() const
{
    return MetaBalls ? MetaBalls->GetAlbedoTint() : NoValue;
}

const FVector4DFloat& FSceneMetaBalls::GetSolidEmission() const
{
    return MetaBalls ? MetaBalls->GetSolidEmission() : NoValue;
}

const FVector4DFloat& FSceneMetaBalls::GetMRFactors() const
{
    return MetaBalls ? MetaBalls->GetMRFactors() : NoValue;
}

const FVector4DFloat& FSceneMetaBalls::GetUVDensity() const
{
    return MetaBalls ? MetaBalls->GetUVDensity() : NoValue;
}
