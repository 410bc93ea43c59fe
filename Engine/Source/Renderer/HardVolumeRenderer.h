#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "Renderer/RendererFXParametersInterface.h"
#include "Renderer/RendererMeshInterface.h"
#include "Renderer/VolumeMaterial.h"
#include "RHI/RHIBottomAccStructure.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"

#include <cstdint>

class FEffect;
class FRHIBaseShader;
class FRHIBaseShaderCB;
class FRHITexture;
class FRHITexture3D;
class FRHIVertexBuffer;
class FRHIVertexDeclaration;
struct FRendererMeshInstance;

// A solid iso-surface of a scalar field held in a 3D texture. When the field must be
// regenerated, the subclass fills the texture on the GPU (GenerateVolume), the renderer front
// end's marching-cubes extractor turns it into triangles at iso level 0.5 inside the cube -1
// to +1 of the object's space, and the surface is drawn indirectly with the count the
// extraction wrote; nothing comes back to the CPU. The surface stays in the vertex buffer
// until the next regeneration.
class FHardVolumeRenderer : public FRendererMeshInterface
{
public:
    static constexpr float IsoLevel = 0.5f;

    // Hands the material values and textures to the effect's shaders.
    using FMaterialParams = FVolumeMaterialParams<FHardVolumeRenderer>;

    // maxVertices -1: the automatic count for the size; a given count is brought down to a
    // multiple of 3. Either is held at LargestVertexCount.
    FHardVolumeRenderer(uint32_t width, uint32_t height, uint32_t depth, uint32_t format, int32_t maxVertices, const char* effectName);
    ~FHardVolumeRenderer() override;

    // The largest vertex buffer whose byte size fits 32 bits, in whole triangles.
    static constexpr uint32_t LargestVertexCount = 0xFFFFFFFFu / 16u / 3u * 3u;

    // 3 x floor(N x 15 / 24) for N = width x height x depth, without wrapping (a count past
    // 64 bits is held at the largest multiple of 3 there).
    static uint64_t GetAutomaticVertexCount(uint32_t width, uint32_t height, uint32_t depth);

    // A new size or vertex count replaces the texture or the vertex buffer and regenerates.
    void SetSize(uint32_t width, uint32_t height, uint32_t depth, int32_t maxVertices);

    // Null selects the renderer's default albedo or normal map.
    void SetAlbedoTexture(const FComPointer<FRHITexture>& texture);
    void SetNormalmapTexture(const FComPointer<FRHITexture>& texture);
    void SetAlbedoTint(const FVector4DFloat& value);
    void SetSolidEmission(const FVector4DFloat& value);
    void SetMRFactors(const FVector4DFloat& value);
    void SetUVDensity(const FVector4DFloat& value);
    const FComPointer<FRHITexture>& GetAlbedoTexture() const { return AlbedoTexture; }
    const FComPointer<FRHITexture>& GetNormalmapTexture() const { return NormalmapTexture; }
    const FVector4DFloat& GetAlbedoTint() const { return AlbedoTint; }
    const FVector4DFloat& GetSolidEmission() const { return SolidEmission; }
    const FVector4DFloat& GetMRFactors() const { return MRFactors; }
    const FVector4DFloat& GetUVDensity() const { return UVDensity; }

    // Fills a record of the scene renderer's list: the cube -1..+1 under the world matrix, the
    // effect and this renderer's parameters. False (record left untouched) while the effect
    // is missing: the object is then not drawn.
    bool FillMeshInstance(FRendererMeshInstance& instance, const FGenericMatrixXMV4x4& world, bool castsShadows);

    void ApplyParametersToProgram(FRHILinkedProgram* program) const;
    void ApplyParametersToShader(const FComPointer<FRHIBaseShader>& shader, const FComPointer<FRHIBaseShaderCB>& state) const;

    void UpdateGeometry(const FComPointer<FRHIContext>& context, const FRendererBlendWeights& weights, bool rayTraced) override;
    void Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        const FRendererBlendWeights& drawData) override;
    void DrawInstanced(uint32_t instanceCount, FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        const FRendererBlendWeights& drawData) override;
    // The capacity, not the number extracted.
    uint32_t GetVertexCount() const override { return MaxVertexCount; }
    uint32_t GetTriangleCount() const override { return 0; }

    bool NeedsRegeneration() const { return Regenerate != 0; }
    FRHITexture3D* GetVolume() const { return Volume.Get(); }
    FRHIVertexBuffer* GetVertexBuffer() const { return VertexBuffer.Get(); }
    FRHIVertexBuffer* GetDrawArguments() const { return DrawArguments.Get(); }
    FEffect* GetEffect() const { return Material.GetEffect(); }
    FMaterialParams* GetParameters() const { return Parameters.Get(); }
    int32_t GetPriority() const { return Material.GetPriority(); }
    bool IsSolid() const { return Material.IsSolid(); }

protected:
    // Fills the field; the draw weights are those UpdateGeometry received.
    virtual void GenerateVolume(const FComPointer<FRHIContext>& context, FRHITexture3D* volume) = 0;
    void MarkForRegeneration() { Regenerate = 1; }

private:
    void UpdateMaterialHash();
    void CreateVolume(uint32_t width, uint32_t height, uint32_t depth);
    void CreateVertexBuffer();

    FComPointer<FRHITexture3D> Volume;
    FComPointer<FRHIVertexBuffer> VertexBuffer;
    FComPointer<FRHIVertexBuffer> DrawArguments;
    FComPointer<FRHIVertexDeclaration> Declaration;
    uint32_t MaxVertexCount = 0;
    uint32_t Format = 0;
    FVolumeMaterial Material;
    FComPointer<FMaterialParams> Parameters;
    FComPointer<FRHITexture> AlbedoTexture;
    FComPointer<FRHITexture> NormalmapTexture;
    FVector4DFloat AlbedoTint{1.0f, 1.0f, 1.0f, 0.0f};
    FVector4DFloat SolidEmission{0.0f, 0.0f, 0.0f, 0.0f};
    FVector4DFloat MRFactors{1.0f, 0.0f, 1.0f, 0.0f};
    FVector4DFloat UVDensity{0.5f, 0.5f, 0.5f, 0.0f};
    uint8_t Regenerate = 1;
    // The draw record holds an extraction of the current buffers.
    uint8_t Extracted = 0;
    bool MissingExtractorReported = false;
};
