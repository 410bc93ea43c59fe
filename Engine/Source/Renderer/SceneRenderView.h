#pragma once

#include "Core/MathTypes.h"

#include <cstdint>

// What one pass draws from: the eye, the lens, the viewport and the seven matrices that
// FSceneRendererInterface::SetViewParameters binds, with the render-state variant (ViewKind:
// 0 and 1 the view's own states, 2 the two-sided one for every record) and the lights the
// pass shades with.
struct alignas(16) FSceneRenderView
{
    FVectorXMV Position;
    FVectorXMV Direction;
    // Full vertical angle in degrees.
    float FOV = 45.0f;
    float Aspect = 1.0f;
    float Near = 1.0f;
    float Far = 1024.0f;
    uint8_t FlipHandedness = 0;
    float ViewportWidth = 1.0f;
    float ViewportHeight = 1.0f;
    FGenericMatrixXMV4x4 CameraMatrix;
    FGenericMatrixXMV4x4 CameraMatrixInverse;
    FGenericMatrixXMV4x4 ProjectionMatrix;
    FGenericMatrixXMV4x4 ProjectionMatrixInverse;
    FGenericMatrixXMV4x4 CameraProjectionMatrix;
    FGenericMatrixXMV4x4 CameraProjectionMatrixInverse;
    FGenericMatrixXMV4x4 DualParaboloidData;
    uint32_t ViewKind = 0;
    int32_t TotalNumberOfLights = 0;
    // Effects may ask for the scene-colour copy in their texture slots.
    uint8_t TextureSlotRequests = 0;
};

struct FRendererCamera;

// The view of the camera over a viewport of the given size: kind 0, no lights, no texture
// slot requests, an identity dual-paraboloid matrix.
FSceneRenderView MakeCameraRenderView(const FRendererCamera& camera, float viewportWidth, float viewportHeight);
