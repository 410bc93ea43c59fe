#include "Renderer/SceneRenderer.h"

#include "Renderer/RendererSSRHistory.h"
#include "Renderer/SceneRenderView.h"
#include "RHI/RHIContext.h"

#include <cmath>

void FSceneRenderer::RecordShadowMaps()
{
    FRHIContext* context = SlaveContext.Get();
    FRHIFramebuffer* framebuffer = ShadowAtlas ? ShadowAtlas->GetFramebuffer() : nullptr;
    if (!context || !framebuffer)
        return;
    context->Begin();
    {
        FRHIGPUEventScope event(context, L"ShadowMaps");
        framebuffer->ClearDepthStencil(context, true, 1.0f, false, 0);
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
