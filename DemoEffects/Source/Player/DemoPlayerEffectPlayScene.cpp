/*
 * Plays a scene as a timeline effect through an FSceneRenderingEffect host that is made at Prepare
 * and deleted at ReleaseResources or destruction. Animatable parameters drive the fog and
 * ambient-occlusion members through a fixed table, scene objects through transform and property
 * bindings keyed by an object's name key, and material tweakables through bindings rebuilt after
 * each load. Load reads the record in Save's order. Each frame, the base class renders first; then
 * randoms are drawn, settings are pushed to the host and the tweakables, the compute passes run,
 * and the host renders at the effect's scaled scene time.
 */
#include "Player/DemoPlayerEffectPlayScene.h"

#include "ASManager/ASContext.h"
#include "ASManager/ASManager.h"
#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/MathRoutines.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/DemoPlayerRandom.h"
#include "Player/SceneRenderingEffect.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"
#include "Renderer/RTCore.h"
#include "Renderer/Renderer.h"
#include "Renderer/SceneRendererInterface.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/SceneAnimationCurve.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
// The least each entry of the record's lists takes, to refuse counts the rest cannot hold.
constexpr uint64_t TransformBindingBytes = 8 + 4 + 4 + 4;
// Two 64-bit keys and a 32-bit id.
constexpr uint64_t PropertyBindingBytes = 8 + 8 + 4;
// 33 bytes, in the order Load reads a pass: the shader path string at its smallest, five 32-bit
// fields, the 64-bit result key and the ping-pong byte.
constexpr uint64_t SceneMinComputePassBytes = 4 + 4 + 4 + 4 + 4 + 4 + 8 + 1;

// 1/30 as the timeline's single-precision constant.
const float SceneFrameSeconds = std::bit_cast<float>(0x3D088889u);
// 2/32767: a 15-bit random scaled to [0, 2].
const float SceneRandomScale = std::bit_cast<float>(0x38800100u);
// Degrees to radians as the transforms of bound objects convert them.
constexpr float DegreesToRadians = 0.017453294f;

// Nothing is read when the remaining bytes are fewer than the sizes of all values together (three
// uint32_t values need 12). After reading, the result is false if the archive reports damage.
template <typename... TValues>
bool SceneReadFixed(FArchiveRead& archive, TValues&... values)
{
    if (archive.GetRemaining() < int64_t((sizeof(TValues) + ...)))
        return false;
    (archive.ReadValue(values), ...);
    return !archive.IsDamaged();
}

// A side of 0 or below becomes -1, and one above MaxTargetSide is cut down to MaxTargetSide.
int32_t SceneClampSide(int32_t side)
{
    return side <= 0 ? -1 : std::min(side, FPerFrameComputePass::MaxTargetSide);
}

// Lets the table name a fog or AO field without holding a pointer into a particular effect.
// MemberOf resolves it, and None maps to null.
enum class FFogMember
{
    None,
    Density,
    MaxOpacity,
    Inscattering,
    Height,
    HeightFalloff,
    StartDistance,
    CutoffDistance,
    SkylightForce,
    DirExponent,
    DirStart,
    DirColor,
    DirDirection,
    AOIntensity,
    AODistance,
    AOCoverage,
    AOExponent,
};

enum class FParamKind
{
    Scalar,
    Color,
    Vector,
};

// The fog and ambient-occlusion parameters: id, name, kind, editing range, group and the
// bounds the render clamps a scalar to (colours and vectors are copied as they are).
struct FSettingParameter
{
    uint32_t Id;
    const char* Name;
    FParamKind Kind;
    float Min, Max;
    uint32_t Group;
    float ClampMin, ClampMax;
    FFogMember Member;
};

// The constructor makes one parameter per entry in this order. ClampMin and ClampMax are read only
// for scalars, and a clamp can be wider than the editing range: Height is edited within ±1000 but
// rendered anywhere within ±1000000.
const FSettingParameter SettingParameters[] = {
    {0xEFF01, "Density", FParamKind::Scalar, 0.001f, 1.0f, 0x80, 0.001f, 1.0f, FFogMember::Density},
    {0xEFF02, "MaxOpacity", FParamKind::Scalar, 0.0f, 1.0f, 0x80, 0.0f, 1.0f, FFogMember::MaxOpacity},
    {0xEFF03, "Inscattering", FParamKind::Color, 0.0f, 1.0f, 0x80, 0.0f, 0.0f, FFogMember::Inscattering},
    {0xEFF04, "Height", FParamKind::Scalar, -1000.0f, 1000.0f, 0x80, -1000000.0f, 1000000.0f, FFogMember::Height},
    {0xEFF05, "HeightFalloff", FParamKind::Scalar, 0.001f, 2.0f, 0x80, 0.001f, 2.0f, FFogMember::HeightFalloff},
    {0xEFF06, "StartDistance", FParamKind::Scalar, 0.0f, 1000.0f, 0x80, 0.0f, 1000000.0f, FFogMember::StartDistance},
    {0xEFF07, "CutoffDistance", FParamKind::Scalar, 0.0f, 1000.0f, 0x80, 0.0f, 1000000.0f, FFogMember::CutoffDistance},
    {0xEFF08, "FogSkylightForce", FParamKind::Scalar, 0.0f, 128.0f, 0x80, 0.0f, 128.0f, FFogMember::SkylightForce},
    {0xEFF0A, "DirInscatteringExp", FParamKind::Scalar, 2.0f, 64.0f, 0x20, 2.0f, 64.0f, FFogMember::DirExponent},
    {0xEFF0B, "DirInscatteringStart", FParamKind::Scalar, 1.0f, 1000.0f, 0x20, 1.0f, 1000000.0f, FFogMember::DirStart},
    {0xEFF0C, "DirInscatteringColor", FParamKind::Color, 0.0f, 1.0f, 0x20, 0.0f, 0.0f, FFogMember::DirColor},
    {0xEFF0D, "DirInscatteringDir", FParamKind::Vector, -1.0f, 1.0f, 0x20, 0.0f, 0.0f, FFogMember::DirDirection},
    {0xEFF11, "Intensity", FParamKind::Scalar, 0.0f, 1.0f, 0x40, 0.0f, 1.0f, FFogMember::AOIntensity},
    {0xEFF12, "Distance", FParamKind::Scalar, 0.001f, 1000.0f, 0x40, 0.001f, 1000000.0f, FFogMember::AODistance},
    {0xEFF13, "Coverage", FParamKind::Scalar, 0.1f, 1.0f, 0x40, 0.1f, 1.0f, FFogMember::AOCoverage},
    {0xEFF14, "Exponent", FParamKind::Scalar, 0.5f, 16.0f, 0x40, 0.5f, 16.0f, FFogMember::AOExponent},
};

