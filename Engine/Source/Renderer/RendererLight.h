#pragma once

#include "Core/MathTypes.h"
#include "Renderer/RendererTransformBounds.h"

#include <cstdint>

class FSceneRendererInterface;
struct FRendererCamera;

enum FRendererLightType : int32_t
{
    FRLT_Spot = 0,
    FRLT_Point = 1,
    FRLT_Directional = 2,
    FRLT_Rect = 3,
};

// One light as a scene renderer sees it, appended by the scene's lights every frame.
// A spot light shines along its local -y axis; cone angles are full angles in degrees.
struct alignas(16) FRendererLight : FRendererTransformBounds
{
    // The widest half angle (radians, 89 degrees) of the cone that bounds a spot light.
    static constexpr float MaxConeHalfAngle = 1.553343f;

    FRendererLight();
    FRendererLight& operator=(const FRendererLight& other);
    FRendererLight(const FRendererLight& other) { *this = other; }

    // Local bounds from the attenuation distance as set (the light-volume cone for spots,
    // a cube of that half size for point and rect lights, the unit cube for directional
    // lights) and world bounds from them through the transform.
    void UpdateBounds(float attenuationFar);
    // Fits the unit light-volume meshes to the light; identity for directional lights.
    void GetVolumeMatrices(FGenericMatrixXMV4x4& volumeToWorld, FGenericMatrixXMV4x4& worldToVolume) const;
    // {min x, min y, min depth, max x, max y, max depth}, x and y in 0..1 of the screen
    // (y downwards), depth in 0..1, of the part of the light's reach beyond the near plane in
    // the projection's handedness (the sphere of its range; a spot light's light-volume cone).
    // A light that reaches nothing on the screen gets (1, 1, 1) to (0, 0, 0), minima above
    // maxima; a directional light the whole screen. cameraInside is set when the camera may
    // lie inside.
    void ComputeScreenBounds(FVectorXMV eye, const FGenericMatrixXMV4x4& view, const FGenericMatrixXMV4x4& projection,
        float nearPlane, float bounds[6], uint8_t& cameraInside) const;
    // Culls the light for the camera: false without colour (no channel above 0) or intensity
    // (at most 2^-14); other than directional lights also without range (at most 2^-14),
    // outside the view or with both projected extents of its box below 0.001. Writes
    // ViewDistanceSq (camera to the light, to the world box's centre for a spot light),
    // ScreenCoverage (the larger extent, clamped to 0..1) and SortKey = (2 - coverage) x
    // distance squared; a directional light gets 0, 1 and 0.
    bool UpdateVisibility(const FRendererCamera& camera);
    // The light's volume, box and axes as debug lines of the scene renderer.
    void AddDebugGeometry(FSceneRendererInterface* sceneRenderer) const;

    // Half size of the spot cone's base at the given distance.
    float GetConeRadius(float distance) const;

    FRendererLightType Type;
    uint8_t CastsShadows;
    uint8_t DebugMarked;
    float ShadowHiLo;
    float ShadowSoftness;
    alignas(16) FVector4DFloat Color;
    float Intensity;
    float AttenuationExp;
    float Range;
    float SourceRadius;
    float SourceLength;
    float InnerAngleDeg;
    float OuterAngleDeg;
    uint8_t VolumetricLight;
    uint32_t VolumeSamplesCount;
    float ScatteringCoef;
    float ExtinctionCoef;
    float SkyExtinctionCoef;
    float MieG;
    uint8_t HeightFog;
    float HeightScale;
    float GroundLevel;
    uint8_t VolumetricNoise;
    FVector3DFloat VolumetricNoiseVelocity;
    float VolumetricNoiseFrequency;
    float VolumetricNoiseLacunarity;
    float VolumetricNoiseGain;
    float VolumetricNoiseOutputScale;
    float VolumetricNoiseOutputBias;
    // Written by the scene renderers every frame.
    float ViewDistanceSq;
    float ScreenCoverage;
    float SortKey;
    int32_t ShadowViewIndex;
    uint8_t CameraInside;
};
