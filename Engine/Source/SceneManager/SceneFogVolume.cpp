/*
 * Builds and saves fog volumes. The volume record is read and written first, then the fog
 * settings. Every fog volume made with a scene joins that scene's FogVolumes list.
 */
#include "SceneManager/SceneFogVolume.h"

#include "Filesystem/Archive.h"
#include "SceneManager/Scene.h"

FSceneFogVolume::FSceneFogVolume(FScene* scene, const std::string& name) : FSceneVolumeBase(scene, name, FSRT_VolumeFog)
{
    if (scene)
        scene->FogVolumes.push_back(this);
}

FSceneFogVolume::FSceneFogVolume(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
    : FSceneVolumeBase(scene, archive, FSRT_VolumeFog, nameOverride, recursive)
{
    // The fog record is read only when the base record came through whole. A fog record that fails
    // marks both the archive and the volume damaged, so the caller sees one failure.
    if (!Damaged && !FogSettings.Load(archive))
    {
        archive.MarkDamaged();
        Damaged = true;
    }
    // A damaged volume is listed too, just as an undamaged one would be.
    if (scene)
        scene->FogVolumes.push_back(this);
}

void FSceneFogVolume::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneVolumeBase::Save(archive, recursive);
    FogSettings.Save(archive);
}
