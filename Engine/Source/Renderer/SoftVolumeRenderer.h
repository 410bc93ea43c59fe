#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "Renderer/RendererFXParametersInterface.h"
#include "Renderer/RendererMeshInterface.h"
#include "RHI/RHIBottomAccStructure.h"
#include "Renderer/VolumeMaterial.h"
#include "Renderer/VolumeVertex.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"

#include <cstdint>

class FEffect;
class FEffectPass;
class FRHIBaseShader;
class FRHIBaseShaderCB;
class FRHITexture;
class FRHITexture3D;
class FRHIVertexBuffer;
class FRHIVertexDeclaration;
struct FRendererCamera;
struct FRendererMeshInstance;

// A participating medium held in a 3D texture, drawn as the closed cube -1..+1 of the object's
// space whose effect marches rays through the texture with the step count, absorption,
// albedo, emission and roughness below. The subclass fills the texture on the GPU
// (GenerateVolume), only when it was marked for regeneration.
class FSoftVolumeRenderer : public FRendererMeshInterface
{
public:
    static constexpr uint32_t CubeVertexCount = 36;
    // The camera counts as inside the cube while its local position lies within this many
    // near-plane distances of the cube on every axis: the near plane would cut the faces.
    static constexpr float InsideMargin = 1.095f;

    // Hands the material values and the two textures to the effect's shaders.
    using FMaterialParams = FVolumeMaterialParams<FSoftVolumeRenderer>;

    FSoftVolumeRenderer(uint32_t width, uint32_t height, uint32_t depth, uint32_t format, const char* effectName);
    ~FSoftVolumeRenderer() override;

    // The 36 vertices of the cube, two triangles per face, faces +z, -z, +x, -x, +y, -y.
    static void BuildCube(FVolumeVertex (&vertices)[CubeVertexCount]);

    // Null selects the renderer's default albedo texture. None of the setters regenerates:
    // they change how the volume is drawn.
    void SetAlbedoTexture(const FComPointer<FRHITexture>& texture);
    void SetAlbedo(const FVector4DFloat& value);
    void SetEmission(const FVector4DFloat& value);
    void SetRoughness(float value);
    void SetTracingSteps(int32_t value);
    void SetAbsorption(const FVector4DFloat& value);
    const FComPointer<FRHITexture>& GetAlbedoTexture() const { return AlbedoTexture; }

    // Fills a record of the scene renderer's list with the cube under the world matrix; the
    // camera decides whether the effect's inside state is used for this frame's draws. False
    // (record untouched) while the effect is missing: the object is then not drawn.
    bool FillMeshInstance(FRendererMeshInstance& instance, const FGenericMatrixXMV4x4& world, const FRendererCamera& camera);
    // Whether a camera at this position (in the cube's space) with this near plane is inside.
    static bool IsCameraInside(FVectorXMV localPosition, float nearPlane);

    void ApplyParametersToProgram(FRHILinkedProgram* program) const;
    void ApplyParametersToShader(const FComPointer<FRHIBaseShader>& shader, const FComPointer<FRHIBaseShaderCB>& state) const;

    void UpdateGeometry(const FComPointer<FRHIContext>& context, const FRendererBlendWeights& weights, bool rayTraced) override;
    void Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        const FRendererBlendWeights& drawData) override;
    void DrawInstanced(uint32_t instanceCount, FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        const FRendererBlendWeights& drawData) override;
    uint32_t GetVertexCount() const override { return CubeVertexCount; }
    uint32_t GetTriangleCount() const override { return 0; }

    bool NeedsRegeneration() const { return Regenerate != 0; }
    bool IsCameraInside() const { return CameraInside; }
    FRHITexture3D* GetVolume() const { return Volume.Get(); }
    FEffect* GetEffect() const { return Material.GetEffect(); }
    FMaterialParams* GetParameters() const { return Parameters.Get(); }

protected:
    virtual void GenerateVolume(const FComPointer<FRHIContext>& context, FRHITexture3D* volume) = 0;
    void MarkForRegeneration() { Regenerate = 1; }

private:
    void UpdateMaterialHash();
    // The inside pass's state of the variant the renderer handed in, or null.
    FRHIRenderstate* FindInsideState(FRHIRenderstate* handedIn) const;

    FComPointer<FRHITexture3D> Volume;
    FComPointer<FRHIVertexBuffer> VertexBuffer;
    FComPointer<FRHIVertexDeclaration> Declaration;
    FVolumeMaterial Material;
    FEffectPass* InsidePass = nullptr;
    FComPointer<FMaterialParams> Parameters;
    FComPointer<FRHITexture> AlbedoTexture;
    FVector4DFloat Albedo{1.0f, 1.0f, 1.0f, 0.0f};
    FVector4DFloat Emission{0.0f, 0.0f, 0.0f, 0.0f};
    float Roughness = 0.5f;
    FVector4DFloat Absorption{32.0f, 32.0f, 32.0f, 16.0f};
    int32_t TracingSteps = 32;
    uint8_t Regenerate = 1;
    bool CameraInside = false;
};
