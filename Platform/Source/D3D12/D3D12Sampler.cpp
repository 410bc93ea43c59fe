// Vulkan samplers for Direct3D 12 sampler descriptions, made once per description.

#include "D3D12/D3D12Device.h"
#include "D3D12/D3D12MinMaxGather.h"

#include <algorithm>
#include <cfloat>

namespace
{
// Any mode outside the four listed cases, CLAMP included, becomes clamp-to-edge.
VkSamplerAddressMode ToAddressMode(D3D12_TEXTURE_ADDRESS_MODE mode)
{
    switch (mode)
    {
    case D3D12_TEXTURE_ADDRESS_MODE_WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case D3D12_TEXTURE_ADDRESS_MODE_MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case D3D12_TEXTURE_ADDRESS_MODE_BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    default: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    }
}

// Vulkan without custom border colours offers three: the nearest one is used.
VkBorderColor ToBorderColor(const FLOAT color[4])
{
    // Alpha under one half picks transparent black; otherwise the RGB sum decides, so {0.2, 0.3,
    // 0.1, 1} sums to 0.6 and becomes opaque black, while {1, 1, 1, 1} becomes opaque white.
    if (color[3] < 0.5f)
        return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (color[0] + color[1] + color[2] < 1.5f)
        return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
}

// Fills reduction when the filter asks for a minimum or maximum and chains it through pNext, so
// the caller's reduction must outlive every use of the returned info.
VkSamplerCreateInfo ToSamplerInfo(const D3D12_SAMPLER_DESC& desc, const VkPhysicalDeviceLimits& limits,
    VkSamplerReductionModeCreateInfo& reduction)
{
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    const UINT filter = desc.Filter;
    // An anisotropic filter forces linear min, mag and mip filtering whatever the other bits say.
    const bool anisotropic = (filter & 0x40) != 0;
    info.mipmapMode = (filter & 0x1) || anisotropic ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.magFilter = (filter & 0x4) || anisotropic ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.minFilter = (filter & 0x10) || anisotropic ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.addressModeU = ToAddressMode(desc.AddressU);
    info.addressModeV = ToAddressMode(desc.AddressV);
    info.addressModeW = ToAddressMode(desc.AddressW);
    // Bias and anisotropy are clamped to the device's limits so that vkCreateSampler receives
    // values within them.
    info.mipLodBias = std::clamp(desc.MipLODBias, -limits.maxSamplerLodBias, limits.maxSamplerLodBias);
    // A MaxAnisotropy of 0 or 1 leaves anisotropy off even when the filter is anisotropic.
    if (anisotropic && desc.MaxAnisotropy > 1)
    {
        info.anisotropyEnable = VK_TRUE;
        info.maxAnisotropy = std::min(float(desc.MaxAnisotropy), limits.maxSamplerAnisotropy);
    }
    // The reduction type sits above the filter bits: comparison and min/max each take their own
    // path, and the standard type adds nothing.
    const UINT reductionType = (filter >> 7) & 3;
    if (reductionType == D3D12_FILTER_REDUCTION_TYPE_COMPARISON)
    {
        info.compareEnable = VK_TRUE;
        // D3D12 numbers comparison functions from NEVER as 1 in the same order that Vulkan numbers
        // them from 0, so subtracting one maps them; any value outside that span becomes NEVER.
        info.compareOp = desc.ComparisonFunc >= D3D12_COMPARISON_FUNC_NEVER && desc.ComparisonFunc <= D3D12_COMPARISON_FUNC_ALWAYS
            ? VkCompareOp(desc.ComparisonFunc - 1)
            : VK_COMPARE_OP_NEVER;
    }
    else if (reductionType == D3D12_FILTER_REDUCTION_TYPE_MINIMUM || reductionType == D3D12_FILTER_REDUCTION_TYPE_MAXIMUM)
    {
        reduction.reductionMode =
            reductionType == D3D12_FILTER_REDUCTION_TYPE_MINIMUM ? VK_SAMPLER_REDUCTION_MODE_MIN : VK_SAMPLER_REDUCTION_MODE_MAX;
        info.pNext = &reduction;
    }
    info.minLod = std::clamp(desc.MinLOD, -1000.0f, 1000.0f);
    // maxLod is never below minLod, so MinLOD 2 with MaxLOD 0 gives the range 2 to 2.
    info.maxLod = std::clamp(desc.MaxLOD, info.minLod, 1000.0f);
    info.borderColor = ToBorderColor(desc.BorderColor);
    return info;
}
} // namespace

