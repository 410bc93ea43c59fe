/*
 * Owns the raster scene renderer's GPU targets and its three background tasks. Init checks the
 * size, then creates the colour, depth, copy, half-resolution, SSAO and light-grid targets
 * (multisampled or not) with their framebuffers and programs, and points ViewInputs at them; a
 * failure returns false with the earlier members left set. BeginFrame empties the per-frame lists
 * and resets the once-per-frame flags. Launch, Await and RunHere pair each task with a launched
 * flag, so a task is never queued twice at once and runs on the calling thread when there is no
 * scheduler or no worker has taken it; the destructor awaits all three.
 */
#include "Renderer/SceneRenderer.h"

#include "Application/Application.h"
#include "EffectSystem/Effect.h"
#include "EffectSystem/EffectManager.h"
#include "Renderer/Renderer.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "Threading/Scheduler.h"

#include <algorithm>
#include <cstdio>

namespace
{
// A clearFormat of 0 means no clear value; any other value is passed both as the switch and as the
// format. The name is set only when creation succeeds, and an empty pointer comes back on failure.
FComPointer<FRHITexture2D> MakeTarget(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t format, bool renderTarget,
    bool depthTarget, bool unorderedAccess, bool cpuWritable, uint32_t clearFormat, const wchar_t* name)
{
    FComPointer<FRHITexture2D> texture = device->CreateTexture2D(width, height, format, 1, cpuWritable, renderTarget, depthTarget,
        unorderedAccess, false, false, false, clearFormat != 0, clearFormat, false);
    if (texture)
        texture->SetName(name);
    return texture;
}
} // namespace

// The tasks keep a pointer to this renderer, which is why the destructor waits for them.
FSceneRenderer::FSceneRenderer()
    : WorldUpAxis(VectorSet(0.0f, 1.0f, 0.0f, 0.0f)),
      PrepareShadowsListsTask(this),
      RenderZPrePassTask(this),
      RenderShadowsTask(this)
{
    // W starts at 1 and the other lanes at 0.
    TimeParameters = VectorSet(0.0f, 0.0f, 0.0f, 1.0f);
}

FSceneRenderer::~FSceneRenderer()
{
    // A worker must not run a task of a renderer that is gone.
    Await(PrepareShadowsListsTask, ShadowListsLaunched);
    Await(RenderZPrePassTask, ZPrePassLaunched);
    Await(RenderShadowsTask, ShadowsLaunched);
}

