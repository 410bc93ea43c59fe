#pragma once

// A renderer test application over the built data archive with an effect manager: what the
// post-processing chain needs (its effect and the system content).

#include "RendererTestSupport.h"

#include "EffectSystem/EffectManager.h"

class FPostprocessingTestApplication : public FRendererTestApplication
{
public:
    FPostprocessingTestApplication(uint32_t outputWidth = 64, uint32_t outputHeight = 64)
        : FRendererTestApplication("Data.exe", outputWidth, outputHeight)
    {
        EffectManager.Attach(new FEffectManager);
        EffectManager->Init();
    }
    ~FPostprocessingTestApplication() override
    {
        if (Renderer)
            Renderer->Shutdown();
        Renderer.Reset();
        if (EffectManager)
            EffectManager->Shutdown();
        EffectManager.Reset();
    }
};
