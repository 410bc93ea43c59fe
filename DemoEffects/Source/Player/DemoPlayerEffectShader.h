#pragma once

#include "Player/DemoPlayerEffect.h"

// Full-screen shader techniques with compute passes. Its description and drawing come with the shader effects; until then it holds the base record only.
class FDemoPlayerEffectShader : public FDemoPlayerEffect
{
public:
    FDemoPlayerEffectShader(int32_t startFrame, int32_t endFrame);

    static FDemoPlayerEffect* Create();
    static void Register();
};
