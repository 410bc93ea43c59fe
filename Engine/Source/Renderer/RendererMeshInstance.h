#pragma once

#include "Core/ComPointer.h"
#include "EffectSystem/Effect.h"
#include "Core/MathRoutines.h"
#include "Core/MathTypes.h"
#include "Core/Memory.h"
#include "Renderer/RendererFXParametersInterface.h"
#include "Renderer/RendererMeshInterface.h"
#include "RHI/RHIBottomAccStructure.h"
#include "RHI/RHITexture.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct FRendererCamera;

// One mesh draw of a frame, filled by the scene's renderables and consumed by the scene
// renderers. It owns its references, its draw data and its matrices.
struct FRendererMeshInstance
{
    // Matrices one skin-cache entry holds: a skinned instance hands at most this many.
    static constexpr uint32_t MaxSkinMatrices = 128;

    FRendererMeshInstance() : ToWorld(MatrixIdentity()), ToWorldInverse(MatrixIdentity()) {}
    FRendererMeshInstance(FRendererMeshInstance&&) noexcept = default;
    FRendererMeshInstance& operator=(FRendererMeshInstance&&) noexcept = default;
    // A copy holds its own references, its own copy of the draw data and of the matrices.
    FRendererMeshInstance(const FRendererMeshInstance& other) : FRendererMeshInstance() { *this = other; }
    FRendererMeshInstance& operator=(const FRendererMeshInstance& other);

    // Culls the local box through ToWorld and the camera: false when it lies outside the view
    // or both its projected extents are below 0.001. Writes ViewDistanceSq (camera position to
    // the translation of ToWorld) and ZPrePassCandidate (WritesDepth and the larger extent,
    // clamped to 0..1, above coverageThreshold).
    bool UpdateVisibility(const FRendererCamera& camera, float coverageThreshold);
    // Draw order of the sorted lists: opaque first; then SortPriority ascending; non-opaque
    // records back to front; opaque ones by effect name key, parameter identity, two-sided
    // first, mesh address, then front to back. Distances that are NaN come last.
    static bool DrawOrderLess(const FRendererMeshInstance* a, const FRendererMeshInstance* b);
    // The part of the orders that keeps what one draw can share adjacent: effect name key,
    // parameter identity, two-sided first, mesh address. Negative, 0 or positive.
    static int CompareDrawState(const FRendererMeshInstance* a, const FRendererMeshInstance* b);

    // Replaces the draw data by a 16-byte-aligned copy of size bytes (none for 0).
    void SetDrawData(const void* data, uint32_t size)
    {
        DrawData.reset();
        DrawDataSize = 0;
        if (size == 0 || !data)
            return;
        DrawData.reset(static_cast<uint8_t*>(AlignedAlloc(size, 16)));
        if (!DrawData)
            return;
        memcpy(DrawData.get(), data, size);
        DrawDataSize = size;
    }
    FRendererBlendWeights GetBlendWeights() const
    {
        return {reinterpret_cast<const float*>(DrawData.get()), DrawDataSize};
    }

    FGenericMatrixXMV4x4 ToWorld;
    FGenericMatrixXMV4x4 ToWorldInverse;
    FVectorXMV LocalBoundsMin = {};
    FVectorXMV LocalBoundsMax = {};
    FVectorXMV WorldBoundsMin = {};
    FVectorXMV WorldBoundsMax = {};
    uint8_t CastsShadows = 0;
    uint8_t WritesDepth = 0;
    uint8_t Opaque = 1;
    uint8_t RayTraced = 1; // rigid: the mesh's shared structure serves the instance
    uint8_t TwoSided = 0;
    uint8_t Instanced = 0;
    uint8_t HalfResolution = 0;
    int32_t SortPriority = 0;
    FComPointer<FEffect> Effect;
    uint64_t IntersectorKey = 0;
    uint32_t MaterialInstanceID = 0;
    FComPointer<FRendererFXParametersInterface> Tweakables;
    FAlignedBlock DrawData;
    uint32_t DrawDataSize = 0;
    FComPointer<FRendererMeshInterface> Mesh;
    std::vector<FGenericMatrixXMV4x4> SkinMatrices;
    FComPointer<FRHITexture2D> SkinMatrixTexture;
    FComPointer<FRHIBottomAccStructure> DeformedStructure;
    float ViewDistanceSq = 0.0f;
    bool ZPrePassCandidate = false;
};
