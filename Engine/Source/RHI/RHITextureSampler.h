#pragma once

#include "RHI/RHIResource.h"

#include <cmath>
#include <cstring>

class FArchiveRead;
class FArchiveWrite;
struct FMD5Context;

enum FRHITextureFilter : uint32_t
{
    FRHITF_Point = 1,
    FRHITF_Linear = 2,
    FRHITF_Anisotropic = 3,
};

// One sampler state in engine terms with its D3D12 description, resolved lazily to a
// descriptor of the device's sampler cache. Its state is also a 63-byte record stored in
// the scene model's files and fed to material keys.
class FRHITextureSampler : public FRHIResource
{
public:
    explicit FRHITextureSampler(FRHIDevice* device);

    void SetMinFilter(uint32_t filter) { SetStage(MinFilter, filter); }
    void SetMagFilter(uint32_t filter) { SetStage(MagFilter, filter); }
    void SetMipFilter(uint32_t filter) { SetStage(MipFilter, filter); }
    void SetFilter(uint32_t minFilter, uint32_t magFilter, uint32_t mipFilter)
    {
        SetMinFilter(minFilter);
        SetMagFilter(magFilter);
        SetMipFilter(mipFilter);
    }
    // Engine address modes (FRHIAddressMode).
    void SetAddressU(uint32_t mode) { SetD3D(Desc.AddressU, mode); }
    void SetAddressV(uint32_t mode) { SetD3D(Desc.AddressV, mode); }
    void SetAddressW(uint32_t mode) { SetD3D(Desc.AddressW, mode); }
    void SetAddressMode(uint32_t u, uint32_t v, uint32_t w)
    {
        SetAddressU(u);
        SetAddressV(v);
        SetAddressW(w);
    }
    void SetBorderColor(float r, float g, float b, float a);
    void SetMaxAnisotropy(uint32_t value)
    {
        if (Desc.MaxAnisotropy != value)
        {
            Desc.MaxAnisotropy = value;
            Dirty = 1;
        }
    }
    // Engine comparison function (FRHICompareFunction); a change drops both reductions.
    void SetComparisonFunction(uint32_t function);
    void SetLOD(float bias, float minLOD, float maxLOD);
    void SetAutoAnisotropy(bool enabled)
    {
        if (AutoAnisotropy != uint8_t(enabled))
        {
            AutoAnisotropy = enabled;
            Dirty = 1;
        }
    }

    // The descriptor index (1-based) of the current state, rebuilt when dirty.
    uint32_t UpdateDescriptor();

    void Save(FArchiveWrite& archive) const;
    void Load(FArchiveRead& archive);
    void AppendToHash(FMD5Context& context) const;

    const D3D12_SAMPLER_DESC& GetDesc() const { return Desc; }
    bool IsDirty() const { return Dirty != 0; }
    uint32_t GetDescriptorIndex() const { return DescriptorIndex; }
    uint32_t GetMinFilter() const { return MinFilter; }
    uint32_t GetMagFilter() const { return MagFilter; }
    uint32_t GetMipFilter() const { return MipFilter; }
    bool GetMinimumReduction() const { return MinimumReduction != 0; }
    bool GetMaximumReduction() const { return MaximumReduction != 0; }
    bool GetAutoAnisotropy() const { return AutoAnisotropy != 0; }

    static constexpr size_t RecordSize = 63;

private:
    void SetStage(uint32_t& stage, uint32_t filter)
    {
        if (filter == 0)
            filter = FRHITF_Point;
        if (stage != filter)
        {
            stage = filter;
            Dirty = 1;
        }
    }
    void SetD3D(D3D12_TEXTURE_ADDRESS_MODE& field, uint32_t mode);
    // The record's bytes in order (Save, AppendToHash).
    void BuildRecord(uint8_t record[RecordSize]) const;

    uint32_t DescriptorIndex = 0;
    D3D12_SAMPLER_DESC Desc{};
    uint8_t Dirty = 1;
    uint8_t MinimumReduction = 0;
    uint8_t MaximumReduction = 0;
    uint32_t MinFilter = FRHITF_Linear;
    uint32_t MagFilter = FRHITF_Linear;
    uint32_t MipFilter = FRHITF_Linear;
    uint8_t AutoAnisotropy = 0;
};
