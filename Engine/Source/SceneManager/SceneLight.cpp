/*
 * Reads and writes a scene light's record after its gizmo record, edits its parameters, animates
 * them and hands them to the renderer. Both the loading constructor and Save walk the fields in
 * one fixed order, with the optional tracks between the basic and the volumetric values.
 * SetParameter and SetLightType change values directly and drop tracks that would override them.
 * Update evaluates the tracks at the frame, runs the gizmo update and then limits the cone angles.
 * CollectRenderables fills one FRendererLight, taking its range from AttenuationFar or, when that
 * is 0 or less, from a bisection on the attenuation curve.
 */
#include "SceneManager/SceneLight.h"

#include "Core/MathRoutines.h"
#include "Renderer/SceneRendererInterface.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneOptionalTrack.h"

#include <algorithm>
#include <cmath>

namespace
{
// Hashed names compared against the key given to SetParameter.
const FNameKey ColorKey = ComputeNameKey("Color");
const FNameKey IntensityKey = ComputeNameKey("Intensity");
const FNameKey AttenuationFarKey = ComputeNameKey("AttenuationFar");
const FNameKey InnerAngleDegKey = ComputeNameKey("InnerAngleDeg");
const FNameKey OuterAngleDegKey = ComputeNameKey("OuterAngleDeg");

// Attenuated intensity below which a light no longer counts (its range ends there), and how
// close the range search gets to it.
constexpr float RangeThreshold = 0.2f;
constexpr float RangeTolerance = 1.0f / 255.0f;
// Bounds of the range search: ComputeRange never returns a value outside them.
constexpr float MinimumRange = 1.01f;
constexpr float MaximumRange = 1e6f;

// Distance at which intensity x d^-exponent falls to the threshold, by bisection.
float ComputeRange(float intensity, float exponent)
{
    const auto attenuated = [&](float distance) { return intensity * std::pow(distance, -exponent); };
    // Intensity already at or below the threshold just past distance 1 gives the smallest range.
    if (attenuated(MinimumRange) <= RangeThreshold)
        return MinimumRange;
    // Intensity still at or above the threshold at the far bound gives the largest range.
    if (attenuated(MaximumRange) >= RangeThreshold)
        return MaximumRange;
    float lower = MinimumRange;
    float upper = MaximumRange;
    float middle = (lower + upper) * 0.5f;
    // At most 32 halvings, ending early once the attenuated intensity is within RangeTolerance of
    // the threshold. For intensity 100 and exponent 2, 100 / d^2 = 0.2 gives d = sqrt(500), about
    // 22.4.
    for (int step = 0; step < 32; ++step)
    {
        const float value = attenuated(middle);
        if (std::fabs(value - RangeThreshold) < RangeTolerance)
            break;
        // With a positive exponent the attenuation falls as distance grows, so a value still above
        // the threshold means the range lies further out.
        if (value >= RangeThreshold)
            lower = middle;
        else
            upper = middle;
        middle = (lower + upper) * 0.5f;
    }
    return middle;
}
}

FSceneLight::FSceneLight(FScene* scene, const std::string& name) : FSceneGizmo(scene, name, FSRT_Light)
{
}

