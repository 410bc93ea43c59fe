/*
 * Forwards the intersection-shader resource type and its reflection-failure message to the shared
 * ray-shader base constructor.
 */
#include "RHI/RHIRayIntersectionShader.h"

FRHIRayIntersectionShader::FRHIRayIntersectionShader(FRHIDevice* device, const FComPointer<FRHIShadersLibrary>& library, const char* functionName)
    : FRHIRayShaderBase(FRHIRT_RayIntersectionShader, device, library.Get(), functionName, "Cannot reflect IntersectionShader !")
{
}
