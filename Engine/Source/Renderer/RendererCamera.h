#pragma once

#include "Core/MathTypes.h"
#include "Renderer/RendererTransformBounds.h"

#include <cstdint>

// The render view handed from the scene model to a scene renderer: transform, lens,
// clipping planes and the matrices derived from them. Row vectors; A x B applies A first.
struct alignas(16) FRendererCamera : FRendererTransformBounds
{
    // The smallest field of view (degrees) and aspect the matrices are built with, and the
    // largest field of view: beyond them the projection has no finite inverse.
    static constexpr float MinFOV = 0.01f;
    static constexpr float MaxFOV = 179.99f;
    static constexpr float MinAspect = 1e-4f;

    FRendererCamera();
    ~FRendererCamera() {}

    // yUp: forward x, side z, up y, right-handed; otherwise forward x, side y, up z, left-handed.
    void SetCoordinateSystem(bool yUp);
    // Recomputes every computed member from the transform, axes, lens and handedness.
    void UpdateMatrices();
    // Near-depth corners, then far-depth corners, each top-left, top-right, bottom-right,
    // bottom-left, in world space.
    void GetFrustumCorners(FVectorXMV corners[8], float nearDepth, float farDepth) const;
    // x, y in 0..1 of the screen, y downwards.
    void GetPickRay(float x, float y, FVectorXMV& origin, FVectorXMV& direction) const;

    float Aspect;
    float FOV;
    float NearPlane;
    float FarPlane;
    float ShadowsFarPlane;
    // Near plane of shadow views; the raster renderer also hands it to its shaders as "IN_Error".
    float ShadowNearPlane;
    // A larger move of the eye between two frames is a cut for the ray-traced renderer.
    float CutDistance;
    FVectorXMV ForwardAxis;
    FVectorXMV SideAxis;
    FVectorXMV UpAxis;
    uint8_t RightHanded;
    float CornerFactor;
    float EdgeFactor;
    FVectorXMV Eye;
    FVectorXMV Up;
    FVectorXMV Forward;
    FGenericMatrixXMV4x4 View;
    FGenericMatrixXMV4x4 InverseView;
    FGenericMatrixXMV4x4 Projection;
    FGenericMatrixXMV4x4 InverseProjection;
    FGenericMatrixXMV4x4 ViewProjection;
    FGenericMatrixXMV4x4 InverseViewProjection;

private:
    // 1 / xScale and 1 / yScale of the projection.
    float GetInverseXScale() const;
    float GetInverseYScale() const;
};
