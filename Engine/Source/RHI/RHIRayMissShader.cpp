/*
 * Forwards the miss-shader resource type and its reflection-failure message to the shared
 * ray-shader base constructor.
 */
#include "RHI/RHIRayMissShader.h"

FRHIRayMissShader::FRHIRayMissShader(FRHIDevice* device, const FComPointer<FRHIShadersLibrary>& library, const char* functionName)
    : FRHIRayShaderBase(FRHIRT_RayMissShader, device, library.Get(), functionName, "Cannot reflect MissShader !")
{
}