// The member a setting drives: a scalar's float, or the first of a vector's four.
float* MemberOf(FFogSettings& fog, FAOSettings& ao, FFogMember member)
{
    // For colour and vector entries the address of x is returned, and ApplyFogAndAOParameters
    // copies four floats from there.
    switch (member)
    {
    case FFogMember::Density: return &fog.Density;
    case FFogMember::MaxOpacity: return &fog.MaxOpacity;
    case FFogMember::Inscattering: return &fog.InscatteringColor.x;
    case FFogMember::Height: return &fog.Height;
    case FFogMember::HeightFalloff: return &fog.HeightFalloff;
    case FFogMember::StartDistance: return &fog.StartDistance;
    case FFogMember::CutoffDistance: return &fog.CutoffDistance;
    case FFogMember::SkylightForce: return &fog.SkylightForce;
    case FFogMember::DirExponent: return &fog.DirectionalInscatteringExponent;
    case FFogMember::DirStart: return &fog.DirectionalInscatteringStartDistance;
    case FFogMember::DirColor: return &fog.DirectionalInscatteringColor.x;
    case FFogMember::DirDirection: return &fog.DirectionalInscatteringDirection.x;
    case FFogMember::AOIntensity: return &ao.Intensity;
    case FFogMember::AODistance: return &ao.Distance;
    case FFogMember::AOCoverage: return &ao.Coverage;
    case FFogMember::AOExponent: return &ao.Exponent;
    default: return nullptr;
    }
}

// Above the top gives the top; anything else below the bottom (not a number too) the bottom.
float SceneClampSetting(float value, float low, float high)
{
    // A NaN fails both comparisons, and the second test, written as !(value >= low), sends it to
    // the bottom: a NaN Density renders as 0.001.
    if (value > high)
        return high;
    if (!(value >= low))
        return low;
    return value;
}
}

// Each table parameter starts at the member's current default, before any Load. These pass false
// as the last argument, where the parameters made for bindings pass true.
FDemoPlayerEffectPlayScene::FDemoPlayerEffectPlayScene(int32_t startFrame, int32_t endFrame)
    : FDemoPlayerEffectWithPP(startFrame, endFrame, FDPET_PlayScene, true)
{
    for (const FSettingParameter& setting : SettingParameters)
    {
        const float range[2] = {setting.Min, setting.Max};
        float* member = MemberOf(FogSettings, AOSettings, setting.Member);
        switch (setting.Kind)
        {
        case FParamKind::Scalar:
            CreateScalarParameter(setting.Id, setting.Name, range, *member, setting.Group, false);
            break;
        case FParamKind::Color:
            CreateColorParameter(setting.Id, setting.Name, range, member, setting.Group, false);
            break;
        case FParamKind::Vector:
            CreateVectorParameter(setting.Id, setting.Name, range, member, setting.Group, false);
            break;
        }
    }
    // The hook captures this and is handed to Host->Render by Warmup and RenderFrame.
    TransformHook = [this](FSceneGizmo* object, FGenericMatrixXMV4x4& transform) { ApplyTransformHook(object, transform); };
}

FDemoPlayerEffectPlayScene::~FDemoPlayerEffectPlayScene()
{
    // Normally gone with ReleaseResources; an effect destroyed without it still frees its host.
    delete Host;
    Host = nullptr;
}

FDemoPlayerEffect* FDemoPlayerEffectPlayScene::Create()
{
    // A newly made effect spans frames 0 to 100.
    return new FDemoPlayerEffectPlayScene(0, 100);
}

void FDemoPlayerEffectPlayScene::Register()
{
    RegisterEffectType(FDPET_PlayScene, "Scene player", 0xFFAA8080u, &Create);
}

