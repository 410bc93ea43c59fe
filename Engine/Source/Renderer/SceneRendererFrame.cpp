#include "Renderer/SceneRenderer.h"

#include "Application/Application.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererSSRHistory.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"

#include <algorithm>

namespace
{
const FNameKey& MainViewTechnique()
{
    static const FNameKey key = ComputeNameKey("MainViewRendering");
    return key;
}

const FNameKey& DepthOnlyTechnique()
{
    static const FNameKey key = ComputeNameKey("DepthOnlyRendering");
    return key;
}

FRendererSSRView MakeSSRView(const FSceneRenderView& view)
{
    FRendererSSRView block;
    block.Position = view.Position;
    block.Direction = view.Direction;
    block.CameraMatrix = view.CameraMatrix;
    block.CameraMatrixInverse = view.CameraMatrixInverse;
    block.ProjectionMatrix = view.ProjectionMatrix;
    block.ProjectionMatrixInverse = view.ProjectionMatrixInverse;
    block.CameraProjectionMatrix = view.CameraProjectionMatrix;
    block.CameraProjectionMatrixInverse = view.CameraProjectionMatrixInverse;
    return block;
}
} // namespace

void FSceneRenderer::RecordZPrePass()
{
    FRHIContext* context = SlaveContext.Get();
    context->Begin();
    {
        FRHIGPUEventScope event(context, L"ZPrePass");
        BindWithViewport(context, SceneFramebuffer.Get());
        const FSceneRenderView view =
            MakeCameraRenderView(Camera, float(SceneFramebuffer->GetWidth()), float(SceneFramebuffer->GetHeight()));
        const FSSRSettings settings;
        DrawMeshInstances(context, nullptr, settings, ZPrePassInstances, view, DepthOnlyTechnique(), true, true, IsMultisampled(), false);
    }
    context->UnbindFramebuffer();
    context->End();
}

void FSceneRenderer::RunGeometryUpdates(FRHIContext* context)
{
    if (ElementsToUpdate.empty())
        return;
    // An instance queued twice (culling and a caster list) updates once.
    std::sort(ElementsToUpdate.begin(), ElementsToUpdate.end());
    ElementsToUpdate.erase(std::unique(ElementsToUpdate.begin(), ElementsToUpdate.end()), ElementsToUpdate.end());
    FRHIGPUEventScope event(context, L"ComputeElements");
    const FComPointer<FRHIContext> held(context);
    for (FRendererMeshInstance* instance : ElementsToUpdate)
        instance->Mesh->UpdateGeometry(held, instance->GetBlendWeights(), false);
    context->UAVBarrier();
}

void FSceneRenderer::Render(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
    FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, uint8_t debugFlag)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return;
    FRHIContextPrimary* context = device->GetPrimaryContext();

    Await(PrepareShadowsListsTask, ShadowListsLaunched);
    PlaceShadowViews();
    bool volumetric = false;
    for (const FRendererLight* light : VisibleLights)
        volumetric = volumetric || light->VolumetricLight;

    const bool shadowMaps = !ShadowViews.empty() && FrontEnd;
    if (shadowMaps)
        ShadowAtlas = FrontEnd->GetPooledRendertarget(
            ShadowAtlasSize, ShadowAtlasSize, 1, FRHIPF_R16UNorm, 0, FRHIPF_D16UNorm, 0, 0, 1, 0, 1, 1);

    RunGeometryUpdates(context);
    // A pass recorded on a worker joins the frame where its commands are executed; the event
    // around the splice shows it there to the primary context's listeners (the profiler).
    if (ZPrePassLaunched)
    {
        Await(RenderZPrePassTask, ZPrePassLaunched);
        FRHIGPUEventScope event(context, L"ZPrePass");
        context->ExecuteContext(SlaveContext.Get());
    }
    // The secondary context is free again. The task reads the view inputs set before it
    // starts; they are written again only once it is done.
    if (shadowMaps && ShadowAtlas)
        Launch(RenderShadowsTask, ShadowsLaunched);

    UpdateLightsTable();
    ComputeLightTiles(context, !ZPrePassInstances.empty());
    ComputeSSAO(context);
    if (ShadowsLaunched)
    {
        Await(RenderShadowsTask, ShadowsLaunched);
        FRHIGPUEventScope event(context, L"ShadowMaps");
        context->ExecuteContext(SlaveContext.Get());
    }
    UpdateViewInputs();
    RenderMainView(volumetric, ssrHistory, ssrSettings, debugFlag != 0);
    // The pool keeps the atlas for the next frame.
    ShadowAtlas.Reset();
    if (IsMultisampled())
        ResolveColor(context);
}

