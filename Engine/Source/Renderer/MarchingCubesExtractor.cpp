/*
 * Loads the setup and extraction compute programs with a sampler, and records both passes for each
 * Extract call. The shader input keys are hashed once into a static. Extract binds the
 * draw-argument buffer to the setup pass and dispatches one group. It then binds the vertex
 * buffer, the same argument buffer, the volume and its sizes to the extractor and dispatches
 * groups over the volume. A UAV barrier follows each dispatch, so the next reader sees its writes.
 */
#include "Renderer/MarchingCubesExtractor.h"

#include "Application/Application.h"
#include "Core/NameKey.h"
#include "Renderer/ComputeShaderFile.h"
#include "RHI/RHIBaseShader.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"

namespace
{
struct FExtractorKeys
{
    FNameKey Result = ComputeNameKey("Result");
    FNameKey IndirectData = ComputeNameKey("IndirectData");
    FNameKey RequestedInstances = ComputeNameKey("RequestedInstances");
    FNameKey Volume = ComputeNameKey("Volume");
    FNameKey VolumeSize = ComputeNameKey("VolumeSize");
    FNameKey InvVolumeSize = ComputeNameKey("InvVolumeSize");
    FNameKey VertexLimit = ComputeNameKey("VertexLimit");
    FNameKey IsoLevel = ComputeNameKey("IsoLevel");
    FNameKey LinearSampler = ComputeNameKey("LinearSampler");
};

const FExtractorKeys& ExtractorKeys()
{
    static const FExtractorKeys keys;
    return keys;
}

// The texel spacing as a fraction of the span from the first to the last texel: 65 texels give
// 1/64, while 0 or 1 texel give 0 instead of a division by zero.
float InverseSpan(uint32_t texels)
{
    return texels > 1 ? 1.0f / float(texels - 1) : 0.0f;
}
} // namespace

FMarchingCubesExtractor::FMarchingCubesExtractor()
{
    LoadComputeShaderFile(ExtractorShaderPath, ExtractorShader, ExtractorBindings);
    LoadComputeShaderFile(SetupShaderPath, SetupShader, SetupBindings);
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    // The sampler is made only with a device and the extraction program; without either, no
    // sampler is bound here.
    if (device && ExtractorShader)
    {
        Sampler = device->CreateTextureSampler();
        if (Sampler)
        {
            // Linear filtering with clamped addressing, so reads near the volume's faces repeat
            // its border texels instead of wrapping to the opposite face.
            Sampler->SetFilter(FRHITF_Linear, FRHITF_Linear, FRHITF_Point);
            Sampler->SetAddressMode(FRHIAM_Clamp, FRHIAM_Clamp, FRHIAM_Clamp);
            Sampler->SetAutoAnisotropy(false);
            Sampler->SetMaxAnisotropy(0);
            // Bound once here; Extract never rebinds it.
            ExtractorShader->SetSampler(ExtractorKeys().LinearSampler, ExtractorBindings.Get(), Sampler.Get());
        }
    }
}

// Releases the sampler first, then each bindings object before its program.
FMarchingCubesExtractor::~FMarchingCubesExtractor()
{
    Sampler.Reset();
    SetupBindings.Reset();
    SetupShader.Reset();
    ExtractorBindings.Reset();
    ExtractorShader.Reset();
}

void FMarchingCubesExtractor::Extract(FRHIContext* context, FRHITexture3D* volume, FRHIVertexBuffer* vertexBuffer,
    FRHIBuffer* drawArguments, uint32_t requestedInstances, float isoLevel)
{
    // Any missing input records nothing, so the draw record keeps whatever an earlier extraction
    // left in it.
    if (!IsReady() || !context || !volume || !vertexBuffer || !drawArguments)
        return;
    const FExtractorKeys& keys = ExtractorKeys();
    FRHIGPUEventScope event(context, L"MarchingCubes");

    // The setup pass writes the record's starting values, with the requested instance count, in a
    // single group.
    SetupShader->SetResource(keys.Result, SetupBindings.Get(), drawArguments);
    SetupShader->SetInt(keys.RequestedInstances, SetupBindings.Get(), int32_t(requestedInstances));
    context->Dispatch(SetupShader.Get(), SetupBindings.Get(), 1, 1, 1);
    // Orders the reset before the extraction counts into the same buffer.
    context->UAVBarrier();

    const uint32_t w = volume->Width, h = volume->Height, d = volume->Depth;
    ExtractorShader->SetResource(keys.Result, ExtractorBindings.Get(), vertexBuffer);
    ExtractorShader->SetResource(keys.IndirectData, ExtractorBindings.Get(), drawArguments);
    ExtractorShader->SetResource(keys.Volume, ExtractorBindings.Get(), volume);
    const int32_t size[4] = {int32_t(w), int32_t(h), int32_t(d), 0};
    ExtractorShader->SetIntVector(keys.VolumeSize, ExtractorBindings.Get(), size);
    const float inverse[4] = {InverseSpan(w), InverseSpan(h), InverseSpan(d), 0.0f};
    ExtractorShader->SetVector(keys.InvVolumeSize, ExtractorBindings.Get(), inverse);
    ExtractorShader->SetFloat(keys.IsoLevel, ExtractorBindings.Get(), isoLevel);
    // A 1,000,000-byte buffer gives 62,500 slots, cut to 62,499 so that only whole triangles fit.
    ExtractorShader->SetInt(keys.VertexLimit, ExtractorBindings.Get(), int32_t(GetVertexLimit(vertexBuffer->GetSize())));
    // An axis of 100 texels gets 13 groups of 8.
    context->Dispatch(ExtractorShader.Get(), ExtractorBindings.Get(), GetGroupCount(w), GetGroupCount(h), GetGroupCount(d));
    // Lets the indirect draw that follows read the finished vertices and their count.
    context->UAVBarrier();
}
