#pragma once

#include "Core/MathTypes.h"

#include <cstdint>
#include <string>

class FScene;
class FSceneCamera;
class FSceneGizmo;
class FSceneLight;
class FSceneMaterial;
class FSceneMaterialTweakables;
class FSceneMesh;

// The natives of the scene types that are more than a field accessor (see ASAccessors.h for
// those). Each takes the object first (asCALL_CDECL_OBJFIRST) except the casts, which take it
// last. A native that returns a handle adds the reference the script engine releases.
namespace ASScene
{
uint32_t GizmoGetType(const FSceneGizmo* gizmo);
bool GizmoGetVisible(const FSceneGizmo* gizmo);
// The local transform of the gizmo's last update.
const FMatrix4X4Float& GizmoGetLocalTransform(FSceneGizmo* gizmo);
// Drops the transformation track and makes the matrix the base and local transform.
void GizmoSetLocalTransform(FSceneGizmo* gizmo, const FMatrix4X4Float& transform);

// Names (script strings, see ASScriptString.h) are keyed over their bytes, so the lookup is
// exact, case included.
bool TweakablesHasNumericParameter(const FSceneMaterialTweakables* tweakables, const void* name, int32_t expectedType,
                                   int32_t expectedComponents);
// Each writes the value into the overrides (a parameter only the material holds is copied in
// first) and returns whether the parameter exists; a name held nowhere changes nothing.
bool TweakablesSetFloat(FSceneMaterialTweakables* tweakables, const void* name, float v);
bool TweakablesSetInt(FSceneMaterialTweakables* tweakables, const void* name, int32_t v);
bool TweakablesSetUInt(FSceneMaterialTweakables* tweakables, const void* name, uint32_t v);
bool TweakablesSetBool(FSceneMaterialTweakables* tweakables, const void* name, bool v);
bool TweakablesSetVector3(FSceneMaterialTweakables* tweakables, const void* name, const FVector3DFloat& v);
bool TweakablesSetVector4(FSceneMaterialTweakables* tweakables, const void* name, const FVector4DFloat& v);

FSceneMaterial* MeshGetMaterial(FSceneMesh* mesh);
// Made empty on first use, with the material's parameters as parent.
FSceneMaterialTweakables* MeshGetTweakablesList(FSceneMesh* mesh);

// The cone setters bound each angle by the other one's current value.
void LightSetInnerAngleDeg(FSceneLight* light, float v);
void LightSetOuterAngleDeg(FSceneLight* light, float v);

// The far planes are bounded by the camera's current near (and far) plane.
void CameraSetFarPlane(FSceneCamera* camera, float v);
void CameraSetShadowsFarPlane(FSceneCamera* camera, float v);

// (end - start) x frames per second in single precision, rounded up; 0 for a negative or NaN
// span, the largest uint for one beyond it.
uint32_t SceneGetAnimationFrames(const FScene* scene);
// The gizmo of that name, or null.
FSceneGizmo* SceneGetObjectByName(const FScene* scene, const void* name);

// Implicit casts: the same object with a reference added, or null when it is not of the
// class cast to.
FSceneMesh* CastToMesh(FSceneGizmo* gizmo);
FSceneLight* CastToLight(FSceneGizmo* gizmo);
FSceneCamera* CastToCamera(FSceneGizmo* gizmo);
FSceneGizmo* CastToGizmo(FSceneGizmo* gizmo);
} // namespace ASScene
