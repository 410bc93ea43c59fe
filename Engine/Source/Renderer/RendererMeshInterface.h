#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"

#include <atomic>
#include <cstdint>

class FRHIBottomAccStructure;
class FRHIContext;
class FRHILinkedProgram;
class FRHIRenderstate;
class FRHIResource;

// A frame's blend-shape channel weights as a mesh instance holds them: one float per
// channel, Size in bytes.
struct FRendererBlendWeights
{
    const float* Data = nullptr;
    uint32_t Size = 0;

    uint32_t GetCount() const { return Data ? Size / uint32_t(sizeof(float)) : 0; }
};

// The geometry the scene renderers draw. UniqueID keys the ray-traced renderer's per-mesh
// caches: a provider takes a new one whenever it replaces its geometry.
class FRendererMeshInterface : public FComRefCounted
{
public:
    FRendererMeshInterface() : UniqueID(NextUniqueID()) {}

    virtual void BuildAccelerationStructure(const FComPointer<FRHIContext>& context, bool opaque) {}
    virtual FComPointer<FRHIBottomAccStructure> GetAccelerationStructure() { return nullptr; }
    virtual bool IsDeformable() const { return false; }
    // The vertices carry bone weights and indices ("BLENDWEIGHTS" 0 and "BLENDINDICES" 0), so
    // an instance with skin matrices draws with the effects' "...Skinned" techniques.
    virtual bool HasSkinWeights() const { return false; }
    virtual FComPointer<FRHIBottomAccStructure> CreateDeformedAccelerationStructure() { return nullptr; }
    virtual void UpdateDeformedAccelerationStructure(const FComPointer<FRHIContext>& context, FRHIBottomAccStructure* deformed,
        FRHIResource* skinCache, const FRendererBlendWeights& weights, bool opaque)
    {
    }
    // Called before drawing when NeedsGeometryUpdate is set. The weights, and the draw data of
    // the draws, are the instance's draw data as it was submitted (a blend-shaped mesh's
    // weights), handed on unchanged.
    virtual void UpdateGeometry(const FComPointer<FRHIContext>& context, const FRendererBlendWeights& weights, bool rayTraced) = 0;
    virtual void Draw(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        const FRendererBlendWeights& drawData) = 0;
    virtual void DrawInstanced(uint32_t instanceCount, FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program,
        const FRendererBlendWeights& drawData) = 0;
    virtual uint32_t GetVertexCount() const = 0;
    virtual uint32_t GetTriangleCount() const = 0;

    // Process-wide, first value 1.
    static uint64_t NextUniqueID()
    {
        static std::atomic<uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    uint8_t NeedsGeometryUpdate = 0;
    uint64_t UniqueID;
};
