#include "Player/DemoPlayerEffectGlobalPP.h"

#include "Player/DemoPlayerEffectRegistry.h"

FDemoPlayerEffectGlobalPP::FDemoPlayerEffectGlobalPP(int32_t startFrame, int32_t endFrame) : FDemoPlayerEffect(startFrame, endFrame, FDPET_GlobalPP)
{
}

FDemoPlayerEffect* FDemoPlayerEffectGlobalPP::Create()
{
    return new FDemoPlayerEffectGlobalPP(0, 100);
}

void FDemoPlayerEffectGlobalPP::Register()
{
    RegisterEffectType(FDPET_GlobalPP, "Global postprocess", 0xAAFF8080u, &Create);
}
