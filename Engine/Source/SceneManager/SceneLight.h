#pragma once

#include "Renderer/RendererLight.h"
#include "SceneManager/SceneGizmo.h"
#include "SceneManager/SceneScalarAnimationTrack.h"
#include "SceneManager/SceneVectorAnimationTrack.h"

#include <memory>

// A scene's light: a gizmo of one of the renderer's light types with colour, intensity,
// attenuation, cone angles (full angles, degrees), shadow and volumetric-scattering
// parameters. Colour, intensity, attenuation distance and the cone angles can be animated.
// While visible it hands one FRendererLight to the scene renderer every frame.
class FSceneLight : public FSceneGizmo
{
public:
    FSceneLight(FScene* scene, const std::string& name);
    // The gizmo record, then the light's; values are taken as stored.
    FSceneLight(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);
    ~FSceneLight() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    // "SpotLight", "PointLight", "DirectionalLight", "RectLight", else "Light".
    const char* GetTypeName() const override;
    // "Color" (float4; its track stays), "Intensity", "AttenuationFar", "InnerAngleDeg" and
    // "OuterAngleDeg" (a float each; the property's track is dropped and the value limited).
    bool SetParameter(uint64_t key, const void* value) override;
    void Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook) override;
    void CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform) override;

    // Changes the type with the values that suit it; nothing for the current type.
    void SetLightType(FRendererLightType type);
    void SetupRendererLight(const FGenericMatrixXMV4x4& rootTransform, FRendererLight& light) const;

    FRendererLightType LightType = FRLT_Point;
    uint8_t CastsShadows = 0;
    uint8_t DebugMarked = 0;
    float ShadowHiLo = 5.0f;
    float ShadowSoftness = 0.0f;
    FVector4DFloat Color = {1.0f, 1.0f, 1.0f, 0.0f};
    std::unique_ptr<FSceneVectorAnimationTrack> ColorTrack;
    float Intensity = 100.0f;
    std::unique_ptr<FSceneScalarAnimationTrack> IntensityTrack;
    float AttenuationExp = 2.0f;
    float AttenuationFar = 0.0f;
    std::unique_ptr<FSceneScalarAnimationTrack> AttenuationFarTrack;
    float SourceRadius = 0.0f;
    float SourceLength = 0.0f;
    float InnerAngleDeg = 0.0f;
    std::unique_ptr<FSceneScalarAnimationTrack> InnerAngleDegTrack;
    float OuterAngleDeg = 0.0f;
    std::unique_ptr<FSceneScalarAnimationTrack> OuterAngleDegTrack;
    uint8_t VolumetricLight = 0;
    uint32_t VolumeSamplesCount = 8;
    float ScatteringCoef = 0.5f;
    float ExtinctionCoef = 0.01f;
    float SkyExtinctionCoef = 0.9f;
    float MieG = 0.1f;
    uint8_t HeightFog = 0;
    float HeightScale = 0.1f;
    float GroundLevel = 0.0f;
    uint8_t VolumetricNoise = 0;
    FVector3DFloat VolumetricNoiseVelocity = {0.0f, 0.0f, 0.0f};
    float VolumetricNoiseFrequency = 1.0f;
    float VolumetricNoiseLacunarity = 0.5f;
    float VolumetricNoiseGain = 0.1f;
    float VolumetricNoiseOutputScale = 1.0f;
    float VolumetricNoiseOutputBias = 0.0f;
};
