#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "SceneEffects/ParticleMeshData.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/SceneRenderableMaterial.h"

#include <memory>
#include <string>

class FSceneMaterial;
class FSceneMaterialTweakables;
class FSceneScalarAnimationTrack;
class FSceneVectorAnimationTrack;
class FParticlesAttractor;

// A particle system in a scene (type "ParticleSystem"): an FParticleMeshData drawn with a scene
// material, fed each frame with the time, the animated attraction, opacity and user data, and
// the point buffer and transform of the attractor it names.
//
// Its record: attraction (f32), a has-track byte and the scalar track; opacity and its track;
// user data (4 x f32) and its vector track; the material key (u64); the attractor, setup and
// update shader names (strings); the box (8 x f32); the particle count (u32); two point-size
// pairs (2 x f32 each); four texture slots (string, sRGB byte, mips byte); a has-tweakables
// byte and the object's tweakables.
class FAttractableParticles : public FSceneRenderableMaterial
{
public:
    struct FTextureSlot
    {
        std::string Path;
        uint8_t SRGB = 0;
        uint8_t GenerateMips = 0;
        FComPointer<FRHITexture> Texture;
    };

    // Editing keeps the particle count within 16-bit indices.
    static constexpr uint32_t MaxEditedParticles = 65535;

    // A particle count of 0 or names longer than a path are refused (IsDamaged). A count above
    // FParticleMeshData::MaxParticles is held there, with a log line: the buffers grow with it.
    FAttractableParticles(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);
    ~FAttractableParticles() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "ParticleSystem"; }
    void Update(const FSceneGizmo* parent, float time, float frame, const FSceneGizmoTransformHook& hook) override;
    void PostUpdate(const FComPointer<FScene>& scene, float time, float frame) override;
    void ResolveReferences(const FComPointer<FScene>& scene) override;
    void UnregisterFromScene(const FComPointer<FScene>& scene) override;
    void RemoveObject(const FComPointer<FSceneGizmo>& target) override;
    void CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform) override;
    void OnTweakablesChanged() override;
    FComPointer<FSceneMaterialTweakables>& GetTweakables() override;
    FComPointer<FSceneMaterial>& GetMaterial() override { return SceneMaterial; }

    // Editing.
    void SetAttraction(float value);
    void SetOpacity(float value);
    void SetUserData(const FVector4DFloat& value);
    void SetAttractorName(const std::string& name);
    // Null or empty clears the name; otherwise only "\shaders\<name>.efo.dx11" (any case) is
    // taken, and a name that another path than the stored one gives rebuilds the mesh.
    void SetSetupShader(const char* path);
    void SetUpdateShader(const char* path);
    // These rebuild whether the box changed or not.
    void SetBounds(const FVector4DFloat& boundsMin, const FVector4DFloat& boundsMax);
    void SetBoundsMin(const FVector4DFloat& value);
    void SetBoundsMax(const FVector4DFloat& value);
    // 0 gives 1, above MaxEditedParticles gives MaxEditedParticles.
    void SetParticleCount(uint32_t count);
    // Only a component that moves by more than 0.001 rebuilds.
    void SetPointSizeA(float x, float y);
    void SetPointSizeB(float x, float y);
    // Slot 0 to 3. The slot keeps the texture's file, sRGB flag and whether it has mips; a
    // texture whose file name a record could not hold is not taken.
    void SetUserTexture(uint32_t slot, const FComPointer<FRHITexture>& texture);
    // Loads the file through the device's cache (null or empty: no texture), then as above.
    void SetUserTextureFromFile(uint32_t slot, const char* path, bool sRGB, bool generateMips);
    // A fresh, empty set of the object's overrides in place of the current one.
    void ResetTweakables();
    // A new mesh of the current settings that keeps the clock and runs its setup pass again.
    void Rebuild();

    FParticleMeshData* GetMeshData() const { return MeshData.Get(); }
    FSceneGizmo* GetAttractor() const { return Attractor.Get(); }
    uint32_t GetParticleCount() const { return ParticleCount; }
    // Slot 0 to 3 (a larger one is slot 3).
    const FTextureSlot& GetUserTexture(uint32_t slot) const { return UserTextures[slot < 4 ? slot : 3]; }
    FSceneMaterialTweakables* GetObjectTweakables() const { return ObjectTweakables.Get(); }
    float GetAttraction() const { return Attraction; }
    float GetOpacity() const { return Opacity; }

private:
    FComPointer<FParticleMeshData> MakeMesh() const;
    void Link(const FComPointer<FScene>& scene);
    void SetShaderName(std::string& stored, const char* path);
    void SetPointSize(float (&stored)[2], float x, float y);

    float Attraction = 0.0f;
    std::unique_ptr<FSceneScalarAnimationTrack> AttractionTrack;
    float Opacity = 1.0f;
    std::unique_ptr<FSceneScalarAnimationTrack> OpacityTrack;
    FVector4DFloat UserData{0.0f, 0.0f, 0.0f, 0.0f};
    std::unique_ptr<FSceneVectorAnimationTrack> UserDataTrack;
    FComPointer<FParticleMeshData> MeshData;
    FComPointer<FSceneMaterial> SceneMaterial;
    // The key the record named, written back when no material of the scene answers to it.
    uint64_t MaterialKey = 0;
    FComPointer<FSceneMaterialTweakables> ObjectTweakables;
    FComPointer<FSceneMesh::FModableTweakables> Parameters;
    std::string AttractorName;
    uint8_t RelinkAttractor = 1;
    FComPointer<FSceneGizmo> Attractor;
    std::string SetupShaderName, UpdateShaderName;
    FVector4DFloat BoundsMin{-1.0f, -1.0f, -1.0f, 0.0f}, BoundsMax{1.0f, 1.0f, 1.0f, 0.0f};
    uint32_t ParticleCount = 1;
    float PointSizeA[2] = {0.1f, 0.1f}, PointSizeB[2] = {0.1f, 0.1f};
    FTextureSlot UserTextures[4];
    // A system without a material to draw with was reported once.
    uint8_t ReportedMissingMaterial = 0;
};
