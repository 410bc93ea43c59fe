/*
 * Runs the temporal reprojection compute pass. Init loads the compute shader, binds the device's
 * default samplers 0 and 1 to it, and creates two half-float RGBA targets at the given size. Each
 * Reproject binds several resources to the shader: the frame, the previous target for reading and
 * the history target for writing. It also binds the frame size, its reciprocal with the current
 * near and far distances, and both cameras. It then dispatches and copies the history into the
 * previous target for the next call. Reproject does nothing until the shader, its bindings and
 * both targets exist.
 */
#include "Renderer/TemporalReprojector.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/MathVector.h"
#include "Core/NameKey.h"
#include "Renderer/ComputeShaderFile.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"

namespace
{
constexpr const char* ShaderPath = "Shaders/SYSTemporalReprojection.efo.dx11";

// The shader's parameter keys, hashed together so that each frame only looks them up.
struct FReprojectionKeys
{
    FNameKey CurrentFrame = ComputeNameKey("IN_CurrentFrameRW");
    FNameKey PreviousFrameRO = ComputeNameKey("IN_PreviousFrameRO");
    FNameKey PreviousFrameRW = ComputeNameKey("IN_PreviousFrameRW");
    FNameKey FrameSize = ComputeNameKey("IN_FrameSize");
    FNameKey InvFrameSize = ComputeNameKey("IN_InvFrameSize");
    FNameKey PreviousJitter = ComputeNameKey("IN_PreviousTemporalJitter");
    FNameKey Jitter = ComputeNameKey("IN_TemporalJitter");
    FNameKey PreviousPosition = ComputeNameKey("IN_PreviousCameraPosition");
    FNameKey PreviousDirection = ComputeNameKey("IN_PreviousCameraDirection");
    FNameKey Position = ComputeNameKey("IN_CameraPosition");
    FNameKey Direction = ComputeNameKey("IN_CameraDirection");
    FNameKey PreviousMatrices[7] = {ComputeNameKey("IN_PreviousCameraMatrix"), ComputeNameKey("IN_PreviousCameraMatrixInverse"),
        ComputeNameKey("IN_PreviousProjectionMatrix"), ComputeNameKey("IN_PreviousProjectionMatrixInverse"),
        ComputeNameKey("IN_PreviousCameraProjectionMatrix"), ComputeNameKey("IN_PreviousCameraProjectionMatrixInverse"),
        ComputeNameKey("IN_PreviousCameraProjectionMatrixInverseWithJitter")};
    FNameKey Matrices[7] = {ComputeNameKey("IN_CameraMatrix"), ComputeNameKey("IN_CameraMatrixInverse"), ComputeNameKey("IN_ProjectionMatrix"),
        ComputeNameKey("IN_ProjectionMatrixInverse"), ComputeNameKey("IN_CameraProjectionMatrix"),
        ComputeNameKey("IN_CameraProjectionMatrixInverse"), ComputeNameKey("IN_CameraProjectionMatrixInverseWithJitter")};
    FNameKey PointSampler = ComputeNameKey("IN_PointSampler");
    FNameKey LinearSampler = ComputeNameKey("IN_LinearSampler");
};

// A function-local static is built on the first call, so every key is hashed once for the whole
// program.
const FReprojectionKeys& ReprojectionKeys()
{
    static const FReprojectionKeys keys;
    return keys;
}

// A one-mip R16G16B16A16 float texture. It is null when creation fails, and it is named only when
// it exists.
FComPointer<FRHITexture2D> MakeHistoryTarget(FRHIDevice* device, uint32_t width, uint32_t height, const wchar_t* name)
{
    FComPointer<FRHITexture2D> texture =
        device->CreateTexture2D(width, height, FRHIPF_R16G16B16A16Float, 1, false, true, false, true, false, false, false, false, 0, false);
    if (texture)
        texture->SetName(name);
    return texture;
}

void SetView(FRHIComputeShader* shader, FRHIBaseShaderCB* bindings, const FReprojectionView& view, FNameKey jitterKey, FNameKey positionKey,
    FNameKey directionKey, const FNameKey (&matrixKeys)[7])
{
    // The z and w lanes carry the view's two flags as 1 or 0.
    const float jitter[4] = {view.Jitter[0], view.Jitter[1], view.JitterFlagZ ? 1.0f : 0.0f, view.JitterFlagW ? 1.0f : 0.0f};
    shader->SetVector(jitterKey, bindings, jitter);
    // Scratch space for storing each vector type as four floats, aligned to 16 bytes.
    alignas(16) float vector[4];
    VectorStore(vector, view.Position);
    shader->SetVector(positionKey, bindings, vector);
    VectorStore(vector, view.Direction);
    shader->SetVector(directionKey, bindings, vector);
    const FGenericMatrixXMV4x4* matrices[7] = {&view.CameraMatrix, &view.CameraMatrixInverse, &view.ProjectionMatrix,
        &view.ProjectionMatrixInverse, &view.CameraProjectionMatrix, &view.CameraProjectionMatrixInverse,
        &view.CameraProjectionMatrixInverseWithJitter};
    // The matrix order matches the key order, so each key gets its own matrix, written as 64 bytes
    // (16 floats) from its rows.
    for (int i = 0; i < 7; ++i)
        shader->SetValueAt(shader->FindParameter(matrixKeys[i]), bindings, matrices[i]->Rows, 64);
}
} // namespace