bool FSceneRenderer::Init(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality, FVectorXMV worldUpAxis)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    FrontEnd = FApplication::CurrentRenderer();
    // Direct3D 12 makes no 2D texture wider or higher than 16384; asking the device for one
    // anyway is not reported everywhere.
    constexpr uint32_t MaximumSize = 16384;
    if (!device || width == 0 || height == 0 || width > MaximumSize || height > MaximumSize)
        return false;
    // Size and up axis are stored before anything is created, so a later failure leaves them set.
    Width = width;
    Height = height;
    WorldUpAxis = worldUpAxis;

    // The pool holds the shadow atlas before the first frame that needs it.
    if (FrontEnd)
    {
        // The pooled atlas is only checked here, not kept; a null answer from the pool fails Init.
        FComPointer<FPooledRendertarget> atlas = FrontEnd->GetPooledRendertarget(
            ShadowAtlasSize, ShadowAtlasSize, 1, FRHIPF_R16UNorm, 0, FRHIPF_D16UNorm, 0, 0, 1, 0, 1, 1);
        if (!atlas)
            return false;
    }

    ColorBufferCopy = MakeTarget(device, width, height, FRHIPF_R16G16B16A16Float, true, false, false, false, 0, L"ColorBufferCopy");
    SceneFramebuffer = device->CreateFramebuffer("SceneRenderer");
    HalfSceneFramebuffer = device->CreateFramebuffer("HalfSceneRenderer");
    HalfSceneColorOnlyFramebuffer = device->CreateFramebuffer("HalfSceneRendererColorOnly");
    if (!ColorBufferCopy || !SceneFramebuffer || !HalfSceneFramebuffer || !HalfSceneColorOnlyFramebuffer)
        return false;

    // A negative request asks for no multisampling.
    uint32_t samples = sampleCount > 0 ? uint32_t(sampleCount) : 0, quality = sampleQuality > 0 ? uint32_t(sampleQuality) : 0;
    device->ClampMultisampleSettings(samples, quality);
    // ClampMultisampleSettings may change both values. Anything below 2, or 0xFFFFFFFF, counts as
    // single-sampled, so a request of 1 gives SampleCount 0 and the plain targets.
    const bool multisampled = samples >= 2 && samples != 0xFFFFFFFFu;
    SampleCount = multisampled ? samples : 0;
    if (multisampled)
    {
        FComPointer<FRHITexture2DMS> color = device->CreateTexture2DMS(
            width, height, samples, quality, FRHIPF_R16G16B16A16Float, true, false, false, true, FRHIPF_R16G16B16A16Float);
        FComPointer<FRHITexture2DMS> depth =
            device->CreateTexture2DMS(width, height, samples, quality, FRHIPF_R32Float, false, true, false, true, FRHIPF_D32Float);
        if (!color || !depth)
            return false;
        color->SetName(L"ColorBufferMS");
        depth->SetName(L"DepthBufferMS");
        ColorBuffer = color;
        DepthBuffer = depth;
        SceneFramebuffer->SetColorAttachment(0, ColorBuffer.Get(), 0, FRHIPF_R16G16B16A16Float);
        SceneFramebuffer->SetDepthAttachment(DepthBuffer.Get(), 0, FRHIPF_D32Float);
        DepthBufferCopy = MakeTarget(device, width, height, FRHIPF_R32Float, true, false, false, false, 0, L"DepthBufferCopy");
        if (!DepthBufferCopy || !CreateResolvePrograms(samples))
            return false;
        // With multisampling the copy target is the output, and GetSceneColorCopy never copies
        // into it.
        OutputTexture = ColorBufferCopy;
    }
    else
    {
        FComPointer<FRHITexture2D> color =
            MakeTarget(device, width, height, FRHIPF_R16G16B16A16Float, true, false, false, false, FRHIPF_R16G16B16A16Float, L"ColorBuffer");
        FComPointer<FRHITexture2D> depth =
            MakeTarget(device, width, height, FRHIPF_R32Float, false, true, false, false, FRHIPF_D32Float, L"DepthBuffer");
        if (!color || !depth)
            return false;
        ColorBuffer = color;
        DepthBuffer = depth;
        SceneFramebuffer->SetColorAttachment(0, ColorBuffer.Get(), 0, FRHIPF_R16G16B16A16Float);
        SceneFramebuffer->SetDepthAttachment(DepthBuffer.Get(), 0, FRHIPF_D32Float);
        OutputTexture = color;
    }
    SSAOTarget = MakeTarget(device, width, height, FRHIPF_R8UNorm, false, false, true, false, 0, L"SSAOTarget");
    if (!SSAOTarget || !SceneFramebuffer->Finalize())
        return false;

    // A frame one pixel wide or high still has a half-resolution pixel.
    const uint32_t halfWidth = std::max(width >> 1, 1u), halfHeight = std::max(height >> 1, 1u);
    // 1921 by 1081 gives 960 by 540.
    ColorBufferHalf =
        MakeTarget(device, halfWidth, halfHeight, FRHIPF_R16G16B16A16Float, true, false, false, false, 0, L"ColorBufferHalf");
    DepthBufferHalf = MakeTarget(device, halfWidth, halfHeight, FRHIPF_R32Float, false, true, false, false, 0, L"DepthBufferHalf");
    if (!ColorBufferHalf || !DepthBufferHalf)
        return false;
    HalfSceneFramebuffer->SetColorAttachment(0, ColorBufferHalf.Get(), 0, FRHIPF_R16G16B16A16Float);
    HalfSceneFramebuffer->SetDepthAttachment(DepthBufferHalf.Get(), 0, FRHIPF_D32Float);
    HalfSceneColorOnlyFramebuffer->SetColorAttachment(0, ColorBufferHalf.Get(), 0, FRHIPF_R16G16B16A16Float);
    if (!HalfSceneFramebuffer->Finalize() || !HalfSceneColorOnlyFramebuffer->Finalize())
        return false;

    if (!CreateScreenPassResources(SampleCount))
        return false;
    CreateLightVolumeBuffers();
    SlaveContext = device->CreateContext("SceneRendererSlave");

    // One texel per 16-pixel tile, rounded up: a width of 1920 gives 120 tiles, 1921 gives 121.
    LightsGridAcceleration = MakeTarget(
        device, (width + 15) >> 4, (height + 15) >> 4, FRHIPF_R32UInt, false, false, true, false, 0, L"LightsGridAcceleration");
    for (FComPointer<FRHITexture2D>& table : LightsInformationTextures)
        table = MakeTarget(device, 32, 32, FRHIPF_R32G32B32A32Float, false, false, false, true, 0, L"LightsInformationTexture");
    if (!SlaveContext || !LightsGridAcceleration || !LightsInformationTextures[0] || !LightsInformationTextures[1])
        return false;
    if (!CreateLightTileShaders() || !CreateSSAOShader() || !CreateDebugLineResources())
        return false;

    MeshInstances.reserve(128);
    BoundedItems.reserve(4);
    Lights.reserve(32);
    ElementsToUpdate.reserve(32);
    OpaqueInstances.reserve(128);
    TransparentInstances.reserve(128);
    ZPrePassInstances.reserve(128);
    ShadowCasterCandidates.reserve(128);
    HalfResolutionInstances.reserve(4);
    VisibleBoundedItems.reserve(4);
    VisibleLights.reserve(MaxVisibleLights);
    ShadowViews.reserve(16);

    // Missing volumetric effects leave the volumetric lights out, silently.
    if (FEffectManager* effects = FApplication::CurrentEffectManager())
        for (int i = 0; i < 8; ++i)
        {
            char name[128];
            // Names run from _0 to _7, and each effect is looked up into its own slot.
            snprintf(name, sizeof(name), "Shaders/SYSVolumetricLights_%i.efo", i);
            effects->GetEffect(VolumetricLightEffects[i], name, false);
        }

    if (!CreateBackgroundImageProgram() || !CreateSkyBoxProgram())
        return false;
    // Called last, so the view inputs point at the targets just created.
    UpdateViewInputs();
    return true;
}

