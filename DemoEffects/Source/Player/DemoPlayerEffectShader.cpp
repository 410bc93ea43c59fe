/*
 * Draws a compiled effect chosen by a description path and keeps the records that feed it:
 * parameters bound to the effect's tweakables, cameras, video textures, compute passes, custom
 * passes, instance counts and the fluid and attractor simulations. SetEffectPath finds the
 * compiled ".efo" next to the ".efx" and reads the description only when the path changes; Rebind
 * then matches animated parameters to tweakables. Save writes the record in a fixed order and Load
 * reads it back in that order, sizing each list only after its count is checked against the bytes
 * left. Prepare, OnResize, Reload and ReleaseResources pass GPU lifetime events on to the passes,
 * video textures and simulations.
 */
#include "Player/DemoPlayerEffectShader.h"

#include "Application/Application.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/AttractorSystem3D.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/FluidSim3D.h"
#include "Player/VideoDecoder.h"
#include "Renderer/PooledRendertarget.h"
#include "SceneManager/MaterialTweakables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Capacity reserved for each list at construction and again after Load; the lists still grow past
// it.
constexpr size_t ReservedEntries = 256;

// The least each entry of the record's lists takes, to refuse counts the rest cannot hold.
constexpr int64_t BindingBytes = 4 + 8;
// Fixed fields of a camera as Save writes them: 4 bytes counted toward the name, two 8-byte keys,
// the 4-byte sensitivity and the 1-byte extra flag; the optional extra part is not counted.
constexpr int64_t MinCameraBytes = 4 + 8 + 8 + 4 + 1;
constexpr int64_t MinVideoTextureBytes = 4 + 4 + 4 + 1 + 8 + 8;
// A compute pass: 4 toward the shader path, five 4-byte fields (format, width, height, two group
// sizes), the 8-byte result key and two 1-byte flags, 34 bytes in all.
constexpr int64_t MinComputePassBytes = 4 + 4 + 4 + 4 + 4 + 4 + 8 + 1 + 1;
// A custom pass: two 8-byte keys, then format, width and height; Load adds 1 for the persistent
// flag in records of version 2 or later, giving 28 or 29.
constexpr int64_t CustomPassBytes = 8 + 8 + 4 + 4 + 4;
constexpr int64_t InstanceCountBytes = 8 + 4;
// Only the four 8-byte keys that follow each attractor; the attractor's own data is not counted.
constexpr int64_t AttractorKeyBytes = 4 * 8;
constexpr int64_t KeyBytes = 8;

// Refuses before reading anything when the archive holds less than the values' total size: a
// uint32_t and a uint64_t need 12 bytes. Otherwise it reads them left to right and reports whether
// the archive stayed undamaged.
template <typename... TValues>
bool ReadFixed(FArchiveRead& archive, TValues&... values)
{
    if (archive.GetRemaining() < int64_t((sizeof(TValues) + ...)))
        return false;
    (archive.ReadValue(values), ...);
    return !archive.IsDamaged();
}

// Any side of 0 or less becomes -1, the pass's default; larger sides are capped, so 30000 becomes
// 16384.
int32_t ClampSide(int32_t side)
{
    return side <= 0 ? -1 : std::min(side, FDemoPlayerEffectShader::MaxTargetSide);
}

}

// Creates the fixed Color parameter (white, range 0 to 1) and Rect parameter (0,0,1,1, range -1 to
// 1) under ids 0 and 1, far below FirstParameterId, the initial NextParameterId.
FDemoPlayerEffectShader::FDemoPlayerEffectShader(int32_t startFrame, int32_t endFrame)
    : FDemoPlayerEffectWithPP(startFrame, endFrame, FDPET_Shader, true)
{
    const float colorRange[2] = {0.0f, 1.0f};
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    CreateColorParameter(ColorParameterId, "Color", colorRange, white, 1, false);
    const float rectRange[2] = {-1.0f, 1.0f};
    const float fullRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    CreateVectorParameter(RectParameterId, "Rect", rectRange, fullRect, 1, false);
    PostprocessingSettings.PassThruOnly = 1;
    ReserveLists();
}

