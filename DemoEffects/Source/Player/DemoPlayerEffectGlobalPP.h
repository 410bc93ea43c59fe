#pragma once

#include "Player/DemoPlayerEffect.h"

// Renders the accumulated frame to the output through post-processing. Its settings and drawing come with post-processing; until then it holds the base record only.
class FDemoPlayerEffectGlobalPP : public FDemoPlayerEffect
{
public:
    FDemoPlayerEffectGlobalPP(int32_t startFrame, int32_t endFrame);

    static FDemoPlayerEffect* Create();
    static void Register();
};
