#pragma once

#include "RHI/RHIRayShaderBase.h"

// A ray-generation shader, taken from a library by its function name; without such a function of this
// kind the shader has no bytecode.
class FRHIRayGenShader : public FRHIRayShaderBase
{
public:
    FRHIRayGenShader(FRHIDevice* device, const FComPointer<FRHIShadersLibrary>& library, const char* functionName);
};
