#pragma once

#include "Core/ComPointer.h"
#include "SceneManager/Scene.h"

#include <cstdint>
#include <string>

class FArchiveRead;
class FSceneGizmo;

// Makes the procedural scene object of a type id (FSceneEffectType) from its record, as a scene
// file's custom-resource loader does. Null for a type id it does not know and for a record it
// refuses (cut short, or holding values it cannot accept).
FComPointer<FSceneGizmo> CreateSceneEffectFromArchive(const FComPointer<FScene>& scene, FArchiveRead& archive, uint32_t type,
    const std::string& nameOverride, bool recursive);

// The same as a loader to hand to FScene or FSceneManager::LoadScene (kept alive by the caller).
FSceneCustomResourceLoader MakeSceneEffectsLoader();
