#include "Renderer/SceneRenderer.h"

#include "Renderer/ComputeShaderFile.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContext.h"

#include <algorithm>

namespace
{
struct FSSAOKeys
{
    FNameKey DepthBuffer = ComputeNameKey("IN_DepthBuffer");
    FNameKey Target = ComputeNameKey("IN_SSAOTarget");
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

const FSSAOKeys& SSAOKeys()
{
    static const FSSAOKeys keys;
    return keys;
}

// NaN goes to lo. A NaN or negative exponent would turn occluded pixels white.
float ClampSetting(float value, float lo, float hi)
{
    return value >= lo ? std::min(value, hi) : lo;
}
} // namespace

bool FSceneRenderer::CreateSSAOShader()
{
    if (!LoadComputeShaderFile("Shaders/SYSCalcSSAO.efo.dx11", SSAOShader, SSAOBindings))
        return false;
    SSAOShader->SetResource(SSAOKeys().DepthBuffer, SSAOBindings.Get(), IsMultisampled() ? DepthBufferCopy.Get() : DepthBuffer.Get());
    SSAOShader->SetResource(SSAOKeys().Target, SSAOBindings.Get(), SSAOTarget.Get());
    const int32_t frameSize[4] = {int32_t(Width), int32_t(Height), 0, 0};
    SSAOShader->SetIntVector(SSAOKeys().FrameSize, SSAOBindings.Get(), frameSize);
    const float inverse[4] = {1.0f / float(Width), 1.0f / float(Height), 0.0f, 0.0f};
    SSAOShader->SetVector(SSAOKeys().InvFrameSize, SSAOBindings.Get(), inverse);
    return true;
}

void FSceneRenderer::ComputeSSAO(FRHIContext* context)
{
    // No radius (or NaN) samples nothing but the pixel itself, which the depth's rounding then
    // reports as occluded: the pass is off, as without intensity.
    if (!context || !(AOSettings.Intensity >= 1.0f / 16384.0f) || !(AOSettings.Distance > 0.0f))
        return;
    if (!DepthResolved && IsMultisampled())
    {
        ResolveDepth(context);
        DepthResolved = true;
    }
    FRHIGPUEventScope event(context, L"SSAO");
    const FSSAOKeys& keys = SSAOKeys();
    FRHIBaseShaderCB* bindings = SSAOBindings.Get();
    alignas(16) float vector[4];
    VectorStore(vector, Camera.Eye);
    SSAOShader->SetVector(keys.CameraPosition, bindings, vector);
    VectorStore(vector, Camera.Forward);
    SSAOShader->SetVector(keys.CameraDirection, bindings, vector);
    const float cameraParams[4] = {Camera.NearPlane, Camera.FarPlane, Camera.FOV * 0.017453294f, Camera.Aspect};
    SSAOShader->SetVector(keys.CameraParams, bindings, cameraParams);
    // Two draws of 0..32767, the first into w: both land in [-1, 1].
    const uint32_t first = JitterRandom.Next(), second = JitterRandom.Next();
    const float jitter[4] = {0.0f, 0.0f, float(second) * 0.000061037f - 1.0f, float(first) * 0.000061037f - 1.0f};
    SSAOShader->SetVector(keys.TemporalJitter, bindings, jitter);
    const float params[4] = {std::min(AOSettings.Distance, 1000000.0f), ClampSetting(AOSettings.Coverage, 0.0f, 1.0f),
        ClampSetting(AOSettings.Exponent, 0.5f, 16.0f), 0.0f};
    SSAOShader->SetVector(keys.Params, bindings, params);
    const FGenericMatrixXMV4x4* matrices[6] = {
        &Camera.View, &Camera.InverseView, &Camera.Projection, &Camera.InverseProjection, &Camera.ViewProjection, &Camera.InverseViewProjection};
    for (int i = 0; i < 6; ++i)
        SSAOShader->SetValueAt(SSAOShader->FindParameter(keys.Matrices[i]), bindings, matrices[i]->Rows, 64);
    context->Dispatch(SSAOShader.Get(), bindings, (Width + 7) >> 3, (Height + 7) >> 3, 1);
    context->UAVBarrier();
    SSAORendered = true;
}
