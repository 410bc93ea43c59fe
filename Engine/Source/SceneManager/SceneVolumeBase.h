#pragma once

#include "SceneManager/SceneGizmo.h"

class FScene;

// Base of the scene's settings volumes: a gizmo that can be switched off. Its box is the
// gizmo's transform; nothing tests positions against it.
class FSceneVolumeBase : public FSceneGizmo
{
public:
    FSceneVolumeBase(FScene* scene, const std::string& name, uint32_t type);
    // The gizmo record (children included when recursive), then the enabled byte.
    FSceneVolumeBase(FScene* scene, FArchiveRead& archive, uint32_t type, const std::string& nameOverride, bool recursive);
    // Leaves the scene's volume list it stands in.
    ~FSceneVolumeBase() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "Volume"; }

    // The scene whose volume list holds this volume; cleared when the scene goes first.
    FScene* OwningScene = nullptr;
    uint8_t Enabled = 1;
};
