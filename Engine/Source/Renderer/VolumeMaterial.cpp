/*
 * Loads a volume effect by name and reads its solid, priority and half-resolution configuration,
 * then fills a scene renderer's mesh record for the cube -1..+1. Load must run before
 * FillMeshInstance, which refuses and logs once while no effect is held.
 */
#include "Renderer/VolumeMaterial.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "Core/NameKey.h"
#include "EffectSystem/Effect.h"
#include "EffectSystem/EffectManager.h"
#include "Renderer/EffectConfiguration.h"
#include "Renderer/RendererMeshInstance.h"
#include "Renderer/RendererMeshInterface.h"

void FVolumeMaterial::Load(const char* effectName)
{
    // Reset runs first, so a failed or unnamed load leaves the defaults and no effect.
    Reset();
    FApplication* application = FApplication::Get();
    if (FEffectManager* effects = application ? application->GetEffectManager() : nullptr; effects && effectName)
        effects->GetEffect(Effect, effectName, false);
    if (Effect && Effect->GetTechniques().empty())
        Effect.Reset();
    // Each key overrides its field only when it is read; otherwise the default set by Reset stays.
    int32_t value = 0;
    if (ReadEffectConfiguration(Effect.Get(), ComputeNameKey("CFG_IsSolid"), value))
        Solid = value != 0;
    if (ReadEffectConfiguration(Effect.Get(), ComputeNameKey("CFG_Priority"), value))
        Priority = value;
    if (ReadEffectConfiguration(Effect.Get(), ComputeNameKey("CFG_NeedsHalfResolution"), value))
        HalfResolution = value != 0;
}

void FVolumeMaterial::Reset()
{
    Effect.Reset();
    Priority = 0;
    Solid = 1;
    HalfResolution = 0;
}

bool FVolumeMaterial::FillMeshInstance(FRendererMeshInstance& instance, const FGenericMatrixXMV4x4& world,
    FRendererFXParametersInterface* parameters, FRendererMeshInterface* mesh, bool castsShadows, const char* kind)
{
    if (!Effect)
    {
        // Reset does not clear this flag, so one material warns at most once in its lifetime.
        if (!MissingEffectReported)
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "%s without its effect is not drawn !", kind);
        MissingEffectReported = true;
        return false;
    }
    instance.ToWorld = world;
    instance.ToWorldInverse = MatrixInverse(world);
    instance.LocalBoundsMin = VectorSet(-1.0f, -1.0f, -1.0f, 0.0f);
    instance.LocalBoundsMax = VectorSet(1.0f, 1.0f, 1.0f, 0.0f);
    // The local cube is copied and then transformed, giving the world-space box that encloses it.
    instance.WorldBoundsMin = instance.LocalBoundsMin;
    instance.WorldBoundsMax = instance.LocalBoundsMax;
    world.TransformAABB(instance.WorldBoundsMin, instance.WorldBoundsMax);
    instance.Effect = Effect;
    instance.Tweakables = FComPointer<FRendererFXParametersInterface>(parameters);
    instance.SortPriority = Priority;
    instance.Opaque = Solid;
    instance.HalfResolution = HalfResolution;
    instance.CastsShadows = castsShadows ? 1 : 0;
    // These flags are fixed for volumes: no depth write, ray tracing, two-sidedness or instancing.
    instance.WritesDepth = 0;
    instance.RayTraced = 0;
    instance.TwoSided = 0;
    instance.Instanced = 0;
    instance.Mesh = FComPointer<FRendererMeshInterface>(mesh);
    return true;
}
