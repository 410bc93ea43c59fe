#pragma once

#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/PostprocessingSettings.h"
#include "Renderer/RendererCamera.h"
#include "SceneManager/SceneGizmo.h"
#include "SceneManager/SceneScalarAnimationTrack.h"

#include <memory>

// A scene's camera: a gizmo with a lens (FOV in degrees, twice the render view's), clipping
// planes, a shadow distance and the focus of depth of field; FOV and the focus values can be
// animated. It fills the render view and takes the view's settings from its scene's volumes.
class FSceneCamera : public FSceneGizmo
{
public:
    FSceneCamera(FScene* scene, const std::string& name);
    // The gizmo record, then the camera's, values as stored.
    FSceneCamera(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);
    ~FSceneCamera() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "Camera"; }
    // "FOV", "FocusDistance" and "FocalRegion" (a float each): drops the property's track and
    // sets the limited value.
    bool SetParameter(uint64_t key, const void* value) override;
    // Evaluates the tracks, then limits the lens: FOV within 1 to 180, the near plane at least
    // 0.1, the far plane at least near + 1 and the shadow distance within (near + 1, far].
    void Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook) override;

    // Transform (world x root), bounds, handedness, half the FOV and the distances; the
    // matrices are left to the caller.
    void SetupRendererCamera(const FGenericMatrixXMV4x4& rootTransform, FRendererCamera& view) const;
    // The settings of the first enabled volume of the scene, defaults without one; the
    // camera's focus when depth of field follows the camera.
    void GetPostprocessingSettings(FPostprocessingSettings& postprocessing, FAOSettings& ao) const;
    void GetFogSettings(FFogSettings& fog) const;

    uint8_t YUp = 1;
    float FOV = 45.0f;
    std::unique_ptr<FSceneScalarAnimationTrack> FOVTrack;
    float NearPlane = 1.0f;
    float FarPlane = 1024.0f;
    float ShadowsFarPlane = 1024.0f;
    float FocusDistance = 512.5f;
    std::unique_ptr<FSceneScalarAnimationTrack> FocusDistanceTrack;
    float FocalRegion = 50.0f;
    std::unique_ptr<FSceneScalarAnimationTrack> FocalRegionTrack;
    // The scene the camera was made for; cleared when the scene goes first.
    FScene* OwningScene = nullptr;
};
