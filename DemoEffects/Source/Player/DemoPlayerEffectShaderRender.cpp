// The shader effect's frame: its warm-up, its render, the compute passes and the inputs that
// every effect shader shares.

#include "Application/Application.h"
#include "EffectSystem/Effect.h"
#include "Player/AttractorSystem3D.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectShader.h"
#include "Player/DemoPlayerRandom.h"
#include "Player/FluidSim3D.h"
#include "Player/VideoDecoder.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHILinkedProgram.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/Renderer.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/SceneVectorAnimationCurve.h"
#include "SoundSystem/SoundSystemRenderer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Computed once at static initialisation. These names must match the variable names in the
// shaders, because each binding goes through the key.
const FNameKey KeyAuxInput = ComputeNameKey("IN_AuxInput");
const FNameKey KeyAuxSize = ComputeNameKey("IN_AuxSize");
const FNameKey KeyClampLinearSampler = ComputeNameKey("IN_ClampLinearSampler");
const FNameKey KeyClampPointSampler = ComputeNameKey("IN_ClampPointSampler");
const FNameKey KeyProxy0 = ComputeNameKey("IN_Proxy0");
const FNameKey KeyProxy1 = ComputeNameKey("IN_Proxy1");
const FNameKey KeyResult = ComputeNameKey("IN_Result");
const FNameKey KeyWrapLinearSampler = ComputeNameKey("IN_WrapLinearSampler");
const FNameKey KeyWrapPointSampler = ComputeNameKey("IN_WrapPointSampler");
const FNameKey KeyIRandoms = ComputeNameKey("IN_IRandoms");
const FNameKey KeyAuxOutput = ComputeNameKey("OUT_AuxOutput");
const FNameKey KeyOutResult = ComputeNameKey("OUT_Result");
const FNameKey KeyPositionCtrl = ComputeNameKey("IN_PositionCtrl");
const FNameKey KeyRandoms = ComputeNameKey("IN_Randoms");
const FNameKey KeyScreenCtrl = ComputeNameKey("IN_ScreenCtrl");
const FNameKey KeySoundData = ComputeNameKey("IN_SoundData");
const FNameKey KeyTime = ComputeNameKey("IN_Time");
const FNameKey KeyUserData = ComputeNameKey("IN_UserData");
const FNameKey KeyViewport = ComputeNameKey("IN_Viewport");

// 1/30 as the timeline's single-precision constant.
const float FrameSeconds = std::bit_cast<float>(0x3D088889u);
// 2/32767: a 15-bit random scaled to [0, 2].
const float RandomScale = std::bit_cast<float>(0x38800100u);

// The inputs that every pass and compute pass of the effect reads, in the order written.
struct FSharedInputs
{
    float Viewport[4] = {2.0f, -2.0f, -1.0f, 1.0f};
    float PositionCtrl[4] = {};
    float UserData[4] = {};
    float SoundData[4] = {};
    float Time[4] = {};
    float Randoms[4] = {};
    int32_t IntRandoms[4] = {};
    float ScreenCtrl[4] = {};
};

// Without the rect or color parameter, PositionCtrl or UserData stays at zeros, and without a
// sound system SoundData stays at zeros. The reciprocals are guarded, so an output that is 0 wide
// gives 0 rather than infinity; a 1920x1080 output gives 1920, 1080, 1/1920 and 1/1080.
FSharedInputs GatherInputs(const FDemoPlayerEffectShader& effect, float effectTime, float frameDelta)
{
    FSharedInputs inputs;
    if (const FDemoPlayerEffectParam* rect = effect.FindParameter(FDemoPlayerEffectShader::RectParameterId))
        std::memcpy(inputs.PositionCtrl, rect->Value, sizeof(inputs.PositionCtrl));
    if (const FDemoPlayerEffectParam* color = effect.FindParameter(FDemoPlayerEffectShader::ColorParameterId))
        std::memcpy(inputs.UserData, color->Value, sizeof(inputs.UserData));
    FApplication* application = FApplication::Get();
    if (const FSoundSystemRenderer* sound = application ? application->GetSoundSystem() : nullptr)
    {
        inputs.SoundData[0] = sound->GetLoudSampleRatio();
        inputs.SoundData[1] = sound->GetAverageLevel();
        inputs.SoundData[2] = sound->GetSmoothedPeak();
        inputs.SoundData[3] = sound->GetAccumulatedLevel();
    }
    inputs.Time[0] = effectTime;
    inputs.Time[1] = frameDelta;
    // The sine and cosine are taken in the host code, once per frame, for shaders that read them.
    inputs.Time[2] = std::sin(effectTime);
    inputs.Time[3] = std::cos(effectTime);
    std::memcpy(inputs.Randoms, effect.Randoms, sizeof(inputs.Randoms));
    std::memcpy(inputs.IntRandoms, effect.IntRandoms, sizeof(inputs.IntRandoms));
    if (const FRenderer* renderer = FApplication::CurrentRenderer())
    {
        const float width = float(renderer->GetOutputWidth());
        const float height = float(renderer->GetOutputHeight());
        inputs.ScreenCtrl[0] = width;
        inputs.ScreenCtrl[1] = height;
        inputs.ScreenCtrl[2] = width > 0.0f ? 1.0f / width : 0.0f;
        inputs.ScreenCtrl[3] = height > 0.0f ? 1.0f / height : 0.0f;
    }
    return inputs;
}