void FDemoPlayerEffectPlayScene::Save(FArchiveWrite& archive) const
{
    FDemoPlayerEffectWithPP::Save(archive);
    // Load reads these fields in exactly this order, so the two must change together.
    archive.WriteString(ScenePath).WriteString(ScriptPath).WriteString(RTCoreDescriptionPath).WriteString(ComputeDescriptionPath);
    archive.WriteString(CameraName);
    archive.WriteValue(BackgroundEnabled);
    for (float value : BackgroundColor)
        archive.WriteValue(value);
    archive.WriteString(BackgroundImagePath);
    for (float value : BackgroundRect)
        archive.WriteValue(value);
    archive.WriteValue(SSREnabled).WriteValue(TimeScale).WriteValue(TimeOffset);
    archive.WriteString(SkyBoxPath).WriteValue(SkyBoxFlag);
    archive.WriteValue(NextParameterId);
    archive.WriteValue(uint32_t(TransformBindings.size()));
    // Bindings go out in the map's key order, by the object's name key.
    for (const auto& [key, binding] : TransformBindings)
        archive.WriteValue(key).WriteValue(binding.PositionId).WriteValue(binding.RotationId).WriteValue(binding.ScaleId);
    archive.WriteValue(uint32_t(PropertyBindings.size()));
    for (const auto& [keys, id] : PropertyBindings)
        archive.WriteValue(keys.first).WriteValue(keys.second).WriteValue(id);
    FogSettings.Save(archive);
    AOSettings.Save(archive);
    SSRSettings.Save(archive);
    // A flag byte tells Load whether a tweakables block follows.
    archive.WriteValue(uint8_t(Tweakables ? 1 : 0));
    if (Tweakables)
        Tweakables->Save(archive);
    archive.WriteValue(uint32_t(ComputePasses.size()));
    for (const FPerFrameComputePass& pass : ComputePasses)
    {
        archive.WriteString(pass.ShaderPath).WriteValue(pass.FormatCode).WriteValue(pass.Width).WriteValue(pass.Height);
        archive.WriteValue(pass.GroupSizeX).WriteValue(pass.GroupSizeY).WriteValue(pass.ResultKey).WriteValue(pass.PingPong);
    }
}

// Returns false at the first field that cannot be read. Fields read before it keep their new
// values, and later ones keep what the effect already held.
bool FDemoPlayerEffectPlayScene::Load(FArchiveRead& archive)
{
    if (!FDemoPlayerEffectWithPP::Load(archive))
        return false;
    if (archive.ReadString(ScenePath).ReadString(ScriptPath).ReadString(RTCoreDescriptionPath).ReadString(ComputeDescriptionPath)
            .ReadString(CameraName)
            .IsDamaged())
        return false;
    if (!SceneReadFixed(archive, BackgroundEnabled, BackgroundColor[0], BackgroundColor[1], BackgroundColor[2], BackgroundColor[3]) ||
        archive.ReadString(BackgroundImagePath).IsDamaged() ||
        !SceneReadFixed(archive, BackgroundRect[0], BackgroundRect[1], BackgroundRect[2], BackgroundRect[3], SSREnabled, TimeScale, TimeOffset) ||
        archive.ReadString(SkyBoxPath).IsDamaged() || !SceneReadFixed(archive, SkyBoxFlag, NextParameterId))
        return false;

    uint32_t count = 0;
    if (!archive.ReadCount(count, TransformBindingBytes))
        return false;
    // The old bindings are dropped only once the new count has been accepted.
    TransformBindings.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        uint64_t key = 0;
        FTransformBinding binding;
        if (!SceneReadFixed(archive, key, binding.PositionId, binding.RotationId, binding.ScaleId))
            return false;
        TransformBindings.emplace(key, binding); // the first of duplicate keys wins
    }
    if (!archive.ReadCount(count, PropertyBindingBytes))
        return false;
    PropertyBindings.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        uint64_t objectKey = 0, propertyKey = 0;
        uint32_t id = 0;
        if (!SceneReadFixed(archive, objectKey, propertyKey, id))
            return false;
        // As with transform bindings, a repeated (object, property) pair keeps its first id.
        PropertyBindings.emplace(std::make_pair(objectKey, propertyKey), id);
    }
    if (!FogSettings.Load(archive) || !AOSettings.Load(archive) || !SSRSettings.Load(archive))
        return false;

    uint8_t hasTweakables = 0;
    if (!SceneReadFixed(archive, hasTweakables))
        return false;
    // The previous tweakables are dropped before the flag is acted on, so a record without them
    // leaves the effect with none.
    Tweakables.Reset();
    if (hasTweakables)
    {
        // Both the tweakables' own state and the archive are checked, since either can report a
        // short or bad block.
        Tweakables.Attach(new FMaterialTweakables(archive, nullptr, false));
        if (Tweakables->IsDamaged() || archive.IsDamaged())
            return false;
    }

    if (!archive.ReadCount(count, SceneMinComputePassBytes))
        return false;
    // The old passes release their resources before clear destroys them.
    ReleaseComputePasses();
    ComputePasses.clear();
    ComputePasses.resize(count);
    for (FPerFrameComputePass& pass : ComputePasses)
    {
        if (archive.ReadString(pass.ShaderPath).IsDamaged() ||
            !SceneReadFixed(archive, pass.FormatCode, pass.Width, pass.Height, pass.GroupSizeX, pass.GroupSizeY, pass.ResultKey, pass.PingPong))
            return false;
        // The group size divides the target's size.
        if (pass.GroupSizeX == 0 || pass.GroupSizeY == 0)
            return false;
        // A saved width of 0 becomes -1.
        pass.Width = SceneClampSide(pass.Width);
        pass.Height = SceneClampSide(pass.Height);
        pass.Prepare();
    }
    // With keep true, the tweakables just loaded stay. Bindings whose parameter or tweakable is
    // gone are dropped, and saved parameters are bound again by name.
    RebuildTweakableParameters(true);
    return true;
}

