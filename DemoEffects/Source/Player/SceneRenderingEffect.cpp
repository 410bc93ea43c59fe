/*
 * Draws one loaded scene through a scene renderer, either one shared by the host or one made here
 * at the output size. Init loads the scene and settles ray tracing before the renderer is chosen.
 * Each Render updates the scene at its own time, picks a camera, lets the hooks and overrides
 * adjust camera, fog, ambient occlusion and postprocessing, makes the SSR history and ray-traced
 * targets it needs, and draws into the output, letterboxed for a fixed aspect. Scene loads, saves,
 * camera listing and release keep the renderer's cached submissions in step with the scene held.
 */
#include "Player/SceneRenderingEffect.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/MathRoutines.h"
#include "Core/NameKey.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/RTCore.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererRRTI.h"
#include "Renderer/RendererSSRHistory.h"
#include "Renderer/SceneRendererInterface.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneManager.h"
#include "SceneEffects/SceneEffectsFactory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace
{
// The procedural scene objects by type id; null for an id none is made for (the scene then
// refuses the record).
FComPointer<FSceneGizmo> CreateProceduralObject(const FComPointer<FScene>& scene, FArchiveRead& archive, uint32_t type,
    const std::string& name, bool recursive)
{
    return CreateSceneEffectFromArchive(scene, archive, type, name, recursive);
}

FSceneManager* CurrentSceneManager()
{
    FApplication* application = FApplication::Get();
    return application ? application->GetSceneManager() : nullptr;
}
}

const FSceneCustomResourceLoader* FSceneRenderingEffect::GetSceneLoader()
{
    // Never destroyed: a scene may outlive every host, and static destruction order at exit
    // is no business of the scenes still held then.
    static const FSceneCustomResourceLoader* const loader = new FSceneCustomResourceLoader(&CreateProceduralObject);
    return loader;
}

const FSceneCustomResourceCreator* FSceneRenderingEffect::GetSceneCreator()
{
    // Procedural objects are only made from records; this creator makes none for any type.
    static const FSceneCustomResourceCreator* const creator = new FSceneCustomResourceCreator(
        [](const FComPointer<FScene>&, const void*, uint32_t) { return FComPointer<FSceneGizmo>(); });
    return creator;
}

FSceneRenderingEffect::FSceneRenderingEffect(const char* sceneName, const char* cameraName, bool alwaysUpdate, bool rayTracingRequest)
    : BackgroundColor(VectorSet(0.25f, 0.25f, 0.33f, 0.0f)),
      AlwaysUpdate(alwaysUpdate ? 1 : 0),
      RayTracingRequest(rayTracingRequest ? 1 : 0),
      SceneName(sceneName ? sceneName : ""),
      CameraName(cameraName ? cameraName : "")
{
}

FSceneRenderingEffect::~FSceneRenderingEffect()
{
    ReleaseScene();
}

FComPointer<FSceneGizmo> FSceneRenderingEffect::CreateCustomResource(const FComPointer<FScene>& scene, const void* data, uint32_t type)
{
    // Like the creator, no object for any type.
    return {};
}

FComPointer<FSceneGizmo> FSceneRenderingEffect::CreateCustomResourceFromArchive(const FComPointer<FScene>& scene, FArchiveRead& archive,
    uint32_t type, const std::string& name, bool recursive)
{
    return CreateProceduralObject(scene, archive, type, name, recursive);
}

void FSceneRenderingEffect::OnUpdateCamera(FRendererCamera& camera)
{
    if (CameraHook)
        CameraHook(camera);
}

void FSceneRenderingEffect::OnUpdateFog(FFogSettings& fog)
{
    if (FogHook)
        FogHook(fog);
}

void FSceneRenderingEffect::OnUpdateAO(FAOSettings& ao)
{
    if (AOHook)
        AOHook(ao);
}

void FSceneRenderingEffect::OnUpdatePostprocessing(FPostprocessingSettings& postprocessing)
{
    if (PostprocessingHook)
        PostprocessingHook(postprocessing);
}

void FSceneRenderingEffect::ReadOutputSize()
{
    if (const FRenderer* renderer = FApplication::CurrentRenderer())
    {
        Width = renderer->GetOutputWidth();
        Height = renderer->GetOutputHeight();
    }
}

