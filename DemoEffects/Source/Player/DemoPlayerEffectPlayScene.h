#pragma once

#include "Player/DemoPlayerEffect.h"

// Plays a scene with its script. Its scene, script and drawing come with the scene player; until then it holds the base record only.
class FDemoPlayerEffectPlayScene : public FDemoPlayerEffect
{
public:
    FDemoPlayerEffectPlayScene(int32_t startFrame, int32_t endFrame);

    static FDemoPlayerEffect* Create();
    static void Register();
};