FSceneLight::FSceneLight(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
    : FSceneGizmo(scene, archive, FSRT_Light, nameOverride, recursive)
{
    // A damaged gizmo record stops reading here, and the light's fields keep their defaults.
    if (Damaged)
        return;
    archive.ReadValue(LightType).ReadValue(CastsShadows).ReadValue(ShadowHiLo).ReadValue(ShadowSoftness).ReadValue(Color);
    archive.ReadValue(Intensity).ReadValue(AttenuationExp).ReadValue(AttenuationFar).ReadValue(SourceRadius);
    archive.ReadValue(SourceLength).ReadValue(InnerAngleDeg).ReadValue(OuterAngleDeg);
    // The tracks are read in the order Save writes them; changing one side alone misreads every
    // later field.
    ReadOptionalTrack(archive, ColorTrack);
    ReadOptionalTrack(archive, IntensityTrack);
    ReadOptionalTrack(archive, AttenuationFarTrack);
    ReadOptionalTrack(archive, InnerAngleDegTrack);
    ReadOptionalTrack(archive, OuterAngleDegTrack);
    archive.ReadValue(VolumetricLight).ReadValue(VolumeSamplesCount).ReadValue(ScatteringCoef).ReadValue(ExtinctionCoef);
    archive.ReadValue(SkyExtinctionCoef).ReadValue(MieG).ReadValue(HeightFog).ReadValue(HeightScale).ReadValue(GroundLevel);
    archive.ReadValue(VolumetricNoise).ReadValue(VolumetricNoiseVelocity).ReadValue(VolumetricNoiseFrequency);
    archive.ReadValue(VolumetricNoiseLacunarity).ReadValue(VolumetricNoiseGain).ReadValue(VolumetricNoiseOutputScale);
    archive.ReadValue(VolumetricNoiseOutputBias);
    // DebugMarked is not part of the record, so a loaded light starts unmarked.
    DebugMarked = 0;
    Damaged |= archive.IsDamaged();
}

FSceneLight::~FSceneLight() = default;

// Writes the gizmo record, then the light's fields in exactly the order the loading constructor
// reads them.
void FSceneLight::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneGizmo::Save(archive, recursive);
    archive.WriteValue(LightType).WriteValue(CastsShadows).WriteValue(ShadowHiLo).WriteValue(ShadowSoftness).WriteValue(Color);
    archive.WriteValue(Intensity).WriteValue(AttenuationExp).WriteValue(AttenuationFar).WriteValue(SourceRadius);
    archive.WriteValue(SourceLength).WriteValue(InnerAngleDeg).WriteValue(OuterAngleDeg);
    WriteOptionalTrack(archive, ColorTrack);
    WriteOptionalTrack(archive, IntensityTrack);
    WriteOptionalTrack(archive, AttenuationFarTrack);
    WriteOptionalTrack(archive, InnerAngleDegTrack);
    WriteOptionalTrack(archive, OuterAngleDegTrack);
    archive.WriteValue(VolumetricLight).WriteValue(VolumeSamplesCount).WriteValue(ScatteringCoef).WriteValue(ExtinctionCoef);
    archive.WriteValue(SkyExtinctionCoef).WriteValue(MieG).WriteValue(HeightFog).WriteValue(HeightScale).WriteValue(GroundLevel);
    archive.WriteValue(VolumetricNoise).WriteValue(VolumetricNoiseVelocity).WriteValue(VolumetricNoiseFrequency);
    archive.WriteValue(VolumetricNoiseLacunarity).WriteValue(VolumetricNoiseGain).WriteValue(VolumetricNoiseOutputScale);
    archive.WriteValue(VolumetricNoiseOutputBias);
}

const char* FSceneLight::GetTypeName() const
{
    switch (LightType)
    {
    case FRLT_Spot: return "SpotLight";
    case FRLT_Point: return "PointLight";
    case FRLT_Directional: return "DirectionalLight";
    case FRLT_Rect: return "RectLight";
    default: return "Light";
    }
}

