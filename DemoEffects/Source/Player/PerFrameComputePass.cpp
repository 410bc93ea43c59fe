/*
 * Runs one compute shader per frame into a pooled 2D render target. Prepare loads the shader and
 * then sizes the targets through Resize. Run binds time, randoms, screen size, samplers and
 * optional auxiliary textures, dispatches over the target and records which target it wrote, which
 * GetCurrentTarget then returns. With ping-pong two targets alternate by frame parity, and the one
 * not written this frame is bound as the previous result.
 */
#include "Player/PerFrameComputePass.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Player/DemoPlayerEffectShader.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "Renderer/ComputeShaderFile.h"
#include "Renderer/Renderer.h"
#include "SceneManager/MaterialTweakables.h"

#include <cmath>

namespace
{
const FNameKey PassKeyAuxInput = ComputeNameKey("IN_AuxInput");
const FNameKey PassKeyAuxSize = ComputeNameKey("IN_AuxSize");
const FNameKey PassKeyClampLinearSampler = ComputeNameKey("IN_ClampLinearSampler");
const FNameKey PassKeyClampPointSampler = ComputeNameKey("IN_ClampPointSampler");
const FNameKey PassKeyResult = ComputeNameKey("IN_Result");
const FNameKey PassKeyWrapLinearSampler = ComputeNameKey("IN_WrapLinearSampler");
const FNameKey PassKeyWrapPointSampler = ComputeNameKey("IN_WrapPointSampler");
const FNameKey PassKeyIRandoms = ComputeNameKey("IN_IRandoms");
const FNameKey PassKeyAuxOutput = ComputeNameKey("OUT_AuxOutput");
const FNameKey PassKeyOutResult = ComputeNameKey("OUT_Result");
const FNameKey PassKeyRandoms = ComputeNameKey("IN_Randoms");
const FNameKey PassKeyScreenCtrl = ComputeNameKey("IN_ScreenCtrl");
const FNameKey PassKeyTime = ComputeNameKey("IN_Time");
const FNameKey PassKeyViewport = ComputeNameKey("IN_Viewport");

// A width or height of -1 takes the renderer output's; no renderer, or a resulting side of zero or
// less, gives an empty pointer, which Run treats as nothing to do.
FComPointer<FPooledRendertarget> MakeTarget(int32_t width, int32_t height, uint32_t formatCode)
{
    FRenderer* renderer = FApplication::CurrentRenderer();
    if (!renderer)
        return {};
    const int32_t w = width == -1 ? int32_t(renderer->GetOutputWidth()) : width;
    const int32_t h = height == -1 ? int32_t(renderer->GetOutputHeight()) : height;
    if (w <= 0 || h <= 0)
        return {};
    const int32_t format = int32_t(MapPassFormatCode(formatCode));
    return renderer->GetPooledRendertarget(w, h, 1, format, 0, format, 0, 1, 0, 0, 0, 0);
}

// Null when either the pointer or the target it holds is empty, so optional auxiliary targets can
// be passed straight through.
FRHITexture2D* TextureOf(const FComPointer<FPooledRendertarget>* target)
{
    return target && *target ? (*target)->GetTexture() : nullptr;
}
}

FPerFrameComputePass::FPerFrameComputePass() = default;
FPerFrameComputePass::~FPerFrameComputePass() = default;
FPerFrameComputePass::FPerFrameComputePass(FPerFrameComputePass&&) noexcept = default;
FPerFrameComputePass& FPerFrameComputePass::operator=(FPerFrameComputePass&&) noexcept = default;

void FPerFrameComputePass::Prepare()
{
    // Releasing first means a pass whose shader now fails keeps no shader or targets from an
    // earlier Prepare.
    Release();
    if (!FApplication::CurrentDevice())
        return; // a tool reading records has nothing to make the shader on
    if (!LoadComputeShaderFile(ShaderPath.c_str(), Shader, BindingState))
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
            "FPerFrameComputePass: compute shader \"%s\" is missing or does not compile; the pass is left out", ShaderPath.c_str());
        return;
    }
    Resize();
}

void FPerFrameComputePass::Resize()
{
    // Both targets go and the index returns to 0 before anything is made, so a resize never mixes
    // old and new sizes; the second target exists only with ping-pong.
    Targets[0].Reset();
    Targets[1].Reset();
    CurrentIndex = 0;
    if (!Shader)
        return; // a pass left out needs no targets
    Targets[0] = MakeTarget(Width, Height, FormatCode);
    if (PingPong)
        Targets[1] = MakeTarget(Width, Height, FormatCode);
}