FTemporalReprojector::~FTemporalReprojector()
{
    Bindings.Reset();
    Shader.Reset();
    LinearSampler.Reset();
    PointSampler.Reset();
    HistoryTarget.Reset();
    PreviousTarget.Reset();
}

// The shader and samplers stay in locals until everything succeeds, so a failed reload leaves the
// earlier shader, bindings and samplers in place.
bool FTemporalReprojector::LoadShader()
{
    FRHIDevice* device = FApplication::CurrentDevice();
    FComPointer<FRHIComputeShader> shader;
    FComPointer<FRHIBaseShaderCB> bindings;
    if (!device || !LoadComputeShaderFile(ShaderPath, shader, bindings))
        return false;
    // Sampler 0 is bound as the point sampler and sampler 1 as the linear one.
    FComPointer<FRHITextureSampler> point = device->GetDefaultSampler(0);
    FComPointer<FRHITextureSampler> linear = device->GetDefaultSampler(1);
    shader->SetSampler(ReprojectionKeys().PointSampler, bindings.Get(), point.Get());
    shader->SetSampler(ReprojectionKeys().LinearSampler, bindings.Get(), linear.Get());
    Shader = shader;
    Bindings = bindings;
    PointSampler = point;
    LinearSampler = linear;
    return true;
}

bool FTemporalReprojector::Init(uint32_t width, uint32_t height)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    // A zero size is rejected before any loading, so nothing is created.
    if (!device || width == 0 || height == 0 || !LoadShader())
        return false;
    PreviousTarget = MakeHistoryTarget(device, width, height, L"TemporalReprojectionPrevious");
    HistoryTarget = MakeHistoryTarget(device, width, height, L"TemporalReprojectionHistory");
    // When only one target could be made, it stays held, but the call still reports failure.
    return PreviousTarget && HistoryTarget;
}

void FTemporalReprojector::ReloadShader()
{
    LoadShader();
}

void FTemporalReprojector::Reproject(FRHIContext* context, const FReprojectionView& current, const FReprojectionView& previous,
    FRHITexture2D* frame, FRHITexture2D* velocity)
{
    if (velocity)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo - Temporal reprojection with velocity buffer !");
    if (!context || !frame || !Shader || !Bindings || !PreviousTarget || !HistoryTarget)
        return;
    const FReprojectionKeys& keys = ReprojectionKeys();
    FRHIComputeShader* shader = Shader.Get();
    FRHIBaseShaderCB* bindings = Bindings.Get();
    shader->SetResource(keys.CurrentFrame, bindings, frame);
    shader->SetResource(keys.PreviousFrameRO, bindings, PreviousTarget.Get());
    shader->SetResource(keys.PreviousFrameRW, bindings, HistoryTarget.Get());
    // The dispatch and the reciprocal follow the frame's own size, not the size handed to Init.
    const uint32_t width = frame->Width, height = frame->Height;
    const int32_t frameSize[4] = {int32_t(width), int32_t(height), 0, 0};
    shader->SetIntVector(keys.FrameSize, bindings, frameSize);
    // For example, a 1920-wide frame gives 1/1920. The last two lanes pass the current view's near
    // and far distances.
    const float inverse[4] = {1.0f / float(width), 1.0f / float(height), current.FrameParams[0], current.FrameParams[1]};
    shader->SetVector(keys.InvFrameSize, bindings, inverse);
    // The previous camera and the current one use separate key sets, so the order of these two
    // calls does not matter.
    SetView(shader, bindings, previous, keys.PreviousJitter, keys.PreviousPosition, keys.PreviousDirection, keys.PreviousMatrices);
    SetView(shader, bindings, current, keys.Jitter, keys.Position, keys.Direction, keys.Matrices);
    {
        FRHIGPUEventScope event(context, L"TemporalReprojection");
        // Eight-by-eight groups, rounded up: 1920x1080 gives 240x135 groups, and 1921 wide gives
        // 241 columns.
        context->Dispatch(shader, bindings, (width + 7) >> 3, (height + 7) >> 3, 1);
        // The barrier makes the dispatch's writes to the history visible before the copy reads it.
        context->UAVBarrier();
        // The copy turns this frame's result into the previous frame for the next Reproject.
        context->CopyResource(PreviousTarget.Get(), HistoryTarget.Get());
    }
}
