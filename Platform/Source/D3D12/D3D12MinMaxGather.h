#pragma once

#include "D3D12/D3D12SamplerImagePairs.h"

#include <cstdint>
#include <vector>

// Direct3D's linear min/max reduction of a 2D footprint on a view the device cannot filter so:
// a sample of level 0 becomes four gathers (one per channel) of the bilinear footprint and the
// minimum or maximum of each channel's texels of non-zero weight, which is what Direct3D
// returns. The footprint and its weights are computed as the device's own min/max filter does
// (single precision, no sub-texel rounding), so a texel coordinate on a texel's centre leaves
// out the neighbours of weight 0.
//
// Only OpImageSampleExplicitLod with a constant level of 0 (and no operand but a constant
// offset of constant integers) of a 2D (or 2D array), single-sampled, non-depth image whose sampler and image are loaded straight
// from their variables qualifies: a gather reads level 0 alone, and other forms (implicit or
// other levels, gradients, arrays of descriptors) may read other texels. Whether the sampler's
// filters and level range make the sample read level 0's footprint alone is the caller's part.

struct FGatherSite
{
    FDescriptorSlot Sampler;
    FDescriptorSlot Image;
};

struct FGatherSites
{
    std::vector<FGatherSite> Sites;            // in the module's order
    std::vector<FDescriptorSlot> OtherSamplers; // samplers with a use that is no site (kAnySlot: untraceable)
};

FGatherSites FindGatherSites(const std::vector<uint32_t>& spirv);

enum class EGatherReduction : uint8_t
{
    None, // the site stays a sample
    Minimum,
    Maximum,
};

// Rewrites the sites FindGatherSites finds (reductions[i] for site i; missing entries are None).
// False (spirv unchanged) for a malformed module.
bool RewriteSitesAsGathers(std::vector<uint32_t>& spirv, const std::vector<EGatherReduction>& reductions);
