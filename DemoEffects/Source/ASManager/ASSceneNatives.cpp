/*
 * Native functions the script engine calls on scene objects. Each script-string name is turned
 * into a name key. Tweakable setters write only keys that already exist. Light and camera setters
 * clamp each value against its companion fields. The frame count is derived from the scene's time
 * span. Every function that returns an object pointer passes it through WithReference, so the
 * reference the engine later releases is balanced, and null is handed back without a reference.
 */
#include "ASManager/ASSceneNatives.h"

#include "ASManager/ASAccessors.h"
#include "ASManager/ASScriptString.h"
#include "Core/MathRoutines.h"
#include "Core/NameKey.h"
#include "RHI/RHIBaseShader.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMaterialTweakables.h"
#include "SceneManager/SceneMesh.h"

#include <cmath>
#include <cstring>
#include <new>

// GizmoGetLocalTransform reinterprets the SIMD rows as the plain matrix, so a size mismatch
// between the two layouts stops compilation here rather than misreading memory.
static_assert(sizeof(FGenericMatrixXMV4x4) == sizeof(FMatrix4X4Float), "a gizmo's transform is read as 16 row-major floats");

namespace
{
FNameKey KeyOf(const void* scriptString)
{
    const std::string_view name = ASReadScriptString(scriptString);
    // An empty name goes through the single-argument overload with an empty literal rather than a
    // pointer and a zero length.
    return name.empty() ? ComputeNameKey("") : ComputeNameKey(name.data(), name.size());
}

bool SetProperty(FSceneMaterialTweakables* tweakables, const void* name, uint32_t type, uint8_t components, uint32_t size,
                 const void* data)
{
    const FNameKey key = KeyOf(name);
    // Unknown keys and a missing table both return false before anything is written, so a setter
    // never adds a new parameter name.
    if (!tweakables->Tweakables || !tweakables->Tweakables->FindValue(key))
        return false;
    tweakables->SetProperty(key, type, components, 1, size, data);
    return true;
}

// Adds one reference for a non-null object; null passes through with nothing added.
template <typename T>
T* WithReference(T* object)
{
    if (object)
        object->AddRef();
    return object;
}
} // namespace

