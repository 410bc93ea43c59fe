#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"

#include <cstdint>

class FRHIBaseShader;
class FRHIBaseShaderCB;
class FRHILinkedProgram;
class FRHITexture;
class FRHITextureSampler;
struct FTweakableParameterInfo;

// A provider of effect-parameter values. The renderers batch draws by ContentHash: two
// providers with the same hash feed the same values.
class FRendererFXParametersInterface : public FComRefCounted
{
public:
    virtual void ApplyToShader(const FComPointer<FRHIBaseShader>& shader, const FComPointer<FRHIBaseShaderCB>& state) const = 0;
    virtual void ApplyToProgram(FRHILinkedProgram* program) const = 0;
    virtual uint64_t GetParameterInfoCount() const = 0;
    virtual const FTweakableParameterInfo* FindParameterInfo(uint64_t key) const = 0;
    virtual const FTweakableParameterInfo* GetParameterInfo(uint32_t index) const = 0;
    virtual bool GetValue(uint64_t key, void* out) const = 0;
    // The same, copying at most size bytes: for destinations of a fixed size. Providers that
    // cannot bound the copy give nothing.
    virtual bool GetValue(uint64_t key, void* out, uint32_t size) const { return false; }
    virtual FComPointer<FRHITexture> GetTexture(uint64_t key) const = 0;
    virtual FComPointer<FRHITextureSampler> GetSampler(uint64_t key) const = 0;
    virtual uint32_t GetInstanceID() const { return 0; }
    virtual bool IsTwoSided() const { return false; }

    uint64_t ContentHash = 0;
};