void FSceneRenderer::RenderMainView(bool volumetric, const FComPointer<FRendererSSRHistory>& ssrHistory, const FSSRSettings& ssrSettings,
    bool debug)
{
    FRHIContext* context = FApplication::CurrentDevice()->GetPrimaryContext();
    FRHIGPUEventScope mainEvent(context, L"RenderMainView");
    BindWithViewport(context, SceneFramebuffer.Get());
    FSceneRenderView view = MakeCameraRenderView(Camera, float(SceneFramebuffer->GetWidth()), float(SceneFramebuffer->GetHeight()));
    view.TotalNumberOfLights = int32_t(VisibleLights.size());
    const bool multisampled = IsMultisampled();

    DrawMeshInstances(context, ssrHistory, ssrSettings, OpaqueInstances, view, MainViewTechnique(), true, true, multisampled, false);
    context->UnbindFramebuffer();
    // The opaque stage drew what the depth pre-pass leaves out (small objects, those that write
    // no depth there): a depth resolved for the light tiles or the occlusion no longer holds the
    // scene, so its later reader (the debug lines) resolves it again.
    DepthResolved = false;

    if (multisampled && (!TransparentInstances.empty() || !HalfResolutionInstances.empty() || volumetric || ssrHistory))
        ResolveColor(context);
    if (ssrHistory)
        ssrHistory->CopyHistory(context, MakeSSRView(view), multisampled ? ColorBufferCopy.Get() : static_cast<FRHITexture2D*>(ColorBuffer.Get()));

    // Later stages see no history, default reflection settings, and may ask for the colour.
    const FSSRSettings defaultSettings;
    view.TextureSlotRequests = 1;
    BindWithViewport(context, SceneFramebuffer.Get());
    if (!TransparentInstances.empty())
    {
        FRHIGPUEventScope event(context, L"RenderTransparency");
        DrawMeshInstances(context, nullptr, defaultSettings, TransparentInstances, view, MainViewTechnique(), true, true, multisampled, false);
    }
    if (!HalfResolutionInstances.empty())
    {
        FRHIGPUEventScope event(context, L"RenderHalfResolution");
        context->UnbindFramebuffer();
        // No colour, transmittance 1: the layers keep what they leave of the scene, which a
        // half float holds finely where little of it shows (see HalfResolutionEffect.cmake).
        const float clear[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        HalfSceneFramebuffer->ClearDepthStencil(context, true, 1.0f, false, 0);
        HalfSceneFramebuffer->ClearColor(context, 0, clear);
        BindWithViewport(context, HalfSceneFramebuffer.Get());
        DrawScreenQuad(context, DepthDownsampleRenderstate.Get(), DepthDownsampleProgram.Get());
        const float fullWidth = view.ViewportWidth, fullHeight = view.ViewportHeight;
        view.ViewportWidth = float(HalfSceneFramebuffer->GetWidth());
        view.ViewportHeight = float(HalfSceneFramebuffer->GetHeight());
        // The half-resolution target has one sample per pixel whatever the scene's count.
        DrawMeshInstances(context, nullptr, defaultSettings, HalfResolutionInstances, view, MainViewTechnique(), true, true, false, false);
        context->UnbindFramebuffer();
        BilateralBlur(context);
        {
            FRHIGPUEventScope compose(context, L"ComposeHalfResolution");
            BindWithViewport(context, SceneFramebuffer.Get());
            DrawScreenQuad(context, ComposeVolumetricsRenderstate.Get(), ComposeProgram.Get());
        }
        view.ViewportWidth = fullWidth;
        view.ViewportHeight = fullHeight;
    }
    if (volumetric)
        RenderVolumetricLights(context, view, !HalfResolutionInstances.empty());
    if (debug)
    {
        // Into the scene targets, depth-tested against the bound depth buffer.
        BindWithViewport(context, SceneFramebuffer.Get());
        RenderDebugLines(context, nullptr);
    }
    context->UnbindFramebuffer();
}
