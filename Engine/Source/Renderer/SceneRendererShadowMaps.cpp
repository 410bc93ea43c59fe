#include "Renderer/SceneRenderer.h"

#include "Renderer/PooledRendertarget.h"
#include "Renderer/RendererMath.h"
#include "Renderer/RendererMeshInstance.h"
#include "Renderer/RendererSSRHistory.h"
#include "Renderer/SceneRenderView.h"
#include "RHI/RHIContext.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The atlas's record of what was drawn keeps one rectangle per quarter cell (the place of the
// smallest map): the bounds of the texels drawn there since it was last cleared.
constexpr uint32_t ContentSlots = 2 * FSceneRenderer::ShadowAtlasCells;

bool IsEmpty(const D3D12_RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

D3D12_RECT Intersection(const D3D12_RECT& a, const D3D12_RECT& b)
{
    return D3D12_RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

bool Contains(const D3D12_RECT& outer, const D3D12_RECT& inner)
{
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right && outer.bottom >= inner.bottom;
}

D3D12_RECT SlotRect(uint32_t column, uint32_t row, int32_t slotWidth, int32_t slotHeight)
{
    const int32_t x = int32_t(column) * slotWidth, y = int32_t(row) * slotHeight;
    return D3D12_RECT{x, y, x + slotWidth, y + slotHeight};
}

// The texels of an atlas region with the border round it, clamped to the atlas.
D3D12_RECT ShadowRegionCellRect(const FVector4DFloat& region, float atlasWidth, float atlasHeight, int32_t border)
{
    const int32_t width = int32_t(atlasWidth), height = int32_t(atlasHeight);
    const int32_t left = int32_t(std::floor(region.x * atlasWidth)) - border;
    const int32_t top = int32_t(std::floor(region.y * atlasHeight)) - border;
    const int32_t right = int32_t(std::floor((region.x + region.z) * atlasWidth)) + border;
    const int32_t bottom = int32_t(std::floor((region.y + region.w) * atlasHeight)) + border;
    return D3D12_RECT{std::clamp(left, 0, width), std::clamp(top, 0, height), std::clamp(right, 0, width), std::clamp(bottom, 0, height)};
}

// A box sure to hold a skinned caster's vertices: each vertex is a weighted mean of its bind
// position through skin matrices, so it lies within the largest matrix scale times the bind
// box's farthest corner from some matrix's translation (the instance's bounds only add the
// translations to the bind box).
void SkinnedBounds(const FRendererMeshInstance& caster, FVectorXMV& boundsMin, FVectorXMV& boundsMax)
{
    const FVectorXMV far = _mm_max_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), caster.LocalBoundsMin),
        _mm_andnot_ps(_mm_set1_ps(-0.0f), caster.LocalBoundsMax));
    const float reach = VectorGetX(Vector3Length(far));
    float scale = 0.0f;
    FVectorXMV lowest = caster.LocalBoundsMin, highest = caster.LocalBoundsMax;
    for (const FGenericMatrixXMV4x4& skin : caster.SkinMatrices)
    {
        // The Frobenius norm of the 3 x 3 part bounds the matrix's largest stretch.
        float squares = 0.0f;
        for (int row = 0; row < 3; ++row)
            squares += VectorGetX(Vector3Dot(skin.Rows[row], skin.Rows[row]));
        scale = std::max(scale, std::sqrt(squares));
        lowest = _mm_min_ps(lowest, skin.Rows[3]);
        highest = _mm_max_ps(highest, skin.Rows[3]);
    }
    const FVectorXMV margin = VectorReplicate(reach * scale);
    boundsMin = _mm_min_ps(caster.LocalBoundsMin, _mm_sub_ps(lowest, margin));
    boundsMax = _mm_max_ps(caster.LocalBoundsMax, _mm_add_ps(highest, margin));
}

