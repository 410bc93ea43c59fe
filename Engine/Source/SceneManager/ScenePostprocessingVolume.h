#pragma once

#include "Renderer/AOSettings.h"
#include "Renderer/PostprocessingSettings.h"
#include "SceneManager/SceneVolumeBase.h"

// The post-processing and ambient-occlusion settings of a scene. It stands in its scene's
// post-processing-volume list from its construction to its destruction.
class FScenePostprocessingVolume : public FSceneVolumeBase
{
public:
    FScenePostprocessingVolume(FScene* scene, const std::string& name);
    // The volume record, then the settings records; damage in them leaves the defaults.
    FScenePostprocessingVolume(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "PostprocessingVolume"; }

    FPostprocessingSettings PostprocessingSettings;
    FAOSettings AOSettings;
};
