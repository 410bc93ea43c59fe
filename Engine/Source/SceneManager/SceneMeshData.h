#pragma once

#include "Core/ComPointer.h"
#include "Core/MathTypes.h"
#include "Core/Memory.h"
#include "Filesystem/Archive.h"
#include "Renderer/RendererMeshInterface.h"
#include "RHI/RHIBottomAccStructure.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHIVertexDeclaration.h"

#include <cstdint>
#include <memory>
#include <vector>

class FRHIBaseShaderCB;
class FRHIComputeShader;
class FRHIDevice;

// The compute shaders that deform mesh data, with their binding states: the scene
// manager's, unless a mesh data is given others.
struct FSceneMeshDeformationShaders
{
    FRHIComputeShader* Morph = nullptr;
    FRHIBaseShaderCB* MorphBindings = nullptr;
    FRHIComputeShader* Extract = nullptr;
    FRHIBaseShaderCB* ExtractBindings = nullptr;
    FRHIComputeShader* Skin = nullptr;
    FRHIBaseShaderCB* SkinBindings = nullptr;

    // Those of the application's scene manager; all null without one.
    static FSceneMeshDeformationShaders FromSceneManager();
};

// Vertex components an effect reads and a build writes (bits of a material's VertexRequest).
enum FSceneVertexRequest : uint32_t
{
    FSVR_Normal = 0x1,
    FSVR_Tangent = 0x2,
    FSVR_Binormal = 0x4,
    FSVR_Color0 = 0x8,
    FSVR_Color1 = 0x10,
    FSVR_TexCoord0 = 0x20, // texture coordinates 1 to 7 follow in the next bits
    FSVR_Skinning = 0x2000,
};

// One vertex handed to FSceneMeshData::Build.
struct FSceneMeshBuildVertex
{
    float Position[3];
    float Normal[3];
    float Tangent[3];
    float Binormal[3];
    float Color0[4];
    float Color1[4];
    float TexCoords[8][2];
    float BlendWeights[4];
    uint8_t BlendIndices[4];
    uint32_t Unused;
    uint32_t WeldGroup;
};

// A blend-shape target: its weight range within the channel, its per-vertex data and the
// box of its position deltas (x, y, z; widened to hold 0).
struct FSceneMeshBlendTarget
{
    float StartWeight = 0.0f;
    float FullWeight = 0.0f;
    FComPointer<FRHIVertexBuffer> Data;
    float DeltaMin[3] = {};
    float DeltaMax[3] = {};
};

// The GPU geometry of scene meshes: one vertex and one index buffer with their declaration,
// the object-space bounds and optional blend shapes, keyed by content so that equal
// geometry is stored once.
class FSceneMeshData : public FRendererMeshInterface
{
public:
    // Buffers are made on the device (the application's when null).
    explicit FSceneMeshData(FRHIDevice* device = nullptr);
    // Reads a mesh-data record. Sizes and counts are checked against the bytes that remain
    // and against each other, and every index against the vertex count, before any buffer is
    // made: a record that fails makes none and IsDamaged tells.
    explicit FSceneMeshData(FArchiveRead& archive, FRHIDevice* device = nullptr);
    ~FSceneMeshData() override;

    // Welds the vertices that the indices name, computes what the request asks and the
    // vertices lack, packs and uploads. bounds (two float4, may be null) receives the box.
    // False, with nothing built, for empty geometry, an index not below vertexCount, or no
    // device.
    bool Build(const FSceneMeshBuildVertex* vertices, uint32_t available, uint32_t vertexCount, const uint32_t* indices,
        uint32_t indexCount, uint32_t request, FVectorXMV* bounds);
    // The record; buffer contents come back from the GPU. False, with nothing written, when a
    // buffer cannot be read back.
    bool Save(FArchiveWrite& archive) const;

    // A new 16-byte-aligned copy of the buffer's contents, read on the main thread (inline
    // when called there) while the caller waits. Null when the buffer cannot be read back (no
    // device or GPU resource, no staging buffer, or a failed mapping).
    static FAlignedBlock ReadBackBuffer(FRHIBuffer* buffer);