// The texels of the viewport (left, top, right, bottom) that the casters' boxes may cover
// through the view-projection matrix, a texel wider on each side than their projection; the
// whole viewport when a box reaches behind the eye.
D3D12_RECT CasterTexels(const std::vector<FRendererMeshInstance*>& casters, const FGenericMatrixXMV4x4& toClip, float left, float top,
    float right, float bottom)
{
    if (casters.empty())
        return D3D12_RECT{0, 0, 0, 0};
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    bool whole = false;
    for (const FRendererMeshInstance* caster : casters)
    {
        FVectorXMV boundsMin = caster->LocalBoundsMin, boundsMax = caster->LocalBoundsMax;
        if (!caster->SkinMatrices.empty())
            SkinnedBounds(*caster, boundsMin, boundsMax);
        const FGenericMatrixXMV4x4 matrix = MatrixMultiply(caster->ToWorld, toClip);
        for (int i = 0; i < 8 && !whole; ++i)
        {
            const float x = VectorGetX((i & 1) ? boundsMax : boundsMin);
            const float y = VectorGetY((i & 2) ? boundsMax : boundsMin);
            const float z = VectorGetZ((i & 4) ? boundsMax : boundsMin);
            alignas(16) float clip[4];
            VectorStore(clip, TransformVector4(matrix, x, y, z, 1.0f));
            if (!(clip[3] > 1e-6f))
            {
                whole = true;
                break;
            }
            const float px = clip[0] / clip[3], py = clip[1] / clip[3];
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
    }
    // NaN bounds fail every comparison: the whole viewport then.
    if (whole || !(minX <= maxX && minY <= maxY))
        return D3D12_RECT{LONG(left), LONG(top), LONG(right), LONG(bottom)};
    // Clip space x = -1 is the viewport's left edge and y = +1 its top edge.
    const float width = right - left, height = bottom - top;
    const float x0 = left + (std::clamp(minX, -1.0f, 1.0f) + 1.0f) * 0.5f * width;
    const float x1 = left + (std::clamp(maxX, -1.0f, 1.0f) + 1.0f) * 0.5f * width;
    const float y0 = top + (1.0f - std::clamp(maxY, -1.0f, 1.0f)) * 0.5f * height;
    const float y1 = top + (1.0f - std::clamp(minY, -1.0f, 1.0f)) * 0.5f * height;
    return D3D12_RECT{LONG(std::floor(x0)) - 1, LONG(std::floor(y0)) - 1, LONG(std::ceil(x1)) + 1, LONG(std::ceil(y1)) + 1};
}
} // namespace

void FSceneRenderer::CollectUsedShadowAtlasRects()
{
    std::vector<D3D12_RECT>& rects = ShadowAtlasUsedRects;
    rects.clear();
    const FRHITexture2D* atlas = ShadowAtlas ? ShadowAtlas->GetTexture() : nullptr;
    if (!atlas)
        return;
    for (const FRendererLight* light : VisibleLights)
    {
        if (light->ShadowViewIndex < 0 || size_t(light->ShadowViewIndex) >= ShadowViews.size())
            continue;
        // Every placed view is read by the lighting, drawn into or not (a view without casters
        // must read as unshadowed).
        const int views = light->Type == FRLT_Spot ? 1 : 2;
        const FShadowView& shadow = ShadowViews[size_t(light->ShadowViewIndex)];
        for (int i = 0; i < views; ++i)
            if (shadow.Regions[i].z > 0.0f && shadow.Regions[i].w > 0.0f)
                rects.push_back(ShadowRegionCellRect(shadow.Regions[i], float(atlas->Width), float(atlas->Height), int32_t(ShadowAtlasBorder)));
    }
}

void FSceneRenderer::RecordShadowMaps()
{
    FRHIContext* context = SlaveContext.Get();
    FRHIFramebuffer* framebuffer = ShadowAtlas ? ShadowAtlas->GetFramebuffer() : nullptr;
    if (!context || !framebuffer)
        return;
    context->Begin();
    {
        FRHIGPUEventScope event(context, L"ShadowMaps");
        // An atlas nobody cleared yet is cleared whole once. After that only what earlier frames
        // (of any renderer: the pool lends the atlas to each in turn) drew into the cells this
        // frame's views use is cleared: the rest of those cells still holds the clear value, and
        // the casters cover a fraction of a cell. Clearing whole cells every frame cost a software
        // rasteriser more than the maps themselves.
        FPooledRendertarget& target = *ShadowAtlas;
        const FRHITexture2D* atlas = target.GetTexture();
        std::vector<D3D12_RECT>& drawn = target.DrawnRects;
        if (!target.ClearedWhole || drawn.size() != size_t(ContentSlots) * ContentSlots)
        {
            framebuffer->ClearDepthStencil(context, true, 1.0f, false, 0);
            target.ClearedWhole = true;
            drawn.assign(size_t(ContentSlots) * ContentSlots, D3D12_RECT{0, 0, 0, 0});
        }
        else
        {
            CollectUsedShadowAtlasRects();
            ShadowAtlasClearRects.clear();
            const int32_t slotWidth = int32_t(atlas->Width / ContentSlots), slotHeight = int32_t(atlas->Height / ContentSlots);
            for (uint32_t row = 0; row < ContentSlots; ++row)
                for (uint32_t column = 0; column < ContentSlots; ++column)
                {
                    D3D12_RECT& content = drawn[size_t(row) * ContentSlots + column];
                    if (IsEmpty(content))
                        continue;
                    const D3D12_RECT slot = SlotRect(column, row, slotWidth, slotHeight);
                    bool clean = false;
                    for (const D3D12_RECT& used : ShadowAtlasUsedRects)
                    {
                        const D3D12_RECT part = Intersection(content, used);
                        if (IsEmpty(part))
                            continue;
                        ShadowAtlasClearRects.push_back(part);
                        clean = clean || Contains(used, content) || Contains(used, slot);
                    }
                    if (clean)
                        content = D3D12_RECT{0, 0, 0, 0};
                }
            if (!ShadowAtlasClearRects.empty())
                framebuffer->ClearDepthStencil(context, true, 1.0f, false, 0, uint32_t(ShadowAtlasClearRects.size()),
                    ShadowAtlasClearRects.data());
        }
        context->BindFramebuffer(framebuffer);
        for (FRendererLight* light : VisibleLights)
            if (light->ShadowViewIndex >= 0 && size_t(light->ShadowViewIndex) < ShadowViews.size())
                RenderShadowView(*light, ShadowViews[size_t(light->ShadowViewIndex)]);
    }
    context->UnbindFramebuffer();
    context->End();
}