// Writes the inputs through a setter of float vectors and one of integer vectors.
template <typename TSetVector, typename TSetIntVector>
void WriteInputs(const FSharedInputs& inputs, TSetVector setVector, TSetIntVector setIntVector)
{
    setVector(KeyViewport, inputs.Viewport);
    setVector(KeyPositionCtrl, inputs.PositionCtrl);
    setVector(KeyUserData, inputs.UserData);
    setVector(KeySoundData, inputs.SoundData);
    setVector(KeyTime, inputs.Time);
    setVector(KeyRandoms, inputs.Randoms);
    setIntVector(KeyIRandoms, inputs.IntRandoms);
    setVector(KeyScreenCtrl, inputs.ScreenCtrl);
}

FRHITexture2D* TextureOf(const FComPointer<FPooledRendertarget>& target)
{
    return target ? target->GetTexture() : nullptr;
}

// Only the first technique is ever drawn. A null result means the effect has nothing to draw,
// which Render, Warmup and ReplacesTarget each check.
const FEffectTechnique* FirstTechnique(const FComPointer<FEffect>& effect)
{
    if (!effect || effect->GetTechniques().empty())
        return nullptr;
    return effect->GetTechniques()[0];
}

void SetViewport(FRHIContext* context, float width, float height)
{
    context->SetViewport(FRHIViewport{0.0f, width, 0.0f, height, 0.0f, 1.0f});
}
}

// Sixteen draws are made on every call, whether or not the frame renders, so Warmup and Render
// advance the shared random stream by the same amount. The four floats are stored in reverse draw
// order; following the constant's comment, a draw of 0 gives -1 and 32767 gives 1.
void FDemoPlayerEffectShader::DrawRandoms(bool render)
{
    FRendererRandom15& random = GetDemoPlayerRandom();
    uint32_t values[4];
    for (uint32_t& value : values)
        value = random.Next();
    for (int i = 0; i < 4; ++i)
        Randoms[i] = float(values[3 - i]) * RandomScale - 1.0f;
    // FrameCounter advances only on rendered frames, and IntRandoms[3] holds its value from before
    // the increment. Warmup stores a fixed value there instead.
    uint32_t frame = 0;
    if (render)
    {
        frame = FrameCounter;
        FrameCounter = frame + 1;
    }
    for (int group = 0; group < 3; ++group)
    {
        const uint32_t a = random.Next(), b = random.Next(), c = random.Next(), e = random.Next();
        // The four draws are shifted by 8 bits each and XORed, so neighbouring draws overlap, and
        // the groups fill IntRandoms[2] down to IntRandoms[0].
        IntRandoms[2 - group] = a ^ (b << 8) ^ (c << 16) ^ (e << 24);
    }
    IntRandoms[3] = render ? frame : 0xFFFFFFu;
}

