/*
 * Builds each frame's view data before rendering and then draws the background. Prepare waits for
 * earlier background tasks, refreshes the camera, fog and time inputs, and culls lights and mesh
 * instances into per-pass lists. Visible lights are capped and their shadow casters counted.
 * Shadow lists are built inline for small scenes and in a launched task otherwise, and a depth
 * pre-pass task is launched only when its list is non-empty. DrawBackground clears depth, then
 * fills colour from the sky box, else a background image, else a flat colour.
 */
#include "Renderer/SceneRenderer.h"

#include "Application/Application.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererSortKeys.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"

#include <algorithm>
#include <cmath>

namespace
{
// Intensities at or below this count as zero when Prepare picks the coverage threshold.
constexpr float Negligible = 1.0f / 16384.0f;

struct FBackgroundKeys
{
    FNameKey Texture = ComputeNameKey("IN_Texture");
    FNameKey CameraMatrixInverse = ComputeNameKey("IN_CameraMatrixInverse");
    FNameKey ProjectionMatrix = ComputeNameKey("IN_ProjectionMatrix");
    FNameKey SkylightForce = ComputeNameKey("IN_SkylightForce");
    FNameKey UVScaleBias = ComputeNameKey("IN_UVScaleBias");
};

const FBackgroundKeys& BackgroundKeys()
{
    // Function-local static, so the keys are computed on the first call only and shared by every
    // later background draw.
    static const FBackgroundKeys keys;
    return keys;
}
} // namespace

void FSceneRenderer::ComputeFogParameters()
{
    const FFogSettings& fog = FogSettings;
    // The fog height is the X lane of the dot product of the eye with WorldUpAxis, so height is
    // measured along that axis.
    fog.ComputeShaderVectors(VectorGetX(Vector3Dot(WorldUpAxis, Camera.Eye)), ViewInputs.FogParameters);
    ViewInputs.DirectionalInscatteringStartDistance = fog.DirectionalInscatteringStartDistance;
    // Skylight force is zeroed without a sky box.
    ViewInputs.SkylightForce = UseSkyBox ? fog.SkylightForce : 0.0f;
}

void FSceneRenderer::Prepare(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
    FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, FVectorXMV& backgroundColor,
    FComPointer<FRHITexture2D>& backgroundImage, float (&backgroundRect)[4])
{
    // Work of an earlier Prepare that no Render waited for is finished first.
    Await(PrepareShadowsListsTask, ShadowListsLaunched);
    // The loops below only append to the lists, so both tasks must be done before the lists are
    // touched.
    Await(RenderZPrePassTask, ZPrePassLaunched);
    // A null renderer keeps the previous FrontEnd.
    if (renderer)
        FrontEnd = renderer.Get();
    // Reset so that only a ComputeSSAO run in this frame can set it again.
    SSAORendered = false;
    // Matrices are refreshed before any visibility test below reads the camera.
    Camera.UpdateMatrices();
    BeginFrame();

    ComputeFogParameters();
    FApplication* application = FApplication::Get();
    // Wrapping to an hour keeps float precision for the sine and cosine: 3725.5 s becomes 125.5 s.
    // Without an application, time and delta are zero.
    const float time = application ? float(std::fmod(application->GetLastFrameTime(), 3600.0)) : 0.0f;
    // Packed as (time, delta, sin time, cos time).
    TimeParameters = VectorSet(time, application ? application->GetFrameDelta() : 0.0f, std::sin(time), std::cos(time));

    // Lights: the visible ones, at most the 32 of smallest sort key (NaN keys last).
    for (FRendererLight& light : Lights)
        if (light.UpdateVisibility(Camera))
        {
            // Each visible light starts without a shadow view before shadow lists are built.
            light.ShadowViewIndex = -1;
            VisibleLights.push_back(&light);
        }
    // Sorting happens only above the cap, so below it the order of Lights is kept. With 40 visible
    // lights, the 8 of largest key are dropped.
    if (VisibleLights.size() > MaxVisibleLights)
    {
        std::sort(VisibleLights.begin(), VisibleLights.end(),
            [](const FRendererLight* a, const FRendererLight* b) { return SortKeyLess(a->SortKey, b->SortKey); });
        VisibleLights.resize(MaxVisibleLights);
    }
    // Counted after the cap, so dropped lights never count as shadow casters.
    for (const FRendererLight* light : VisibleLights)
        ShadowCasterLightCount += light->CastsShadows ? 1 : 0;

    if (shadows && ShadowCasterLightCount != 0)
    {
        // Small scenes build the lists inline. Exceeding either bound launches the task, which the
        // next Prepare awaits if it is still running.
        if (MeshInstances.size() <= InlineShadowListInstances && VisibleLights.size() <= InlineShadowListLights)
            PrepareShadowsLists();
        else
            Launch(PrepareShadowsListsTask, ShadowListsLaunched);
    }

    // Instances. With ambient occlusion on, smaller objects enter the depth pre-pass too.
    const float coverageThreshold = AOSettings.Intensity <= Negligible ? 0.05f : 0.001f;
    for (FRendererMeshInstance& instance : MeshInstances)
    {
        // Invisible instances skip every list as well as skinning and geometry updates.
        if (!instance.UpdateVisibility(Camera, coverageThreshold))
            continue;
        // Only opaque instances can join the depth pre-pass. A non-opaque instance goes to exactly
        // one of the half-resolution and transparent lists.
        if (instance.Opaque)
        {
            OpaqueInstances.push_back(&instance);
            if (instance.ZPrePassCandidate)
                ZPrePassInstances.push_back(&instance);
        }
        else if (instance.HalfResolution)
            HalfResolutionInstances.push_back(&instance);
        else
            TransparentInstances.push_back(&instance);
        // Skin matrices are allocated for visible instances only.
        if (!instance.SkinMatrices.empty())
            AllocateSkinMatrices(instance.SkinMatrixTexture, instance.SkinMatrices);
        if (instance.Mesh && instance.Mesh->NeedsGeometryUpdate)
            ElementsToUpdate.push_back(&instance);
    }
    for (FRendererBoundedItem& item : BoundedItems)
        if (item.IsVisible(Camera))
            VisibleBoundedItems.push_back(&item);

    // ZPrePassInstances is not sorted and keeps the order of MeshInstances.
    for (std::vector<FRendererMeshInstance*>* list : {&OpaqueInstances, &TransparentInstances, &HalfResolutionInstances})
        if (list->size() > 1)
            std::sort(list->begin(), list->end(), FRendererMeshInstance::DrawOrderLess);

    UpdateViewInputs();
    FRHIDevice* device = FApplication::CurrentDevice();
    // Without a device the background is not drawn, but the pre-pass can still launch.
    if (device)
        DrawBackground(device->GetPrimaryContext(), backgroundColor, backgroundImage.Get(), backgroundRect);

    if (!ZPrePassInstances.empty())
        Launch(RenderZPrePassTask, ZPrePassLaunched);
}

