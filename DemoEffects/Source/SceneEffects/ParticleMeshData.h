#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "Renderer/RendererMeshInterface.h"
#include "RHI/RHIBottomAccStructure.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHITexture.h"

#include <cstdint>
#include <string>

class FRHIBaseShaderCB;
class FRHIComputeShader;
class FRHIVertexDeclaration;

// The GPU geometry of a particle system: n particles as n quads (4 vertices, 2 triangles each).
// Stream 0 (20 bytes a vertex, written once) holds a fixed frame and the corner (u, v); stream 1
// (48 bytes, GPU-written) holds position, colour, corner, four seed bytes and scratch words,
// filled by a setup compute pass on the first update and by an update pass whenever one of its
// inputs changed. The passes are "Shaders/<name>.efo.dx11" of the names given; a name that is
// empty or names no file leaves that pass out.
class FParticleMeshData : public FRendererMeshInterface
{
public:
    static constexpr float Tolerance = 1.0f / 16384.0f;
    // Each particle takes 4 x (20 + 48) bytes of vertices and 6 x 4 of indices (296 bytes) on
    // the GPU, and as much again in CPU copies while the buffers are made: this bound keeps a
    // count read from a file to about 300 MiB of each rather than the gigabytes a 32-bit count
    // could ask for.
    static constexpr uint32_t MaxParticles = 1u << 20;
    static constexpr uint32_t StaticStride = 20;
    static constexpr uint32_t DynamicStride = 48;

    // count is brought into 1..MaxParticles; above 16383 particles the indices are 32-bit.
    FParticleMeshData(uint32_t count, const float pointSizeA[2], const float pointSizeB[2], const FVector4DFloat& volumeMin,
        const FVector4DFloat& volumeMax, const char* setupShader, const char* updateShader, const FComPointer<FRHITexture> textures[4]);
    ~FParticleMeshData() override;

    void SetTime(float time);
    void SetAttraction(float attraction);
    void SetOpacity(float opacity);
    void SetUserData(const FVector4DFloat& data);
    void SetAttractionBuffer(const FComPointer<FRHIVertexBuffer>& buffer, uint32_t count);
    void SetAttractionTransform(const FGenericMatrixXMV4x4& transform);
    // Keeps a rebuilt system's clock: the previous time and a pending update.
    void CarryClock(float time, float previousTime);

    void UpdateGeometry(const FComPointer<FRHIContext>& context, const FRendererBlendWeights& weights, bool rayTraced) override;
    void Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        const FRendererBlendWeights& drawData) override;
    void DrawInstanced(uint32_t instanceCount, FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        const FRendererBlendWeights& drawData) override;
    uint32_t GetVertexCount() const override { return VertexCount; }
    uint32_t GetTriangleCount() const override { return TriangleCount; }

    // The seed bytes of the vertices in order, as the generator (4n XOR 2n) gives them.
    static std::vector<uint8_t> MakeSeeds(uint32_t vertexCount, uint32_t triangleCount);
    // Thread groups of 128 particles.
    static uint32_t GetGroupCount(uint32_t particles) { return (particles + 127) >> 7; }

    bool IsDirty() const { return Dirty != 0; }
    bool IsSetupDone() const { return SetupDone != 0; }
    bool HasSetupPass() const { return bool(SetupShader); }
    bool HasUpdatePass() const { return bool(UpdateShader); }
    float GetTime() const { return Time; }
    float GetPrevTime() const { return PrevTime; }
    uint32_t GetIndexFormat() const { return IndexFormat; }
    FRHIVertexBuffer* GetDynamicBuffer() const { return VertexBufferEx.Get(); }
    const FVector4DFloat& GetUserData() const { return UserData; }
    float GetAttraction() const { return Attraction; }
    float GetOpacity() const { return Opacity; }
    uint32_t GetAttractionCount() const { return AttractionCount; }

private:
    bool LoadPass(const char* name, FComPointer<FRHIComputeShader>& shader, FComPointer<FRHIBaseShaderCB>& bindings,
        const FComPointer<FRHITexture> textures[4]);
    void RunPass(FRHIContext* context, FRHIComputeShader* shader, FRHIBaseShaderCB* bindings, bool update);

    FComPointer<FRHIVertexBuffer> VertexBuffer;
    FComPointer<FRHIVertexBuffer> VertexBufferEx;
    FComPointer<FRHIIndexBuffer> IndexBuffer;
    uint32_t IndexFormat = 0;
    FComPointer<FRHIVertexDeclaration> VertexDeclaration;
    uint32_t VertexCount = 0;
    uint32_t TriangleCount = 0;
    FComPointer<FRHIComputeShader> UpdateShader;
    FComPointer<FRHIBaseShaderCB> UpdateBindings;
    FComPointer<FRHIComputeShader> SetupShader;
    FComPointer<FRHIBaseShaderCB> SetupBindings;
    FVector4DFloat VolumeMin, VolumeMax, PointSize;
    float Time = 0.0f;
    float PrevTime = 0.0f;
    float Attraction = 0.0f;
    float Opacity = 1.0f;
    FVector4DFloat UserData{0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t Dirty = 1;
    uint8_t SetupDone = 0;
    FComPointer<FRHIVertexBuffer> AttractionBuffer;
    uint32_t AttractionCount = 0;
    FGenericMatrixXMV4x4 AttractionTransform;
};
