#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/MathTypes.h"

#include <cstdint>

class FRHIBaseShaderCB;
class FRHIComputeShader;
class FRHIContext;
class FRHITexture2D;
class FRHITextureSampler;

// The camera of one ray-traced frame as the reprojection reads it.
struct alignas(16) FReprojectionView
{
    FVectorXMV Position = {};
    FVectorXMV Direction = {};
    float Jitter[2] = {};
    // Camera, camera inverse, projection, projection inverse, camera-projection and its
    // inverse without jitter, then the camera-projection inverse with the jitter.
    FGenericMatrixXMV4x4 CameraMatrix;
    FGenericMatrixXMV4x4 CameraMatrixInverse;
    FGenericMatrixXMV4x4 ProjectionMatrix;
    FGenericMatrixXMV4x4 ProjectionMatrixInverse;
    FGenericMatrixXMV4x4 CameraProjectionMatrix;
    FGenericMatrixXMV4x4 CameraProjectionMatrixInverse;
    FGenericMatrixXMV4x4 CameraProjectionMatrixInverseWithJitter;
    float FOV = 0.0f;    // degrees; not read by the pass
    float Aspect = 0.0f; // not read by the pass
    // Near and far plane distances.
    float FrameParams[2] = {};
    uint8_t JitterFlagZ = 0; // the camera's handedness
    uint8_t JitterFlagW = 0; // camera cut: the history is not used
};

// The temporal pass of the ray-traced renderer: one compute dispatch that blends the frame
// with the history reprojected through both frames' cameras, and keeps the result as the next
// frame's history.
class FTemporalReprojector : public FComRefCounted
{
public:
    FTemporalReprojector() = default;
    ~FTemporalReprojector() override;

    // False, without a message, when "Shaders/SYSTemporalReprojection.efo.dx11" is missing or
    // gives no shader (or when a history target cannot be made).
    bool Init(uint32_t width, uint32_t height);
    // Runs over frame (read and written) with the two cameras. A velocity buffer is not
    // supported (fatal).
    void Reproject(FRHIContext* context, const FReprojectionView& current, const FReprojectionView& previous, FRHITexture2D* frame,
        FRHITexture2D* velocity);
    // Loads the shader again; nothing changes when that fails.
    void ReloadShader();

    FRHITexture2D* GetPreviousTarget() const { return PreviousTarget.Get(); }
    FRHITexture2D* GetHistoryTarget() const { return HistoryTarget.Get(); }

private:
    bool LoadShader();

    FComPointer<FRHITexture2D> PreviousTarget;
    FComPointer<FRHITexture2D> HistoryTarget;
    FComPointer<FRHITextureSampler> PointSampler;
    FComPointer<FRHITextureSampler> LinearSampler;
    FComPointer<FRHIComputeShader> Shader;
    FComPointer<FRHIBaseShaderCB> Bindings;
};
