/*
 * The camera gizmo: after the gizmo record it reads and writes three optional scalar tracks and
 * its lens values, evaluates the tracks at each update's frame and then limits the values, and
 * fills the renderer's view from them. It adds itself to its scene's Cameras list when made and
 * takes itself out when destroyed. Its postprocessing and fog settings come from the first enabled
 * volume of that scene. SetParameter sets a value and drops its track, so later updates keep the
 * set value.
 */
#include "SceneManager/SceneCamera.h"

#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneFogVolume.h"
#include "SceneManager/ScenePostprocessingVolume.h"

#include <algorithm>

namespace
{
// Keys compared against the key handed to SetParameter.
const FNameKey FOVKey = ComputeNameKey("FOV");
const FNameKey FocusDistanceKey = ComputeNameKey("FocusDistance");
const FNameKey FocalRegionKey = ComputeNameKey("FocalRegion");

// The track is read only when its presence byte is non-zero and the archive is still sound, so a
// damaged stream leaves the track empty.
void ReadTrack(FArchiveRead& archive, std::unique_ptr<FSceneScalarAnimationTrack>& track)
{
    uint8_t present = 0;
    archive.ReadValue(present);
    if (present && !archive.IsDamaged())
        track = std::make_unique<FSceneScalarAnimationTrack>(archive);
}

// Writes the presence byte that ReadTrack expects: 1 followed by the track's record, or 0 alone.
void WriteTrack(FArchiveWrite& archive, const std::unique_ptr<FSceneScalarAnimationTrack>& track)
{
    archive.WriteValue(uint8_t(track ? 1 : 0));
    if (track)
        track->Save(archive);
}

// The shadow distance within (near + 1, far].
float LimitShadowsFar(float shadowsFar, float nearPlane, float farPlane)
{
    // With near 0.1 and far 100: 200 gives 100, 0.5 gives 1.1 and 50 stays 50.
    return shadowsFar > farPlane ? farPlane : std::max(shadowsFar, nearPlane + 1.0f);
}
}

FSceneCamera::FSceneCamera(FScene* scene, const std::string& name) : FSceneGizmo(scene, name, FSRT_Camera), OwningScene(scene)
{
    if (scene)
        scene->Cameras.push_back(this);
}

FSceneCamera::FSceneCamera(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive)
    : FSceneGizmo(scene, archive, FSRT_Camera, nameOverride, recursive), OwningScene(scene)
{
    if (scene)
        scene->Cameras.push_back(this);
    // A damaged gizmo record leaves the camera fields at their defaults; the reads below must
    // follow the order of Save.
    if (Damaged)
        return;
    ReadTrack(archive, FOVTrack);
    ReadTrack(archive, FocusDistanceTrack);
    ReadTrack(archive, FocalRegionTrack);
    // Read as stored: the update limits the values, so a camera saved after one reads back
    // as it was saved.
    archive.ReadValue(YUp).ReadValue(FOV).ReadValue(NearPlane).ReadValue(FarPlane).ReadValue(ShadowsFarPlane);
    archive.ReadValue(FocusDistance).ReadValue(FocalRegion);
    Damaged |= archive.IsDamaged();
}

FSceneCamera::~FSceneCamera()
{
    // A camera made without a scene is in no list.
    if (!OwningScene)
        return;
    std::vector<FSceneCamera*>& cameras = OwningScene->Cameras;
    auto found = std::find(cameras.begin(), cameras.end(), this);
    if (found != cameras.end())
        cameras.erase(found);
}

void FSceneCamera::Save(FArchiveWrite& archive, bool recursive) const
{
    FSceneGizmo::Save(archive, recursive);
    WriteTrack(archive, FOVTrack);
    WriteTrack(archive, FocusDistanceTrack);
    WriteTrack(archive, FocalRegionTrack);
    archive.WriteValue(YUp).WriteValue(FOV).WriteValue(NearPlane).WriteValue(FarPlane).WriteValue(ShadowsFarPlane);
    archive.WriteValue(FocusDistance).WriteValue(FocalRegion);
}

