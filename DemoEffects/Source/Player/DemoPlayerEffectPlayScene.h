#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "Player/DemoPlayerEffectWithPP.h"
#include "Player/PerFrameComputePass.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/SSRSettings.h"
#include "SceneManager/SceneGizmo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class FASContext;
class FASModule;
class FMaterialTweakables;
class FRHITexture2D;
class FRHITextureCubemap;
class FRTCore;
class FSceneRenderingEffect;

// Shows a scene of a scene file inside the composition: its host loads the scene and renders
// it with the player's scene renderer into the effect's target, post-processed by the effect's
// own settings. Around that: demo time mapped to scene time, fog and ambient occlusion as
// animatable parameters, parameters that drive named objects' transforms and properties,
// material tweakables with animatable parameters, and per-frame compute passes whose results
// feed those tweakables.
class FDemoPlayerEffectPlayScene : public FDemoPlayerEffectWithPP
{
public:
    static constexpr uint32_t FirstParameterId = 0x0F800000u;

    struct FTransformBinding
    {
        uint32_t PositionId = 0;
        uint32_t RotationId = 0;
        uint32_t ScaleId = 0;
    };

    struct FTweakableBinding
    {
        uint32_t ParameterId = 0;
        uint64_t Key = 0;
    };

    FDemoPlayerEffectPlayScene(int32_t startFrame, int32_t endFrame);
    // The host is not deleted here: ReleaseResources does that.
    ~FDemoPlayerEffectPlayScene() override;

    static FDemoPlayerEffect* Create();
    static void Register();

    void Save(FArchiveWrite& archive) const override;
    // False when any part of the record is cut short, damaged or out of range.
    bool Load(FArchiveRead& archive) override;
    bool IsAlwaysRendered() override { return false; }
    void Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer) override;
    void ContinuePrepare() override {}
    // True once the scene's load has finished.
    bool IsReady() override;
    void OnResize(FComPointer<FSceneRendererInterface>& sceneRenderer) override;
    void ReleaseResources() override;
    // One frame of the scene at the effect's first frame, drawn into the target while the
    // composition is prepared, so that its first played frame does not make the pipelines of
    // its compute, shadow, depth, main-view and composition passes. The script is not run and
    // no randoms are drawn: the played frames see the same script state and random sequence.
    void Warmup(FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
        FComPointer<FPooledRendertarget>& auxiliary1) override;
    void Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
        FComPointer<FPooledRendertarget>& auxiliary1, bool preroll) override;
    // The frame's composition writes every pixel of the target without reading it, unless the
    // scene has not loaded, cannot be drawn or is letterboxed.
    bool ReplacesTarget(float time) override;
    // A scene's composed frame has alpha 1 at every pixel it writes.
    bool ReplacesTargetOpaque(float time) override;
    // The frame as Render draws it, its composition writing alpha 1: no pass more.
    void RenderOpaque(float frameDelta, float time, FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
        FComPointer<FPooledRendertarget>& auxiliary1, bool preroll) override;
    // No RenderComposited: a frame blended straight into the accumulation would skip the
    // rounding of its colours into the effect target that the composite reads.
    void Reload() override;
    bool UsesPostprocessing() override { return true; }
    bool UsesDepthOfField() override { return true; }

    void SetSceneName(const char* name);
    void SetScriptName(const char* name);
    const std::vector<std::string>& GetCameraNames();
    void LoadBackgroundImage();
    void LoadSkyBox();
    void AddScalarPropertyBinding(uint64_t objectKey, uint64_t propertyKey, const char* name, const float* minMax, uint32_t flags,
        const std::function<void(float*)>& currentValue);
    void AddColorPropertyBinding(uint64_t objectKey, uint64_t propertyKey, const char* name, const float* minMax, uint32_t flags,
        const std::function<void(float*)>& currentValue);
    void AddVectorPropertyBinding(uint64_t objectKey, uint64_t propertyKey, const char* name, const float* minMax, uint32_t flags,
        const std::function<void(float*)>& currentValue);
    void RemovePropertyBinding(uint64_t objectKey, uint64_t propertyKey);
    void RemoveStaleBindings();
    // The bound parameters' values into the tweakables.
    void ApplyTweakableParameters();
    // keep false: the tweakables and passes are made again from the compute description. Then
    // bindings whose parameter or tweakable is gone are dropped, and every Float, Color4 and
    // Float4 tweakable without one gets a new bound parameter.
    void RebuildTweakableParameters(bool keep);
    // Fills the pass list and the tweakables from a compute description (XML, root "Effect").
    void ImportComputeDescription(const char* path);
    void ImportComputeDescriptionText(const char* text, size_t length);

    // The fog and ambient-occlusion parameters' values, clamped, into the records.
    void ApplyFogAndAOParameters();
    // The scene's time at the demo time (seconds).
    float ComputeSceneTime(float time) const;
    // Position, rotation in degrees (about X, then Y, then Z) and scale as a row-vector transform.
    static FGenericMatrixXMV4x4 MakeTransform(const float* position, const float* rotation, const float* scale);

    FSceneRenderingEffect* GetHost() const { return Host; }

    std::string ScenePath;
    std::string ScriptPath;
    std::string RTCoreDescriptionPath;
    std::string ComputeDescriptionPath;
    std::string CameraName = "camera1";
    float TimeScale = 1.0f;
    float TimeOffset = 0.0f;
    uint8_t BackgroundEnabled = 1;
    float BackgroundColor[4] = {};
    std::string BackgroundImagePath;
    // Left, top, right, bottom.
    float BackgroundRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    FComPointer<FRHITexture2D> BackgroundImage;
    std::string SkyBoxPath;
    FComPointer<FRHITextureCubemap> SkyBoxTexture;
    uint8_t SkyBoxFlag = 0;
    uint8_t SSREnabled = 0;
    uint8_t RendererIsRayTraced = 0;
    FComPointer<FRTCore> RTCore;
    FComPointer<FASModule> ScriptModule;
    FComPointer<FASContext> ScriptContext;
    FComPointer<FMaterialTweakables> Tweakables;
    std::vector<FTweakableBinding> TweakableBindings;
    std::vector<FPerFrameComputePass> ComputePasses;
    FSSRSettings SSRSettings;
    FFogSettings FogSettings;
    FAOSettings AOSettings;
    uint32_t NextParameterId = FirstParameterId;
    std::map<uint64_t, FTransformBinding> TransformBindings;
    std::map<std::pair<uint64_t, uint64_t>, uint32_t> PropertyBindings;
    float Randoms[4] = {};
    int32_t IntRandoms[4] = {};
    uint32_t FrameCounter = 0;

private:
    void SelectRTCore();
    void LoadScript();
    void InstallScriptHooks();
    void DrawRandoms();
    void ApplyHostSettings();
    void ApplyTransformHook(FSceneGizmo* object, FGenericMatrixXMV4x4& transform);
    void AddPropertyBinding(uint64_t objectKey, uint64_t propertyKey, const char* name, const float* minMax, uint32_t flags,
        const std::function<void(float*)>& currentValue, int kind);
    void ReleaseComputePasses();
    // Whether a tweakable, transform or property binding names the parameter id.
    bool IsParameterIdBound(uint32_t id) const;
    // The next run-time parameter id from NextParameterId on that no parameter holds and no
    // binding names; NextParameterId moves past it.
    uint32_t TakeParameterId();
    void RenderFrame(float frameDelta, float time, FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
        FComPointer<FPooledRendertarget>& auxiliary1, bool preroll, bool opaqueAlpha);

    FSceneRenderingEffect* Host = nullptr;
    FSceneGizmoTransformHook TransformHook;
};
