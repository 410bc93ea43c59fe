/*
 * Fills a metaball field volume on the GPU for the hard volume renderer. The constructor loads the
 * evaluation compute shader and its bindings. The setters store the ball count and the balls, and
 * call MarkForRegeneration only when something changed. GenerateVolume binds the result texture,
 * grid spacing, ball count and ball array, then dispatches one group per 8x8x8 block of texels.
 */
#include "SceneEffects/FXMetaBalls.h"

#include "Core/Log.h"
#include "Core/NameKey.h"
#include "Renderer/ComputeShaderFile.h"
#include "RHI/RHIBaseShader.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIFormats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Parameter name keys of the metaball shader, hashed once on the first call to Keys.
struct FMetaballKeys
{
    FNameKey Result = ComputeNameKey("Result");
    FNameKey InvGridSize = ComputeNameKey("InvGridSize");
    FNameKey NumberOfBalls = ComputeNameKey("NumberOfBalls");
    FNameKey Balls = ComputeNameKey("Balls");
};

const FMetaballKeys& Keys()
{
    static const FMetaballKeys keys;
    return keys;
}

// Step between neighbouring texels in 0..1 coordinates: 65 texels give 1/64. A single texel gives
// 0 instead of dividing by zero.
float InverseSpan(uint32_t texels)
{
    return texels > 1 ? 1.0f / float(texels - 1) : 0.0f;
}
} // namespace

FFXMetaBalls::FFXMetaBalls(uint32_t width, uint32_t height, uint32_t depth, int32_t maxVertices)
    : FHardVolumeRenderer(width, height, depth, FRHIPF_R8UNorm, maxVertices, "Shaders/FXDefaultMarchingCubes.efo")
{
    for (FVector4DFloat& ball : Balls)
        ball = FVector4DFloat(0.0f, 0.0f, 0.0f, 0.0f);
    // Stored w is 1 / radius, so 2 is a radius of 0.5. With the default NumberOfBalls of 1, a
    // fresh object shows this one ball.
    Balls[0] = FVector4DFloat(0.0f, 0.0f, 0.0f, 2.0f);
    LoadComputeShaderFile("Shaders/FXEvaluateMetaballs.efo.dx11", Shader, Bindings);
}

FFXMetaBalls::~FFXMetaBalls() = default;

void FFXMetaBalls::SetNumberOfBalls(int32_t count)
{
    // -3 becomes 0 and 20 becomes 16; a count equal to the current one skips regeneration.
    count = std::clamp(count, 0, MaxBalls);
    if (count == NumberOfBalls)
        return;
    NumberOfBalls = count;
    MarkForRegeneration();
}

void FFXMetaBalls::SetBall(int32_t index, const FVector4DFloat& ball)
{
    // Radius 0.25 is stored as w = 4.
    SetBallInverse(index, FVector4DFloat(ball.x, ball.y, ball.z, 1.0f / ball.w));
}

void FFXMetaBalls::SetBallInverse(int32_t index, const FVector4DFloat& ball)
{
    if (index < 0 || index >= MaxBalls)
        return;
    FVector4DFloat& stored = Balls[index];
    const float a[4] = {ball.x, ball.y, ball.z, ball.w}, b[4] = {stored.x, stored.y, stored.z, stored.w};
    bool moved = false;
    // The negated <= also counts a NaN component as moved. Example: w going from 2.0 to 2.0005 is
    // not a move.
    for (int c = 0; c < 4; ++c)
        moved |= !(std::fabs(a[c] - b[c]) <= Tolerance);
    if (!moved)
        return;
    stored = ball;
    MarkForRegeneration();
}

void FFXMetaBalls::GenerateVolume(const FComPointer<FRHIContext>& context, FRHITexture3D* volume)
{
    if (!Shader)
    {
        if (!MissingShaderReported)
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Metaballs without their compute shader are not generated !");
        MissingShaderReported = true;
        return;
    }
    const FMetaballKeys& keys = Keys();
    FRHIGPUEventScope event(context.Get(), L"MetaBalls");
    FRHIBaseShaderCB* bindings = Bindings.Get();
    Shader->SetResource(keys.Result, bindings, volume);
    // A 64-texel-wide volume gives an x step of 1/63.
    const float inverse[4] = {InverseSpan(volume->Width), InverseSpan(volume->Height), InverseSpan(volume->Depth), 0.0f};
    Shader->SetVector(keys.InvGridSize, bindings, inverse);
    Shader->SetInt(keys.NumberOfBalls, bindings, NumberOfBalls);
    // SetValueAt copies no more than the variable holds, so a shader with a shorter array
    // never gets bytes past its constant buffer.
    const int32_t balls = Shader->FindParameter(keys.Balls);
    if (balls >= 0)
        Shader->SetValueAt(balls, bindings, Balls, sizeof(Balls));
    // Rounds up: 70 texels give 9 groups per axis.
    context->Dispatch(Shader.Get(), bindings, (volume->Width + 7) / 8, (volume->Height + 7) / 8, (volume->Depth + 7) / 8);
}