// Copies each bound parameter's current value into its tweakable: the integer value for int
// curves, the float vector for all others. Each open video binds its current texture along with a
// size; for example, 640x360 gives 640, 360, 1/640 and 1/360. Videos without a decoder or texture
// are skipped.
void FDemoPlayerEffectShader::ApplyParameters(float effectTime, float frameDelta)
{
    if (Tweakables)
    {
        for (const FTweakableBinding& binding : TweakableBindings)
        {
            const FDemoPlayerEffectParam* parameter = FindParameter(binding.ParameterId);
            if (!parameter)
                continue;
            if (parameter->GetCurveType() == FSAVT_Int)
                Tweakables->SetRawValue(binding.Key, parameter->IntValue, sizeof(parameter->IntValue));
            else
                Tweakables->SetRawValue(binding.Key, parameter->Value, sizeof(parameter->Value));
        }
        for (const FVideoTexture& video : VideoTextures)
        {
            FRHITexture2D* texture = video.Decoder ? video.Textures[video.CurrentTexture].Get() : nullptr;
            if (!texture)
                continue;
            Tweakables->SetTexture(video.NameKey, FComPointer<FRHITexture>(texture));
            const float width = float(texture->Width), height = float(texture->Height);
            const float size[4] = {width, height, 1.0f / width, 1.0f / height};
            Tweakables->SetRawValue(video.SizeKey, size, sizeof(size));
        }
    }
    RecordCameraKeys = 0;
}

void FDemoPlayerEffectShader::FComputePass::Run(FDemoPlayerEffectShader& effect, float effectTime, float frameDelta, bool preDraw,
    FComPointer<FPooledRendertarget>& auxOutput, FComPointer<FPooledRendertarget>& auxInput)
{
    // In Render, DrawRandoms has already advanced FrameCounter, so the parity has changed since
    // the previous rendered frame. A pass without ping-pong always writes Targets[0].
    const uint32_t index = PingPong ? (effect.FrameCounter & 1) : 0;
    FRHIDevice* device = FApplication::CurrentDevice();
    FRHIContextPrimary* context = device ? device->GetPrimaryContext() : nullptr;
    // A pass runs only in the phase that matches its PreDraw flag, and only with a target, a
    // shader, a binding state and non-zero group sizes.
    if (!context || !Targets[index] || !Shader || !BindingState || (PreDraw != 0) != preDraw || !GroupSizeX || !GroupSizeY)
        return;
    FRHITexture2D* target = Targets[index]->GetTexture();
    // Rounded up so the groups cover the whole target. For example, a width of 1000 with a group
    // of 16 gives 63 groups, covering 1008 columns.
    const uint32_t groupsX = (target->Width + GroupSizeX - 1) / GroupSizeX;
    const uint32_t groupsY = (target->Height + GroupSizeY - 1) / GroupSizeY;

    context->UAVBarrierAll();
    if (effect.Tweakables)
        effect.Tweakables->ApplyToShader(FComPointer<FRHIBaseShader>(Shader), BindingState);
    FRHIComputeShader* shader = Shader.Get();
    FRHIBaseShaderCB* state = BindingState.Get();
    WriteInputs(
        GatherInputs(effect, effectTime, frameDelta), [&](FNameKey key, const float* value) { shader->SetVector(key, state, value); },
        [&](FNameKey key, const int32_t* value) { shader->SetIntVector(key, state, value); });
    FRHITexture2D* auxOutputTexture = TextureOf(auxOutput);
    // The aux output's width and height, or zeros when there is none, so a shader can bound its
    // writes.
    const int32_t auxSize[4] = {auxOutputTexture ? int32_t(auxOutputTexture->Width) : 0,
        auxOutputTexture ? int32_t(auxOutputTexture->Height) : 0, 0, 0};
    shader->SetIntVector(KeyAuxSize, state, auxSize);
    shader->SetSampler(KeyWrapPointSampler, state, device->GetDefaultSampler(2).Get());
    shader->SetSampler(KeyWrapLinearSampler, state, device->GetDefaultSampler(3).Get());
    shader->SetSampler(KeyClampPointSampler, state, device->GetDefaultSampler(0).Get());
    shader->SetSampler(KeyClampLinearSampler, state, device->GetDefaultSampler(1).Get());
    shader->SetResource(KeyOutResult, state, target);
    // The previous frame's target: index 1 reads Targets[0], and index 0 reads Targets[1], since
    // (0 - 1) & 1 is 1.
    if (PingPong)
        shader->SetResource(KeyResult, state, TextureOf(Targets[(index - 1) & 1]));
    if (auxOutputTexture)
        shader->SetResource(KeyAuxOutput, state, auxOutputTexture);
    if (FRHITexture2D* auxInputTexture = TextureOf(auxInput))
        shader->SetResource(KeyAuxInput, state, auxInputTexture);
    // A post-draw pass sees each pre-draw pass's result as IN_PreCompute0, 1, and so on. They are
    // numbered among pre-draw passes only, in list order: for the list [pre A, post B, pre C], A
    // is 0 and C is 1.
    if (!preDraw)
    {
        int number = 0;
        for (const FComputePass& other : effect.ComputePasses)
        {
            if (!other.PreDraw)
                continue;
            char name[32];
            std::snprintf(name, sizeof(name), "IN_PreCompute%i", number++);
            // The target the other pass wrote this frame: its own index, not this pass's.
            const FComPointer<FPooledRendertarget>& result = other.Targets[other.CurrentIndex & 1];
            shader->SetResource(ComputeNameKey(name), state, TextureOf(result));
        }
    }
    context->Dispatch(shader, state, groupsX, groupsY, 1);
    context->UAVBarrier();
    // Set after the dispatch, so GetCurrentTarget in DrawPasses and the IN_PreCompute bindings
    // read the target this frame wrote.
    CurrentIndex = index;
}