void FPerFrameComputePass::ReloadShader()
{
    FComPointer<FRHIComputeShader> shader;
    FComPointer<FRHIBaseShaderCB> bindings;
    // The new shader and binding state replace the old pair only when the file gives one.
    if (LoadComputeShaderFile(ShaderPath.c_str(), shader, bindings))
    {
        const bool hadShader = Shader.Get() != nullptr;
        Shader = shader;
        BindingState = bindings;
        // A pass that had no shader had its targets skipped by Resize, so they are made now.
        if (!hadShader)
            Resize();
    }
    // Reset even when loading failed, so the next read of the current target starts at index 0.
    CurrentIndex = 0;
}

void FPerFrameComputePass::Release()
{
    Shader.Reset();
    BindingState.Reset();
    Targets[0].Reset();
    Targets[1].Reset();
}

void FPerFrameComputePass::Run(uint32_t frameCounter, const float (&randoms)[4], const int32_t (&intRandoms)[4],
    FMaterialTweakables* tweakables, float sceneTime, float frameDelta, FComPointer<FPooledRendertarget>* auxOutput,
    FComPointer<FPooledRendertarget>* auxInput)
{
    // Frame parity picks the target: frame 7 writes Targets[1], frame 8 Targets[0]; without
    // ping-pong it is always Targets[0].
    const uint32_t index = PingPong ? (frameCounter & 1) : 0;
    FRHIDevice* device = FApplication::CurrentDevice();
    FRHIContextPrimary* context = device ? device->GetPrimaryContext() : nullptr;
    // Zero group sizes would make the group counts below divide by zero, so they skip the pass, as
    // does any missing piece; CurrentIndex then keeps the last target written.
    if (!context || !Targets[index] || !Shader || !BindingState || !GroupSizeX || !GroupSizeY)
        return;
    FRHITexture2D* target = Targets[index]->GetTexture();
    FRHIComputeShader* shader = Shader.Get();
    FRHIBaseShaderCB* state = BindingState.Get();

    // A barrier on every unordered-access resource before this dispatch, and one after it, orders
    // it against the work around it.
    context->UAVBarrierAll();
    if (tweakables)
        tweakables->ApplyToShader(FComPointer<FRHIBaseShader>(shader), BindingState);
    const float viewport[4] = {2.0f, -2.0f, -1.0f, 1.0f};
    shader->SetVector(PassKeyViewport, state, viewport);
    const float time[4] = {sceneTime, frameDelta, std::sin(sceneTime), std::cos(sceneTime)};
    shader->SetVector(PassKeyTime, state, time);
    shader->SetVector(PassKeyRandoms, state, randoms);
    shader->SetIntVector(PassKeyIRandoms, state, intRandoms);
    // Left at zero when no renderer is current; each reciprocal also stays zero for a zero side.
    float screen[4] = {};
    if (const FRenderer* renderer = FApplication::CurrentRenderer())
    {
        const float width = float(renderer->GetOutputWidth()), height = float(renderer->GetOutputHeight());
        screen[0] = width;
        screen[1] = height;
        screen[2] = width > 0.0f ? 1.0f / width : 0.0f;
        screen[3] = height > 0.0f ? 1.0f / height : 0.0f;
    }
    shader->SetVector(PassKeyScreenCtrl, state, screen);
    FRHITexture2D* auxOutputTexture = TextureOf(auxOutput);
    // A zero size when no auxiliary output is given.
    const int32_t auxSize[4] = {auxOutputTexture ? int32_t(auxOutputTexture->Width) : 0,
        auxOutputTexture ? int32_t(auxOutputTexture->Height) : 0, 0, 0};
    shader->SetIntVector(PassKeyAuxSize, state, auxSize);
    shader->SetSampler(PassKeyWrapPointSampler, state, device->GetDefaultSampler(2).Get());
    shader->SetSampler(PassKeyWrapLinearSampler, state, device->GetDefaultSampler(3).Get());
    shader->SetSampler(PassKeyClampPointSampler, state, device->GetDefaultSampler(0).Get());
    shader->SetSampler(PassKeyClampLinearSampler, state, device->GetDefaultSampler(1).Get());
    shader->SetResource(PassKeyOutResult, state, target);
    if (PingPong)
        shader->SetResource(PassKeyResult, state, TextureOf(&Targets[(index - 1) & 1]));
    if (auxOutputTexture)
        shader->SetResource(PassKeyAuxOutput, state, auxOutputTexture);
    if (FRHITexture2D* auxInputTexture = TextureOf(auxInput))
        shader->SetResource(PassKeyAuxInput, state, auxInputTexture);
    // Group counts round up so the edge pixels are covered: a 1921-wide target with groups of 8
    // gets 241 groups.
    context->Dispatch(shader, state, (target->Width + GroupSizeX - 1) / GroupSizeX, (target->Height + GroupSizeY - 1) / GroupSizeY, 1);
    context->UAVBarrier();
    // Set only after a dispatch, so GetCurrentTarget hands out the target this frame wrote.
    CurrentIndex = index;
}
