#pragma once

#include "Core/ComPointer.h"
#include "EffectSystem/Effect.h"
#include "Renderer/RendererMeshInterface.h"
#include "SceneManager/SceneGizmo.h"

#include <cstddef>
#include <cstdint>
#include <string>

class FMaterialTweakables;
class FRHIDevice;

// A scene object drawn wholly by an effect file (type "ShaderEffect"): the renderer's shared
// quad drawn with the effect's techniques, never culled, its parameters declared by an ".efs"
// description (XML, an "Effect" element of "Parameter" elements). The effect is the
// description's path with ".efo" in place of ".efs"; "CFG_IsSolid" and "CFG_Priority" of the
// effect give the draw record's opacity and sort priority.
//
// Its record, after the gizmo record: the description name (string), casts shadows (u8), has
// parameters (u8) and, when set, the parameter set's record.
class FShaderBasedEffect : public FSceneGizmo
{
public:
    // The geometry handed to the renderer: six vertices of the renderer's shared quad.
    class FShaderEfxMesh : public FRendererMeshInterface
    {
    public:
        void UpdateGeometry(const FComPointer<FRHIContext>&, const FRendererBlendWeights&, bool) override {}
        void Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program, const FRendererBlendWeights&) override;
        // Instanced drawing draws nothing.
        void DrawInstanced(uint32_t, FRHIContext*, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&) override {}
        uint32_t GetVertexCount() const override { return 6; }
        uint32_t GetTriangleCount() const override { return 2; }
    };

    FShaderBasedEffect(FScene* scene, const std::string& name);
    // A record cut short, with a name longer than a path, a has-parameters byte other than 0 or
    // 1, or damaged parameters, is refused (IsDamaged). The effect is loaded by
    // ResolveReferences.
    FShaderBasedEffect(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);
    ~FShaderBasedEffect() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "ShaderEffect"; }
    void ReservedHook() override {}
    void Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook) override;
    void ResolveReferences(const FComPointer<FScene>& scene) override;
    void CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform) override;

    // Loads the effect named by the description and, when it has none yet, the parameter set
    // from the description. Without an effect the parameters are dropped.
    void LoadEffect();
    // An empty name drops the effect; any other name must end in "efs", else nothing changes.
    void SetEffectName(const char* name);
    // Builds the parameter set from the description file (a missing or malformed file, or one
    // without accepted parameters, leaves none).
    void ReadTweakablesDescription(const char* fileName);
    // The same from the description's text; textures are made on the device (none: the
    // entries stay empty).
    static FComPointer<FMaterialTweakables> ParseTweakablesDescription(const char* text, size_t length, FRHIDevice* device);

    const std::string& GetEffectName() const { return EffectName; }
    FEffect* GetEffect() const { return Effect.Get(); }
    FMaterialTweakables* GetTweakables() const { return EffectTweakables.Get(); }
    FShaderEfxMesh* GetMesh() const { return EfxMesh.Get(); }
    int32_t GetPriority() const { return Priority; }
    uint8_t GetIsSolid() const { return IsSolid; }

    uint8_t CastsShadows = 0;

private:
    std::string EffectName;
    FComPointer<FShaderEfxMesh> EfxMesh;
    FComPointer<FEffect> Effect;
    int32_t Priority = 0;
    uint8_t IsSolid = 1;
    FComPointer<FMaterialTweakables> EffectTweakables;
    // The effect that could not be loaded was reported once.
    std::string ReportedMissing;
};
