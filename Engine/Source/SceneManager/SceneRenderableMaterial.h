#pragma once

#include "Core/ComPointer.h"
#include "SceneManager/SceneGizmo.h"

#include <string>

class FScene;
class FSceneMaterial;
class FSceneMaterialTweakables;
class FSceneScalarAnimationTrack;
class FSceneVectorAnimationTrack;

// A scene node drawn with a material and its own parameter overrides, some of which may be
// animated.
class FSceneRenderableMaterial : public FSceneGizmo
{
public:
    using FSceneGizmo::FSceneGizmo;

    bool IsRenderableMaterial() const override { return true; }

    // Called after every change of the overrides.
    virtual void OnTweakablesChanged() {}
    // The overrides, made on first use.
    virtual FComPointer<FSceneMaterialTweakables>& GetTweakables() = 0;
    virtual bool HasAnimatedParameter(uint64_t key) const { return false; }
    virtual void RemoveAnimatedParameter(uint64_t key) {}
    virtual FSceneScalarAnimationTrack* GetScalarParameterTrack(uint64_t key, bool create) { return nullptr; }
    virtual FSceneVectorAnimationTrack* GetVectorParameterTrack(uint64_t key, bool create) { return nullptr; }
    virtual FComPointer<FSceneMaterial>& GetMaterial() = 0;
    virtual bool SetMaterialByKey(FScene* scene, uint64_t materialKey, bool releaseOld) { return false; }
    virtual bool SetMaterialByEffect(FScene* scene, const std::string& effectPath, bool releaseOld) { return false; }
};