bool FSceneLight::SetParameter(uint64_t key, const void* value)
{
    if (key == ColorKey)
    {
        Color = *static_cast<const FVector4DFloat*>(value);
        return true;
    }
    // Every key other than Color is read as a single float.
    const float v = *static_cast<const float*>(value);
    if (key == IntensityKey)
    {
        IntensityTrack.reset();
        Intensity = std::clamp(v, 0.0f, 1e6f);
        return true;
    }
    if (key == AttenuationFarKey)
    {
        AttenuationFarTrack.reset();
        AttenuationFar = std::clamp(v, 0.0f, 1e6f);
        return true;
    }
    if (key == InnerAngleDegKey)
    {
        InnerAngleDegTrack.reset();
        // The inner angle is capped at the outer one and raised to at least 1 degree; with an
        // outer angle of 45, a value of 60 gives 45 and 0.5 gives 1.
        InnerAngleDeg = OuterAngleDeg < v ? OuterAngleDeg : std::max(v, 1.0f);
        return true;
    }
    if (key == OuterAngleDegKey)
    {
        OuterAngleDegTrack.reset();
        // The outer angle is capped at 180 degrees and never falls below the inner one; with an
        // inner angle of 30, a value of 20 gives 30.
        OuterAngleDeg = v > 180.0f ? 180.0f : (v < InnerAngleDeg ? InnerAngleDeg : v);
        return true;
    }
    return false;
}

void FSceneLight::SetLightType(FRendererLightType type)
{
    if (type == LightType)
        return;
    LightType = type;
    switch (type)
    {
    // A spot light gets a default 30/45 degree cone, and its angle tracks are kept.
    case FRLT_Spot:
        ShadowHiLo = 5.0f;
        InnerAngleDeg = 30.0f;
        OuterAngleDeg = 45.0f;
        break;
    // Point and rect lights have no cone, so the angle tracks are dropped and both angles set to
    // 0.
    case FRLT_Point:
    case FRLT_Rect:
        InnerAngleDegTrack.reset();
        OuterAngleDegTrack.reset();
        ShadowHiLo = 5.0f;
        InnerAngleDeg = OuterAngleDeg = 0.0f;
        break;
    // A directional light has no attenuation distance, source size or cone, so those tracks are
    // dropped and the values reset.
    case FRLT_Directional:
        AttenuationFarTrack.reset();
        InnerAngleDegTrack.reset();
        OuterAngleDegTrack.reset();
        AttenuationExp = 2.0f;
        AttenuationFar = 0.0f;
        SourceRadius = SourceLength = 0.0f;
        InnerAngleDeg = OuterAngleDeg = 0.0f;
        break;
    default:
        break;
    }
}

// The tracks are evaluated at the frame, not the time. The angle limits run after the gizmo
// update, so they hold for animated and stored values alike.
void FSceneLight::Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook)
{
    if (ColorTrack)
    {
        float values[4];
        // The colour track yields a four-float SIMD vector, which is stored unaligned into a plain
        // array before being copied into Color.
        _mm_storeu_ps(values, ColorTrack->Evaluate(frame));
        Color = FVector4DFloat(values[0], values[1], values[2], values[3]);
    }
    if (IntensityTrack)
        Intensity = IntensityTrack->Evaluate(frame);
    if (InnerAngleDegTrack)
        InnerAngleDeg = InnerAngleDegTrack->Evaluate(frame);
    if (OuterAngleDegTrack)
        OuterAngleDeg = OuterAngleDegTrack->Evaluate(frame);
    if (AttenuationFarTrack)
        AttenuationFar = AttenuationFarTrack->Evaluate(frame);
    FSceneGizmo::Update(parent, time, frame, hook);
    // Even a cone-less light ends up with angles here: an outer angle of 0 becomes 2 and an inner
    // angle of 0 becomes 1. An outer of 45 with an inner of 50 gives an inner of 44.
    OuterAngleDeg = std::clamp(OuterAngleDeg, 2.0f, 180.0f);
    InnerAngleDeg = InnerAngleDeg > OuterAngleDeg - 1.0f ? OuterAngleDeg - 1.0f : std::max(InnerAngleDeg, 1.0f);
}

void FSceneLight::CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform)
{
    // Only a visible light adds a renderer light, but its children are collected either way.
    if (Visible)
        SetupRendererLight(rootTransform, renderer.AddLight());
    FSceneGizmo::CollectRenderables(renderer, rootTransform);
}

