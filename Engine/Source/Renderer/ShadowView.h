#pragma once

#include "Core/MathTypes.h"
#include "Renderer/RendererDirectionalLightCliper.h"

#include <cstdint>
#include <memory>
#include <vector>

struct FRendererMeshInstance;

// The shadow of one light for one frame: two views (a spot light's single view, a point or
// rect light's two paraboloid hemispheres, a directional light's two cascades), their caster
// lists, atlas requests and regions, and their matrices. Owns a directional light's two
// clipers; moving the record moves them.
struct FShadowView
{
    std::vector<FRendererMeshInstance*> CasterLists[2];
    // FShadowAtlasAllocator handles, -1 without one.
    int32_t AtlasRequests[2] = {-1, -1};
    FVector4DFloat Regions[2] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    float ViewNear = 0.0f;
    float ViewFar = 0.0f;
    std::unique_ptr<FDirectionalLightCliper> Clipers[2];
    FGenericMatrixXMV4x4 View[2];
    FGenericMatrixXMV4x4 InverseView[2];
    FGenericMatrixXMV4x4 Projection[2];
    FGenericMatrixXMV4x4 InverseProjection[2];
    FGenericMatrixXMV4x4 ViewProjection[2];
    FGenericMatrixXMV4x4 InverseViewProjection[2];
    // Point and rect lights: hemisphere sign, 1 / range, then the light position in the last
    // row; directional lights: the cascades' depth ranges in the first row of view 0.
    FGenericMatrixXMV4x4 ExtraData[2];
};