namespace ASScene
{
uint32_t GizmoGetType(const FSceneGizmo* gizmo)
{
    return gizmo->Type;
}

bool GizmoGetVisible(const FSceneGizmo* gizmo)
{
    return gizmo->Visible != 0;
}

const FMatrix4X4Float& GizmoGetLocalTransform(FSceneGizmo* gizmo)
{
    // The script engine copies the 16 floats from this address; C++ never reads through it.
    const FMatrix4X4Float* rows = std::launder(reinterpret_cast<const FMatrix4X4Float*>(gizmo->LocalTransform.Rows));
    // The reference points into the gizmo itself, so it is valid only while the gizmo lives, and
    // it reflects whatever the next update writes.
    return *rows;
}

void GizmoSetLocalTransform(FSceneGizmo* gizmo, const FMatrix4X4Float& transform)
{
    // MatrixLoad converts the 16 floats into the SIMD form that SetLocalTransform takes.
    gizmo->SetLocalTransform(MatrixLoad(transform));
}

bool TweakablesHasNumericParameter(const FSceneMaterialTweakables* tweakables, const void* name, int32_t expectedType,
                                   int32_t expectedComponents)
{
    // Without a tweakables table the answer is false and the lookup is skipped; only the low byte
    // of the component count is kept, so 259 is checked as 3.
    return tweakables->Tweakables &&
           tweakables->HasNumericParameter(KeyOf(name), uint32_t(expectedType), uint8_t(expectedComponents & 0xFF));
}

bool TweakablesSetFloat(FSceneMaterialTweakables* tweakables, const void* name, float v)
{
    return SetProperty(tweakables, name, FRHIVT_Float, 1, 4, &v);
}

bool TweakablesSetInt(FSceneMaterialTweakables* tweakables, const void* name, int32_t v)
{
    return SetProperty(tweakables, name, FRHIVT_Int32, 1, 4, &v);
}

bool TweakablesSetUInt(FSceneMaterialTweakables* tweakables, const void* name, uint32_t v)
{
    return SetProperty(tweakables, name, FRHIVT_UInt32, 1, 4, &v);
}

bool TweakablesSetBool(FSceneMaterialTweakables* tweakables, const void* name, bool v)
{
    // The bool is widened to a 32-bit word so it matches the 4-byte size the other scalar setters
    // pass.
    const uint32_t word = v ? 1 : 0;
    return SetProperty(tweakables, name, FRHIVT_Bool, 1, 4, &word);
}

bool TweakablesSetVector3(FSceneMaterialTweakables* tweakables, const void* name, const FVector3DFloat& v)
{
    const float values[3] = {v.x, v.y, v.z};
    // Three floats of 4 bytes each give the 12-byte size; the vector4 setter uses 4 components and
    // 16 bytes the same way.
    return SetProperty(tweakables, name, FRHIVT_Float, 3, 12, values);
}

bool TweakablesSetVector4(FSceneMaterialTweakables* tweakables, const void* name, const FVector4DFloat& v)
{
    const float values[4] = {v.x, v.y, v.z, v.w};
    return SetProperty(tweakables, name, FRHIVT_Float, 4, 16, values);
}

FSceneMaterial* MeshGetMaterial(FSceneMesh* mesh)
{
    return WithReference(mesh->GetMaterial().Get());
}

FSceneMaterialTweakables* MeshGetTweakablesList(FSceneMesh* mesh)
{
    return WithReference(mesh->GetTweakables().Get());
}

void LightSetInnerAngleDeg(FSceneLight* light, float v)
{
    // The track is cleared first so the value set here is not taken from the animation track; the
    // inner angle is then held between 1 and the current outer angle, so v = 60 with outer 45
    // stores 45.
    light->InnerAngleDegTrack.reset();
    light->InnerAngleDeg = ASClampFloat(v, 1.0f, light->OuterAngleDeg);
}

void LightSetOuterAngleDeg(FSceneLight* light, float v)
{
    light->OuterAngleDegTrack.reset();
    // The outer angle is held between the current inner angle and 180.
    light->OuterAngleDeg = ASClampFloat(v, light->InnerAngleDeg, 180.0f);
}

void CameraSetFarPlane(FSceneCamera* camera, float v)
{
    // The far plane is held between the current near plane and 1000000.
    camera->FarPlane = ASClampFloat(v, camera->NearPlane, 1000000.0f);
}

void CameraSetShadowsFarPlane(FSceneCamera* camera, float v)
{
    // The upper bound is the current far plane, so set the far plane first; lowering it later does
    // not re-clamp this value.
    camera->ShadowsFarPlane = ASClampFloat(v, camera->NearPlane, camera->FarPlane);
}

uint32_t SceneGetAnimationFrames(const FScene* scene)
{
    // With start 0, end 2.5 and 30 frames per second this gives 75; an end of 2.51 gives 75.3,
    // which rounds up to 76.
    const float frames = std::ceil((scene->EndTime - scene->StartTime) * scene->FramesPerSecond);
    // Written as a negated comparison so that a NaN product also returns 0.
    if (!(frames > 0.0f))
        return 0;
    // 4294967296 is the first float past the uint range.
    return frames >= 4294967296.0f ? UINT32_MAX : uint32_t(frames);
}

FSceneGizmo* SceneGetObjectByName(const FScene* scene, const void* name)
{
    // A resource that exists under the name but is not a gizmo is reported as not found.
    FSceneResource* object = scene->FindObject(KeyOf(name)).Get();
    return object && object->IsGizmo() ? WithReference(static_cast<FSceneGizmo*>(object)) : nullptr;
}

FSceneMesh* CastToMesh(FSceneGizmo* gizmo)
{
    // dynamic_cast yields null for a gizmo of another class, and WithReference then adds no
    // reference.
    return WithReference(dynamic_cast<FSceneMesh*>(gizmo));
}

FSceneLight* CastToLight(FSceneGizmo* gizmo)
{
    return WithReference(dynamic_cast<FSceneLight*>(gizmo));
}

FSceneCamera* CastToCamera(FSceneGizmo* gizmo)
{
    return WithReference(dynamic_cast<FSceneCamera*>(gizmo));
}

FSceneGizmo* CastToGizmo(FSceneGizmo* gizmo)
{
    return WithReference(gizmo);
}
} // namespace ASScene
