#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/MathTypes.h"
#include "RHI/RHITexture.h"

#include <cstdint>

class FRHIContext;

// The camera of one frame as the history keeps it: position and view direction, then the
// camera, projection and camera-projection matrices with their inverses.
struct alignas(16) FRendererSSRView
{
    FVectorXMV Position = {};
    FVectorXMV Direction = {};
    FGenericMatrixXMV4x4 CameraMatrix = {};
    FGenericMatrixXMV4x4 CameraMatrixInverse = {};
    FGenericMatrixXMV4x4 ProjectionMatrix = {};
    FGenericMatrixXMV4x4 ProjectionMatrixInverse = {};
    FGenericMatrixXMV4x4 CameraProjectionMatrix = {};
    FGenericMatrixXMV4x4 CameraProjectionMatrixInverse = {};
};

// The previous frame's colour and camera for the screen-space reflections of a view. Its
// owner (the scene-player host) makes it with the scene colour's size and lends it to the
// scene renderer each frame; the renderer copies its colour into it after the opaque stage.
// Main thread only.
class FRendererSSRHistory : public FComRefCounted
{
public:
    FRendererSSRHistory() = default;
    ~FRendererSSRHistory() override = default;

    // Replaces the history texture: width x height, R16G16B16A16 float, render target and
    // unordered access, named "FRendererSSRHistory". False when no device is there or the
    // texture is not made (the old one is kept then).
    bool CreateTarget(int32_t width, int32_t height);
    // Counts the copy, keeps the camera and copies the source (the scene colour) into the
    // history on the context. A source that is missing or differs from the history texture
    // in size or format is not copied and nothing is kept: a whole-resource copy needs both
    // alike.
    void CopyHistory(FRHIContext* context, const FRendererSSRView& view, FRHITexture2D* source);
    // The history texture once a frame was copied, else null.
    FComPointer<FRHITexture2D> GetHistoryTexture() const { return CopyCount ? HistoryTexture : nullptr; }

    const FRendererSSRView& GetPreviousView() const { return PreviousView; }
    uint32_t GetCopyCount() const { return CopyCount; }

private:
    FRendererSSRView PreviousView;
    FComPointer<FRHITexture2D> HistoryTexture;
    uint32_t CopyCount = 0;
};
