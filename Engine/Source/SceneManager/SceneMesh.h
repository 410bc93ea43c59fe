#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "Renderer/RendererFXParametersInterface.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMaterialTweakables.h"
#include "SceneManager/SceneMeshData.h"
#include "SceneManager/SceneRenderableMaterial.h"
#include "SceneManager/SceneScalarAnimationTrack.h"
#include "SceneManager/SceneVectorAnimationTrack.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The mesh node: one piece of mesh data drawn with one material and the node's own
// parameter overrides, optionally skinned by bones of the scene and deformed by animated
// blend-shape weights.
//
// A mesh whose material is missing (an unknown key in its record, or a scene that made none)
// draws with a default material of "Shaders/FXDefault.efo" made for it alone. That material
// is not the scene's: the record saves material key 0 for it, so the mesh loads the same
// way again, and its overrides work against the default material and are saved as usual.
class FSceneMesh : public FSceneRenderableMaterial
{
public:
    // The parameters a renderer binds for the mesh: the material's set overlaid by the
    // mesh's overrides. ContentHash identifies the combination.
    class FModableTweakables : public FRendererFXParametersInterface
    {
    public:
        static constexpr uint64_t OverrideHashSalt = 0xDEADBAADF00DB00Bull;

        explicit FModableTweakables(const FComPointer<FSceneMaterial>& material);
        ~FModableTweakables() override;

        // The material set's hash, or the XOR of both sets' hashes and the salt with overrides.
        void UpdateHash();

        void ApplyToShader(const FComPointer<FRHIBaseShader>& shader, const FComPointer<FRHIBaseShaderCB>& state) const override;
        void ApplyToProgram(FRHILinkedProgram* program) const override;
        uint64_t GetParameterInfoCount() const override { return 0; }
        const FTweakableParameterInfo* FindParameterInfo(uint64_t) const override { return nullptr; }
        const FTweakableParameterInfo* GetParameterInfo(uint32_t) const override { return nullptr; }
        bool GetValue(uint64_t key, void* out) const override;
        bool GetValue(uint64_t key, void* out, uint32_t size) const override;
        FComPointer<FRHITexture> GetTexture(uint64_t key) const override;
        FComPointer<FRHITextureSampler> GetSampler(uint64_t key) const override;
        uint32_t GetInstanceID() const override;
        bool IsTwoSided() const override;

        FComPointer<FSceneMaterial> Material;
        FComPointer<FSceneMaterialTweakables> Overrides;
    };

    FSceneMesh(FScene* scene, const std::string& name, const FComPointer<FSceneMaterial>& material,
        const FComPointer<FSceneMeshData>& meshData, FVectorXMV boundsMin, FVectorXMV boundsMax);
    // Builds its geometry through the scene (shared with equal geometry) for the vertex
    // request of a material of "Shaders/FXDefault.efo" that the scene makes; no mesh data for
    // empty geometry or without a scene.
    FSceneMesh(FScene* scene, const std::string& name, const FSceneMeshBuildVertex* vertices, uint32_t available,
        uint32_t vertexCount, const uint32_t* indices, uint32_t indexCount);
    // Reads the gizmo record and the mesh record. Counts are checked against the bytes that
    // remain, the bones against their inverse bind matrices and the skin cache's capacity,
    // the weight tracks against the mesh data's blend-shape channels, each parameter track's
    // value size against its parameter's; a record that fails
    // leaves what was read before and IsDamaged tells. The material and the mesh data are
    // found in the scene's databases by the keys the record holds.
    FSceneMesh(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);
    ~FSceneMesh() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "Mesh"; }

    void Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook) override;
    void PostUpdate(const FComPointer<FScene>& scene, float time, float frame) override;
    void ResolveReferences(const FComPointer<FScene>& scene) override;
    void UnregisterFromScene(const FComPointer<FScene>& scene) override;
    void RemoveObject(const FComPointer<FSceneGizmo>& target) override;
    void CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform) override;

    void OnTweakablesChanged() override;
    FComPointer<FSceneMaterialTweakables>& GetTweakables() override;
    bool HasAnimatedParameter(uint64_t key) const override;
    void RemoveAnimatedParameter(uint64_t key) override;
    // With create, a new track starts from the parameter's value; null when the parameter
    // holds a value of another size than the track's (4 bytes scalar, 16 vector).
    FSceneScalarAnimationTrack* GetScalarParameterTrack(uint64_t key, bool create) override;
    FSceneVectorAnimationTrack* GetVectorParameterTrack(uint64_t key, bool create) override;
    FComPointer<FSceneMaterial>& GetMaterial() override { return Material; }
    bool SetMaterialByKey(FScene* scene, uint64_t materialKey, bool releaseOld) override;
    bool SetMaterialByEffect(FScene* scene, const std::string& effectPath, bool releaseOld) override;

    bool HasGeometry() const;
    bool IsSkinned() const { return !BoneKeys.empty(); }
    bool IsBlendShaped() const { return !BlendWeights.empty(); }
    // True while the mesh draws with its own default material.
    bool HasDefaultMaterial() const { return DefaultMaterial != 0; }

    // A material of "Shaders/FXDefault.efo" with its parameter description.
    static FComPointer<FSceneMaterial> MakeDefaultMaterial();

    FComPointer<FSceneMaterial> Material;
    FComPointer<FSceneMaterialTweakables> MeshTweakables;
    FComPointer<FModableTweakables> ParameterProvider;
    FComPointer<FSceneMeshData> MeshData;
    uint8_t CastsShadows = 0;
    FVectorXMV BoundsMin = {};
    FVectorXMV BoundsMax = {};
    std::vector<uint64_t> BoneKeys;
    std::vector<FComPointer<FSceneGizmo>> Bones;
    std::vector<FGenericMatrixXMV4x4> InverseBindMatrices;
    std::vector<FGenericMatrixXMV4x4> SkinMatrices;
    std::vector<std::unique_ptr<FSceneScalarAnimationTrack>> BlendWeightTracks;
    std::vector<float> BlendWeights;
    std::vector<std::pair<uint64_t, std::unique_ptr<FSceneScalarAnimationTrack>>> ScalarParameterTracks;
    std::vector<std::pair<uint64_t, std::unique_ptr<FSceneVectorAnimationTrack>>> VectorParameterTracks;

    // Bytes of the value a scalar and a vector parameter track sets.
    static constexpr uint32_t ScalarParameterSize = 4;
    static constexpr uint32_t VectorParameterSize = 16;

private:
    // The value an animated parameter sets: the overrides' own or inherited one, else the
    // material's; null when neither has the key.
    const FTweakableValue* FindParameterValue(uint64_t key) const;
    // True when the parameter is missing or its value is exactly size bytes.
    bool ParameterTakes(uint64_t key, uint32_t size) const;
    // A provider over the material, with the overrides installed when there are any.
    void InstallMaterial(const FComPointer<FSceneMaterial>& material);
    // The default material when there is none.
    void EnsureMaterial();
    void ReadMeshRecord(FScene* scene, FArchiveRead& archive);
    void SwitchMaterial(FScene* scene, const FComPointer<FSceneMaterial>& material, bool releaseOld);

    uint8_t DefaultMaterial = 0;
};