// With passKey 0, every pass of the first technique is drawn except those that custom passes
// claim. A non-zero passKey draws only that pass, which is how DrawCustomPass renders its own
// pass. The shared inputs are gathered once for all passes.
void FDemoPlayerEffectShader::DrawPasses(FRHIContext* context, FRHIVertexBuffer* quadBuffer, FRHIVertexDeclaration* quadDeclaration,
    uint32_t quadVertexCount, float effectTime, float frameDelta, FComPointer<FPooledRendertarget>& auxiliary0,
    FComPointer<FPooledRendertarget>& auxiliary1, uint64_t passKey)
{
    const FEffectTechnique* technique = FirstTechnique(Effect);
    if (!technique || !context)
        return;
    const FSharedInputs inputs = GatherInputs(*this, effectTime, frameDelta);
    for (FEffectPass* pass : technique->GetPasses())
    {
        const uint64_t key = pass->GetKey();
        // The first matching count wins and is capped; passes with no count draw one instance.
        uint32_t instances = 1;
        for (const FInstanceCount& count : InstanceCounts)
            if (count.PassKey == key)
            {
                instances = std::min(count.Count, MaxInstanceCount);
                break;
            }
        if (passKey == 0)
        {
            const bool customPass = std::any_of(
                CustomPasses.begin(), CustomPasses.end(), [&](const FCustomPass& custom) { return custom.PassKey == key; });
            if (customPass)
                continue;
        }
        else if (key != passKey)
            continue;
        FRHILinkedProgram* program = pass->GetProgram();
        if (!program)
            continue;

        // Under a frame profiler each pass is a scope of its own name.
        FRHIGPUEventScope passScope(context->GetEventListener() ? context : nullptr, std::string_view(pass->GetName()));
        pass->BeginUse(true);
        if (Tweakables)
            Tweakables->ApplyToProgram(program);
        WriteInputs(
            inputs, [&](FNameKey name, const float* value) { program->SetVector(name, value); },
            [&](FNameKey name, const int32_t* value) { program->SetIntVector(name, value); });
        // Route modes that read the player's images bind them as proxies: both auxiliary images,
        // or, when replacing with the accumulation, auxiliary1 alone as Proxy0.
        if (RouteMode == FDPRM_ReplaceWithAux || RouteMode == FDPRM_BlendWithAux)
        {
            program->SetResource(KeyProxy0, TextureOf(auxiliary0));
            program->SetResource(KeyProxy1, TextureOf(auxiliary1));
        }
        else if (RouteMode == FDPRM_ReplaceWithAccumulation)
            program->SetResource(KeyProxy0, TextureOf(auxiliary1));
        // Every pass receives each compute result and custom target under its key. A target that
        // has not been taken yet is not bound.
        for (FComputePass& compute : ComputePasses)
            if (FRHITexture2D* result = TextureOf(compute.GetCurrentTarget()))
                program->SetResource(compute.ResultKey, result);
        for (const FCustomPass& custom : CustomPasses)
            if (FRHITexture2D* result = TextureOf(custom.Target))
                program->SetResource(custom.ParamKey, result);
        // The simulations bind their textures on each stage that has both a shader and a binding
        // state.
        for (uint32_t stage = 0; stage < FRHILinkedProgram::StageCount; ++stage)
        {
            const FRHIBaseShader* shader = program->GetShader(stage);
            FRHIBaseShaderCB* state = program->GetBindingState(stage);
            if (!shader || !state)
                continue;
            if (FluidSim)
                FluidSim->BindTextures(shader, state, FluidDensityKey, FluidPosition0Key, FluidPosition1Key, FluidVelocity0Key,
                    FluidVelocity1Key, FluidSimSizeKey);
            for (size_t l = 0; l < Attractors.size(); ++l)
                Attractors[l]->BindTextures(shader, state, AttractorPositionKeys[l], AttractorMinMaxKeys[l], AttractorSimSizeKeys[l]);
        }
        FRHIVertexBuffer* buffers[1] = {quadBuffer};
        FRHIRenderstate* state = pass->GetVariant(0);
        if (instances == 1)
            context->Draw(FRHIPT_TriangleList, state, program, quadDeclaration, buffers, 1, quadVertexCount, 0);
        else
            context->DrawInstanced(FRHIPT_TriangleList, state, program, quadDeclaration, buffers, 1, quadVertexCount, instances, 0, 0);
        pass->EndUse();
    }
}

