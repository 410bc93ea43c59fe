#include "Player/DemoPlayerEffectPlayScene.h"

#include "Player/DemoPlayerEffectRegistry.h"

FDemoPlayerEffectPlayScene::FDemoPlayerEffectPlayScene(int32_t startFrame, int32_t endFrame) : FDemoPlayerEffect(startFrame, endFrame, FDPET_PlayScene)
{
}

FDemoPlayerEffect* FDemoPlayerEffectPlayScene::Create()
{
    return new FDemoPlayerEffectPlayScene(0, 100);
}

void FDemoPlayerEffectPlayScene::Register()
{
    RegisterEffectType(FDPET_PlayScene, "Scene player", 0xFFAA8080u, &Create);
}
