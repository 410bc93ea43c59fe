#include "Renderer/SceneRenderer.h"

#include "Renderer/RendererSSRHistory.h"
#include "Renderer/SceneRenderView.h"
#include "RHI/RHIContext.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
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
} // namespace

void FSceneRenderer::CollectUsedShadowAtlasRects()
{
    std::vector<D3D12_RECT>& rects = ShadowAtlasClearRects;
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
        // An atlas new to this renderer is cleared whole once; after that only the cells this
        // frame's views use: the rest is not read this frame, and clearing all of it every frame
        // cost a software rasteriser more than the maps themselves.
        const FRHITexture2D* atlas = ShadowAtlas->GetTexture();
        if (atlas != ClearedShadowAtlas)
        {
            framebuffer->ClearDepthStencil(context, true, 1.0f, false, 0);
            ClearedShadowAtlas = atlas;
        }
        else
        {
            CollectUsedShadowAtlasRects();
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
    }
}