void FSceneRenderingEffect::AdoptOrCreateSceneRenderer(FComPointer<FSceneRendererInterface>& sharedSceneRenderer)
{
    // The old renderer is dropped first; a shared one is adopted as is, otherwise one is made at
    // the current Width and Height, a raycaster when ray tracing was requested. Without a current
    // renderer the effect keeps none and Render draws nothing.
    SceneRenderer.Reset();
    if (sharedSceneRenderer)
    {
        SceneRenderer = sharedSceneRenderer;
        return;
    }
    FRenderer* renderer = FApplication::CurrentRenderer();
    if (!renderer)
        return;
    const FVectorXMV up = VectorSet(0.0f, 1.0f, 0.0f, 0.0f);
    SceneRenderer = RayTracingRequest ? renderer->CreateSceneRaycaster(Width, Height, -1, -1, up)
                                      : renderer->CreateSceneRenderer(Width, Height, -1, -1, up);
}

void FSceneRenderingEffect::Init(FComPointer<FSceneRendererInterface>& sharedSceneRenderer)
{
    ReadOutputSize();
    if (FSceneManager* manager = CurrentSceneManager())
        manager->LoadScene(Scene, SceneName.c_str(), true, GetSceneLoader(), GetSceneCreator());
    const FRHIDevice* device = FApplication::CurrentDevice();
    // Kept only when the device has a ray-tracing device; this has to come before the renderer is
    // chosen below, which reads it.
    RayTracingRequest = RayTracingRequest && device && device->GetRayTracingDevice() ? 1 : 0;
    // Marks the camera list for a rebuild on the next GetCameraNames after the scene has loaded.
    CameraListStale = 1;
    AdoptOrCreateSceneRenderer(sharedSceneRenderer);
}

void FSceneRenderingEffect::OnResize(FComPointer<FSceneRendererInterface>& sharedSceneRenderer)
{
    ReadOutputSize();
    AdoptOrCreateSceneRenderer(sharedSceneRenderer);
    // The SSR history and ray-traced targets are sized to the output, so existing ones are made
    // again at the new size; ones that did not exist are left for Render to make on first need.
    const bool hadHistory = SSRHistory.Get() != nullptr;
    const bool hadRRTI = RRTI.Get() != nullptr;
    SSRHistory.Reset();
    RRTI.Reset();
    if (hadHistory && SSREnabled)
    {
        SSRHistory = MakeComPointer<FRendererSSRHistory>();
        // A target that cannot be made leaves no history, and Render tries again on the next
        // frame.
        if (!SSRHistory->CreateTarget(int32_t(Width), int32_t(Height)))
            SSRHistory.Reset();
    }
    if (hadRRTI)
        CreateRRTI();
}

void FSceneRenderingEffect::CreateRRTI()
{
    RRTI = MakeComPointer<FRendererRRTI>();
    if (!RRTI->CreateTargets(int32_t(Width), int32_t(Height)))
        RRTI.Reset();
}

bool FSceneRenderingEffect::IsReady() const
{
    // No scene counts as ready; a scene is ready once its loaded counter is nonzero.
    return !Scene || Scene->GetLoadedCounter() != 0;
}

bool FSceneRenderingEffect::CheckSceneRenderer(const char* operation)
{
    if (SceneRenderer)
        return true;
    // The warning is given once per effect; later misses stay silent.
    if (!MissingRendererLogged)
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "FSceneRenderingEffect: no scene renderer for \"%s\"; %s draws nothing",
            SceneName.c_str(), operation);
    MissingRendererLogged = 1;
    return false;
}

float FSceneRenderingEffect::ComputeAspect(bool fixedAspect, uint32_t aspectWord, uint32_t width, uint32_t height)
{
    // The low byte is the numerator and the next byte the denominator: 0x0910 gives 16 / 9 = 1.78.
    const float numerator = float(aspectWord & 0xFF);
    const float denominator = float((aspectWord >> 8) & 0xFF);
    // A ratio with a zero term has no aspect: the render size's stands.
    if (fixedAspect && numerator > 0.0f && denominator > 0.0f)
        return numerator / denominator;
    // Otherwise the render size's own aspect: 1920 x 1080 gives 1.78.
    return float(width) / float(height);
}

