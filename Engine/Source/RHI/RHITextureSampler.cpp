/*
 * Keeps a D3D12 sampler description in step with engine filter, address, comparison, reduction and
 * LOD settings. Each setter converts the engine value, stores it only when it differs, and then
 * sets Dirty. UpdateDescriptor works only when dirty: it folds the three filter stages, anisotropy
 * and reduction into a D3D12 filter value and asks the device for a descriptor index. BuildRecord
 * writes the state as a fixed-size record for Save and AppendToHash, and Load reads the same field
 * order back.
 */
#include "RHI/RHITextureSampler.h"

#include "Core/Log.h"
#include "Core/NameKey.h"
#include "Filesystem/Archive.h"
#include "RHI/RHIDevice.h"

#include <cfloat>
#include <cstring>

namespace
{
constexpr float LODEpsilon = 6.103515625e-05f; // 2^-14

// Copies raw bytes and advances the cursor with no bounds check, so the caller's buffer must hold
// the whole record.
template <typename T>
void Put(uint8_t*& out, const T& value)
{
    memcpy(out, &value, sizeof(T));
    out += sizeof(T);
}
} // namespace

FRHITextureSampler::FRHITextureSampler(FRHIDevice* device) : FRHIResource(FRHIRT_TextureSampler, device)
{
    // The whole description is zeroed first so fields not set below, and any padding, are zero.
    memset(&Desc, 0, sizeof(Desc));
    Desc.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
    Desc.AddressU = Desc.AddressV = Desc.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    Desc.MipLODBias = 0.0f;
    Desc.MaxAnisotropy = 1;
    Desc.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
    // Opaque white border, and LOD limits of plus and minus FLT_MAX, so no mip level is clamped by
    // default.
    for (float& channel : Desc.BorderColor)
        channel = 1.0f;
    Desc.MinLOD = -FLT_MAX;
    Desc.MaxLOD = FLT_MAX;
}

void FRHITextureSampler::SetD3D(D3D12_TEXTURE_ADDRESS_MODE& field, uint32_t mode)
{
    // The engine mode is converted before comparing, so Dirty is only set when the D3D12 value
    // really changes.
    const D3D12_TEXTURE_ADDRESS_MODE value = D3D12_TEXTURE_ADDRESS_MODE(FRHIDevice::AddressModeToD3D12(mode));
    if (field != value)
    {
        field = value;
        Dirty = 1;
    }
}

void FRHITextureSampler::SetBorderColor(float r, float g, float b, float a)
{
    const float colour[4] = {r, g, b, a};
    // A bitwise compare, so -0.0 and 0.0 count as different colours.
    if (memcmp(colour, Desc.BorderColor, sizeof(colour)) != 0)
    {
        memcpy(Desc.BorderColor, colour, sizeof(colour));
        Dirty = 1;
    }
}

void FRHITextureSampler::SetComparisonFunction(uint32_t function)
{
    const D3D12_COMPARISON_FUNC value = D3D12_COMPARISON_FUNC(FRHIDevice::CompareFuncToD3D12(function));
    if (Desc.ComparisonFunc != value)
    {
        Desc.ComparisonFunc = value;
        // The reductions are cleared whenever the comparison changes; in UpdateDescriptor a real
        // comparison outranks them anyway.
        MinimumReduction = MaximumReduction = 0;
        Dirty = 1;
    }
}

void FRHITextureSampler::SetLOD(float bias, float minLOD, float maxLOD)
{
    // The limits are +-FLT_MAX by default: compare as doubles so the differences stay finite.
    auto differs = [](float a, float b) { return std::fabs(double(a) - double(b)) >= double(LODEpsilon); };
    // All three values are stored together once any one moves by at least 2^-14: changing the bias
    // from 0 to 0.00001 sets nothing.
    if (differs(bias, Desc.MipLODBias) || differs(minLOD, Desc.MinLOD) || differs(maxLOD, Desc.MaxLOD))
    {
        Desc.MipLODBias = bias;
        Desc.MinLOD = minLOD;
        Desc.MaxLOD = maxLOD;
        Dirty = 1;
    }
}