FDemoPlayerEffectShader::~FDemoPlayerEffectShader()
{
    ReleaseResources();
}

// The registry's factory: a shader effect spanning frames 0 to 100.
FDemoPlayerEffect* FDemoPlayerEffectShader::Create()
{
    return new FDemoPlayerEffectShader(0, 100);
}

void FDemoPlayerEffectShader::Register()
{
    RegisterEffectType(FDPET_Shader, "Shader effect", 0xFFAA8080u, &Create);
}

void FDemoPlayerEffectShader::ReserveLists()
{
    TweakableBindings.reserve(ReservedEntries);
    Cameras.reserve(ReservedEntries);
    VideoTextures.reserve(ReservedEntries);
    ComputePasses.reserve(ReservedEntries);
    CustomPasses.reserve(ReservedEntries);
    InstanceCounts.reserve(ReservedEntries);
    Attractors.reserve(ReservedEntries);
    AttractorPositionKeys.reserve(ReservedEntries);
    AttractorMinMaxKeys.reserve(ReservedEntries);
    AttractorSimSizeKeys.reserve(ReservedEntries);
    AttractorBindKeys.reserve(ReservedEntries);
}

// Each call turns the camera off and stops key recording. A null, empty or non-".efx" path drops
// the effect, its tweakables, bindings, cameras and saved parameters. The same path again reloads
// the compiled effect but keeps the tweakables, so only a new path reads the description.
void FDemoPlayerEffectShader::SetEffectPath(const char* path)
{
    CameraEnabled = 0;
    ActiveCamera = -1;
    RecordCameraKeys = 0;
    const std::string newPath = path ? path : "";
    if (newPath.empty() || !FFileSystemManager::HasExtension(newPath.c_str(), "efx"))
    {
        EffectPath.clear();
        Effect.Reset();
        Tweakables.Reset();
        TweakableBindings.clear();
        Cameras.clear();
        RemoveSavedParameters();
        return;
    }
    const bool changed = newPath != EffectPath;
    if (changed)
        EffectPath = newPath;
    // Replaces the last four characters: "fx/wave.efx" gives "fx/wave.efo".
    const std::string compiledPath = EffectPath.substr(0, EffectPath.size() >= 4 ? EffectPath.size() - 4 : 0) + ".efo";
    // Emptied first so that, when no effect manager exists, Effect stays empty rather than keeping
    // the previous one.
    Effect.Reset();
    if (FEffectManager* effects = FApplication::CurrentEffectManager())
        effects->GetEffect(Effect, compiledPath.c_str(), false);
    if (changed)
    {
        Tweakables.Reset();
        // The description is read only when the compiled effect was found.
        if (Effect)
            ReadDescription(EffectPath.c_str());
    }
    Rebind();
}

bool FDemoPlayerEffectShader::IsAttractorBindKey(uint64_t key) const
{
    return std::find(AttractorBindKeys.begin(), AttractorBindKeys.end(), key) != AttractorBindKeys.end();
}