FSceneLetterbox FSceneRenderingEffect::ComputeLetterbox(bool fixedAspect, float aspect, uint32_t width, uint32_t height)
{
    FSceneLetterbox box;
    const float screen = float(width) / float(height);
    // Boxes only for a fixed aspect that differs from the screen's by more than 0.01; 1.77 against
    // 1920 x 1080 (1.778) draws the full frame.
    if (!fixedAspect || !(std::fabs(aspect - screen) > 0.01f))
        return box;
    box.Active = true;
    if (aspect > screen)
    {
        // A wider aspect keeps the full width and centres a band of rows: 1920 x 1080 at 2.35
        // gives 817 rows from 131 to 948. Rect holds x from, x to, y from, y to.
        const uint32_t rows = uint32_t(int32_t(float(width) / aspect + 0.5f));
        const uint32_t offset = (height - rows) / 2;
        box.Rect[0] = 0.0f;
        box.Rect[1] = float(width);
        box.Rect[2] = float(offset);
        box.Rect[3] = float(offset + rows);
    }
    else
    {
        // A narrower aspect keeps the full height and centres columns: 1920 x 1080 at 4 / 3 gives
        // 1440 columns from 240 to 1680.
        const uint32_t columns = uint32_t(int32_t(float(height) * aspect + 0.5f));
        const uint32_t offset = (width - columns) / 2;
        box.Rect[0] = float(offset);
        box.Rect[1] = float(offset + columns);
        box.Rect[2] = 0.0f;
        box.Rect[3] = float(height);
    }
    return box;
}

