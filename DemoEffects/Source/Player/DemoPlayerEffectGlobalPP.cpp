/*
 * Provides the effect that runs the post-processing engine over the target's texture and writes
 * the result into the renderer's output framebuffer. Its parameters are first evaluated through
 * the post-processing base's Render.
 */
#include "Player/DemoPlayerEffectGlobalPP.h"

#include "Application/Application.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Renderer/PooledRendertarget.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/Renderer.h"

FDemoPlayerEffectGlobalPP::FDemoPlayerEffectGlobalPP(int32_t startFrame, int32_t endFrame)
    : FDemoPlayerEffectWithPP(startFrame, endFrame, FDPET_GlobalPP, false)
{
}

FDemoPlayerEffectGlobalPP::~FDemoPlayerEffectGlobalPP() = default;

void FDemoPlayerEffectGlobalPP::Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                                       FComPointer<FPooledRendertarget>& auxiliary0,
                                       FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    // The base call comes before any check, so it runs even when the pass is then skipped.
    FDemoPlayerEffectWithPP::Render(frameDelta, time, target, auxiliary0, auxiliary1, preroll);
    FApplication* application = FApplication::Get();
    FRenderer* renderer = application ? application->GetRenderer() : nullptr;
    FPostprocessingEngine* engine = renderer ? renderer->GetPostprocessingEngine() : nullptr;
    FRHIFramebuffer* output = renderer ? renderer->GetOutputFramebuffer() : nullptr;
    // If the application, renderer, engine or output is missing, or there is no target, the pass
    // is skipped without a report.
    if (!engine || !output || !target)
        return;
    engine->Process(target->GetTexture(), PostprocessingSettings, output, nullptr, false, false, 1.0f);
}

FDemoPlayerEffect* FDemoPlayerEffectGlobalPP::Create()
{
    // The caller owns the returned raw pointer.
    return new FDemoPlayerEffectGlobalPP(0, 100);
}

void FDemoPlayerEffectGlobalPP::Register()
{
    // Registers Create under FDPET_GlobalPP together with its display name.
    RegisterEffectType(FDPET_GlobalPP, "Global postprocess", 0xAAFF8080u, &Create);
}