// Evaluates the parameters at the given time, then reports true only when there is no technique to
// draw, the case in which Render clears the target to black.
bool FDemoPlayerEffectShader::ReplacesTarget(float time)
{
    EvaluateParameters(time);
    return !FirstTechnique(Effect);
}

// The target is taken from the pool only when the pass has none, so a persistent target lasts
// across frames while Render drops the others each frame. Non-positive sides use the draw size;
// for example, RTSizeX -1 with a drawWidth of 1920 gives 1920.
void FDemoPlayerEffectShader::DrawCustomPass(FCustomPass& pass, FRenderer& renderer, FRHIContext* context, int32_t drawWidth,
    int32_t drawHeight, bool onePixel, float effectTime, float frameDelta, FComPointer<FPooledRendertarget>& auxiliary0,
    FComPointer<FPooledRendertarget>& auxiliary1)
{
    const int32_t format = int32_t(MapPassFormatCode(pass.FormatCode));
    const bool created = !pass.Target;
    if (!pass.Target)
        pass.Target = renderer.GetPooledRendertarget(pass.Width > 0 ? pass.Width : drawWidth, pass.Height > 0 ? pass.Height : drawHeight,
            1, format, 0, format, 0, 0, 0, 0, 0, 0);
    if (!pass.Target)
        return;
    FRHIFramebuffer* framebuffer = pass.Target->GetFramebuffer();
    context->BindFramebuffer(framebuffer);
    // A persistent target is cleared once, when it is taken, and then accumulates.
    if (ClearCustomTargets || (created && pass.Persistent))
    {
        const float transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        framebuffer->ClearColor(context, 0, transparent);
    }
    // Warmup draws through a one-pixel viewport, so its passes run without shading the whole
    // target.
    if (onePixel)
        SetViewport(context, 1.0f, 1.0f);
    else
        SetViewport(context, float(pass.Target->GetDesc().Width), float(pass.Target->GetDesc().Height));
    DrawPasses(context, renderer.GetQuadVertexBuffer(), renderer.GetQuadVertexDeclaration(), renderer.GetQuadVertexCount(), effectTime,
        frameDelta, auxiliary0, auxiliary1, pass.PassKey);
    context->UnbindFramebuffer();
}

