#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/PooledRendertarget.h"
#include "Renderer/PostprocessingSettings.h"
#include "Renderer/RendererCamera.h"
#include "Renderer/SSRSettings.h"
#include "SceneManager/Scene.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FMaterialTweakables;
class FRendererRRTI;
class FRendererSSRHistory;
class FRHITexture;
class FRHITexture2D;
class FRTCore;
class FSceneRendererInterface;

// Where a frame of a fixed aspect lands inside the render size: the letterbox or pillarbox
// viewport (left, right, top, bottom in pixels).
struct FSceneLetterbox
{
    bool Active = false;
    float Rect[4] = {};
};

// The scene-player effect's engine half: one scene loaded through the scene manager, the
// scene renderer that draws it (the player's, or one of its own) and the per-view state. Once
// a frame it updates the scene, picks the camera by name, gathers the camera's post-processing,
// fog and ambient-occlusion settings, lets its owner's hooks and overrides change them,
// renders through the scene renderer and post-processes into the owner's target. Owned by one
// scene-player effect through a plain pointer; main thread only (the scene file itself may
// load on a scheduler worker).
class FSceneRenderingEffect
{
public:
    // The camera name that selects no scene camera: the frame uses the fallback view.
    static constexpr const char* ViewportCameraName = "<$viewport$>";

    using FCameraHook = std::function<void(FRendererCamera&)>;
    using FFogHook = std::function<void(FFogSettings&)>;
    using FAOHook = std::function<void(FAOSettings&)>;
    using FPostprocessingHook = std::function<void(FPostprocessingSettings&)>;
    using FSceneScriptHook = std::function<void(FComPointer<FScene>&, float)>;
    using FPostprocessingScriptHook = std::function<void(FPostprocessingSettings&, float)>;
    using FAOScriptHook = std::function<void(FAOSettings&, float)>;
    using FFogScriptHook = std::function<void(FFogSettings&, float)>;

    // Sets the defaults; loads nothing.
    FSceneRenderingEffect(const char* sceneName, const char* cameraName, bool alwaysUpdate, bool rayTracingRequest);
    virtual FComPointer<FSceneGizmo> CreateCustomResource(const FComPointer<FScene>& scene, const void* data, uint32_t type);
    // The procedural scene objects by type id; null for every id none is made for.
    virtual FComPointer<FSceneGizmo> CreateCustomResourceFromArchive(const FComPointer<FScene>& scene, FArchiveRead& archive,
        uint32_t type, const std::string& name, bool recursive);
    virtual ~FSceneRenderingEffect();
    FSceneRenderingEffect(const FSceneRenderingEffect&) = delete;
    FSceneRenderingEffect& operator=(const FSceneRenderingEffect&) = delete;
    virtual void OnUpdateCamera(FRendererCamera& camera);
    virtual void OnUpdateFog(FFogSettings& fog);
    virtual void OnUpdateAO(FAOSettings& ao);
    virtual void OnUpdatePostprocessing(FPostprocessingSettings& postprocessing);

    // Starts the scene's load in the background and adopts the shared scene renderer, or
    // creates one of its own when given none (left null when that fails).
    void Init(FComPointer<FSceneRendererInterface>& sharedSceneRenderer);
    // The new output size: the scene renderer adopted or made again, the SSR history and the
    // RRTI targets that existed made again at that size.
    void OnResize(FComPointer<FSceneRendererInterface>& sharedSceneRenderer);
    // True once the scene's load has finished (or when there is no scene).
    bool IsReady() const;
    // One frame into the output target. Without a scene renderer nothing is drawn (logged once).
    // opaqueAlpha: the frame's composition writes alpha 1 instead of the scene's alpha (the
    // colours are the same), which is what an opaque composite of the frame leaves.
    void Render(float frameDelta, float sceneTime, FComPointer<FRTCore>& rtCore, FComPointer<FMaterialTweakables>& rtTweakables,
        FComPointer<FPooledRendertarget>& output, bool overridePostprocessing, const FPostprocessingSettings* postprocessing,
        bool overrideFog, const FFogSettings* fog, bool overrideAO, const FAOSettings* ao, const FSceneGizmoTransformHook& transformHook,
        bool opaqueAlpha = false);
    // Whether Render writes every pixel of the output, colour and alpha, without reading what
    // it held: the scene has loaded, there is a scene renderer and a post-processing engine to
    // draw with, and the frame is not letterboxed (which leaves the edges as they were). The
    // composition's passes do not blend; debug lines blend over what the composition wrote.
    bool CoversOutput() const;
    void SetSSRSettings(bool enabled, const FSSRSettings& settings, bool apply);
    void SetCameraName(const std::string& name) { CameraName = name; }
    const std::string& GetCameraName() const { return CameraName; }
    // The names of the scene's cameras once it has loaded (empty before).
    const std::vector<std::string>& GetCameraNames();
    // Loads another scene at once.
    void SetSceneName(const char* name);
    void ReloadScene();
    // Writes the loaded scene ("fbx" names become "zv"); nothing before the load finished.
    void SaveScene(const char* path);
    void ResetRendererCache();
    float GetSceneDuration() const;
    void ReleaseScene();