// Keys the cache on the description's raw bytes, so byte-identical descriptions share one sampler;
// a failed creation is not cached and is tried again on the next call.
VkSampler FD3D12Device::GetSampler(const D3D12_SAMPLER_DESC& desc)
{
    std::string key(reinterpret_cast<const char*>(&desc), sizeof(desc));
    std::lock_guard<std::mutex> lock(SamplerLock);
    auto found = Samplers.find(key);
    if (found != Samplers.end())
        return found->second;
    VkSamplerReductionModeCreateInfo reduction{VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO};
    const VkSamplerCreateInfo info = ToSamplerInfo(desc, Properties.limits, reduction);
    VkSampler sampler = VK_NULL_HANDLE;
    if (vkCreateSampler(Handle, &info, nullptr, &sampler) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    // A min/max sampler with any linear filtering also gets a twin that filters nearest, for views
    // whose format cannot be filtered that way.
    if (info.pNext == &reduction &&
        (info.minFilter == VK_FILTER_LINEAR || info.magFilter == VK_FILTER_LINEAR || info.mipmapMode == VK_SAMPLER_MIPMAP_MODE_LINEAR))
    {
        // Anisotropic filtering reads several texels whatever the filters say: it goes too.
        VkSamplerCreateInfo nearest = info;
        nearest.minFilter = nearest.magFilter = VK_FILTER_NEAREST;
        nearest.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        nearest.anisotropyEnable = VK_FALSE;
        nearest.maxAnisotropy = 1.0f;
        VkSampler fallback = VK_NULL_HANDLE;
        if (vkCreateSampler(Handle, &nearest, nullptr, &fallback) != VK_SUCCESS)
        {
            // Both samplers are created or neither is: the first is destroyed when its twin fails,
            // so the cache never holds half a pair.
            vkDestroySampler(Handle, sampler, nullptr);
            return VK_NULL_HANDLE;
        }
        // Kept under a key no description has, so the device destroys it with the others.
        Samplers.emplace(key + "nearest", fallback);
        // A sample of level 0 reads level 0's bilinear footprint alone where both filters are
        // linear (or anisotropic: no derivatives at an explicit level) and neither the bias nor
        // the lowest level moves it off level 0.
        const bool level0 = info.minFilter == VK_FILTER_LINEAR && info.magFilter == VK_FILTER_LINEAR && info.mipLodBias == 0.0f &&
            info.minLod <= 0.0f;
        const EGatherReduction gather = !level0 ? EGatherReduction::None
            : reduction.reductionMode == VK_SAMPLER_REDUCTION_MODE_MIN ? EGatherReduction::Minimum
                                                                       : EGatherReduction::Maximum;
        MinMaxFallbacks.emplace(sampler, FMinMaxTwin{fallback, uint8_t(gather)});
        // Set once any such twin exists and never cleared here.
        bLinearMinMaxSamplers = true;
    }
    Samplers.emplace(std::move(key), sampler);
    return sampler;
}

// Returns a pointer into the map, which stays valid across later insertions because std::map nodes
// do not move.
const FD3D12Device::FMinMaxTwin* FD3D12Device::FindMinMaxTwin(VkSampler sampler)
{
    std::lock_guard<std::mutex> lock(SamplerLock);
    auto found = MinMaxFallbacks.find(sampler);
    return found != MinMaxFallbacks.end() ? &found->second : nullptr;
}

// Caches per format whether optimal tiling supports min/max filtering, so the physical device is
// queried once per format.
bool FD3D12Device::CanFilterMinMax(VkFormat format)
{
    std::lock_guard<std::mutex> lock(SamplerLock);
    auto found = MinMaxFormats.find(format);
    if (found != MinMaxFormats.end())
        return found->second;
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(PhysicalDevice, format, &properties);
    return MinMaxFormats[format] = (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_MINMAX_BIT) != 0;
}

void FD3D12Device::ReportMinMaxFallback()
{
    // The atomic exchange lets only the first caller report, however many threads reach this
    // point.
    if (!bMinMaxFallbackReported.exchange(true))
        ReportMessage("A min/max sampler with linear filtering reads a view whose format the device cannot filter so: it samples "
                      "the nearest texel instead.");
}

// Expands the static form into a full description and shares the same cache; only opaque white
// sets the colour channels to 1, and only transparent black sets alpha to 0.
VkSampler FD3D12Device::GetSampler(const D3D12_STATIC_SAMPLER_DESC& desc)
{
    D3D12_SAMPLER_DESC sampler{};
    sampler.Filter = desc.Filter;
    sampler.AddressU = desc.AddressU;
    sampler.AddressV = desc.AddressV;
    sampler.AddressW = desc.AddressW;
    sampler.MipLODBias = desc.MipLODBias;
    sampler.MaxAnisotropy = desc.MaxAnisotropy;
    sampler.ComparisonFunc = desc.ComparisonFunc;
    const float value = desc.BorderColor == D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE ? 1.0f : 0.0f;
    sampler.BorderColor[0] = sampler.BorderColor[1] = sampler.BorderColor[2] = value;
    sampler.BorderColor[3] = desc.BorderColor == D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK ? 0.0f : 1.0f;
    sampler.MinLOD = desc.MinLOD;
    sampler.MaxLOD = desc.MaxLOD;
    return GetSampler(sampler);
}