void FDemoPlayerEffectPlayScene::ReleaseComputePasses()
{
    for (FPerFrameComputePass& pass : ComputePasses)
        pass.Release();
}

void FDemoPlayerEffectPlayScene::Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    // The ray-traced flag is taken first from the renderer handed over, then replaced by the
    // host's own renderer once Init has run, which may be one the scene made itself.
    Prepared = 1;
    RendererIsRayTraced = sceneRenderer && sceneRenderer->IsRayTraced() ? 1 : 0;
    if (!sceneRenderer)
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
            "FDemoPlayerEffectPlayScene: no scene renderer handed over for \"%s\"; the scene makes its own", ScenePath.c_str());
    // Any previous host is deleted, and a new one is built for the current scene path and camera.
    delete Host;
    Host = new FSceneRenderingEffect(ScenePath.c_str(), CameraName.c_str(), true, false);
    Host->Init(sceneRenderer);
    if (Host->GetSceneRenderer())
        RendererIsRayTraced = Host->GetSceneRenderer()->IsRayTraced() ? 1 : 0;
    // InstallScriptHooks writes into the host, so it has to follow the host's creation.
    LoadBackgroundImage();
    LoadSkyBox();
    SelectRTCore();
    LoadScript();
    InstallScriptHooks();
    const FSSRSettings defaults;
    // A ray-traced renderer gets SSR off with default settings, both here and in
    // ApplyHostSettings, whatever SSREnabled holds.
    if (RendererIsRayTraced)
        Host->SetSSRSettings(false, defaults, true);
    else
        Host->SetSSRSettings(SSREnabled != 0, SSRSettings, true);
    for (FPerFrameComputePass& pass : ComputePasses)
        pass.Prepare();
}

bool FDemoPlayerEffectPlayScene::IsReady()
{
    // With no host there is nothing to wait for, so the effect counts as ready.
    return !Host || Host->IsReady();
}

void FDemoPlayerEffectPlayScene::OnResize(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    if (Host)
        Host->OnResize(sceneRenderer);
    // The flag follows the host's renderer when there is one, otherwise the renderer handed over.
    const FSceneRendererInterface* used = Host && Host->GetSceneRenderer() ? Host->GetSceneRenderer().Get() : sceneRenderer.Get();
    RendererIsRayTraced = used && used->IsRayTraced() ? 1 : 0;
    for (FPerFrameComputePass& pass : ComputePasses)
        pass.Resize();
}

void FDemoPlayerEffectPlayScene::ReleaseResources()
{
    BackgroundImage.Reset();
    if (Host)
    {
        // Host is set to null afterwards, so the destructor's delete finds nothing.
        Host->ReleaseScene();
        delete Host;
        Host = nullptr;
    }
    ReleaseComputePasses();
}

void FDemoPlayerEffectPlayScene::Reload()
{
    // Only the compute shaders are reloaded here; the scene and the script are not.
    for (FPerFrameComputePass& pass : ComputePasses)
        pass.ReloadShader();
}

void FDemoPlayerEffectPlayScene::SetSceneName(const char* name)
{
    // A null name is stored as empty, and a live host switches scenes at once.
    ScenePath = name ? name : "";
    if (Host)
        Host->SetSceneName(ScenePath.c_str());
}

void FDemoPlayerEffectPlayScene::SetScriptName(const char* name)
{
    ScriptPath = name ? name : "";
    // The hooks read ScriptContext on each call, so a context loaded here takes over from the next
    // frame without reinstalling them.
    LoadScript();
}

const std::vector<std::string>& FDemoPlayerEffectPlayScene::GetCameraNames()
{
    // While the host is missing or not ready, a reference to a static empty list is returned, so
    // the caller always gets a valid list.
    static const std::vector<std::string> none;
    if (Host && Host->IsReady())
        return Host->GetCameraNames();
    return none;
}

void FDemoPlayerEffectPlayScene::LoadBackgroundImage()
{
    BackgroundImage.Reset();
    FRHIDevice* device = FApplication::CurrentDevice();
    // An empty path, or no current device, leaves the effect without a background image.
    if (!BackgroundImagePath.empty() && device)
        BackgroundImage = device->CreateTexture2DFromFile(BackgroundImagePath.c_str(), false, false, true, -1);
}

void FDemoPlayerEffectPlayScene::LoadSkyBox()
{
    SkyBoxTexture.Reset();
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!SkyBoxPath.empty() && device)
        SkyBoxTexture = device->CreateTextureCubemapFromFile(SkyBoxPath.c_str(), true, false, true);
}

