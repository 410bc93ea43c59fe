/*
 * Post-processing volume whose archive form is the base volume record, then the post-processing
 * and ambient-occlusion settings records, read and written in that order. Both constructors add
 * the volume to the scene's list when a scene is given.
 */
#include "SceneManager/ScenePostprocessingVolume.h"

#include "Filesystem/Archive.h"
#include "SceneManager/Scene.h"

FScenePostprocessingVolume::FScenePostprocessingVolume(FScene* scene, const std::string& name)
    : FSceneVolumeBase(scene, name, FSRT_VolumePostprocessing)
{
    if (scene)
        scene->PostprocessingVolumes.push_back(this);
}

FScenePostprocessingVolume::FScenePostprocessingVolume(FScene* scene, FArchiveRead& archive, const std::string& nameOverride,
                                                       bool recursive)
    : FSceneVolumeBase(scene, archive, FSRT_VolumePostprocessing, nameOverride, recursive)
{
    // Settings are read only after an undamaged base record; if the first load fails, the &&
    // short-circuit skips the second.
    if (!Damaged && !(PostprocessingSettings.Load(archive) && AOSettings.Load(archive)))
    {
        archive.MarkDamaged();
        Damaged = true;
    }
    if (scene)
        scene->PostprocessingVolumes.push_back(this);
}

void FScenePostprocessingVolume::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneVolumeBase::Save(archive, recursive);
    PostprocessingSettings.Save(archive);
    AOSettings.Save(archive);
}
