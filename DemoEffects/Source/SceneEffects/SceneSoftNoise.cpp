/*
 * Wraps an FFXSoftNoise volume as a scene gizmo. The public fields hold the volume's settings. The
 * constructors fill them from defaults or from a record, load the gradient texture and build the
 * noise; CopyValuesToNoise then hands the settings over, and does so again at the next
 * CollectRenderables whenever Dirty is set. Update advances the noise time from the scene time
 * before the base gizmo update, and CollectRenderables submits the volume's record when the noise
 * accepts it.
 */
#include "SceneEffects/SceneSoftNoise.h"

#include "Application/Application.h"
#include "Core/MathRoutines.h"
#include "Renderer/SceneRendererInterface.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"
#include "SceneEffects/SceneEffectTypes.h"

FSceneSoftNoise::FSceneSoftNoise(FScene* scene, const std::string& name) : FSceneGizmo(scene, name, FSRT_AerosolVolume)
{
    // The gradient is loaded before the noise is built, so CopyValuesToNoise can pass it on.
    LoadGradient();
    Noise.Attach(new FFXSoftNoise(GridWidth, GridHeight, GridDepth, false));
    CopyValuesToNoise();
}

FSceneSoftNoise::FSceneSoftNoise(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
    : FSceneGizmo(scene, archive, FSRT_AerosolVolume, nameOverride, recursive)
{
    // A damaged record leaves Noise null, so CopyValuesToNoise, Update and CollectRenderables all
    // skip the volume.
    if (Damaged)
        return;
    archive.ReadValue(GridWidth).ReadValue(GridHeight).ReadValue(GridDepth);
    archive.ReadValue(TimeScale).ReadValue(Frequency).ReadValue(Lacunarity).ReadValue(Gain);
    archive.ReadValue(OutputScale).ReadValue(OutputBias);
    archive.ReadString(GradientName);
    archive.ReadValue(Albedo).ReadValue(Emission).ReadValue(Roughness).ReadValue(Absorption).ReadValue(TracingSteps);
    // Sizes are checked only after every field is read. For example, a depth of 512 or a width of
    // 0 refuses the record.
    for (uint32_t size : {GridWidth, GridHeight, GridDepth})
        if (size == 0 || size > MaxGridSize)
            archive.MarkDamaged();
    if (GradientName.size() > MaxSceneEffectPathLength)
        archive.MarkDamaged();
    Damaged |= archive.IsDamaged();
    if (Damaged)
        return;
    // An empty name in the record means the default gradient.
    if (GradientName.empty())
        GradientName = DefaultGradient;
    // The values were just read and are copied below, so no hand-over is pending.
    Dirty = 0;
    LoadGradient();
    Noise.Attach(new FFXSoftNoise(GridWidth, GridHeight, GridDepth, false));
    CopyValuesToNoise();
}

FSceneSoftNoise::~FSceneSoftNoise()
{
    Gradient.Reset();
    Noise.Reset();
}

void FSceneSoftNoise::LoadGradient()
{
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    // Null without an application or device. The noise then receives a null albedo texture.
    Gradient = device ? FComPointer<FRHITexture>(device->CreateTexture2DFromFile(GradientName.c_str(), true, false, true, -1).Get()) : nullptr;
}

void FSceneSoftNoise::CopyValuesToNoise()
{
    if (!Noise)
        return;
    Noise->SetAlbedo(Albedo);
    Noise->SetRoughness(Roughness);
    Noise->SetEmission(Emission);
    Noise->SetTracingSteps(TracingSteps);
    Noise->SetAbsorption(Absorption);
    Noise->SetAlbedoTexture(Gradient);
    Noise->SetNoiseParameters(Frequency, Lacunarity, Gain);
    Noise->SetOutputParameters(OutputScale, OutputBias);
}

void FSceneSoftNoise::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneGizmo::Save(archive, recursive);
    archive.WriteValue(GridWidth).WriteValue(GridHeight).WriteValue(GridDepth);
    archive.WriteValue(TimeScale).WriteValue(Frequency).WriteValue(Lacunarity).WriteValue(Gain);
    archive.WriteValue(OutputScale).WriteValue(OutputBias);
    // The name the texture was loaded from; a node whose texture came from nowhere keeps its own.
    const char* loaded = Gradient ? Gradient->GetFileName() : "";
    archive.WriteString(loaded && *loaded ? std::string(loaded) : GradientName);
    archive.WriteValue(Albedo).WriteValue(Emission).WriteValue(Roughness).WriteValue(Absorption).WriteValue(TracingSteps);
}

void FSceneSoftNoise::Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook)
{
    // Scales the scene time: 10 at a TimeScale of 0.5 sets the noise time to 5.
    if (Noise)
        Noise->SetMonotonicTime(time * TimeScale);
    FSceneGizmo::Update(parent, time, frame, hook);
}

void FSceneSoftNoise::CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform)
{
    // Edits to the public fields reach the noise only here, at most once per frame, and only after
    // Dirty was set.
    if (Dirty)
    {
        CopyValuesToNoise();
        Dirty = 0;
    }
    if (Visible && Noise)
    {
        const FGenericMatrixXMV4x4 world = MatrixMultiply(WorldTransform, rootTransform);
        // The record is filled locally and moved in only when the noise accepts it, so a refusal
        // adds no empty entry to the renderer.
        FRendererMeshInstance record;
        if (Noise->FillMeshInstance(record, world, renderer.Camera))
            renderer.AddMeshInstance() = std::move(record);
    }
    FSceneGizmo::CollectRenderables(renderer, rootTransform);
}