void FDemoPlayerEffectPlayScene::SelectRTCore()
{
    FRenderer* renderer = FApplication::CurrentRenderer();
    if (!renderer)
        return;
    // An empty description path picks the default core, and a named core that is missing or not
    // valid falls back to it as well.
    RTCore = RTCoreDescriptionPath.empty() ? renderer->GetDefaultRTCore() : renderer->GetRTCore(RTCoreDescriptionPath.c_str());
    if (!RTCore || !RTCore->IsValid())
        RTCore = renderer->GetDefaultRTCore();
}

void FDemoPlayerEffectPlayScene::LoadScript()
{
    if (ScriptPath.empty())
    {
        // An empty path clears both context and module, so the hooks stop calling any script.
        ScriptContext.Reset();
        ScriptModule.Reset();
        return;
    }
    FASManager* manager = *FASManager::GetInstance();
    ScriptModule = manager ? manager->GetModule(ScriptPath.c_str()) : nullptr;
    // A script that is missing or does not build keeps the context that ran before (none at
    // preparation): the scene plays on either way.
    if (!ScriptModule)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "FDemoPlayerEffectPlayScene: script \"%s\" is not loaded; %s",
            ScriptPath.c_str(), ScriptContext ? "the previous script keeps running" : "the scene plays without a script");
        return;
    }
    // The context is replaced only once a module has been found.
    ScriptContext = manager->CreateContext(ScriptModule);
}

void FDemoPlayerEffectPlayScene::InstallScriptHooks()
{
    // The hooks look the context up on every call, so a script loaded later takes over. A
    // missing function is skipped; one that runs too long is reported by the context and not
    // called again, and the frame goes on. The records reach the script as the script host's
    // copies, never as the host's own (the fog and ambient occlusion are locals of its frame).
    Host->SceneScriptHook = [this](FComPointer<FScene>& scene, float time) {
        if (ScriptContext)
            ScriptContext->CallPerFrameUpdate(scene.Get(), time);
    };
    Host->PostprocessingScriptHook = [this](FPostprocessingSettings& settings, float time) {
        if (ScriptContext)
            ScriptContext->CallPerFrameUpdate(settings, time);
    };
    Host->AOScriptHook = [this](FAOSettings& settings, float time) {
        if (ScriptContext)
            ScriptContext->CallPerFrameUpdate(settings, time);
    };
    Host->FogScriptHook = [this](FFogSettings& settings, float time) {
        if (ScriptContext)
            ScriptContext->CallPerFrameUpdate(settings, time);
    };
}

void FDemoPlayerEffectPlayScene::DrawRandoms()
{
    // Four floats in [-1, 1] from 15-bit draws: 0 gives -1 and 32767 gives 1.
    FRendererRandom15& random = GetDemoPlayerRandom();
    for (float& value : Randoms)
        value = float(random.Next()) * SceneRandomScale - 1.0f;
    // FrameCounter is read before it is incremented, so IntRandoms[3] holds this frame's index
    // counting from 0. The compute passes in RenderFrame then see the incremented counter.
    const uint32_t frame = FrameCounter++;
    for (int i = 0; i < 3; ++i)
    {
        const uint32_t a = random.Next(), b = random.Next(), c = random.Next(), d = random.Next();
        // Four 15-bit draws are shifted by 0, 8, 16 and 24 and XORed, so their bits overlap and
        // mix. Bits of the top draw shifted past bit 31 are lost.
        IntRandoms[i] = int32_t(a ^ (b << 8) ^ (c << 16) ^ (d << 24));
    }
    IntRandoms[3] = int32_t(frame);
}

void FDemoPlayerEffectPlayScene::ApplyFogAndAOParameters()
{
    for (const FSettingParameter& setting : SettingParameters)
    {
        const FDemoPlayerEffectParam* parameter = FindParameter(setting.Id);
        if (!parameter)
            continue; // a parameter removed from the effect leaves its member as it stands
        float* member = MemberOf(FogSettings, AOSettings, setting.Member);
        if (setting.Kind == FParamKind::Scalar)
            *member = SceneClampSetting(parameter->Value[0], setting.ClampMin, setting.ClampMax);
        else
            std::memcpy(member, parameter->Value, sizeof(parameter->Value));
    }
}

float FDemoPlayerEffectPlayScene::ComputeSceneTime(float time) const
{
    // With StartFrame 60, the effect starts about 2 seconds into the timeline, so time 3 with
    // TimeScale 2 and TimeOffset 0.5 gives (3 - 2) * 2 + 0.5 = 2.5.
    return (time - float(StartFrame) * SceneFrameSeconds) * TimeScale + TimeOffset;
}