// Runs the whole frame once at time 0 with zero delta, without counting a frame in DrawRandoms.
// The pre-draw compute passes run first, then the simulation initialisation, then the custom
// passes and the main draw in a one-pixel viewport. Post-draw compute passes follow, and the
// custom targets are released at the end.
void FDemoPlayerEffectShader::Warmup(FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
    FComPointer<FPooledRendertarget>& auxiliary1)
{
    FDemoPlayerEffectWithPP::Warmup(target, auxiliary0, auxiliary1);
    DrawRandoms(false);
    FRHIDevice* device = FApplication::CurrentDevice();
    FRHIContextPrimary* context = device ? device->GetPrimaryContext() : nullptr;
    FRenderer* renderer = FApplication::CurrentRenderer();
    if (!FirstTechnique(Effect) || !context || !renderer)
        return;
    FRHIGPUEventScope scope(context, L"DemoPlayerEffectShaderWarmup");
    ApplyParameters(0.0f, 0.0f);
    FComPointer<FPooledRendertarget> none;
    bool postDraw = false;
    for (FComputePass& pass : ComputePasses)
    {
        pass.Run(*this, 0.0f, 0.0f, true, none, none);
        postDraw = postDraw || !pass.PreDraw;
    }
    // The simulations' initialisation and warm-up steps run here, while the demo loads,
    // rather than on the effect's first played frame (their shaders read neither the time
    // nor the steering, so the state is the one that frame would have made).
    if (FluidSim)
        FluidSim->Initialise();
    for (const std::unique_ptr<FAttractorSystem3D>& attractor : Attractors)
    {
        const float position[3] = {0.0f, 0.0f, 0.0f}, direction[3] = {0.0f, 1.0f, 0.0f};
        attractor->Initialise(position, direction);
    }
    FRHIVertexBuffer* quad = renderer->GetQuadVertexBuffer();
    FRHIVertexDeclaration* declaration = renderer->GetQuadVertexDeclaration();
    const uint32_t vertexCount = renderer->GetQuadVertexCount();
    // The size requested for custom targets; without a target it is 1x1.
    const int32_t width = target ? target->GetDesc().Width : 1;
    const int32_t height = target ? target->GetDesc().Height : 1;
    for (FCustomPass& pass : CustomPasses)
        DrawCustomPass(pass, *renderer, context, width, height, true, 0.0f, 0.0f, auxiliary0, auxiliary1);
    if (target)
    {
        context->BindFramebuffer(target->GetFramebuffer());
        SetViewport(context, 1.0f, 1.0f);
        DrawPasses(context, quad, declaration, vertexCount, 0.0f, 0.0f, auxiliary0, auxiliary1, 0);
        context->UnbindFramebuffer();
    }
    if (postDraw)
        for (FComputePass& pass : ComputePasses)
            pass.Run(*this, 0.0f, 0.0f, false, auxiliary0, target);
    ReleaseCustomTargets();
}

