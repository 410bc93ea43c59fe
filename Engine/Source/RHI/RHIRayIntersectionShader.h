#pragma once

#include "RHI/RHIRayShaderBase.h"

// A intersection shader, taken from a library by its function name; without such a function of this
// kind the shader has no bytecode.
class FRHIRayIntersectionShader : public FRHIRayShaderBase
{
public:
    FRHIRayIntersectionShader(FRHIDevice* device, const FComPointer<FRHIShadersLibrary>& library, const char* functionName);
};
