/*
 * Computes screen-space ambient occlusion with a compute shader. CreateSSAOShader loads the shader
 * and binds what stays fixed for the renderer's size: the depth source, the output target, a point
 * sampler, and the frame size with its inverse. ComputeSSAO resolves multisampled depth when it is
 * still unresolved, sets the per-frame camera data, jitter, clamped settings and six matrices,
 * then dispatches and sets SSAORendered.
 */
#include "Renderer/SceneRenderer.h"

#include "Application/Application.h"
#include "Renderer/ComputeShaderFile.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"

#include <algorithm>

namespace
{
struct FSSAOKeys
{
    FNameKey DepthBuffer = ComputeNameKey("IN_DepthBuffer");
    FNameKey Target = ComputeNameKey("IN_SSAOTarget");
    FNameKey PointSampler = ComputeNameKey("IN_PointSampler");
    FNameKey FrameSize = ComputeNameKey("IN_FrameSize");
    FNameKey InvFrameSize = ComputeNameKey("IN_InvFrameSize");
    FNameKey CameraPosition = ComputeNameKey("IN_CameraPosition");
    FNameKey CameraDirection = ComputeNameKey("IN_CameraDirection");
    FNameKey CameraParams = ComputeNameKey("IN_CameraParams");
    FNameKey TemporalJitter = ComputeNameKey("IN_TemporalJitter");
    FNameKey Params = ComputeNameKey("IN_SSAOParams");
    FNameKey Matrices[6] = {ComputeNameKey("IN_CameraMatrix"), ComputeNameKey("IN_CameraMatrixInverse"), ComputeNameKey("IN_ProjectionMatrix"),
        ComputeNameKey("IN_ProjectionMatrixInverse"), ComputeNameKey("IN_CameraProjectionMatrix"),
        ComputeNameKey("IN_CameraProjectionMatrixInverse")};
};

const FSSAOKeys& Keys()
{
    // Built once on first use and shared by both methods.
    static const FSSAOKeys keys;
    return keys;
}

// NaN goes to lo. A NaN or negative exponent would turn occluded pixels white.
float ClampSetting(float value, float lo, float hi)
{
    // Any comparison with NaN is false, so NaN falls to lo. ClampSetting(NaN, 0.5, 16) gives 0.5,
    // and ClampSetting(20, 0.5, 16) gives 16.
    return value >= lo ? std::min(value, hi) : lo;
}
} // namespace

bool FSceneRenderer::CreateSSAOShader()
{
    // If the file fails to load, nothing is bound.
    if (!LoadComputeShaderFile("Shaders/SYSCalcSSAO.efo.dx11", SSAOShader, SSAOBindings))
        return false;
    // With multisampling, this binds the single-sample copy that ResolveDepth writes, and
    // ComputeSSAO fills it before dispatching.
    SSAOShader->SetResource(Keys().DepthBuffer, SSAOBindings.Get(), IsMultisampled() ? DepthBufferCopy.Get() : DepthBuffer.Get());
    SSAOShader->SetResource(Keys().Target, SSAOBindings.Get(), SSAOTarget.Get());
    // The shader gathers each 2 x 2 block of depths with one read (point sampling, clamped).
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return false;
    SSAOShader->SetSampler(Keys().PointSampler, SSAOBindings.Get(), device->GetDefaultSampler(0).Get());
    const int32_t frameSize[4] = {int32_t(Width), int32_t(Height), 0, 0};
    SSAOShader->SetIntVector(Keys().FrameSize, SSAOBindings.Get(), frameSize);
    const float inverse[4] = {1.0f / float(Width), 1.0f / float(Height), 0.0f, 0.0f};
    SSAOShader->SetVector(Keys().InvFrameSize, SSAOBindings.Get(), inverse);
    return true;
}

void FSceneRenderer::ComputeSSAO(FRHIContext* context)
{
    // No radius (or NaN) samples nothing but the pixel itself, which the depth's rounding then
    // reports as occluded: the pass is off, as without intensity.
    if (!context || !(AOSettings.Intensity >= 1.0f / 16384.0f) || !(AOSettings.Distance > 0.0f))
        return;
    // DepthResolved stops a second resolve in the same frame when another pass has already done
    // it.
    if (!DepthResolved && IsMultisampled())
    {
        ResolveDepth(context);
        DepthResolved = true;
    }
    FRHIGPUEventScope event(context, L"SSAO");
    const FSSAOKeys& keys = Keys();
    FRHIBaseShaderCB* bindings = SSAOBindings.Get();
    alignas(16) float vector[4];
    VectorStore(vector, Camera.Eye);
    SSAOShader->SetVector(keys.CameraPosition, bindings, vector);
    VectorStore(vector, Camera.Forward);
    SSAOShader->SetVector(keys.CameraDirection, bindings, vector);
    // The field of view goes from degrees to radians (times pi/180).
    const float cameraParams[4] = {Camera.NearPlane, Camera.FarPlane, Camera.FOV * 0.017453294f, Camera.Aspect};
    SSAOShader->SetVector(keys.CameraParams, bindings, cameraParams);
    // Two draws of 0..32767, the first into w: both land in [-1, 1].
    const uint32_t first = JitterRandom.Next(), second = JitterRandom.Next();
    // The scale is about 2/32767: a draw of 0 gives -1, 16384 gives about 0, and 32767 gives about
    // 1. The x and y lanes stay zero.
    const float jitter[4] = {0.0f, 0.0f, float(second) * 0.000061037f - 1.0f, float(first) * 0.000061037f - 1.0f};
    SSAOShader->SetVector(keys.TemporalJitter, bindings, jitter);
    // Distance is capped at 1e6, coverage is clamped to [0, 1] and the exponent to [0.5, 16].
    const float params[4] = {std::min(AOSettings.Distance, 1000000.0f), ClampSetting(AOSettings.Coverage, 0.0f, 1.0f),
        ClampSetting(AOSettings.Exponent, 0.5f, 16.0f), 0.0f};
    SSAOShader->SetVector(keys.Params, bindings, params);
    const FGenericMatrixXMV4x4* matrices[6] = {
        &Camera.View, &Camera.InverseView, &Camera.Projection, &Camera.InverseProjection, &Camera.ViewProjection, &Camera.InverseViewProjection};
    for (int i = 0; i < 6; ++i)
        SSAOShader->SetValueAt(SSAOShader->FindParameter(keys.Matrices[i]), bindings, matrices[i]->Rows, 64);
    // Each thread evaluates a 2 x 2 block and fills its four pixels: 16 x 16 pixels a group.
    context->Dispatch(SSAOShader.Get(), bindings, (Width + 15) >> 4, (Height + 15) >> 4, 1);
    // The barrier makes the target's writes visible to whatever reads it next.
    context->UAVBarrier();
    SSAORendered = true;
}