void FDemoPlayerEffectShader::Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
    FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    FDemoPlayerEffectWithPP::Render(frameDelta, time, target, auxiliary0, auxiliary1, preroll);
    DrawRandoms(true);
    FRHIDevice* device = FApplication::CurrentDevice();
    FRHIContextPrimary* context = device ? device->GetPrimaryContext() : nullptr;
    FRenderer* renderer = FApplication::CurrentRenderer();
    if (!context || !renderer || !target)
        return;
    // Without a technique, the target is cleared to opaque black and nothing else runs.
    if (!FirstTechnique(Effect))
    {
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        target->GetFramebuffer()->ClearColor(context, 0, black);
        return;
    }
    FRHIGPUEventScope scope(context, L"DemoPlayerEffectShader");
    // Time since the effect's first frame. For example, StartFrame 90 at a time of 5 s gives about
    // 2 s.
    const float effectTime = time - float(StartFrame) * FrameSeconds;
    ApplyParameters(effectTime, frameDelta);
    // ApplyParameters above has already bound each video's current texture, so a frame decoded
    // here is bound on the next Render.
    for (FVideoTexture& video : VideoTextures)
        video.Update(frameDelta, time, StartFrame, EndFrame);
    FComPointer<FPooledRendertarget> none;
    bool postDraw = false;
    {
        FRHIGPUEventScope computeScope(context, L"PreDrawCompute");
        for (FComputePass& pass : ComputePasses)
        {
            pass.Run(*this, effectTime, frameDelta, true, none, none);
            postDraw = postDraw || !pass.PreDraw;
        }
    }

    // A simulation starts again when the effect time comes back to its start (a seek).
    const bool atStart = effectTime <= FrameSeconds;
    if (FluidSim)
    {
        if (FluidSim->StepCount >= 2 && atStart)
            FluidSim->StepCount = 0;
        FluidSim->Simulate(frameDelta, effectTime, preroll);
    }
    for (size_t l = 0; l < Attractors.size(); ++l)
    {
        FAttractorSystem3D& attractor = *Attractors[l];
        if (attractor.StepCount >= 2 && atStart)
            attractor.StepCount = 0;
        float position[3] = {0.0f, 0.0f, 0.0f}, direction[3] = {0.0f, 1.0f, 0.0f};
        // Steering for system l comes from the parameter bound to its key. The position is the
        // parameter's value, and the direction points from that position toward the curve's value
        // ten frames earlier (time*30 - 10). When the two nearly coincide, the direction stays
        // straight up.
        for (const FTweakableBinding& binding : TweakableBindings)
        {
            const FDemoPlayerEffectParam* parameter = binding.Key == AttractorBindKeys[l] ? FindParameter(binding.ParameterId) : nullptr;
            if (!parameter)
                continue;
            std::memcpy(position, parameter->Value, sizeof(position));
            if (!parameter->HasKeys() || parameter->GetCurveType() != FSAVT_Vector)
                continue;
            const auto* curve = static_cast<const FSceneVectorAnimationCurve*>(parameter->Curve.get());
            const FVectorXMV sample = curve->Evaluate(time * 30.0f - 10.0f);
            float earlier[4];
            std::memcpy(earlier, &sample, sizeof(earlier));
            const float v[3] = {earlier[0] - position[0], earlier[1] - position[1], earlier[2] - position[2]};
            const float n = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
            const float tiny = 0.00006103515625f; // 2^-14
            if (n > tiny && std::sqrt(n) > tiny)
            {
                const float length = std::sqrt(n);
                for (int i = 0; i < 3; ++i)
                    direction[i] = n > 0.001f ? v[i] / length : 0.0f;
            }
            else
            {
                direction[0] = 0.0f;
                direction[1] = 1.0f;
                direction[2] = 0.0f;
            }
        }
        attractor.Simulate(position, direction, frameDelta, effectTime, preroll);
    }

    // In route modes 5 to 7, B and C are no scratch: they are the player's auxiliary images
    // (which later effects read too) or, as C, its accumulation (onto which this effect is
    // composited). Nothing of this effect may be written into them, so its intermediate
    // images go to targets borrowed from the pool for the frame.
    const bool readsInputs =
        RouteMode == FDPRM_ReplaceWithAux || RouteMode == FDPRM_ReplaceWithAccumulation || RouteMode == FDPRM_BlendWithAux;
    // Borrowed targets take auxiliary0's size, or the target's when there is no auxiliary0; the
    // target was checked above.
    const FComPointer<FPooledRendertarget>& sized = auxiliary0 ? auxiliary0 : target;
    const auto borrow = [&](uint8_t unorderedAccess) {
        return renderer->GetPooledRendertarget(sized->GetDesc().Width, sized->GetDesc().Height, 1, FRHIPF_R16G16B16A16Float, 0,
            FRHIPF_R16G16B16A16Float, 0, unorderedAccess, 0, 0, 0, 0);
    };
    // Without postprocessing, post-draw compute or a route mode that reads inputs, the passes draw
    // straight into target. Otherwise they draw into auxiliary0 or a borrowed target.
    FComPointer<FPooledRendertarget> drawTarget = PostprocessingEnabled ? auxiliary0 : target;
    if (postDraw || (PostprocessingEnabled && readsInputs) || !drawTarget)
        drawTarget = borrow(0);
    if (!drawTarget)
        return;
    // The image that postprocessing reads. It becomes the compute output when post-draw passes
    // run.
    FComPointer<FPooledRendertarget> source = drawTarget;

    FRHIVertexBuffer* quad = renderer->GetQuadVertexBuffer();
    FRHIVertexDeclaration* declaration = renderer->GetQuadVertexDeclaration();
    const uint32_t vertexCount = renderer->GetQuadVertexCount();
    const float transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Custom passes draw before the main passes so that their targets are taken and can be bound
    // in DrawPasses.
    for (FCustomPass& pass : CustomPasses)
        DrawCustomPass(pass, *renderer, context, drawTarget->GetDesc().Width, drawTarget->GetDesc().Height, false, effectTime, frameDelta,
            auxiliary0, auxiliary1);

    FRHIFramebuffer* framebuffer = drawTarget->GetFramebuffer();
    {
        FRHIGPUEventScope drawScope(context, L"Draw");
        context->BindFramebuffer(framebuffer);
        if (ClearCustomTargets)
            framebuffer->ClearColor(context, 0, transparent);
        SetViewport(context, float(target->GetDesc().Width), float(target->GetDesc().Height));
        DrawPasses(context, quad, declaration, vertexCount, effectTime, frameDelta, auxiliary0, auxiliary1, 0);
        context->UnbindFramebuffer();
    }

    if (postDraw)
    {
        // The output gets a borrowed target with unordered access when the route mode forbids
        // writing auxiliary0. The compute passes read the drawn image as their aux input.
        FComPointer<FPooledRendertarget> auxOutput = readsInputs ? borrow(1) : auxiliary0;
        for (FComputePass& pass : ComputePasses)
            pass.Run(*this, effectTime, frameDelta, false, auxOutput, drawTarget);
        source = auxOutput;
    }
    // Only persistent targets survive the frame; the others are taken again next frame.
    for (FCustomPass& pass : CustomPasses)
        if (!pass.Persistent)
            pass.Target.Reset();

    if (!PostprocessingEnabled || !source)
        return;
    FPostprocessingEngine* engine = renderer->GetPostprocessingEngine();
    if (!engine)
        return;
    FRHITexture2D* input = source->GetTexture();
    FComPointer<FPooledRendertarget> antialiased;
    // When the route mode allows, FXAA writes into auxiliary1; otherwise it writes into a borrowed
    // target. Its output then replaces the input of the remaining processing.
    if (FXAAEnabled)
        antialiased = readsInputs ? borrow(0) : auxiliary1;
    if (antialiased)
    {
        engine->ApplyFXAA(input, antialiased->GetFramebuffer(), FXAALuma != 0);
        input = antialiased->GetTexture();
    }
    // The final image is always written into target's framebuffer.
    engine->Process(input, PostprocessingSettings, target->GetFramebuffer(), nullptr, !DepthOfFieldEnabled, DepthOfFieldEnabled != 0, 1.0f);
}