void FDemoPlayerEffectPlayScene::ApplyHostSettings()
{
    // Runs every frame and in Warmup, so edits to the camera, sky box, SSR or background show on
    // the next render.
    Host->SetCameraName(CameraName);
    Host->SkyBoxFlag = SkyBoxFlag;
    Host->SkyBoxTexture = FComPointer<FRHITexture>(SkyBoxTexture.Get());
    const FSSRSettings defaults;
    if (RendererIsRayTraced)
        Host->SetSSRSettings(false, defaults, false);
    else
        Host->SetSSRSettings(SSREnabled != 0, SSRSettings, false);
    if (BackgroundEnabled)
    {
        Host->BackgroundColor = VectorSet(BackgroundColor[0], BackgroundColor[1], BackgroundColor[2], BackgroundColor[3]);
        Host->BackgroundImage = BackgroundImage;
        // The host takes the middle two entries swapped: the effect's {a, b, c, d} reaches the
        // host as {a, c, b, d}.
        Host->BackgroundRect[0] = BackgroundRect[0];
        Host->BackgroundRect[1] = BackgroundRect[2];
        Host->BackgroundRect[2] = BackgroundRect[1];
        Host->BackgroundRect[3] = BackgroundRect[3];
    }
    else
    {
        Host->BackgroundColor = VectorSet(0.0f, 0.0f, 0.0f, 0.0f);
        Host->BackgroundImage.Reset();
        // With the background off, the host gets a transparent colour, no image and {0, 1, 0, 1},
        // which is {0, 0, 1, 1} in the effect's order.
        const float rect[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        std::copy(std::begin(rect), std::end(rect), Host->BackgroundRect);
    }
}

void FDemoPlayerEffectPlayScene::ApplyTweakableParameters()
{
    if (!Tweakables)
        return;
    for (const FTweakableBinding& binding : TweakableBindings)
        if (const FDemoPlayerEffectParam* parameter = FindParameter(binding.ParameterId))
            Tweakables->SetRawValue(binding.Key, parameter->Value, sizeof(parameter->Value));
}

void FDemoPlayerEffectPlayScene::Warmup(FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
    FComPointer<FPooledRendertarget>& auxiliary1)
{
    FDemoPlayerEffectWithPP::Warmup(target, auxiliary0, auxiliary1);
    if (!Host || !target)
        return;
    // Warmup evaluates the start frame, whose scene time is TimeOffset.
    const float time = float(StartFrame) * SceneFrameSeconds;
    EvaluateParameters(time);
    ApplyParameters();
    ApplyFogAndAOParameters();
    ApplyHostSettings();
    ApplyTweakableParameters();
    // The script hooks are moved out and nulled for this one render, so no script runs during
    // warmup, and they are moved back after it.
    FSceneRenderingEffect::FSceneScriptHook sceneHook = std::move(Host->SceneScriptHook);
    FSceneRenderingEffect::FPostprocessingScriptHook postprocessingHook = std::move(Host->PostprocessingScriptHook);
    FSceneRenderingEffect::FAOScriptHook aoHook = std::move(Host->AOScriptHook);
    FSceneRenderingEffect::FFogScriptHook fogHook = std::move(Host->FogScriptHook);
    Host->SceneScriptHook = nullptr;
    Host->PostprocessingScriptHook = nullptr;
    Host->AOScriptHook = nullptr;
    Host->FogScriptHook = nullptr;
    // Unlike RenderFrame, the frame delta is 0 and no opaque-alpha argument is passed.
    Host->Render(0.0f, ComputeSceneTime(time), RTCore, Tweakables, target, true, &PostprocessingSettings, true, &FogSettings, true,
        &AOSettings, TransformHook);
    Host->SceneScriptHook = std::move(sceneHook);
    Host->PostprocessingScriptHook = std::move(postprocessingHook);
    Host->AOScriptHook = std::move(aoHook);
    Host->FogScriptHook = std::move(fogHook);
}

void FDemoPlayerEffectPlayScene::Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
    FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    RenderFrame(frameDelta, time, target, auxiliary0, auxiliary1, preroll, false);
}

bool FDemoPlayerEffectPlayScene::ReplacesTarget(float time)
{
    // Whether the host covers the output decides this; time is not used.
    return Host && Host->CoversOutput();
}

bool FDemoPlayerEffectPlayScene::ReplacesTargetOpaque(float time)
{
    return ReplacesTarget(time);
}

void FDemoPlayerEffectPlayScene::RenderOpaque(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
    FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    RenderFrame(frameDelta, time, target, auxiliary0, auxiliary1, preroll, true);
}

void FDemoPlayerEffectPlayScene::RenderFrame(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
    FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1, bool preroll, bool opaqueAlpha)
{
    FDemoPlayerEffectWithPP::Render(frameDelta, time, target, auxiliary0, auxiliary1, preroll);
    // The randoms are drawn and the fog and AO members updated even without a host, so the random
    // stream and the frame counter advance the same either way.
    DrawRandoms();
    ApplyFogAndAOParameters();
    if (!Host)
        return;
    ApplyHostSettings();
    const float sceneTime = ComputeSceneTime(time);
    ApplyTweakableParameters();
    for (FPerFrameComputePass& pass : ComputePasses)
        pass.Run(FrameCounter, Randoms, IntRandoms, Tweakables.Get(), sceneTime, frameDelta, nullptr, nullptr);
    if (Tweakables)
        for (FPerFrameComputePass& pass : ComputePasses)
            if (FComPointer<FPooledRendertarget>& written = pass.GetCurrentTarget())
                Tweakables->SetTexture(pass.ResultKey, FComPointer<FRHITexture>(written->GetTexture()));
    // The host steps by the frame delta times TimeScale, matching the scaled scene time.
    Host->Render(frameDelta * TimeScale, sceneTime, RTCore, Tweakables, target, true, &PostprocessingSettings, true, &FogSettings, true,
        &AOSettings, TransformHook, opaqueAlpha);
}