    void BuildAccelerationStructure(const FComPointer<FRHIContext>& context, bool opaque) override;
    FComPointer<FRHIBottomAccStructure> GetAccelerationStructure() override { return AccelerationStructure; }
    bool IsDeformable() const override;
    bool HasSkinWeights() const override;
    FComPointer<FRHIBottomAccStructure> CreateDeformedAccelerationStructure() override;
    // Extract, blend shapes, then skinning by the skin cache's matrices (skipped when the cache
    // lacks a bone the vertices name), then the structure's rebuild.
    void UpdateDeformedAccelerationStructure(const FComPointer<FRHIContext>& context, FRHIBottomAccStructure* deformed,
        FRHIResource* skinCache, const FRendererBlendWeights& weights, bool opaque) override;
    // Blend shapes of the weights (one float per channel; channels beyond the mesh data's
    // are ignored) into MorphedVertexBuffer, from the base data.
    void UpdateGeometry(const FComPointer<FRHIContext>& context, const FRendererBlendWeights& weights, bool rayTraced) override;

    // A target's share of a channel weight w: 0 below the start weight, 1 above the full
    // weight, linear between.
    static float GetEffectiveWeight(float weight, float startWeight, float fullWeight);
    // The box of a blend-shape target's position deltas in its record data (BlendTargetStride
    // bytes a vertex; a partial last vertex is passed over), widened to hold 0; deltas that
    // are not finite are passed over.
    static void GetBlendTargetReach(const std::vector<uint8_t>& data, float (&deltaMin)[3], float (&deltaMax)[3]);
    // Widens a box of the undeformed vertices to hold them as the blend shapes of the weights
    // move them (each target's delta box times its share).
    void AddBlendShapeReach(const FRendererBlendWeights& weights, FVectorXMV& boundsMin, FVectorXMV& boundsMax) const;
    void Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        const FRendererBlendWeights& drawData) override;
    void DrawInstanced(uint32_t instanceCount, FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        const FRendererBlendWeights& drawData) override;
    uint32_t GetVertexCount() const override { return VertexCount; }
    uint32_t GetTriangleCount() const override { return TriangleCount; }

    bool IsDamaged() const { return Damaged; }

    // The bone matrices a skin cache holds: an R32G32B32A32 float texture keeps one matrix in
    // four texels (a row each), so 64 x 1 holds 16 and 512 x 1 holds 128. 0 for anything else.
    static uint32_t GetSkinCacheCapacity(FRHIResource* skinCache);

    // Packing of one unit vector component set: (c + 1) / 2 in 10 bits per axis; a
    // component that is not finite packs as 0.
    static uint32_t PackUnitVector(const float vector[3]);
    static void UnpackUnitVector(uint32_t packed, float vector[3]);

    uint64_t Key = 0;
    FComPointer<FRHIVertexBuffer> VertexBuffer;
    FComPointer<FRHIVertexBuffer> MorphedVertexBuffer;
    FComPointer<FRHIVertexBuffer> BaseVertexBuffer;
    FComPointer<FRHIIndexBuffer> IndexBuffer;
    uint32_t IndexFormat = 0;
    FComPointer<FRHIVertexDeclaration> VertexDeclaration;
    uint32_t VertexCount = 0;
    uint32_t TriangleCount = 0;
    FVectorXMV BoundsMin = {};
    FVectorXMV BoundsMax = {};
    FComPointer<FRHIBottomAccStructure> AccelerationStructure;
    std::vector<std::vector<FSceneMeshBlendTarget>> BlendShapes;
    // One more than the largest bone index of the vertices (0 without skinning): the skin
    // matrices a skinning pass must be given.
    uint32_t BoneIndexLimit = 0;
    // Shaders to deform with instead of the scene manager's.
    const FSceneMeshDeformationShaders* DeformationShaders = nullptr;

private:
    void Read(FArchiveRead& archive);
    void DrawIndexed(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program, uint32_t instanceCount);
    FSceneMeshDeformationShaders GetDeformationShaders() const;
    // Dispatches the morph shader once per target with a weight that counts.
    void ApplyBlendShapes(const FComPointer<FRHIContext>& context, const FSceneMeshDeformationShaders& shaders, FRHIBuffer* result,
        uint32_t stride, const FRendererBlendWeights& weights) const;

    FComPointer<FRHIDevice> Device;
    uint8_t AccelerationStructureOpaque = 0;
    bool Damaged = false;
};
