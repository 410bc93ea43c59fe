#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "SceneEffects/FXSoftNoise.h"
#include "SceneManager/SceneGizmo.h"

#include <cstdint>
#include <string>

class FRHITexture;

// An animated cloud of fractal noise in a scene (type "AerosolVolume"): it owns an
// FFXSoftNoise, keeps the volume's parameters, stores them after its gizmo record, drives the
// noise's time from the scene time and submits the volume every frame.
//
// Its record: grid width, height, depth (u32 each), time scale, frequency, lacunarity, gain,
// output scale, output bias (f32 each), the gradient texture's file name (string), albedo and
// emission (4 x f32 each), roughness (f32), absorption (4 x f32), tracing steps (i32).
class FSceneSoftNoise : public FSceneGizmo
{
public:
    static constexpr const char* DefaultGradient = "System/FluidGradient.dds";
    // Largest grid side a record may ask for.
    static constexpr uint32_t MaxGridSize = 256;

    FSceneSoftNoise(FScene* scene, const std::string& name);
    // A record whose grid lies outside 1..MaxGridSize on an axis, or whose gradient name is
    // longer than a path may be, is refused (IsDamaged); nothing is made for it.
    FSceneSoftNoise(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);
    ~FSceneSoftNoise() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "AerosolVolume"; }
    void Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook) override;
    void CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform) override;

    FFXSoftNoise* GetNoise() const { return Noise.Get(); }

    // The values; code that edits them sets Dirty so that the next frame hands them over.
    uint32_t GridWidth = 128, GridHeight = 128, GridDepth = 128;
    float TimeScale = 1.0f;
    float Frequency = 8.5f, Lacunarity = 1.5f, Gain = 0.1f;
    float OutputScale = 0.3f, OutputBias = 0.1f;
    std::string GradientName = DefaultGradient;
    FComPointer<FRHITexture> Gradient;
    FVector4DFloat Albedo{1.0f, 1.0f, 1.0f, 0.0f};
    FVector4DFloat Emission{0.0f, 0.0f, 0.0f, 0.0f};
    float Roughness = 0.5f;
    FVector4DFloat Absorption{64.0f, 75.0f, 70.0f, 16.0f};
    int32_t TracingSteps = 128;
    uint8_t Dirty = 0;

private:
    void LoadGradient();
    void CopyValuesToNoise();

    FComPointer<FFXSoftNoise> Noise;
};
