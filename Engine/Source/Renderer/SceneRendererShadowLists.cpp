/*
 * Turns each visible shadow-casting light into an FShadowView and links it through the light's
 * ShadowViewIndex, or -1 when the light gets no view. Shadow-casting instances within
 * ShadowsFarPlane of the eye are first appended to ShadowCasterCandidates. Each light type then
 * fills the view's two slots: matrices, near/far, ExtraData and a caster list per slot. A view
 * left with no casters is removed. A kept view has its lists sorted into draw-state order and gets
 * one or two atlas requests.
 */
#include "Renderer/SceneRenderer.h"

#include "EffectSystem/Effect.h"
#include "Renderer/RendererClipBounds.h"
#include "Renderer/RendererFXParametersInterface.h"
#include "Renderer/RendererMath.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
// Squared distance from a point to a box, 0 inside.
float DistanceSqToBox(FVectorXMV point, FVectorXMV boxMin, FVectorXMV boxMax)
{
    // Per axis, the amount by which the point lies beyond either face, or 0 within it: x 5 against
    // a box from 0 to 2 gives 3, which adds 9 to the sum.
    const FVectorXMV below = _mm_max_ps(_mm_sub_ps(boxMin, point), VectorZero());
    const FVectorXMV above = _mm_max_ps(_mm_sub_ps(point, boxMax), VectorZero());
    const FVectorXMV outside = _mm_add_ps(below, above);
    return VectorGetX(Vector3Dot(outside, outside));
}

// The draw order of a shadow pass: instances of one effect and parameter set adjacent.
bool CasterOrderLess(const FRendererMeshInstance* a, const FRendererMeshInstance* b)
{
    if (a->SortPriority != b->SortPriority)
        return a->SortPriority < b->SortPriority;
    // Instances of equal priority are ordered by CompareDrawState, so instances with the same draw
    // state end up next to each other.
    return FRendererMeshInstance::CompareDrawState(a, b) < 0;
}

// The clip-volume and projected-size tests of a local box through a matrix.
bool IsBoxInClipVolume(const FRendererMeshInstance& instance, const FGenericMatrixXMV4x4& toClip)
{
    const FRendererClipBounds bounds =
        ProjectBoxToClip(MatrixMultiply(instance.ToWorld, toClip), instance.LocalBoundsMin, instance.LocalBoundsMax);
    // A box is dropped when it lies outside the clip volume or its projection fails
    // IsSmallerThan(0.001f).
    return !bounds.Outside && !bounds.IsSmallerThan(0.001f);
}

// Fills the slot that a light type leaves unused with identity matrices, and both slots for the
// paraboloid lights, whose data goes in ExtraData instead.
void SetAllIdentity(FShadowView& view, int index)
{
    const FGenericMatrixXMV4x4 identity = MatrixIdentity();
    view.View[index] = view.InverseView[index] = view.Projection[index] = identity;
    view.InverseProjection[index] = view.ViewProjection[index] = view.InverseViewProjection[index] = identity;
}

// Resets each view's ExtraData so that any rows a light type leaves unset read as zero.
FGenericMatrixXMV4x4 ZeroMatrix()
{
    FGenericMatrixXMV4x4 zero;
    for (FVectorXMV& row : zero.Rows)
        row = VectorZero();
    return zero;
}
} // namespace

