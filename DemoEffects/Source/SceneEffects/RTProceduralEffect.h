#pragma once

#include "Core/ComPointer.h"
#include "Renderer/RendererMeshInterface.h"
#include "SceneManager/SceneGizmo.h"

#include <cstdint>
#include <string>

class FMaterialTweakables;

// A procedural primitive for the ray-traced renderer (type "RTEffect"): an object-space box
// handed to the ray tracer as a procedural bottom-level structure, in which the named
// intersector of the ray-tracing core finds the surface. Its shading inputs are a material
// parameter set with fixed defaults. The rasterising renderer never sees it; without an
// intersector name it is inactive.
//
// Its record, after the gizmo record: the box (6 x f32: minimum x, y, z, maximum x, y, z), the
// intersector name (string), casts shadows (u8), material instance id (u32), has parameters
// (u8) and, when set, the parameter set's record.
class FRTProceduralEffect : public FSceneGizmo
{
public:
    // Longest intersector name a record may carry.
    static constexpr uint32_t MaxIntersectorNameLength = 256;

    // The procedural geometry: one box, its structure built once on first use and again only
    // after the box moved by more than 0.001.
    class FShaderEfxMesh : public FRendererMeshInterface
    {
    public:
        FShaderEfxMesh();
        ~FShaderEfxMesh() override;

        // Keeps the built structure unless a coordinate changes by more than 0.001.
        void SetBox(const float box[6]);
        const float* GetBox() const { return Box; }

        void BuildAccelerationStructure(const FComPointer<FRHIContext>& context, bool opaque) override;
        FComPointer<FRHIBottomAccStructure> GetAccelerationStructure() override;
        bool IsDeformable() const override { return false; }
        void UpdateGeometry(const FComPointer<FRHIContext>&, const FRendererBlendWeights&, bool) override {}
        void Draw(FRHIContext*, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&) override {}
        void DrawInstanced(uint32_t, FRHIContext*, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&) override {}
        uint32_t GetVertexCount() const override { return 0; }
        uint32_t GetTriangleCount() const override { return 0; }

    private:
        float Box[6] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
        FComPointer<FRHIBottomAccStructure> AccelerationStructure;
    };

    FRTProceduralEffect(FScene* scene, const std::string& name);
    // A record cut short, with an intersector name longer than MaxIntersectorNameLength, a box
    // that is not finite, or damaged parameters, is refused (IsDamaged). A box whose minimum
    // lies above its maximum is read as it is.
    FRTProceduralEffect(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);
    ~FRTProceduralEffect() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "RTEffect"; }
    void ReservedHook() override {}
    void Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook) override;
    void ResolveReferences(const FComPointer<FScene>& scene) override;
    void CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform) override;

    // A named object gets the default parameters when it has none; an unnamed one drops its.
    void UpdateResources();
    // The setters take what the record's reader takes: a name longer than
    // MaxIntersectorNameLength or a box that is not finite is refused with a warning and the
    // current one kept.
    void AssignIntersectorName(const std::string& name);
    void SetBox(const float box[6]);
    void CreateDefaultTweakables();

    const std::string& GetIntersectorName() const { return IntersectorName; }
    FNameKey GetIntersectorKey() const { return IntersectorKey; }
    const float* GetBox() const { return Box; }
    FShaderEfxMesh* GetMesh() const { return EfxMesh.Get(); }
    FMaterialTweakables* GetTweakables() const { return EffectTweakables.Get(); }

    uint8_t CastsShadows = 0;
    uint32_t MaterialInstanceID = 0;

private:
    std::string IntersectorName;
    FNameKey IntersectorKey = 0;
    float Box[6] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
    FComPointer<FShaderEfxMesh> EfxMesh;
    FComPointer<FMaterialTweakables> EffectTweakables;
};