void FSceneRenderer::DrawBackground(FRHIContext* context, const FVectorXMV& clearColor, FRHITexture2D* backgroundImage, const float* rect)
{
    // Depth is cleared to 1.0 on every call, whichever branch follows.
    SceneFramebuffer->ClearDepthStencil(context, true, 1.0f, false, 0);
    if (UseSkyBox)
    {
        FRHIGPUEventScope event(context, L"SkyBox");
        BindWithViewport(context, SceneFramebuffer.Get());
        FRHIResource* texture = SkyBoxTexture.Get();
        // Without its own sky box texture, the renderer's default environment is used.
        if (!texture && FrontEnd)
            texture = FrontEnd->GetDefaultEnvironment().Get();
        SkyBoxProgram->SetResource(BackgroundKeys().Texture, texture);
        SkyBoxProgram->SetMatrix(BackgroundKeys().CameraMatrixInverse, reinterpret_cast<const float*>(Camera.InverseView.Rows));
        SkyBoxProgram->SetMatrix(BackgroundKeys().ProjectionMatrix, reinterpret_cast<const float*>(Camera.Projection.Rows));
        const bool flipped = Camera.RightHanded != 0;
        // A right-handed camera gives (force, -1, 0, 0); otherwise the vector is (force, 1, 1, 0).
        const float force[4] = {ViewInputs.SkylightForce, flipped ? -1.0f : 1.0f, flipped ? 0.0f : 1.0f, 0.0f};
        SkyBoxProgram->SetVector(BackgroundKeys().SkylightForce, force);
        DrawScreenQuad(context, ScreenQuadRenderstate.Get(), SkyBoxProgram.Get());
        // Resources and the framebuffer are unbound so that later passes can use the scene
        // targets.
        context->UnbindResources(true, true, true, true, true);
        context->UnbindFramebuffer();
    }
    else if (backgroundImage)
    {
        FRHIGPUEventScope event(context, L"BackgroundImage");
        BindWithViewport(context, SceneFramebuffer.Get());
        // The rect holds (u0, u1, v0, v1), turned into a span and a start. For example {0.25,
        // 0.75, 0, 1} gives (0.5, 1, 0.25, 0).
        const float scaleBias[4] = {rect[1] - rect[0], rect[3] - rect[2], rect[0], rect[2]};
        BackgroundImageProgram->SetVector(BackgroundKeys().UVScaleBias, scaleBias);
        BackgroundImageProgram->SetResource(BackgroundKeys().Texture, backgroundImage);
        DrawScreenQuad(context, ScreenQuadRenderstate.Get(), BackgroundImageProgram.Get());
        context->UnbindResources(true, true, true, true, true);
        context->UnbindFramebuffer();
    }
    else
    {
        float color[4];
        VectorStore(color, clearColor);
        // Alpha holds BackgroundDistance rather than opacity, because the scene colour's alpha
        // carries distances that the bilateral blur reads.
        color[3] = BackgroundDistance;
        SceneFramebuffer->ClearColor(context, 0, color);
    }
}