// Works in two sweeps: the first drops bindings whose parameter is gone or whose tweakable no
// longer exists with the curve's type and width; the second creates a parameter and binding for
// each bindable tweakable not yet bound.
void FDemoPlayerEffectShader::Rebind()
{
    // erase returns the following element, so the iterator advances only past a kept binding.
    for (auto binding = TweakableBindings.begin(); binding != TweakableBindings.end();)
    {
        const FDemoPlayerEffectParam* parameter = FindParameter(binding->ParameterId);
        if (!parameter)
        {
            binding = TweakableBindings.erase(binding);
            continue;
        }
        const uint8_t curveType = parameter->GetCurveType();
        // An attractor's emitter position needs no tweakable of its own to drive the system.
        if (IsAttractorBindKey(binding->Key) && curveType == FSAVT_Vector)
        {
            ++binding;
            continue;
        }
        // Int curves need a one-component Int32 tweakable, vector curves a four-component Float
        // one, and every other curve a one-component Float.
        const uint32_t varType = curveType == FSAVT_Int ? FRHIVT_Int32 : FRHIVT_Float;
        const uint8_t components = curveType == FSAVT_Vector ? 4 : 1;
        if (!Tweakables || !Tweakables->HasNumericParameter(binding->Key, varType, components))
        {
            // Here the parameter still exists, so it is removed together with its binding.
            RemoveParameter(binding->ParameterId);
            binding = TweakableBindings.erase(binding);
            continue;
        }
        ++binding;
    }
    if (!Tweakables)
        return;

    // Stops at the first missing info.
    for (uint32_t index = 0; index < uint32_t(Tweakables->GetParameterInfoCount()); ++index)
    {
        const FTweakableParameterInfo* info = Tweakables->GetParameterInfo(index);
        if (!info)
            break;
        const uint64_t key = info->NameKey;
        // A key already bound keeps its parameter, id and animated values.
        if (std::any_of(TweakableBindings.begin(), TweakableBindings.end(),
                [&](const FTweakableBinding& binding) { return binding.Key == key; }))
            continue;
        if (info->UIType != FTUT_Float && info->UIType != FTUT_Int && info->UIType != FTUT_Color4 && info->UIType != FTUT_Float4)
            continue;
        // The id is taken only once the type qualifies, so skipped tweakables use none.
        const uint32_t id = TakeParameterId();
        uint8_t value[16] = {};
        const float range[2] = {info->Minimum, info->Maximum};
        switch (info->UIType)
        {
        case FTUT_Float:
        {
            // The tweakable's current value becomes the parameter's starting value.
            Tweakables->GetValue(key, value, 4);
            float number = 0.0f;
            std::memcpy(&number, value, 4);
            CreateScalarParameter(id, info->UIName.c_str(), range, number, 1, true);
            break;
        }
        case FTUT_Int:
        {
            Tweakables->GetValue(key, value, 4);
            int32_t number = 0;
            std::memcpy(&number, value, 4);
            // Rounds by adding 0.5 and truncating: a range of 2.4 to 9.6 becomes 2 to 10, while
            // -2.6 becomes -2 because truncation goes toward zero.
            const int32_t intRange[2] = {int32_t(info->Minimum + 0.5f), int32_t(info->Maximum + 0.5f)};
            CreateIntParameter(id, info->UIName.c_str(), intRange, number, 1, true);
            break;
        }
        case FTUT_Color4:
        case FTUT_Float4:
        {
            // Colors and four-float vectors both take 16 bytes.
            Tweakables->GetValue(key, value, 16);
            float numbers[4] = {};
            std::memcpy(numbers, value, 16);
            if (info->UIType == FTUT_Color4)
                CreateColorParameter(id, info->UIName.c_str(), range, numbers, 1, true);
            else
                CreateVectorParameter(id, info->UIName.c_str(), range, numbers, 1, true);
            break;
        }
        default:
            continue;
        }
        TweakableBindings.push_back({id, key});
    }
}

// Through the lambda, TakeFreeParameterId is told which ids a binding already names, so those are
// passed over.
uint32_t FDemoPlayerEffectShader::TakeParameterId()
{
    return TakeFreeParameterId(NextParameterId, FirstParameterId, [this](uint32_t id) {
        return std::any_of(TweakableBindings.begin(), TweakableBindings.end(),
            [id](const FTweakableBinding& binding) { return binding.ParameterId == id; });
    });
}

// Passing the current path again reloads the compiled effect but keeps the description's records;
// then video textures open, compute passes build their shaders and targets, and simulations create
// their GPU resources.
void FDemoPlayerEffectShader::Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    Prepared = 1;
    SetEffectPath(EffectPath.c_str());
    for (FVideoTexture& texture : VideoTextures)
        texture.Open();
    for (FComputePass& pass : ComputePasses)
        pass.Prepare();
    if (FluidSim)
        FluidSim->CreateResources();
    for (const std::unique_ptr<FAttractorSystem3D>& attractor : Attractors)
        attractor->CreateResources();
}

// Targets are only dropped; a pass without one takes a new target from the pool when it is next
// drawn.
void FDemoPlayerEffectShader::ReleaseCustomTargets()
{
    for (FCustomPass& pass : CustomPasses)
        pass.Target.Reset();
}

