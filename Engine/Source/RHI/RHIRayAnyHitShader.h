#pragma once

#include "RHI/RHIRayShaderBase.h"

// A any-hit shader, taken from a library by its function name; without such a function of this
// kind the shader has no bytecode.
class FRHIRayAnyHitShader : public FRHIRayShaderBase
{
public:
    FRHIRayAnyHitShader(FRHIDevice* device, const FComPointer<FRHIShadersLibrary>& library, const char* functionName);
};
