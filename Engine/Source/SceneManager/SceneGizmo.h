#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "SceneManager/SceneResource.h"
#include "SceneManager/SceneTransformationAnimationTrack.h"

#include <functional>
#include <memory>
#include <vector>

class FScene;
class FSceneGizmo;
class FSceneRendererInterface;

// Lets a caller replace an object's local transform during one update; empty = no hook.
using FSceneGizmoTransformHook = std::function<void(FSceneGizmo*, FGenericMatrixXMV4x4&)>;

// A node of the scene graph: a local transform (from its track when it has one), the world
// transform (local x parent world, row vectors), a visibility flag and child gizmos. It
// knows neither its parent nor its scene; both are passed into each operation.
class FSceneGizmo : public FSceneResource
{
public:
    // Registers itself in the scene (when given one) under a non-empty name.
    FSceneGizmo(FScene* scene, const std::string& name, uint32_t type = FSRT_Gizmo);
    // Reads the gizmo record; when recursive, the children follow, each made by the scene.
    FSceneGizmo(FScene* scene, FArchiveRead& archive, uint32_t type, const std::string& nameOverride, bool recursive);
    ~FSceneGizmo() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "Gizmo"; }
    bool IsGizmo() const override { return true; }

    virtual bool ReservedQuery() { return true; }
    virtual void Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook);
    virtual void PostUpdate(const FComPointer<FScene>& scene, float time, float frame);
    virtual void ResolveReferences(const FComPointer<FScene>& scene);
    virtual void UnregisterFromScene(const FComPointer<FScene>& scene);
    // Removes every occurrence of the target from the subtree's child lists.
    virtual void RemoveObject(const FComPointer<FSceneGizmo>& target);
    virtual void CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform);

    void AddChild(FScene* scene, const FComPointer<FSceneGizmo>& child);
    void SetVisible(bool visible, bool recursive);
    // Drops the track: the object keeps the matrix as its rest transform.
    void SetLocalTransform(const FGenericMatrixXMV4x4& transform);

    // Calls visit(parent, node); descends when it returns true; then leave(parent, node,
    // visit's result) when leave is set. An empty visit throws std::bad_function_call.
    static void Traverse(const FComPointer<FSceneGizmo>& node, const FComPointer<FSceneGizmo>& parent,
                         const std::function<bool(const FComPointer<FSceneGizmo>&, const FComPointer<FSceneGizmo>&)>& visit,
                         const std::function<void(const FComPointer<FSceneGizmo>&, const FComPointer<FSceneGizmo>&, bool)>& leave);

    std::unique_ptr<FSceneTransformationAnimationTrack> TransformationTrack;
    FGenericMatrixXMV4x4 LocalTransform;
    FGenericMatrixXMV4x4 BaseTransform;
    FGenericMatrixXMV4x4 WorldTransform;
    uint8_t Visible = 1;
    std::vector<FComPointer<FSceneGizmo>> Children;
};