// Drops GPU objects and the effect-made lists; video textures and compute passes are released but
// keep their records, as do EffectPath, instance counts and declared keys.
void FDemoPlayerEffectShader::ReleaseResources()
{
    TweakableBindings.clear();
    Cameras.clear();
    Tweakables.Reset();
    Effect.Reset();
    ReleaseCustomTargets();
    for (FVideoTexture& texture : VideoTextures)
        texture.Release();
    for (FComputePass& pass : ComputePasses)
        pass.Release();
    FluidSim.reset();
    Attractors.clear();
    AttractorPositionKeys.clear();
    AttractorMinMaxKeys.clear();
    AttractorSimSizeKeys.clear();
    AttractorBindKeys.clear();
    CustomPasses.clear();
}

// Custom targets are dropped so the next draw takes new ones.
void FDemoPlayerEffectShader::OnResize(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    for (FComputePass& pass : ComputePasses)
        pass.Resize();
    ReleaseCustomTargets();
}

// Custom targets are dropped too, so the next draw takes new ones.
void FDemoPlayerEffectShader::Reload()
{
    for (FComputePass& pass : ComputePasses)
        pass.ReloadShader();
    if (FluidSim)
        FluidSim->ReloadShaders();
    for (const std::unique_ptr<FAttractorSystem3D>& attractor : Attractors)
        attractor->ReloadShaders();
    ReleaseCustomTargets();
}

// Load reads these fields in exactly this order; every list is preceded by its uint32_t count.
void FDemoPlayerEffectShader::Save(FArchiveWrite& archive) const
{
    FDemoPlayerEffectWithPP::Save(archive);
    archive.WriteString(EffectPath);
    archive.WriteValue(ClearCustomTargets).WriteValue(PostprocessingEnabled).WriteValue(DepthOfFieldEnabled);
    archive.WriteValue(NextParameterId).WriteValue(FXAAEnabled).WriteValue(FXAALuma);
    // A 1-byte flag tells Load whether tweakable data follows.
    archive.WriteValue(uint8_t(Tweakables ? 1 : 0));
    if (Tweakables)
        Tweakables->Save(archive);

    archive.WriteValue(uint32_t(TweakableBindings.size()));
    for (const FTweakableBinding& binding : TweakableBindings)
        archive.WriteValue(binding.ParameterId).WriteValue(binding.Key);

    archive.WriteValue(uint32_t(Cameras.size()));
    for (const FCamera& camera : Cameras)
    {
        archive.WriteString(camera.Name).WriteValue(camera.PositionAndFOVKey).WriteValue(camera.TargetAndRotationKey);
        archive.WriteValue(camera.Sensitivity).WriteValue(camera.HasExtra);
        // The extra values and texts are written only when HasExtra is set, matching the check in
        // Load.
        if (camera.HasExtra)
            archive.WriteValue(camera.ExtraValue0).WriteValue(camera.ExtraValue1).WriteString(camera.ExtraText0).WriteString(
                camera.ExtraText1);
    }

    archive.WriteValue(uint32_t(VideoTextures.size()));
    for (const FVideoTexture& texture : VideoTextures)
        archive.WriteString(texture.Name).WriteString(texture.Path).WriteValue(texture.Speed).WriteValue(texture.Mipmaps).WriteValue(
            texture.NameKey).WriteValue(texture.SizeKey);

    archive.WriteValue(uint32_t(ComputePasses.size()));
    for (const FComputePass& pass : ComputePasses)
    {
        archive.WriteString(pass.ShaderPath).WriteValue(pass.FormatCode).WriteValue(pass.Width).WriteValue(pass.Height);
        archive.WriteValue(pass.GroupSizeX).WriteValue(pass.GroupSizeY).WriteValue(pass.ResultKey).WriteValue(pass.PreDraw).WriteValue(
            pass.PingPong);
    }

    archive.WriteValue(uint32_t(CustomPasses.size()));
    for (const FCustomPass& pass : CustomPasses)
        archive.WriteValue(pass.PassKey).WriteValue(pass.ParamKey).WriteValue(pass.FormatCode).WriteValue(pass.Width).WriteValue(
            pass.Height).WriteValue(pass.Persistent);

    archive.WriteValue(uint32_t(InstanceCounts.size()));
    for (const FInstanceCount& count : InstanceCounts)
        archive.WriteValue(count.PassKey).WriteValue(count.Count);

    // The six fluid keys are written whether or not a simulation exists; only its data depends on
    // the flag.
    archive.WriteValue(uint8_t(FluidSim ? 1 : 0));
    archive.WriteValue(FluidDensityKey).WriteValue(FluidPosition0Key).WriteValue(FluidPosition1Key);
    archive.WriteValue(FluidVelocity0Key).WriteValue(FluidVelocity1Key).WriteValue(FluidSimSizeKey);
    if (FluidSim)
        FluidSim->Save(archive);

    archive.WriteValue(uint32_t(Attractors.size()));
    // Each attractor's data is followed by its four keys; the four key vectors run parallel to
    // Attractors by index.
    for (size_t i = 0; i < Attractors.size(); ++i)
    {
        Attractors[i]->Save(archive);
        archive.WriteValue(AttractorPositionKeys[i]).WriteValue(AttractorMinMaxKeys[i]).WriteValue(AttractorSimSizeKeys[i]).WriteValue(
            AttractorBindKeys[i]);
    }

    archive.WriteValue(uint32_t(DeclaredTweakableKeys.size()));
    for (uint64_t key : DeclaredTweakableKeys)
        archive.WriteValue(key);
}

