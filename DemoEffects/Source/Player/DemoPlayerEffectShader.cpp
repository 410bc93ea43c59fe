#include "Player/DemoPlayerEffectShader.h"

#include "Player/DemoPlayerEffectRegistry.h"

FDemoPlayerEffectShader::FDemoPlayerEffectShader(int32_t startFrame, int32_t endFrame) : FDemoPlayerEffect(startFrame, endFrame, FDPET_Shader)
{
}

FDemoPlayerEffect* FDemoPlayerEffectShader::Create()
{
    return new FDemoPlayerEffectShader(0, 100);
}

void FDemoPlayerEffectShader::Register()
{
    RegisterEffectType(FDPET_Shader, "Shader effect", 0xFFAA8080u, &Create);
}
