#include "RHI/RHITextureSampler.h"

#include "RHI/RHIDevice.h"

#include <cfloat>
#include <cstring>

FRHITextureSampler::FRHITextureSampler(FRHIDevice* device) : FRHIResource(FRHIRT_TextureSampler, device)
{
    memset(&Desc, 0, sizeof(Desc));
    Desc.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
    Desc.AddressU = Desc.AddressV = Desc.AddressW = D3D12_TEXTURE_ADDRESS_MODE_WRAP;
    Desc.MaxAnisotropy = 1;
    Desc.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
    Desc.MinLOD = -FLT_MAX;
    Desc.MaxLOD = FLT_MAX;
}

void FRHITextureSampler::SetFilter(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter)
{
    if (minFilter == MinFilter && magFilter == MagFilter && mipFilter == MipFilter)
        return;
    MinFilter = minFilter;
    MagFilter = magFilter;
    MipFilter = mipFilter;
    Desc.Filter = D3D12_FILTER((MinFilter == FRHITF_Linear ? 0x10 : 0) | (MagFilter == FRHITF_Linear ? 0x4 : 0) |
        (MipFilter == FRHITF_Linear ? 0x1 : 0));
    Dirty = 1;
}

void FRHITextureSampler::SetAddressMode(uint32_t u, uint32_t v, uint32_t w)
{
    if (uint32_t(Desc.AddressU) == u && uint32_t(Desc.AddressV) == v && uint32_t(Desc.AddressW) == w)
        return;
    Desc.AddressU = D3D12_TEXTURE_ADDRESS_MODE(u);
    Desc.AddressV = D3D12_TEXTURE_ADDRESS_MODE(v);
    Desc.AddressW = D3D12_TEXTURE_ADDRESS_MODE(w);
    Dirty = 1;
}

uint32_t FRHITextureSampler::UpdateDescriptor()
{
    if (Dirty)
    {
        DescriptorIndex = Device->GetSamplerDescriptor(Desc);
        Dirty = 0;
    }
    return DescriptorIndex;
}