void FSceneRenderer::RenderShadowView(const FRendererLight& light, const FShadowView& shadow)
{
    if (shadow.CasterLists[0].empty() && shadow.CasterLists[1].empty())
        return;
    FRHIContext* context = SlaveContext.Get();
    const FRHITexture2D* atlas = ShadowAtlas ? ShadowAtlas->GetTexture() : nullptr;
    if (!context || !atlas)
        return;
    const float atlasWidth = float(atlas->Width), atlasHeight = float(atlas->Height);

    const wchar_t* eventName = nullptr;
    const char* techniqueName = "DepthOnlyRendering";
    bool cameraMatrices = false;
    int views = 2;
    switch (light.Type)
    {
    case FRLT_Spot:
        eventName = L"SpotlightShadow";
        views = 1;
        break;
    case FRLT_Point:
        eventName = L"PointLightShadow";
        techniqueName = "DepthOnlyRenderingDualParaboloid";
        cameraMatrices = true;
        break;
    case FRLT_Directional:
        eventName = L"DirectionalShadow";
        break;
    case FRLT_Rect:
        eventName = L"RectLightShadow";
        techniqueName = "DepthOnlyRenderingDualParaboloid";
        cameraMatrices = true;
        break;
    default:
        return;
    }
    const FSSRSettings settings;
    for (int i = 0; i < views; ++i)
    {
        if (light.Type != FRLT_Spot && shadow.CasterLists[i].empty())
            continue;
        FRHIGPUEventScope event(context, eventName);
        const FVector4DFloat& region = shadow.Regions[i];
        const float left = std::floor(region.x * atlasWidth), right = std::floor((region.x + region.z) * atlasWidth);
        const float top = std::floor(region.y * atlasHeight), bottom = std::floor((region.y + region.w) * atlasHeight);
        context->SetViewport(FRHIViewport{left, right, top, bottom, 0.0f, 1.0f});

        FSceneRenderView view = MakeCameraRenderView(Camera, right - left, bottom - top);
        view.Near = shadow.ViewNear;
        view.Far = shadow.ViewFar;
        if (cameraMatrices)
        {
            view.DualParaboloidData = shadow.ExtraData[i];
            view.ViewKind = 2;
        }
        else
        {
            view.CameraMatrix = shadow.View[i];
            view.CameraMatrixInverse = shadow.InverseView[i];
            view.ProjectionMatrix = shadow.Projection[i];
            view.ProjectionMatrixInverse = shadow.InverseProjection[i];
            view.CameraProjectionMatrix = shadow.ViewProjection[i];
            view.CameraProjectionMatrixInverse = shadow.InverseViewProjection[i];
            view.ViewKind = 0;
        }
        DrawMeshInstances(context, nullptr, settings, shadow.CasterLists[i], view, ComputeNameKey(techniqueName), true, false, false, true);

        // The paraboloid projection bends straight edges: a hemisphere's map is noted whole.
        const D3D12_RECT viewport{LONG(left), LONG(top), LONG(right), LONG(bottom)};
        const D3D12_RECT covered = cameraMatrices ? viewport
                                                  : Intersection(CasterTexels(shadow.CasterLists[i], shadow.ViewProjection[i], left, top, right, bottom),
                                                        ShadowRegionCellRect(region, atlasWidth, atlasHeight, int32_t(ShadowAtlasBorder)));
        NoteShadowAtlasTexels(covered);
    }
}

void FSceneRenderer::NoteShadowAtlasTexels(const D3D12_RECT& texels)
{
    if (!ShadowAtlas || !ShadowAtlas->GetTexture() || IsEmpty(texels))
        return;
    const FRHITexture2D* atlas = ShadowAtlas->GetTexture();
    std::vector<D3D12_RECT>& drawn = ShadowAtlas->DrawnRects;
    if (drawn.size() != size_t(ContentSlots) * ContentSlots)
        return;
    const int32_t slotWidth = int32_t(atlas->Width / ContentSlots), slotHeight = int32_t(atlas->Height / ContentSlots);
    for (uint32_t row = 0; row < ContentSlots; ++row)
        for (uint32_t column = 0; column < ContentSlots; ++column)
        {
            const D3D12_RECT part = Intersection(texels, SlotRect(column, row, slotWidth, slotHeight));
            if (IsEmpty(part))
                continue;
            D3D12_RECT& content = drawn[size_t(row) * ContentSlots + column];
            content = IsEmpty(content) ? part
                                       : D3D12_RECT{std::min(content.left, part.left), std::min(content.top, part.top),
                                             std::max(content.right, part.right), std::max(content.bottom, part.bottom)};
        }
}