    const FComPointer<FScene>& GetScene() const { return Scene; }
    const FComPointer<FSceneRendererInterface>& GetSceneRenderer() const { return SceneRenderer; }
    const FComPointer<FRendererSSRHistory>& GetSSRHistory() const { return SSRHistory; }
    const FComPointer<FRendererRRTI>& GetRRTI() const { return RRTI; }
    uint32_t GetWidth() const { return Width; }
    uint32_t GetHeight() const { return Height; }
    bool IsAlwaysUpdating() const { return AlwaysUpdate != 0; }

    // The aspect a frame is rendered with: width / height, or the scene's fixed ratio (low
    // byte of the word the numerator, the next the denominator) when the flag is set and both
    // are non-zero.
    static float ComputeAspect(bool fixedAspect, uint32_t aspectWord, uint32_t width, uint32_t height);
    static FSceneLetterbox ComputeLetterbox(bool fixedAspect, float aspect, uint32_t width, uint32_t height);
    // The loader and creator every host hands to the scene manager. They live as long as the
    // process and reach no host: a scene shared by several hosts keeps them after any of the
    // hosts is gone.
    static const FSceneCustomResourceLoader* GetSceneLoader();
    static const FSceneCustomResourceCreator* GetSceneCreator();

    FVectorXMV BackgroundColor;
    FComPointer<FRHITexture2D> BackgroundImage;
    float BackgroundRect[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    FComPointer<FRHITexture> SkyBoxTexture;
    uint8_t SkyBoxFlag = 0;
    FPostprocessingSettings PostprocessingSettings;

    FCameraHook CameraHook;
    FFogHook FogHook;
    FAOHook AOHook;
    FPostprocessingHook PostprocessingHook;
    FSceneScriptHook SceneScriptHook;
    FPostprocessingScriptHook PostprocessingScriptHook;
    FAOScriptHook AOScriptHook;
    FFogScriptHook FogScriptHook;

private:
    void AdoptOrCreateSceneRenderer(FComPointer<FSceneRendererInterface>& sharedSceneRenderer);
    void ReadOutputSize();
    // The ray-traced renderer's target ring at the render size; none when it cannot be made.
    void CreateRRTI();
    void SelectCamera();
    void LoadSceneNow();
    // True when there is a scene renderer; logs the first time there is none.
    bool CheckSceneRenderer(const char* operation);

    uint8_t AlwaysUpdate;
    uint8_t RayTracingRequest;
    uint32_t Width = 1280;
    uint32_t Height = 720;
    std::string SceneName;
    FComPointer<FScene> Scene;
    FComPointer<FSceneRendererInterface> SceneRenderer;
    FComPointer<FRendererSSRHistory> SSRHistory;
    FComPointer<FRendererRRTI> RRTI;
    uint8_t SSREnabled = 0;
    FSSRSettings SSRSettings;
    std::string CameraName;
    std::vector<std::string> CameraNames;
    uint8_t CameraListStale = 1;
    uint8_t MissingRendererLogged = 0;
};
