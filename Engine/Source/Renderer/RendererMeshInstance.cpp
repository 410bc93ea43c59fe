/*
 * Implements the per-draw mesh record's deep copy, its per-frame cull and distance update, and the
 * comparator that orders the frame's draw lists. DrawOrderLess reads the ViewDistanceSq that
 * UpdateVisibility writes, so a sort uses the distances of the last cull. CompareDrawState is the
 * middle part of that order and groups records that share effect, parameters, facing and mesh.
 */
#include "Renderer/RendererMeshInstance.h"

#include "Core/MathRoutines.h"
#include "Renderer/RendererCamera.h"
#include "Renderer/RendererClipBounds.h"
#include "Renderer/RendererSortKeys.h"

#include <functional>

namespace
{
// Projected extent in clip units below which a box counts as too small to draw; a box is dropped
// only when both its extents fall below it.
constexpr float MinimumExtent = 0.001f;
} // namespace

FRendererMeshInstance& FRendererMeshInstance::operator=(const FRendererMeshInstance& other)
{
    // Self-assignment must return early: SetDrawData frees DrawData before copying from its
    // source, so copying from itself would read freed memory.
    if (this == &other)
        return *this;
    ToWorld = other.ToWorld;
    ToWorldInverse = other.ToWorldInverse;
    LocalBoundsMin = other.LocalBoundsMin;
    LocalBoundsMax = other.LocalBoundsMax;
    WorldBoundsMin = other.WorldBoundsMin;
    WorldBoundsMax = other.WorldBoundsMax;
    CastsShadows = other.CastsShadows;
    WritesDepth = other.WritesDepth;
    Opaque = other.Opaque;
    RayTraced = other.RayTraced;
    TwoSided = other.TwoSided;
    Instanced = other.Instanced;
    HalfResolution = other.HalfResolution;
    SortPriority = other.SortPriority;
    Effect = other.Effect;
    IntersectorKey = other.IntersectorKey;
    MaterialInstanceID = other.MaterialInstanceID;
    Tweakables = other.Tweakables;
    // The copy gets its own aligned block of the same size; a null or empty source leaves it with
    // none and a size of 0.
    SetDrawData(other.DrawData.get(), other.DrawDataSize);
    Mesh = other.Mesh;
    SkinMatrices = other.SkinMatrices;
    SkinMatrixTexture = other.SkinMatrixTexture;
    DeformedStructure = other.DeformedStructure;
    ViewDistanceSq = other.ViewDistanceSq;
    ZPrePassCandidate = other.ZPrePassCandidate;
    return *this;
}

bool FRendererMeshInstance::UpdateVisibility(const FRendererCamera& camera, float coverageThreshold)
{
    // The local box goes straight to clip space through ToWorld times ViewProjection (row
    // vectors), so no world-space box is needed for the test.
    const FRendererClipBounds bounds =
        ProjectBoxToClip(MatrixMultiply(ToWorld, camera.ViewProjection), LocalBoundsMin, LocalBoundsMax);
    if (bounds.Outside || bounds.IsSmallerThan(MinimumExtent))
        return false;
    // The distance runs from the camera's translation row to the object's origin, not to its box,
    // and only x, y and z enter the dot; an offset of (3, 4, 0) gives 25.
    const FVectorXMV offset = _mm_sub_ps(ToWorld.Rows[3], camera.Transform.Rows[3]);
    ViewDistanceSq = VectorGetX(Vector3Dot(offset, offset));
    // With a threshold of 0.25, a depth-writing draw of coverage 0.4 becomes a candidate; one that
    // writes no depth never does.
    ZPrePassCandidate = WritesDepth && bounds.GetCoverage() > coverageThreshold;
    return true;
}

bool FRendererMeshInstance::DrawOrderLess(const FRendererMeshInstance* a, const FRendererMeshInstance* b)
{
    // Flags are bytes: any non-zero value counts as set.
    const bool opaqueA = a->Opaque != 0, opaqueB = b->Opaque != 0;
    // When exactly one of the two is opaque, a comes first only if it is that one.
    if (opaqueA != opaqueB)
        return opaqueA;
    if (a->SortPriority != b->SortPriority)
        return a->SortPriority < b->SortPriority;
    // Non-opaque records go far to near; SortKeyGreater keeps NaN distances last and the order
    // strict-weak.
    if (!opaqueA)
        return SortKeyGreater(a->ViewDistanceSq, b->ViewDistanceSq);
    // Opaque records group by draw state first, and distance only breaks ties, near to far.
    if (const int state = CompareDrawState(a, b))
        return state < 0;
    return SortKeyLess(a->ViewDistanceSq, b->ViewDistanceSq);
}

int FRendererMeshInstance::CompareDrawState(const FRendererMeshInstance* a, const FRendererMeshInstance* b)
{
    // A missing effect keys as 0, so records without an effect come before those whose effect key
    // is above 0.
    const uint64_t effectA = a->Effect ? a->Effect->GetKey() : 0, effectB = b->Effect ? b->Effect->GetKey() : 0;
    if (effectA != effectB)
        return effectA < effectB ? -1 : 1;
    // Parameters compare by content hash, so distinct parameter objects with equal contents count
    // as the same state.
    const uint64_t tweakA = a->Tweakables ? a->Tweakables->ContentHash : 0, tweakB = b->Tweakables ? b->Tweakables->ContentHash : 0;
    if (tweakA != tweakB)
        return tweakA < tweakB ? -1 : 1;
    const bool twoSidedA = a->TwoSided != 0, twoSidedB = b->TwoSided != 0;
    // Within the same effect and parameters, two-sided records come before one-sided ones.
    if (twoSidedA != twoSidedB)
        return twoSidedA ? -1 : 1;
    if (a->Mesh.Get() != b->Mesh.Get())
        return std::less<const FRendererMeshInterface*>()(a->Mesh.Get(), b->Mesh.Get()) ? -1 : 1;
    return 0;
}
