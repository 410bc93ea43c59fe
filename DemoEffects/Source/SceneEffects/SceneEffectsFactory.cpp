/*
 * Turns a scene file's custom type id into the matching procedural scene object.
 * CreateSceneEffectFromArchive switches on the id and hands the archive to the Load template,
 * which builds the object from its record and drops it when it reports damage.
 * MakeSceneEffectsLoader wraps the same call in a loader function for the scene.
 */
#include "SceneEffects/SceneEffectsFactory.h"

#include "SceneEffects/RTProceduralEffect.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/AttractableParticles.h"
#include "SceneEffects/ParticlesAttractor.h"
#include "SceneEffects/SceneMetaBalls.h"
#include "SceneEffects/SceneSoftNoise.h"
#include "SceneEffects/ShaderBasedEffect.h"

namespace
{
// Constructs T from the record. A damaged object is released with the local pointer and null is
// returned, so a caller gets either a fully read object or null.
template <typename T>
FComPointer<FSceneGizmo> Load(const FComPointer<FScene>& scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
{
    FComPointer<T> object;
    object.Attach(new T(scene.Get(), archive, nameOverride, recursive));
    if (object->IsDamaged())
        return nullptr;
    return FComPointer<FSceneGizmo>(object.Get());
}
} // namespace

FComPointer<FSceneGizmo> CreateSceneEffectFromArchive(const FComPointer<FScene>& scene, FArchiveRead& archive, uint32_t type,
    const std::string& nameOverride, bool recursive)
{
    // Any id not listed here falls to the default and gives null, FSRT_Custom + 4 included.
    switch (type)
    {
    case FSRT_AerosolVolume:
        return Load<FSceneSoftNoise>(scene, archive, nameOverride, recursive);
    case FSRT_ParticleAttractor:
        return Load<FParticlesAttractor>(scene, archive, nameOverride, recursive);
    case FSRT_ParticleSystem:
        return Load<FAttractableParticles>(scene, archive, nameOverride, recursive);
    case FSRT_MetaBalls:
        return Load<FSceneMetaBalls>(scene, archive, nameOverride, recursive);
    case FSRT_ShaderEffect:
        return Load<FShaderBasedEffect>(scene, archive, nameOverride, recursive);
    case FSRT_RTEffect:
        return Load<FRTProceduralEffect>(scene, archive, nameOverride, recursive);
    default:
        return nullptr;
    }
}

FSceneCustomResourceLoader MakeSceneEffectsLoader()
{
    // The lambda captures nothing, so the returned loader stays valid wherever it was made.
    return [](const FComPointer<FScene>& scene, FArchiveRead& archive, uint32_t type, const std::string& name, bool recursive) {
        return CreateSceneEffectFromArchive(scene, archive, type, name, recursive);
    };
}
