/*
 * Fills a soft noise volume on the GPU in one or two compute passes. With normals, the constructor
 * also loads the normals shader and creates an R8 density texture. The noise pass writes that
 * texture, and the normals pass reads it and writes the renderer's volume. Without normals, the
 * noise pass writes the volume directly. The renderer's permutation table is bound once at
 * construction. Setters call MarkForRegeneration only when a value moves by at least Tolerance,
 * and GenerateVolume uploads every parameter on each call.
 */
#include "SceneEffects/FXSoftNoise.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/NameKey.h"
#include "Renderer/ComputeShaderFile.h"
#include "Renderer/Renderer.h"
#include "RHI/RHIBaseShader.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHITexture.h"

#include <cmath>

namespace
{
// Parameter name keys shared by both compute shaders, hashed once on the first call to NoiseKeys.
struct FNoiseKeys
{
    FNameKey Result = ComputeNameKey("Result");
    FNameKey Density = ComputeNameKey("Density");
    FNameKey NoisePermTable2D = ComputeNameKey("NoisePermTable2D");
    FNameKey InvGridSize = ComputeNameKey("InvGridSize");
    FNameKey Frequency = ComputeNameKey("Frequency");
    FNameKey Lacunarity = ComputeNameKey("Lacunarity");
    FNameKey Gain = ComputeNameKey("Gain");
    FNameKey MonotonicTime = ComputeNameKey("MonotonicTime");
    FNameKey OutputScale = ComputeNameKey("OutputScale");
    FNameKey OutputBias = ComputeNameKey("OutputBias");
};

const FNoiseKeys& NoiseKeys()
{
    static const FNoiseKeys keys;
    return keys;
}

// True when the gap is at least 2^-14 or a NaN is involved. 0.5 against 0.50005 (gap 0.00005,
// below about 0.000061) counts as equal.
bool Differs(float a, float b)
{
    return !(std::fabs(a - b) < FFXSoftNoise::Tolerance);
}

float NoiseInverseSpan(uint32_t texels)
{
    return texels > 1 ? 1.0f / float(texels - 1) : 0.0f;
}

// Rounds up to whole 8-texel groups: 33 texels give 5.
uint32_t Groups(uint32_t texels)
{
    return (texels + 7) / 8;
}
} // namespace

FFXSoftNoise::FFXSoftNoise(uint32_t width, uint32_t height, uint32_t depth, bool normals)
    : FSoftVolumeRenderer(width, height, depth, normals ? FRHIPF_R8G8B8A8UNorm : FRHIPF_R8UNorm,
          normals ? "Shaders/FXSoftVolumeDLitS.efo" : "Shaders/FXSoftVolumeLitS.efo"),
      Normals(normals)
{
    const FNoiseKeys& keys = NoiseKeys();
    LoadComputeShaderFile("Shaders/FXEvaluatePerlinNoise.efo.dx11", NoiseShader, NoiseBindings);
    FApplication* application = FApplication::Get();
    if (normals)
    {
        LoadComputeShaderFile("Shaders/FXEvaluateNormals.efo.dx11", NormalsShader, NormalsBindings);
        // Created only with a device and all sizes nonzero. Otherwise Density stays null,
        // CanGenerate is false, and GenerateVolume only logs.
        if (FRHIDevice* device = application ? application->GetDevice() : nullptr; device && width && height && depth)
            Density = device->CreateTexture3D(width, height, depth, FRHIPF_R8UNorm, 1, false, false, false, true, false, false, false, false, 0);
        if (Density)
            Density->SetName(L"FXSoftNoiseVolume");
        // Bound once here: with normals, the noise pass always writes Density, not the renderer's
        // volume.
        if (NoiseShader)
            NoiseShader->SetResource(keys.Result, NoiseBindings.Get(), Density.Get());
        if (NormalsShader)
            NormalsShader->SetResource(keys.Density, NormalsBindings.Get(), Density.Get());
    }
    FRenderer* renderer = application ? application->GetRenderer() : nullptr;
    // Without a renderer or noise shader, the table is never bound.
    if (NoiseShader && renderer)
        NoiseShader->SetResource(keys.NoisePermTable2D, NoiseBindings.Get(), renderer->GetPermutationTable().Get());
}

FFXSoftNoise::~FFXSoftNoise() = default;

void FFXSoftNoise::SetMonotonicTime(float time)
{
    if (!Differs(MonotonicTime, time))
        return;
    MonotonicTime = time;
    MarkForRegeneration();
}

void FFXSoftNoise::SetNoiseParameters(float frequency, float lacunarity, float gain)
{
    // If any one of the three differs, all three are replaced together.
    if (!Differs(Frequency, frequency) && !Differs(Lacunarity, lacunarity) && !Differs(Gain, gain))
        return;
    Frequency = frequency;
    Lacunarity = lacunarity;
    Gain = gain;
    MarkForRegeneration();
}

void FFXSoftNoise::SetOutputParameters(float scale, float bias)
{
    if (!Differs(OutputScale, scale) && !Differs(OutputBias, bias))
        return;
    OutputScale = scale;
    OutputBias = bias;
    MarkForRegeneration();
}

void FFXSoftNoise::GenerateVolume(const FComPointer<FRHIContext>& context, FRHITexture3D* volume)
{
    // The warning is logged only once, through MissingShaderReported.
    if (!CanGenerate())
    {
        if (!MissingShaderReported)
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Soft-noise volume without its compute shaders is not generated !");
        MissingShaderReported = true;
        return;
    }
    const FNoiseKeys& keys = NoiseKeys();
    FRHIGPUEventScope event(context.Get(), L"SoftNoise");
    const float inverse[4] = {NoiseInverseSpan(volume->Width), NoiseInverseSpan(volume->Height), NoiseInverseSpan(volume->Depth), 0.0f};
    FRHIBaseShaderCB* bindings = NoiseBindings.Get();
    NoiseShader->SetVector(keys.InvGridSize, bindings, inverse);
    NoiseShader->SetFloat(keys.Frequency, bindings, Frequency);
    NoiseShader->SetFloat(keys.Lacunarity, bindings, Lacunarity);
    NoiseShader->SetFloat(keys.Gain, bindings, Gain);
    NoiseShader->SetFloat(keys.MonotonicTime, bindings, MonotonicTime);
    NoiseShader->SetFloat(keys.OutputScale, bindings, OutputScale);
    NoiseShader->SetFloat(keys.OutputBias, bindings, OutputBias);
    // Without normals, the volume is the noise output and is rebound on each call, since it
    // arrives as an argument.
    if (!Normals)
        NoiseShader->SetResource(keys.Result, bindings, volume);
    // Partial last groups: the shaders skip texels outside the volume.
    const uint32_t x = Groups(volume->Width), y = Groups(volume->Height), z = Groups(volume->Depth);
    context->Dispatch(NoiseShader.Get(), bindings, x, y, z);
    // Makes the noise writes complete before the normals pass reads Density.
    context->UAVBarrier();
    if (Normals)
    {
        // The normals pass writes the renderer's volume, using the same group counts as the noise
        // pass.
        NormalsShader->SetResource(keys.Result, NormalsBindings.Get(), volume);
        context->Dispatch(NormalsShader.Get(), NormalsBindings.Get(), x, y, z);
        context->UAVBarrier();
    }
}
