/*
 * Adds an on/off byte to the gizmo record when a volume is saved or loaded. On destruction the
 * volume removes itself from its scene's lists. It looks in the fog list first and searches the
 * postprocessing list only if it was not found there.
 */
#include "SceneManager/SceneVolumeBase.h"

#include "SceneManager/Scene.h"
#include "SceneManager/SceneFogVolume.h"
#include "SceneManager/ScenePostprocessingVolume.h"

#include <algorithm>

namespace
{
// Removes only the first matching pointer and reports whether one was found. That result lets the
// destructor stop after the list that held the volume.
template <typename TVolume>
bool EraseFirst(std::vector<TVolume*>& list, const FSceneVolumeBase* volume)
{
    auto found = std::find(list.begin(), list.end(), volume);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}
}

FSceneVolumeBase::FSceneVolumeBase(FScene* scene, const std::string& name, uint32_t type)
    : FSceneGizmo(scene, name, type), OwningScene(scene)
{
}

FSceneVolumeBase::FSceneVolumeBase(FScene* scene, FArchiveRead& archive, uint32_t type, const std::string& nameOverride,
                                   bool recursive)
    : FSceneGizmo(scene, archive, type, nameOverride, recursive), OwningScene(scene)
{
    archive.ReadValue(Enabled);
    // The OR keeps any damage the gizmo part already recorded, so a short enabled byte adds to
    // that damage and does not clear it.
    Damaged |= archive.IsDamaged();
}

FSceneVolumeBase::~FSceneVolumeBase()
{
    // A null scene pointer means the scene is already gone, so there is no list to leave.
    if (OwningScene && !EraseFirst(OwningScene->FogVolumes, this))
        EraseFirst(OwningScene->PostprocessingVolumes, this);
}

void FSceneVolumeBase::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneGizmo::Save(archive, recursive);
    archive.WriteValue(Enabled);
}