bool FSceneCamera::SetParameter(uint64_t key, const void* value)
{
    // The value is read as a float before the key is checked, so it must point at a float for any
    // key.
    const float v = *static_cast<const float*>(value);
    if (key == FOVKey)
    {
        // Without the reset, the next Update would overwrite the set value from the track.
        FOVTrack.reset();
        FOV = std::clamp(v, 1.0f, 180.0f);
        return true;
    }
    if (key == FocusDistanceKey)
    {
        FocusDistanceTrack.reset();
        FocusDistance = std::clamp(v, 0.1f, 1000.0f);
        return true;
    }
    if (key == FocalRegionKey)
    {
        FocalRegionTrack.reset();
        FocalRegion = std::clamp(v, 0.1f, 1e6f);
        return true;
    }
    return false;
}

void FSceneCamera::Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook)
{
    // Tracks are evaluated at the frame, not at the time.
    if (FOVTrack)
        FOV = FOVTrack->Evaluate(frame);
    if (FocusDistanceTrack)
        FocusDistance = FocusDistanceTrack->Evaluate(frame);
    if (FocalRegionTrack)
        FocalRegion = FocalRegionTrack->Evaluate(frame);
    FSceneGizmo::Update(parent, time, frame, hook);
    // Every limit is applied here and only here; applying them again changes nothing.
    FOV = std::clamp(FOV, 1.0f, 180.0f);
    // Near 0.05, far 0.5 and shadows 0 become 0.1, 1.1 and 1.1; a NaN near fails the test and
    // becomes 0.1.
    NearPlane = NearPlane > 0.1f ? NearPlane : 0.1f;
    FarPlane = std::max(NearPlane + 1.0f, FarPlane);
    ShadowsFarPlane = LimitShadowsFar(ShadowsFarPlane, NearPlane, FarPlane);
}

void FSceneCamera::SetupRendererCamera(const FGenericMatrixXMV4x4& rootTransform, FRendererCamera& view) const
{
    view.SetCoordinateSystem(YUp != 0);
    view.Transform = MatrixMultiply(WorldTransform, rootTransform);
    view.LocalBoundsMin = VectorSet(-1.0f, -1.0f, -1.0f, 0.0f);
    view.LocalBoundsMax = VectorSet(1.0f, 1.0f, 1.0f, 0.0f);
    view.InverseTransform = MatrixInverse(view.Transform);
    // The world box starts as the local unit box and is transformed in place into the box around
    // it.
    view.WorldBoundsMin = view.LocalBoundsMin;
    view.WorldBoundsMax = view.LocalBoundsMax;
    view.Transform.TransformAABB(view.WorldBoundsMin, view.WorldBoundsMax);
    // The renderer takes half the angle: a stored 90 gives 45.
    view.FOV = FOV * 0.5f;
    view.NearPlane = NearPlane;
    view.FarPlane = FarPlane;
    // Limited again, since this may run on values read from a file before any Update.
    view.ShadowsFarPlane = LimitShadowsFar(ShadowsFarPlane, NearPlane, FarPlane);
}

void FSceneCamera::GetPostprocessingSettings(FPostprocessingSettings& postprocessing, FAOSettings& ao) const
{
    postprocessing = FPostprocessingSettings();
    ao = FAOSettings();
    // A disabled volume is passed over: the first enabled one supplies the settings.
    if (OwningScene)
    {
        for (const FScenePostprocessingVolume* volume : OwningScene->PostprocessingVolumes)
        {
            if (!volume->Enabled)
                continue;
            postprocessing = volume->PostprocessingSettings;
            ao = volume->AOSettings;
            break;
        }
    }
    // The camera's own focus values replace the volume's only when depth of field is measured from
    // the camera; the region's floor here is 1, above SetParameter's 0.1.
    if (postprocessing.DOFDistanceFromCamera)
    {
        postprocessing.DOFFocalDistance = std::clamp(FocusDistance, -1e6f, 1e6f);
        postprocessing.DOFFocalRegion = std::clamp(FocalRegion, 1.0f, 1e6f);
    }
}

void FSceneCamera::GetFogSettings(FFogSettings& fog) const
{
    // The default settings stay when there is no scene or no enabled volume.
    fog = FFogSettings();
    if (!OwningScene)
        return;
    for (const FSceneFogVolume* volume : OwningScene->FogVolumes)
    {
        if (volume->Enabled)
        {
            fog = volume->FogSettings;
            return;
        }
    }
}
