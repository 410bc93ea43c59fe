#pragma once

#include <cstdint>
#include <vector>

// Which sampler a shader uses with which image. The layer changes a sampler only where it
// reads an image that needs it (a min/max sampler on a view that cannot filter so), so it
// must know the images each sampler meets: the module combines them in OpSampledImage.

// A resource variable by its descriptor set and binding; kAnySlot where the analysis cannot
// tell which variable a value comes from.
struct FDescriptorSlot
{
    uint32_t Set = 0;
    uint32_t Binding = 0;
    bool operator==(const FDescriptorSlot& other) const { return Set == other.Set && Binding == other.Binding; }
};
constexpr FDescriptorSlot kAnySlot{UINT32_MAX, UINT32_MAX};

struct FSamplerImageSlots
{
    FDescriptorSlot Sampler;
    FDescriptorSlot Image;
};

// The sampler and image variables the module combines, traced through loads, access chains,
// copies, selections and function calls. A value the tracing cannot follow (or a malformed
// module) gives kAnySlot in its place, which stands for every variable of its kind.
std::vector<FSamplerImageSlots> FindSamplerImageSlots(const std::vector<uint32_t>& spirv);