void FSceneRenderingEffect::Render(float frameDelta, float sceneTime, FComPointer<FRTCore>& rtCore,
    FComPointer<FMaterialTweakables>& rtTweakables, FComPointer<FPooledRendertarget>& output, bool overridePostprocessing,
    const FPostprocessingSettings* postprocessing, bool overrideFog, const FFogSettings* fog, bool overrideAO, const FAOSettings* ao,
    const FSceneGizmoTransformHook& transformHook, bool opaqueAlpha)
{
    if (!Scene)
        return;
    // Everything below records on the scene renderer; a host whose renderer could not be made
    // shows nothing rather than failing the frame.
    if (!CheckSceneRenderer("Render"))
        return;
    FRenderer* renderer = FApplication::CurrentRenderer();
    if (SceneRenderer->IsRayTraced())
    {
        // The caller's ray-tracing core wins; otherwise the renderer's default, or none without a
        // renderer.
        FComPointer<FRTCore> core = rtCore ? rtCore : (renderer ? renderer->GetDefaultRTCore() : FComPointer<FRTCore>());
        SceneRenderer->SetRTCore(core, FComPointer<FRendererFXParametersInterface>(rtTweakables.Get()));
    }
    // Last frame's submissions are cleared before CollectScene gathers this frame's.
    SceneRenderer->ClearSubmissions();

    // The scene's own clock: sceneTime 2 with StartTime 10 updates the scene at 12.
    const float time = sceneTime + Scene->StartTime;
    // The update is forced when AlwaysUpdate is set or a transform hook is given.
    Scene->Update(time, AlwaysUpdate || transformHook, transformHook);
    if (SceneScriptHook)
    {
        SceneScriptHook(Scene, time);
        // Once a scene script has run, AlwaysUpdate stays set for every later frame.
        AlwaysUpdate = 1;
    }
    FGenericMatrixXMV4x4 root = MatrixIdentity();
    SceneRenderer->CollectScene(Scene, root);

    FComPointer<FSceneResource> sceneCamera;
    // The viewport camera name and an empty name both skip the lookup and fall to the default
    // camera below.
    if (!CameraName.empty() && CameraName != ViewportCameraName)
        sceneCamera = Scene->FindObject(ComputeNameKey(CameraName.c_str()));
    FRendererCamera camera;
    FFogSettings frameFog;
    FAOSettings frameAO;
    if (sceneCamera && sceneCamera->Type == FSRT_Camera)
    {
        const FSceneCamera* chosen = static_cast<const FSceneCamera*>(sceneCamera.Get());
        chosen->SetupRendererCamera(root, camera);
        // A named camera resets PostprocessingSettings from the camera each frame; on the other
        // path the member keeps what earlier frames left, while fog and AO start from their
        // defaults every frame.
        chosen->GetPostprocessingSettings(PostprocessingSettings, frameAO);
        chosen->GetFogSettings(frameFog);
    }
    else
    {
        // Without a named camera: an identity camera with unit bounds, replaced by the scene's
        // first camera when it has one.
        camera.Transform = MatrixIdentity();
        camera.InverseTransform = MatrixInverse(camera.Transform);
        camera.LocalBoundsMin = VectorSet(-1.0f, -1.0f, -1.0f, 0.0f);
        camera.LocalBoundsMax = VectorSet(1.0f, 1.0f, 0.0f, 0.0f);
        camera.WorldBoundsMin = camera.LocalBoundsMin;
        camera.WorldBoundsMax = camera.LocalBoundsMax;
        camera.Transform.TransformAABB(camera.WorldBoundsMin, camera.WorldBoundsMax);
        const std::vector<FComPointer<FSceneResource>> cameras = Scene->GetObjectsOfType(FSRT_Camera);
        if (!cameras.empty())
        {
            static_cast<const FSceneCamera*>(cameras.front().Get())->SetupRendererCamera(root, camera);
            // The first camera's planes are replaced with the defaults, and the shadow far plane
            // is clamped to between one unit beyond the near plane and the far plane.
            const FRendererCamera defaults;
            camera.NearPlane = defaults.NearPlane;
            camera.FarPlane = defaults.FarPlane;
            camera.ShadowNearPlane = defaults.ShadowNearPlane;
            camera.ShadowsFarPlane = std::clamp(defaults.ShadowsFarPlane, camera.NearPlane + 1.0f, camera.FarPlane);
        }
    }

    camera.Aspect = ComputeAspect(Scene->FixedAspect != 0, Scene->AspectWord, Width, Height);

    // Order decides who wins: the virtual hooks first, then the caller's overrides, then the
    // script hooks, which also get the scene time and so have the last word.
    OnUpdateCamera(camera);
    OnUpdateFog(frameFog);
    OnUpdateAO(frameAO);
    OnUpdatePostprocessing(PostprocessingSettings);
    if (overridePostprocessing && postprocessing)
        PostprocessingSettings = *postprocessing;
    if (overrideFog && fog)
        frameFog = *fog;
    if (overrideAO && ao)
        frameAO = *ao;
    if (PostprocessingScriptHook)
        PostprocessingScriptHook(PostprocessingSettings, time);
    if (AOScriptHook)
        AOScriptHook(frameAO, time);
    if (FogScriptHook)
        FogScriptHook(frameFog, time);

    // Matrices are built after every hook and override, so their changes to the camera take
    // effect.
    camera.UpdateMatrices();
    SceneRenderer->SetCamera(camera);
    SceneRenderer->SetFogSettings(frameFog);
    SceneRenderer->SetAOSettings(frameAO);

    // Uses camera.Aspect after the camera hook, so a hook that changes the aspect also moves the
    // letterbox.
    const FSceneLetterbox letterbox = ComputeLetterbox(Scene->FixedAspect != 0, camera.Aspect, Width, Height);
    SceneRenderer->SetSkyBox(SkyBoxTexture, SkyBoxFlag != 0);

    // Enabled SSR without a history makes one, and a failed target leaves none to be tried again
    // next frame; disabled SSR drops the history.
    if (SSREnabled && !SSRHistory)
    {
        SSRHistory = MakeComPointer<FRendererSSRHistory>();
        if (!SSRHistory->CreateTarget(int32_t(Width), int32_t(Height)))
            SSRHistory.Reset();
    }
    else if (!SSREnabled)
        SSRHistory.Reset();
    // The ray-traced renderer's target ring, made by the first frame that needs it; a
    // rasterising renderer needs none.
    if (!SceneRenderer->IsRayTraced())
        RRTI.Reset();
    else if (!RRTI)
        CreateRRTI();

    // Without a current renderer the scene is still updated and the camera set, but nothing is
    // drawn.
    if (!renderer)
        return;
    renderer->RenderScene(SceneRenderer.Get(), BackgroundColor, BackgroundImage, BackgroundRect, SSRHistory, SSRSettings, RRTI, 0);
    FPostprocessingEngine* engine = renderer->GetPostprocessingEngine();
    // Postprocessing writes into the output's framebuffer; an empty output or no engine leaves the
    // frame undrawn after RenderScene.
    FRHIFramebuffer* target = output ? output->GetFramebuffer() : nullptr;
    if (engine && target)
        engine->ProcessScene(SceneRenderer.Get(), PostprocessingSettings, target, letterbox.Active ? letterbox.Rect : nullptr, true, false,
            opaqueAlpha, 1.0f);
}

bool FSceneRenderingEffect::CoversOutput() const
{
    FRenderer* renderer = FApplication::CurrentRenderer();
    // True only when a drawn frame fills the whole output: scene loaded, renderer and
    // postprocessing engine present, and no letterbox.
    if (!Scene || Scene->GetLoadedCounter() == 0 || !SceneRenderer || !renderer || !renderer->GetPostprocessingEngine())
        return false;
    if (!Scene->FixedAspect)
        return true;
    // The camera hook may change the aspect a fixed-aspect frame is boxed by.
    if (CameraHook)
        return false;
    return !ComputeLetterbox(true, ComputeAspect(true, Scene->AspectWord, Width, Height), Width, Height).Active;
}