// The frame number within the effect. For example, a time of 2.5 s with a startFrame of 30 gives
// trunc(-75) = -75, so the frame is 45 and videoTime is 1.5 s at Speed 1. Frames outside 0 to
// endFrame - startFrame decode nothing.
void FDemoPlayerEffectShader::FVideoTexture::Update(float frameDelta, float time, int32_t startFrame, int32_t endFrame)
{
    const int32_t frame = -startFrame - int32_t(std::trunc(time * -30.0f));
    const float videoTime = float(frame) * FrameSeconds * Speed;
    if (frame < 0 || frame > endFrame - startFrame || !Decoder || !Decoder->IsValid() || !Decoder->HasNewFrame(frameDelta, videoTime))
        return;
    // Rotates through three textures. Each slot is created at the decoder's size on its first use
    // and then filled level by level through Map.
    CurrentTexture = (CurrentTexture + 1) % 3;
    const uint32_t width = Decoder->GetWidth();
    const uint32_t height = Decoder->GetHeight();
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!width || !height || !device)
        return;
    FComPointer<FRHITexture2D>& slot = Textures[CurrentTexture];
    // With mipmaps, 16 levels are requested. The loop below uses the texture's own MipLevels, and
    // the decoder copies each level.
    const uint32_t mips = Mipmaps ? 16 : 1;
    if (!slot)
        slot = device->CreateTexture2D(width, height, FRHIPF_R8G8B8A8UNorm, mips, true, false, false, false, false, false, false, false, 0,
            false);
    if (!slot)
        return;
    FComPointer<FRHIContext> context(device->GetPrimaryContext());
    for (uint32_t level = 0; level < slot->MipLevels; ++level)
    {
        uint32_t rowPitch = 0;
        if (void* memory = slot->Map(FRHIMM_SyncWaitWrite, level, &rowPitch, context))
            Decoder->CopyFrame(int32_t(level), memory, rowPitch);
        slot->Unmap(level, context, true);
    }
}