// Angles in degrees about X, Y and Z make Rx·Ry·Rz. Each column is then multiplied by its scale
// component, and the position fills the fourth row. Rotation (0, 0, 90) with scale 2 on every axis
// gives the rows (0, 2, 0), (-2, 0, 0) and (0, 0, 2).
FGenericMatrixXMV4x4 FDemoPlayerEffectPlayScene::MakeTransform(const float* position, const float* rotation, const float* scale)
{
    float sine[3], cosine[3];
    for (int axis = 0; axis < 3; ++axis)
        ScalarSinCos(rotation[axis] * DegreesToRadians, &sine[axis], &cosine[axis]);
    const float rx[3][3] = {{1, 0, 0}, {0, cosine[0], sine[0]}, {0, -sine[0], cosine[0]}};
    const float ry[3][3] = {{cosine[1], 0, -sine[1]}, {0, 1, 0}, {sine[1], 0, cosine[1]}};
    const float rz[3][3] = {{cosine[2], sine[2], 0}, {-sine[2], cosine[2], 0}, {0, 0, 1}};
    auto multiply = [](const float (&a)[3][3], const float (&b)[3][3], float (&out)[3][3]) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    };
    float xy[3][3], xyz[3][3];
    multiply(rx, ry, xy);
    multiply(xy, rz, xyz);
    FGenericMatrixXMV4x4 result;
    for (int r = 0; r < 3; ++r)
        result.Rows[r] = VectorSet(xyz[r][0] * scale[0], xyz[r][1] * scale[1], xyz[r][2] * scale[2], 0.0f);
    result.Rows[3] = VectorSet(position[0], position[1], position[2], 1.0f);
    return result;
}

void FDemoPlayerEffectPlayScene::ApplyTransformHook(FSceneGizmo* object, FGenericMatrixXMV4x4& transform)
{
    if (!object)
        return;
    const uint64_t key = object->NameKey;
    if (!TransformBindings.empty())
    {
        const auto found = TransformBindings.find(key);
        if (found != TransformBindings.end())
        {
            const FDemoPlayerEffectParam* position = FindParameter(found->second.PositionId);
            const FDemoPlayerEffectParam* rotation = FindParameter(found->second.RotationId);
            const FDemoPlayerEffectParam* scale = FindParameter(found->second.ScaleId);
            // A binding whose parameters are gone leaves the object's own transform.
            if (position && rotation && scale)
                transform = MakeTransform(position->Value, rotation->Value, scale->Value);
        }
    }
    if (PropertyBindings.empty())
        return;
    // PropertyBindings is ordered by (object key, property key), so lower_bound with property 0
    // finds this object's first entry, and the loop stops at the next object.
    for (auto it = PropertyBindings.lower_bound(std::make_pair(key, uint64_t(0))); it != PropertyBindings.end() && it->first.first == key;
         ++it)
        if (const FDemoPlayerEffectParam* parameter = FindParameter(it->second))
            object->SetParameter(it->first.second, parameter->Value);
}

void FDemoPlayerEffectPlayScene::AddPropertyBinding(uint64_t objectKey, uint64_t propertyKey, const char* name, const float* minMax,
    uint32_t flags, const std::function<void(float*)>& currentValue, int kind)
{
    // Without a reader for the current value, the new parameter starts at zeros.
    float value[4] = {};
    if (currentValue)
        currentValue(value);
    const uint32_t id = TakeParameterId();
    // Kind 0 makes a scalar, 1 a colour, and any other value a vector.
    if (kind == 0)
        CreateScalarParameter(id, name, minMax, value[0], flags, true);
    else if (kind == 1)
        CreateColorParameter(id, name, minMax, value, flags, true);
    else
        CreateVectorParameter(id, name, minMax, value, flags, true);
    // The pair now maps to the new id.
    PropertyBindings[std::make_pair(objectKey, propertyKey)] = id;
}

void FDemoPlayerEffectPlayScene::AddScalarPropertyBinding(uint64_t objectKey, uint64_t propertyKey, const char* name,
    const float* minMax, uint32_t flags, const std::function<void(float*)>& currentValue)
{
    AddPropertyBinding(objectKey, propertyKey, name, minMax, flags, currentValue, 0);
}

void FDemoPlayerEffectPlayScene::AddColorPropertyBinding(uint64_t objectKey, uint64_t propertyKey, const char* name,
    const float* minMax, uint32_t flags, const std::function<void(float*)>& currentValue)
{
    AddPropertyBinding(objectKey, propertyKey, name, minMax, flags, currentValue, 1);
}

void FDemoPlayerEffectPlayScene::AddVectorPropertyBinding(uint64_t objectKey, uint64_t propertyKey, const char* name,
    const float* minMax, uint32_t flags, const std::function<void(float*)>& currentValue)
{
    AddPropertyBinding(objectKey, propertyKey, name, minMax, flags, currentValue, 2);
}

void FDemoPlayerEffectPlayScene::RemovePropertyBinding(uint64_t objectKey, uint64_t propertyKey)
{
    const auto found = PropertyBindings.find(std::make_pair(objectKey, propertyKey));
    if (found == PropertyBindings.end())
        return;
    // The parameter is removed before the binding that names it is erased.
    RemoveParameter(found->second);
    PropertyBindings.erase(found);
}

