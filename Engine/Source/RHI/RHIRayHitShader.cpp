/*
 * Forwards the hit-shader resource type and its reflection-failure message to the shared
 * ray-shader base constructor.
 */
#include "RHI/RHIRayHitShader.h"

FRHIRayHitShader::FRHIRayHitShader(FRHIDevice* device, const FComPointer<FRHIShadersLibrary>& library, const char* functionName)
    : FRHIRayShaderBase(FRHIRT_RayHitShader, device, library.Get(), functionName, "Cannot reflect HitShader !")
{
}