void FSceneRenderer::PrepareShadowsLists()
{
    const FVectorXMV eye = Camera.Transform.Rows[3];
    const float shadowsFar = Camera.ShadowsFarPlane;
    for (FRendererMeshInstance& instance : MeshInstances)
        if (instance.CastsShadows && DistanceSqToBox(eye, instance.WorldBoundsMin, instance.WorldBoundsMax) <= shadowsFar * shadowsFar)
            ShadowCasterCandidates.push_back(&instance);
    // Each per-view list is reserved at an eighth of the candidates plus 16: 80 candidates reserve
    // 26.
    const size_t reserve = ShadowCasterCandidates.size() / 8 + 16;

    for (FRendererLight* light : VisibleLights)
    {
        if (!light->CastsShadows)
            continue;
        // Set before the emplace so it equals the new view's position; it is reset to -1 if the
        // view is dropped.
        light->ShadowViewIndex = int32_t(ShadowViews.size());
        ShadowViews.emplace_back();
        FShadowView& view = ShadowViews.back();
        const FGenericMatrixXMV4x4& transform = light->Transform;
        // The length of the three axis rows' sum times the factor; for orthogonal axes of uniform
        // scale s the result is s, so a range of 10 at scale 2 becomes 20.
        const float scale =
            VectorGetX(Vector3Length(_mm_mul_ps(_mm_add_ps(_mm_add_ps(transform.Rows[0], transform.Rows[1]), transform.Rows[2]),
                VectorReplicate(0.57735026f))));
        const float range = light->Range * scale;
        view.ExtraData[0] = view.ExtraData[1] = ZeroMatrix();

        switch (light->Type)
        {
        case FRLT_Spot:
        {
            const float near = Camera.ShadowNearPlane;
            // Looks from the light's position along its normalised second row, with the first row
            // as the up vector.
            view.View[0] = MatrixLookToLH(transform.Rows[3], Vector3Normalize(transform.Rows[1]), Vector3Normalize(transform.Rows[0]));
            float sine = 0.0f, cosine = 0.0f;
            ScalarSinCos(light->OuterAngleDeg * 0.008726647f, &sine, &cosine);
            // With w = -z, the rows map view z = -near to depth 0 and z = -range to depth 1, since
            // (f x range - f x near) / -range simplifies to 1.
            const float c = cosine / sine, f = range / (near - range);
            view.Projection[0].Rows[0] = VectorSet(c, 0, 0, 0);
            view.Projection[0].Rows[1] = VectorSet(0, c, 0, 0);
            view.Projection[0].Rows[2] = VectorSet(0, 0, f, -1);
            view.Projection[0].Rows[3] = VectorSet(0, 0, f * near, 0);
            view.InverseView[0] = MatrixInverse(view.View[0]);
            view.InverseProjection[0] = MatrixInverse(view.Projection[0]);
            view.ViewProjection[0] = MatrixMultiply(view.View[0], view.Projection[0]);
            view.InverseViewProjection[0] = MatrixInverse(view.ViewProjection[0]);
            SetAllIdentity(view, 1);
            view.ViewNear = near;
            view.ViewFar = range;
            view.CasterLists[0].reserve(reserve);
            for (FRendererMeshInstance* caster : ShadowCasterCandidates)
                if (IsBoxInClipVolume(*caster, view.ViewProjection[0]))
                    view.CasterLists[0].push_back(caster);
            break;
        }
        case FRLT_Point:
        case FRLT_Rect:
        {
            // ExtraData row 0 holds the hemisphere sign (1 for view 0, -1 for view 1) and 1 /
            // range; row 3 holds the light position.
            SetAllIdentity(view, 0);
            SetAllIdentity(view, 1);
            view.ViewNear = Camera.ShadowNearPlane;
            view.ViewFar = range;
            for (int i = 0; i < 2; ++i)
            {
                view.ExtraData[i].Rows[0] = VectorSet(i == 0 ? 1.0f : -1.0f, 1.0f / range, 0, 0);
                view.ExtraData[i].Rows[3] = transform.Rows[3];
                view.CasterLists[i].reserve(reserve);
            }
            // The views split the space along the world's up axis, as the paraboloid shaders do:
            // view 0 below the light, view 1 above; a box reaching both sides goes to both.
            const FVectorXMV position = transform.Rows[3];
            const FVectorXMV up = Vector3Normalize(WorldUpAxis);
            // Clears the sign bits, so a box's half-size dotted with it gives the box's half
            // extent along the axis.
            const FVectorXMV absoluteUp = _mm_andnot_ps(_mm_set1_ps(-0.0f), up);
            for (FRendererMeshInstance* caster : ShadowCasterCandidates)
            {
                // Skips casters whose box lies at or beyond the range.
                if (DistanceSqToBox(position, caster->WorldBoundsMin, caster->WorldBoundsMax) >= range * range)
                    continue;
                const FVectorXMV centre = _mm_mul_ps(_mm_add_ps(caster->WorldBoundsMin, caster->WorldBoundsMax), VectorReplicate(0.5f));
                const FVectorXMV halfSize = _mm_sub_ps(caster->WorldBoundsMax, centre);
                // The box's reach along the axis from its centre, and the centre's height over the light.
                const float radius = VectorGetX(Vector3Dot(halfSize, absoluteUp));
                const float height = VectorGetX(Vector3Dot(_mm_sub_ps(centre, position), up));
                // A height equal to the radius falls through to view 0.
                if (std::fabs(height) < radius)
                {
                    view.CasterLists[0].push_back(caster);
                    view.CasterLists[1].push_back(caster);
                }
                else if (height > radius)
                    view.CasterLists[1].push_back(caster);
                else
                    view.CasterLists[0].push_back(caster);
            }
            break;
        }
        case FRLT_Directional:
        {
            const float near = Camera.NearPlane, far = Camera.ShadowsFarPlane;
            // With near 0.1 and far 100: split 30.1 and overlap 2.997, so cascade 0 covers 0.1 to
            // 33.097 and cascade 1 covers 27.103 to 100. The far cascade gets twice the
            // ShadowHiLo.
            const float split = near + 0.3f * far, overlap = 0.03f * (far - near);
            view.Clipers[0] = std::make_unique<FDirectionalLightCliper>(Camera, *light, near, split + overlap, light->ShadowHiLo, 2048.0f);
            view.Clipers[1] =
                std::make_unique<FDirectionalLightCliper>(Camera, *light, split - overlap, far, 2.0f * light->ShadowHiLo, 2048.0f);
            for (int i = 0; i < 2; ++i)
            {
                const FDirectionalLightCliper& cliper = *view.Clipers[i];
                view.View[i] = cliper.View;
                view.InverseView[i] = cliper.ViewInverse;
                view.Projection[i] = cliper.Projection;
                view.InverseProjection[i] = cliper.ProjectionInverse;
                view.ViewProjection[i] = cliper.ViewProjection;
                view.InverseViewProjection[i] = cliper.ViewProjectionInverse;
                view.CasterLists[i].reserve(reserve);
            }
            view.ViewNear = Camera.ShadowNearPlane;
            // The reciprocal magnitude of the far cascade's projection z scale.
            view.ViewFar = std::fabs(1.0f / VectorGetZ(view.Projection[1].Rows[2]));
            // The cascades' ranges: near, end of cascade 0, start of cascade 1, far.
            view.ExtraData[0].Rows[0] = VectorSet(near, split + overlap, split - overlap, far);
            // A caster goes to each cascade whose cliper sees its box, and can go to both.
            for (FRendererMeshInstance* caster : ShadowCasterCandidates)
                for (int i = 0; i < 2; ++i)
                    if (view.Clipers[i]->IsBoxVisible(*caster))
                        view.CasterLists[i].push_back(caster);
            break;
        }
        // No caster is pushed for other types, so their views are always removed by the empty-list
        // test below.
        default:
            break;
        }

        // A removed view makes no atlas request, and the light keeps index -1.
        if (view.CasterLists[0].empty() && view.CasterLists[1].empty())
        {
            light->ShadowViewIndex = -1;
            ShadowViews.pop_back();
            continue;
        }
        for (std::vector<FRendererMeshInstance*>& list : view.CasterLists)
            if (list.size() > 1)
                std::sort(list.begin(), list.end(), CasterOrderLess);

        // Coverage 0.5 gives priority 0.5 through the full request; coverage below 0.33 uses the
        // small request.
        const float coverage = light->ScreenCoverage, priority = 1.0f - coverage;
        auto request = [&]() {
            return int32_t(coverage >= 0.33f ? ShadowAtlasAllocator.AddRequest(priority, true) : ShadowAtlasAllocator.AddSmallRequest(priority));
        };
        if (light->Type == FRLT_Directional)
        {
            // Directional cascades always get full requests at priority 0: the first with false as
            // the second argument, the second with true.
            view.AtlasRequests[0] = int32_t(ShadowAtlasAllocator.AddRequest(0.0f, false));
            view.AtlasRequests[1] = int32_t(ShadowAtlasAllocator.AddRequest(0.0f, true));
        }
        else if (light->Type == FRLT_Spot)
            view.AtlasRequests[0] = request();
        else
        {
            // Point and rect views request one place per hemisphere, each at the light's priority.
            view.AtlasRequests[0] = request();
            view.AtlasRequests[1] = request();
        }
    }
}