// Returns false at the first failing part; lists read before that point keep what was read.
bool FDemoPlayerEffectShader::Load(FArchiveRead& archive)
{
    if (!FDemoPlayerEffectWithPP::Load(archive) || archive.ReadString(EffectPath).IsDamaged())
        return false;
    uint8_t hasTweakables = 0;
    // All seven fixed values are checked against the remaining bytes at once.
    if (!ReadFixed(archive, ClearCustomTargets, PostprocessingEnabled, DepthOfFieldEnabled, NextParameterId, FXAAEnabled, FXAALuma,
            hasTweakables))
        return false;
    Tweakables.Reset();
    if (hasTweakables)
    {
        Tweakables.Attach(new FMaterialTweakables(archive, nullptr, false));
        if (Tweakables->IsDamaged() || archive.IsDamaged())
            return false;
    }

    uint32_t count = 0;
    // With 12 bytes per binding, a count of 9 needs at least 108 bytes left.
    if (!archive.ReadCount(count, BindingBytes))
        return false;
    TweakableBindings.assign(count, FTweakableBinding());
    for (FTweakableBinding& binding : TweakableBindings)
        ReadFixed(archive, binding.ParameterId, binding.Key);

    if (!archive.ReadCount(count, MinCameraBytes))
        return false;
    Cameras.clear();
    // Cleared before resizing so every camera, including runtime fields such as Transform, starts
    // from its defaults.
    Cameras.resize(count);
    for (FCamera& camera : Cameras)
    {
        if (archive.ReadString(camera.Name).IsDamaged() ||
            !ReadFixed(archive, camera.PositionAndFOVKey, camera.TargetAndRotationKey, camera.Sensitivity, camera.HasExtra))
            return false;
        if (camera.HasExtra && (!ReadFixed(archive, camera.ExtraValue0, camera.ExtraValue1) ||
                                   archive.ReadString(camera.ExtraText0).ReadString(camera.ExtraText1).IsDamaged()))
            return false;
    }

    if (!archive.ReadCount(count, MinVideoTextureBytes))
        return false;
    // The old textures are released before the list is replaced.
    for (FVideoTexture& texture : VideoTextures)
        texture.Release();
    VideoTextures.clear();
    VideoTextures.resize(count);
    for (FVideoTexture& texture : VideoTextures)
        if (archive.ReadString(texture.Name).ReadString(texture.Path).IsDamaged() ||
            !ReadFixed(archive, texture.Speed, texture.Mipmaps, texture.NameKey, texture.SizeKey))
            return false;

    if (!archive.ReadCount(count, MinComputePassBytes))
        return false;
    for (FComputePass& pass : ComputePasses)
        pass.Release();
    ComputePasses.clear();
    ComputePasses.resize(count);
    for (FComputePass& pass : ComputePasses)
    {
        if (archive.ReadString(pass.ShaderPath).IsDamaged() ||
            !ReadFixed(archive, pass.FormatCode, pass.Width, pass.Height, pass.GroupSizeX, pass.GroupSizeY, pass.ResultKey, pass.PreDraw,
                pass.PingPong))
            return false;
        // The group size divides the target's size.
        if (pass.GroupSizeX == 0 || pass.GroupSizeY == 0)
            return false;
        pass.Width = ClampSide(pass.Width);
        pass.Height = ClampSide(pass.Height);
        // Each accepted pass builds its shader and targets as soon as it is read.
        pass.Prepare();
    }

    // Version is the record's version read by the base Load; from version 2 on, each custom pass
    // carries a 1-byte persistent flag.
    const bool hasPersistentFlag = Version >= 2;
    if (!archive.ReadCount(count, CustomPassBytes + (hasPersistentFlag ? 1 : 0)))
        return false;
    // Targets of the old passes are dropped before the list is replaced.
    ReleaseCustomTargets();
    CustomPasses.assign(count, FCustomPass());
    for (FCustomPass& pass : CustomPasses)
    {
        if (!ReadFixed(archive, pass.PassKey, pass.ParamKey, pass.FormatCode, pass.Width, pass.Height))
            return false;
        if (hasPersistentFlag && !ReadFixed(archive, pass.Persistent))
            return false;
        pass.Width = ClampSide(pass.Width);
        pass.Height = ClampSide(pass.Height);
    }

    if (!archive.ReadCount(count, InstanceCountBytes))
        return false;
    InstanceCounts.assign(count, FInstanceCount());
    for (FInstanceCount& instances : InstanceCounts)
    {
        ReadFixed(archive, instances.PassKey, instances.Count);
        // Caps the count: 5000000 becomes 1048576.
        instances.Count = std::min(instances.Count, MaxInstanceCount);
    }

    uint8_t hasFluid = 0;
    // The six fluid keys are read whether or not a simulation follows, matching Save.
    if (!ReadFixed(archive, hasFluid, FluidDensityKey, FluidPosition0Key, FluidPosition1Key, FluidVelocity0Key, FluidVelocity1Key,
            FluidSimSizeKey))
        return false;
    FluidSim.reset();
    if (hasFluid)
    {
        // The simulation reads its own data from the archive; IsLoaded reports whether that
        // worked.
        FluidSim = std::make_unique<FFluidSim3D>(archive);
        if (!FluidSim->IsLoaded())
            return false;
    }

    Attractors.clear();
    AttractorPositionKeys.clear();
    AttractorMinMaxKeys.clear();
    AttractorSimSizeKeys.clear();
    AttractorBindKeys.clear();
    if (!archive.ReadCount(count, AttractorKeyBytes))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        auto attractor = std::make_unique<FAttractorSystem3D>(archive);
        uint64_t keys[4] = {};
        // An attractor enters the lists only together with its four keys, so the five vectors keep
        // the same length.
        if (!attractor->IsLoaded() || !ReadFixed(archive, keys[0], keys[1], keys[2], keys[3]))
            return false;
        Attractors.push_back(std::move(attractor));
        AttractorPositionKeys.push_back(keys[0]);
        AttractorMinMaxKeys.push_back(keys[1]);
        AttractorSimSizeKeys.push_back(keys[2]);
        AttractorBindKeys.push_back(keys[3]);
    }

    if (!archive.ReadCount(count, KeyBytes))
        return false;
    DeclaredTweakableKeys.assign(count, 0);
    for (uint64_t& key : DeclaredTweakableKeys)
        ReadFixed(archive, key);
    // Restores at least the reserved capacity for each list after assign and resize.
    ReserveLists();
    return !archive.IsDamaged();
}
