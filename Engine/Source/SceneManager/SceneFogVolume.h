#pragma once

#include "Renderer/FogSettings.h"
#include "SceneManager/SceneVolumeBase.h"

// The fog settings of a scene. It stands in its scene's fog-volume list from its
// construction to its destruction.
class FSceneFogVolume : public FSceneVolumeBase
{
public:
    FSceneFogVolume(FScene* scene, const std::string& name);
    // The volume record, then the fog record; damage in it leaves the defaults.
    FSceneFogVolume(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "FogVolume"; }

    FFogSettings FogSettings;
};
