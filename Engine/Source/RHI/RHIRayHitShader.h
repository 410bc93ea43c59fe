#pragma once

#include "RHI/RHIRayShaderBase.h"

// A closest-hit shader, taken from a library by its function name; without such a function of this
// kind the shader has no bytecode.
class FRHIRayHitShader : public FRHIRayShaderBase
{
public:
    FRHIRayHitShader(FRHIDevice* device, const FComPointer<FRHIShadersLibrary>& library, const char* functionName);
};