void FSceneLight::SetupRendererLight(const FGenericMatrixXMV4x4& rootTransform, FRendererLight& light) const
{
    light.Type = LightType;
    light.OuterAngleDeg = OuterAngleDeg;
    // The light's transform is its world transform composed with the root transform; the inverse
    // is computed from that product.
    light.Transform = MatrixMultiply(WorldTransform, rootTransform);
    light.InverseTransform = MatrixInverse(light.Transform);
    // The box follows the attenuation distance as stored, not the range worked out below.
    light.UpdateBounds(AttenuationFar);

    light.CastsShadows = CastsShadows;
    light.DebugMarked = DebugMarked;
    light.ShadowHiLo = ShadowHiLo;
    light.ShadowSoftness = ShadowSoftness;
    light.Color = Color;
    // Intensity and exponent are limited before ComputeRange sees them, so the exponent is always
    // positive there.
    light.Intensity = std::clamp(Intensity, 0.0f, 1e6f);
    light.AttenuationExp = std::clamp(AttenuationExp, 0.01f, 32.0f);
    // A positive AttenuationFar is the range as it stands. Otherwise the range is searched; for
    // intensity 100 and exponent 2 it is about 22.4.
    light.Range = AttenuationFar > 0.0f ? AttenuationFar : ComputeRange(light.Intensity, light.AttenuationExp);
    light.SourceRadius = SourceRadius;
    light.SourceLength = SourceLength;
    light.InnerAngleDeg = InnerAngleDeg;

    // Every volumetric field starts from a default FRendererLight, so stored values reach the
    // renderer only when their feature is switched on.
    const FRendererLight defaults;
    light.VolumetricLight = defaults.VolumetricLight;
    light.VolumeSamplesCount = defaults.VolumeSamplesCount;
    light.ScatteringCoef = defaults.ScatteringCoef;
    light.ExtinctionCoef = defaults.ExtinctionCoef;
    light.SkyExtinctionCoef = defaults.SkyExtinctionCoef;
    light.MieG = defaults.MieG;
    light.HeightFog = defaults.HeightFog;
    light.HeightScale = defaults.HeightScale;
    light.GroundLevel = defaults.GroundLevel;
    light.VolumetricNoise = defaults.VolumetricNoise;
    light.VolumetricNoiseVelocity = defaults.VolumetricNoiseVelocity;
    light.VolumetricNoiseFrequency = defaults.VolumetricNoiseFrequency;
    light.VolumetricNoiseLacunarity = defaults.VolumetricNoiseLacunarity;
    light.VolumetricNoiseGain = defaults.VolumetricNoiseGain;
    light.VolumetricNoiseOutputScale = defaults.VolumetricNoiseOutputScale;
    light.VolumetricNoiseOutputBias = defaults.VolumetricNoiseOutputBias;
    // Without volumetric light, the defaults above are all the renderer gets.
    if (!VolumetricLight)
        return;
    light.VolumetricLight = VolumetricLight;
    light.VolumeSamplesCount = VolumeSamplesCount;
    light.ScatteringCoef = ScatteringCoef;
    light.ExtinctionCoef = ExtinctionCoef;
    light.SkyExtinctionCoef = SkyExtinctionCoef;
    light.MieG = MieG;
    // The height-fog values are passed only when height fog is on; the noise values below follow
    // the same rule for volumetric noise.
    if (HeightFog)
    {
        light.HeightFog = HeightFog;
        light.HeightScale = HeightScale;
        light.GroundLevel = GroundLevel;
    }
    if (VolumetricNoise)
    {
        light.VolumetricNoise = VolumetricNoise;
        light.VolumetricNoiseVelocity = VolumetricNoiseVelocity;
        light.VolumetricNoiseFrequency = VolumetricNoiseFrequency;
        light.VolumetricNoiseLacunarity = VolumetricNoiseLacunarity;
        light.VolumetricNoiseGain = VolumetricNoiseGain;
        light.VolumetricNoiseOutputScale = VolumetricNoiseOutputScale;
        light.VolumetricNoiseOutputBias = VolumetricNoiseOutputBias;
    }
}