void FSceneRenderingEffect::SetSSRSettings(bool enabled, const FSSRSettings& settings, bool apply)
{
    SSREnabled = enabled ? 1 : 0;
    SSRSettings = settings;
    if (!apply)
        return;
    // With apply the history is made or dropped now at the current output size instead of waiting
    // for the next Render.
    ReadOutputSize();
    if (enabled && !SSRHistory)
    {
        SSRHistory = MakeComPointer<FRendererSSRHistory>();
        if (!SSRHistory->CreateTarget(int32_t(Width), int32_t(Height)))
            SSRHistory.Reset();
    }
    else if (!enabled)
        SSRHistory.Reset();
}

void FSceneRenderingEffect::SelectCamera()
{
    if (!Scene)
        return;
    // A name that still finds a camera is kept; otherwise the scene's first camera is taken, and
    // with no cameras the name is left unchanged.
    if (!CameraName.empty())
    {
        const FComPointer<FSceneResource>& found = Scene->FindObject(ComputeNameKey(CameraName.c_str()));
        if (found && found->Type == FSRT_Camera)
            return;
    }
    const std::vector<FComPointer<FSceneResource>> cameras = Scene->GetObjectsOfType(FSRT_Camera);
    if (!cameras.empty())
        CameraName = cameras.front()->Name;
}

const std::vector<std::string>& FSceneRenderingEffect::GetCameraNames()
{
    // Rebuilt once after each load, and only when the scene has finished loading; until then the
    // previous list, possibly empty, is returned.
    if (CameraListStale && Scene && Scene->GetLoadedCounter() != 0)
    {
        SelectCamera();
        CameraListStale = 0;
        CameraNames.clear();
        for (const FComPointer<FSceneResource>& camera : Scene->GetObjectsOfType(FSRT_Camera))
            CameraNames.push_back(camera->Name);
    }
    return CameraNames;
}

void FSceneRenderingEffect::LoadSceneNow()
{
    // The renderer's submissions and cache are dropped before the scene, so it keeps no records of
    // the old scene's objects.
    if (SceneRenderer)
    {
        SceneRenderer->ClearSubmissions();
        SceneRenderer->ResetSceneCache();
    }
    CameraNames.clear();
    Scene.Reset();
    if (FSceneManager* manager = CurrentSceneManager())
        manager->LoadScene(Scene, SceneName.c_str(), false, GetSceneLoader(), GetSceneCreator());
    CameraListStale = 1;
    // With no scene SelectCamera does nothing; GetCameraNames selects again once the load has
    // finished.
    SelectCamera();
}

void FSceneRenderingEffect::SetSceneName(const char* name)
{
    SceneName = name ? name : "";
    LoadSceneNow();
}

void FSceneRenderingEffect::ReloadScene()
{
    // Only a scene that is held is loaded again; with none, nothing happens.
    if (Scene)
        LoadSceneNow();
}

void FSceneRenderingEffect::SaveScene(const char* path)
{
    if (path && *path)
        SceneName = path;
    if (!Scene || Scene->GetLoadedCounter() == 0)
        return;
    // A three-letter extension that reads fbx in any case is changed to zv, so scene.FBX is saved
    // as scene.zv.
    const size_t dot = SceneName.rfind('.');
    if (dot != std::string::npos && SceneName.size() - dot == 4)
    {
        std::string extension = SceneName.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (extension == "fbx")
            SceneName.replace(dot + 1, 3, "zv");
    }
    Scene->SaveToFile(SceneName.c_str());
}

void FSceneRenderingEffect::ResetRendererCache()
{
    if (!SceneRenderer)
        return;
    SceneRenderer->ClearSubmissions();
    SceneRenderer->ResetSceneCache();
}

float FSceneRenderingEffect::GetSceneDuration() const
{
    if (!Scene || Scene->GetLoadedCounter() == 0)
        return 0.0f;
    return Scene->EndTime - Scene->StartTime;
}

void FSceneRenderingEffect::ReleaseScene()
{
    // The renderer may still hold records of this scene's objects.
    if (SceneRenderer && Scene)
        SceneRenderer->ClearSubmissions();
    // The scene goes before the renderer; the destructor comes through here, so both are released
    // with the effect.
    Scene.Reset();
    SceneRenderer.Reset();
}