void FSceneRenderer::BeginFrame()
{
    ElementsToUpdate.clear();
    OpaqueInstances.clear();
    TransparentInstances.clear();
    HalfResolutionInstances.clear();
    ZPrePassInstances.clear();
    VisibleBoundedItems.clear();
    VisibleLights.clear();
    ShadowCasterCandidates.clear();
    ShadowViews.clear();
    ShadowAtlasAllocator.Clear();
    ShadowCasterLightCount = 0;
    ShadowedLightRows = 0;
    // Clearing these lets the colour copy and depth resolve run again in the new frame.
    ColorCopied = false;
    DepthResolved = false;
    ResetSkinCache();
}

FRHITexture2D* FSceneRenderer::GetSceneColorCopy(FRHIContext* context)
{
    // The copy is made at most once per frame and never when multisampled. The flag is set even
    // when no copy was made, so later calls this frame return the copy target unchanged.
    if (!IsMultisampled() && !ColorCopied && context)
    {
        context->CopyResource(ColorBufferCopy.Get(), ColorBuffer.Get());
        // The copy leaves the colour buffer a copy source; the framebuffer bound meanwhile
        // (the scene's, while the transparent materials draw) takes its targets back.
        if (FRHIFramebuffer* bound = context->GetFramebuffer())
            context->BindFramebuffer(bound);
    }
    ColorCopied = true;
    return ColorBufferCopy.Get();
}

void FSceneRenderer::UpdateViewInputs()
{
    // Reflects the state at the time of the call. Later changes to the table index, the atlas or
    // SSAORendered are not seen until it runs again; SSAO stays null until SSAORendered is set.
    ViewInputs.LightsInformation = LightsInformationTextures[LightsInformationIndex].Get();
    ViewInputs.LightsTiles = LightsGridAcceleration.Get();
    ViewInputs.ShadowAtlas = ShadowAtlas ? ShadowAtlas->GetTexture() : nullptr;
    ViewInputs.SSAO = SSAORendered ? SSAOTarget.Get() : nullptr;
    ViewInputs.WorldUpAxis = WorldUpAxis;
    ViewInputs.SSAOIntensity = AOSettings.Intensity;
    ViewInputs.ShadowedLights = ShadowedLightRows;
    ViewInputs.MaterialLights = &MaterialLightTables[LightsInformationIndex];
}

void FSceneRenderer::Launch(FRendererTask& task, bool& launched)
{
    // An earlier launch of the same task is finished first, so one task object is never queued
    // twice.
    Await(task, launched);
    FApplication* application = FApplication::Get();
    FScheduler* scheduler = application ? application->GetScheduler() : nullptr;
    // Set before either path, so Await works whether the task was scheduled or run here.
    launched = true;
    if (scheduler)
    {
        scheduler->Schedule(&task);
        return;
    }
    // Without a scheduler, the task runs to completion on this thread before Launch returns.
    RunHere(task);
}

void FSceneRenderer::RunHere(FRendererTask& task)
{
    // The flags a runner would leave.
    task.Flags.store((task.GetFlags() & ~(FTF_Done | FTF_Running)) | FTF_Pending | FTF_Running, std::memory_order_release);
    task.Execute();
    task.Finish();
    // Pending gives way to Done once Execute and Finish return.
    task.Flags.store((task.GetFlags() & ~FTF_Pending) | FTF_Done, std::memory_order_release);
}

void FSceneRenderer::Await(FRendererTask& task, bool& launched)
{
    // A task that was never launched, or was already awaited, needs nothing, so repeated awaits
    // are harmless.
    if (!launched)
        return;
    launched = false;
    // A task that no worker has taken yet is taken back and run here: the wait must not
    // depend on a free worker, since every worker of the queue may be busy (or itself waiting
    // for this thread). A task a worker has taken is waited for.
    FApplication* application = FApplication::Get();
    FScheduler* scheduler = application ? application->GetScheduler() : nullptr;
    if (!task.IsDone() && scheduler && scheduler->Remove(&task) > 0)
    {
        RunHere(task);
        return;
    }
    // Reached when the task is already done, when there is no scheduler, or when a worker holds
    // it.
    task.WaitUntilDone();
}