uint32_t FRHITextureSampler::UpdateDescriptor()
{
    // A clean sampler returns its cached index without calling the device.
    if (!Dirty)
        return DescriptorIndex;
    // Local copies, so auto anisotropy overrides the stages for this build without changing the
    // stored filters that getters and records report.
    uint32_t stages[3] = {MinFilter, MagFilter, MipFilter};
    if (AutoAnisotropy && Device && Device->GetMaxAnisotropy() >= 2)
    {
        // This writes the device maximum into Desc itself, so it also reaches the saved record and
        // the hash.
        Desc.MaxAnisotropy = Device->GetMaxAnisotropy();
        stages[0] = stages[1] = stages[2] = FRHITF_Anisotropic;
    }
    bool anisotropic = false;
    for (uint32_t& stage : stages)
    {
        // Anisotropic filtering with a maximum below 2 is downgraded to linear.
        if (stage == FRHITF_Anisotropic && Desc.MaxAnisotropy < 2)
            stage = FRHITF_Linear;
        anisotropic |= stage == FRHITF_Anisotropic;
    }
    // Reduction codes follow D3D12's filter reduction types: 1 comparison, 2 minimum, 3 maximum; a
    // comparison other than NEVER or ALWAYS wins over both flags.
    uint32_t reduction = 0;
    if (Desc.ComparisonFunc != D3D12_COMPARISON_FUNC_NEVER && Desc.ComparisonFunc != D3D12_COMPARISON_FUNC_ALWAYS)
        reduction = 1;
    else if (MinimumReduction)
        reduction = 2;
    else if (MaximumReduction)
        reduction = 3;
    if (anisotropic)
        Desc.Filter = D3D12_FILTER(0x55 | (reduction << 7));
    else
    {
        // SetStage maps 0 to point, so only values outside 1 to 3 end up here; the early return
        // leaves Dirty set, so the next call tries again.
        for (uint32_t stage : stages)
            if (stage != FRHITF_Point && stage != FRHITF_Linear)
            {
                LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Unsupported filtering mode !");
                return DescriptorIndex;
            }
        const uint32_t minBit = stages[0] == FRHITF_Linear ? 1 : 0;
        const uint32_t magBit = stages[1] == FRHITF_Linear ? 1 : 0;
        const uint32_t mipBit = stages[2] == FRHITF_Linear ? 1 : 0;
        // Min at bit 4, mag at bit 2, mip at bit 0: min linear, mag point, mip linear with no
        // reduction gives 0x11.
        Desc.Filter = D3D12_FILTER((minBit << 4) | (magBit << 2) | mipBit | (reduction << 7));
    }
    // Without a device the index is 0, which the 1-based scheme leaves for no descriptor.
    DescriptorIndex = Device ? Device->GetSamplerDescriptor(Desc) : 0;
    Dirty = 0;
    return DescriptorIndex;
}

void FRHITextureSampler::BuildRecord(uint8_t record[RecordSize]) const
{
    // With the comparison and address values at 4 bytes each, the fields add up to RecordSize: 16
    // + 4 + 4 + 16 + 8 + 2 + 12 + 1 = 63.
    uint8_t* out = record;
    Put(out, FRHIDevice::CompareFuncFromD3D12(Desc.ComparisonFunc));
    Put(out, FRHIDevice::AddressModeFromD3D12(Desc.AddressU));
    Put(out, FRHIDevice::AddressModeFromD3D12(Desc.AddressV));
    Put(out, FRHIDevice::AddressModeFromD3D12(Desc.AddressW));
    Put(out, Desc.MipLODBias);
    Put(out, uint32_t(Desc.MaxAnisotropy));
    for (float channel : Desc.BorderColor)
        Put(out, channel);
    Put(out, Desc.MinLOD);
    Put(out, Desc.MaxLOD);
    Put(out, MinimumReduction);
    Put(out, MaximumReduction);
    Put(out, MinFilter);
    Put(out, MagFilter);
    Put(out, MipFilter);
    Put(out, AutoAnisotropy);
}

void FRHITextureSampler::Save(FArchiveWrite& archive) const
{
    uint8_t record[RecordSize];
    BuildRecord(record);
    archive.WriteBytes(record, RecordSize);
}

void FRHITextureSampler::AppendToHash(FMD5Context& context) const
{
    uint8_t record[RecordSize];
    BuildRecord(record);
    context.UpdateBytes(record, RecordSize);
}

void FRHITextureSampler::Load(FArchiveRead& archive)
{
    // Most fields below are written directly, bypassing the setters, so Dirty is set by hand
    // first.
    Dirty = 1;
    uint32_t comparison = 0, u = 0, v = 0, w = 0, minFilter = 0, magFilter = 0, mipFilter = 0;
    archive.ReadValue(comparison).ReadValue(u).ReadValue(v).ReadValue(w);
    archive.ReadValue(Desc.MipLODBias);
    // The record stores anisotropy as a uint32, so it is read through one before being narrowed
    // into Desc.
    uint32_t anisotropy = Desc.MaxAnisotropy;
    archive.ReadValue(anisotropy);
    Desc.MaxAnisotropy = anisotropy;
    for (float& channel : Desc.BorderColor)
        archive.ReadValue(channel);
    archive.ReadValue(Desc.MinLOD).ReadValue(Desc.MaxLOD);
    archive.ReadValue(MinimumReduction).ReadValue(MaximumReduction);
    archive.ReadValue(minFilter).ReadValue(magFilter).ReadValue(mipFilter);
    archive.ReadValue(AutoAnisotropy);
    // The setters run last because filters, comparison and address are stored in engine terms;
    // SetComparisonFunction comes after the reductions are read, so a loaded comparison that
    // differs from the current one clears the loaded reduction flags.
    SetFilter(minFilter, magFilter, mipFilter);
    SetComparisonFunction(comparison);
    SetAddressMode(u, v, w);
}
