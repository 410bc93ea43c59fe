#pragma once

#include "RHI/RHIResource.h"

enum FRHITextureFilter : uint32_t
{
    FRHITF_Point = 0,
    FRHITF_Linear = 1,
};

// A sampler state and its descriptor in the device's sampler allocator. Only what the
// device's default samplers need: filters and address modes.
class FRHITextureSampler : public FRHIResource
{
public:
    explicit FRHITextureSampler(FRHIDevice* device);

    void SetFilter(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter);
    // D3D12 address modes.
    void SetAddressMode(uint32_t u, uint32_t v, uint32_t w);
    // The descriptor index (1-based) of the current state.
    uint32_t UpdateDescriptor();

    const D3D12_SAMPLER_DESC& GetDesc() const { return Desc; }
    bool IsDirty() const { return Dirty != 0; }

private:
    D3D12_SAMPLER_DESC Desc{};
    uint32_t MinFilter = FRHITF_Linear;
    uint32_t MagFilter = FRHITF_Linear;
    uint32_t MipFilter = FRHITF_Linear;
    uint32_t DescriptorIndex = 0;
    uint8_t Dirty = 1;
};