void FDemoPlayerEffectPlayScene::RemoveStaleBindings()
{
    const FScene* scene = Host ? Host->GetScene().Get() : nullptr;
    // Without a loaded scene, no binding is judged stale.
    if (!scene)
        return;
    std::vector<uint32_t> removed;
    for (auto it = TransformBindings.begin(); it != TransformBindings.end();)
    {
        if (scene->FindObject(it->first))
        {
            ++it;
            continue;
        }
        // All three parameters of a transform binding go with it.
        removed.insert(removed.end(), {it->second.PositionId, it->second.RotationId, it->second.ScaleId});
        it = TransformBindings.erase(it);
    }
    for (auto it = PropertyBindings.begin(); it != PropertyBindings.end();)
    {
        if (scene->FindObject(it->first.first))
        {
            ++it;
            continue;
        }
        removed.push_back(it->second);
        it = PropertyBindings.erase(it);
    }
    // Parameters are removed only after both maps have been walked.
    for (uint32_t id : removed)
        RemoveParameter(id);
}

void FDemoPlayerEffectPlayScene::RebuildTweakableParameters(bool keep)
{
    if (!keep)
    {
        // With keep false, the tweakables are dropped and imported again from the compute
        // description, if one is named, before the bindings are checked.
        Tweakables.Reset();
        if (!ComputeDescriptionPath.empty())
            ImportComputeDescription(ComputeDescriptionPath.c_str());
    }
    for (auto binding = TweakableBindings.begin(); binding != TweakableBindings.end();)
    {
        const FDemoPlayerEffectParam* parameter = FindParameter(binding->ParameterId);
        if (!parameter)
        {
            binding = TweakableBindings.erase(binding);
            continue;
        }
        // A vector parameter needs a tweakable of four floats, and any other kind needs one float.
        const uint8_t components = parameter->GetCurveType() == FSAVT_Vector ? 4 : 1;
        // A binding whose tweakable is gone or has a different shape loses its parameter as well.
        if (!Tweakables || !Tweakables->HasNumericParameter(binding->Key, FRHIVT_Float, components))
        {
            RemoveParameter(binding->ParameterId);
            binding = TweakableBindings.erase(binding);
            continue;
        }
        ++binding;
    }
    if (!Tweakables)
        return;

    const uint64_t infoCount = Tweakables->GetParameterInfoCount();
    for (uint32_t index = 0; index < infoCount; ++index)
    {
        const FTweakableParameterInfo* info = Tweakables->GetParameterInfo(index);
        if (!info)
            continue;
        const bool bound = std::any_of(
            TweakableBindings.begin(), TweakableBindings.end(), [&](const FTweakableBinding& binding) { return binding.Key == info->NameKey; });
        // Only Float, Color4 and Float4 tweakables that are not already bound get a parameter.
        if (bound || (info->UIType != FTUT_Float && info->UIType != FTUT_Color4 && info->UIType != FTUT_Float4))
            continue;
        const uint8_t curveType = info->UIType == FTUT_Float ? FSAVT_Scalar : FSAVT_Vector;
        const uint8_t isColor = info->UIType == FTUT_Color4 ? 1 : 0;
        // The bindings are not part of the record: a saved parameter made for this tweakable
        // (a run-time id, its name and kind) is bound again, so that its keys keep driving the
        // tweakable after a load instead of a fresh copy taking over. A parameter is named by the
        // name as a C string (a record's may hold a NUL inside).
        uint32_t id = 0;
        for (const auto& [candidate, parameter] : Parameters)
        {
            // IsParameterIdBound keeps one saved parameter from being bound to two tweakables of
            // the same name.
            if (candidate < FirstParameterId || !parameter->Saved || parameter->Name != info->UIName.c_str() ||
                parameter->GetCurveType() != curveType || parameter->IsColor != isColor || IsParameterIdBound(candidate))
                continue;
            id = candidate;
            break;
        }
        if (!id)
        {
            float value[4] = {};
            // The size is 4 bytes for a single float and 16 for four.
            Tweakables->GetValue(info->NameKey, value, info->UIType == FTUT_Float ? 4 : 16);
            const float range[2] = {info->Minimum, info->Maximum};
            id = TakeParameterId();
            if (info->UIType == FTUT_Float)
                CreateScalarParameter(id, info->UIName.c_str(), range, value[0], 1, true);
            else if (info->UIType == FTUT_Color4)
                CreateColorParameter(id, info->UIName.c_str(), range, value, 1, true);
            else
                CreateVectorParameter(id, info->UIName.c_str(), range, value, 1, true);
        }
        // The binding is added whether the parameter was found among the saved ones or newly made.
        TweakableBindings.push_back({id, info->NameKey});
    }
}

bool FDemoPlayerEffectPlayScene::IsParameterIdBound(uint32_t id) const
{
    // An id counts as bound when any tweakable, transform or property binding holds it.
    for (const FTweakableBinding& binding : TweakableBindings)
        if (binding.ParameterId == id)
            return true;
    for (const auto& [key, transform] : TransformBindings)
        if (transform.PositionId == id || transform.RotationId == id || transform.ScaleId == id)
            return true;
    for (const auto& [keys, bound] : PropertyBindings)
        if (bound == id)
            return true;
    return false;
}

uint32_t FDemoPlayerEffectPlayScene::TakeParameterId()
{
    // The predicate makes any id a binding holds count as taken.
    return TakeFreeParameterId(NextParameterId, FirstParameterId, [this](uint32_t id) { return IsParameterIdBound(id); });
}
