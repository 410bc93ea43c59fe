#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "SceneEffects/FXMetaBalls.h"
#include "SceneManager/SceneGizmo.h"

#include <cstdint>
#include <string>

// A blobby solid of up to 16 metaballs in a scene (type "MetaBalls"). Each ball has a centre
// and radius and may follow a gizmo named in the scene; every frame the balls are brought into
// the volume's space and the surface is submitted (it casts shadows).
//
// Its record: grid width, height, depth (u32 each), ball count C (u32, at most 16), C balls each
// as centre x, y, z, radius (f32) and a gizmo name (string), the albedo and normal-map texture
// names (strings), albedo tint, solid emission, MR factors and UV density (4 x f32 each).
class FSceneMetaBalls : public FSceneGizmo
{
public:
    static constexpr uint32_t MaxBalls = 16;
    // Largest grid side a record may ask for: the automatic vertex buffer grows with the cube
    // of it (a 128-cube takes 64 MiB).
    static constexpr uint32_t MaxGridSize = 128;
    static constexpr float MinRadius = 0.0001f;

    FSceneMetaBalls(FScene* scene, const std::string& name);
    // A record with more than 16 balls, a grid outside 1..MaxGridSize or names longer than a
    // path is refused (IsDamaged).
    FSceneMetaBalls(FScene* scene, FArchiveRead& archive, const std::string& nameOverride, bool recursive);
    ~FSceneMetaBalls() override;

    void Save(FArchiveWrite& archive, bool recursive) const override;
    const char* GetTypeName() const override { return "MetaBalls"; }
    void PostUpdate(const FComPointer<FScene>& scene, float time, float frame) override;
    void ResolveReferences(const FComPointer<FScene>& scene) override;
    void UnregisterFromScene(const FComPointer<FScene>& scene) override;
    void RemoveObject(const FComPointer<FSceneGizmo>& target) override;
    void CollectRenderables(FSceneRendererInterface& renderer, FGenericMatrixXMV4x4& rootTransform) override;

    // Brings the balls into the volume's space under the root transform and fills the record.
    void UpdateBalls(const FGenericMatrixXMV4x4& rootTransform, FRendererMeshInstance& instance);

    // Editing. A new grid is kept for saving as well as given to the volume.
    void SetGridSize(uint32_t width, uint32_t height, uint32_t depth);
    void SetBallCount(uint32_t count);
    void SetBallValue(uint32_t index, const FVector4DFloat& ball);
    void SetBallGizmoName(uint32_t index, const std::string& name);
    void SetAlbedoTexture(const FComPointer<FRHITexture>& texture);
    void SetNormalmapTexture(const FComPointer<FRHITexture>& texture);
    // An empty name selects the default texture.
    void LoadAlbedoTexture(const std::string& fileName, bool sRGB, bool generateMips);
    void LoadNormalmapTexture(const std::string& fileName, bool sRGB, bool generateMips);
    void SetAlbedoTint(const FVector4DFloat& value);
    void SetSolidEmission(const FVector4DFloat& value);
    void SetMRFactors(const FVector4DFloat& value);
    void SetUVDensity(const FVector4DFloat& value);
    // The hard volume's values; null and zeros for a node without a volume (a refused record).
    const FComPointer<FRHITexture>& GetAlbedoTexture() const;
    const FComPointer<FRHITexture>& GetNormalmapTexture() const;
    const FVector4DFloat& GetAlbedoTint() const;
    const FVector4DFloat& GetSolidEmission() const;
    const FVector4DFloat& GetMRFactors() const;
    const FVector4DFloat& GetUVDensity() const;

    FFXMetaBalls* GetMetaBalls() const { return MetaBalls.Get(); }
    uint32_t GetBallCount() const { return BallCount; }
    const FVector4DFloat& GetWorkingBall(uint32_t index) const { return WorkingBalls[index]; }
    const FVector4DFloat& GetStoredBall(uint32_t index) const { return StoredBalls[index]; }
    const std::string& GetBallGizmoName(uint32_t index) const { return GizmoNames[index]; }
    FSceneGizmo* GetBallGizmo(uint32_t index) const { return Gizmos[index].Get(); }
    uint32_t GetGridWidth() const { return GridWidth; }
    uint32_t GetGridHeight() const { return GridHeight; }
    uint32_t GetGridDepth() const { return GridDepth; }

private:
    void ResetBalls();
    void Resolve(const FComPointer<FScene>& scene);

    FComPointer<FFXMetaBalls> MetaBalls;
    uint32_t GridWidth = 64, GridHeight = 64, GridDepth = 64;
    uint32_t BallCount = 1;
    FVector4DFloat WorkingBalls[MaxBalls];
    FVector4DFloat StoredBalls[MaxBalls];
    std::string GizmoNames[MaxBalls];
    FComPointer<FSceneGizmo> Gizmos[MaxBalls];
    uint8_t ResolveNames = 1;
    // The texture names of a record read where no device makes textures, written back as read.
    std::string AlbedoName, NormalmapName;
};
