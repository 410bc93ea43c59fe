#pragma once

#include "Core/MathTypes.h"

#include <cstdint>

struct FRendererCamera;
struct FRendererLight;
struct FRendererMeshInstance;

// The shadow view of a directional light over one depth slice of the camera: an orthographic
// light view whose box holds the slice (extended in depth towards and away from the light),
// and the culling planes of the slice extruded towards the light, which bound every point that
// can cast a shadow into it. Works for cameras of either handedness: face and silhouette
// planes are oriented by the slice itself rather than by the winding of its corners.
class FDirectionalLightCliper
{
public:
    static constexpr uint32_t MaxPlanes = 32;

    // near, far: the camera slice; depthExtension: the light's ShadowHiLo (twice it for the
    // second cascade); maxExtension caps the depth added on each side, in world units.
    FDirectionalLightCliper(const FRendererCamera& camera, const FRendererLight& light, float nearDepth, float farDepth,
        float depthExtension, float maxExtension);

    // Whether a world box can cast a shadow into the slice: inside every plane (a box touching
    // a plane from inside counts as outside) and not smaller than 0.001 in both projected
    // directions.
    bool IsBoxVisible(const FRendererMeshInstance& instance) const;
    bool IsBoxVisible(FVectorXMV boundsMin, FVectorXMV boundsMax) const;

    // xyz: unit normal into the culling volume; w: offset (inside when n . p >= w).
    FVector4DFloat Planes[MaxPlanes];
    uint32_t PlaneCount = 0;
    // The light's local +y; it shines along the negative.
    FVector4DFloat LightAxis;
    FGenericMatrixXMV4x4 View;
    FGenericMatrixXMV4x4 ViewInverse;
    FGenericMatrixXMV4x4 Projection;
    FGenericMatrixXMV4x4 ProjectionInverse;
    FGenericMatrixXMV4x4 ViewProjection;
    FGenericMatrixXMV4x4 ViewProjectionInverse;
    float SliceNear = 0.0f;
    float SliceFar = 0.0f;
};
