/*
 * Forwards the ray-generation resource type and its reflection-failure message to the shared
 * ray-shader base constructor.
 */
#include "RHI/RHIRayGenShader.h"

FRHIRayGenShader::FRHIRayGenShader(FRHIDevice* device, const FComPointer<FRHIShadersLibrary>& library, const char* functionName)
    : FRHIRayShaderBase(FRHIRT_RayGenShader, device, library.Get(), functionName, "Cannot reflect GenShader !")
{
}
