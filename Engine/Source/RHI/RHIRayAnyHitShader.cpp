/*
 * Forwards the any-hit resource type and its reflection-failure message to the shared ray-shader
 * base constructor.
 */
#include "RHI/RHIRayAnyHitShader.h"

FRHIRayAnyHitShader::FRHIRayAnyHitShader(FRHIDevice* device, const FComPointer<FRHIShadersLibrary>& library, const char* functionName)
    : FRHIRayShaderBase(FRHIRT_RayAnyHitShader, device, library.Get(), functionName, "Cannot reflect AnyHitShader !")
{
}
