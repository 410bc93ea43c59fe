#pragma once

#include "RHI/RHIRayShaderBase.h"

// A miss shader, taken from a library by its function name; without such a function of this
// kind the shader has no bytecode.
class FRHIRayMissShader : public FRHIRayShaderBase
{
public:
    FRHIRayMissShader(FRHIDevice* device, const FComPointer<FRHIShadersLibrary>& library, const char* functionName);
};
