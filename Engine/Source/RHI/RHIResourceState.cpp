/*
 * Counts the subresources of a resource and builds transition barriers, both for use in
 * per-subresource state tracking.
 */
#include "RHI/RHIResourceState.h"

uint32_t GetSubresourceCount(ID3D12Resource* resource)
{
    if (!resource)
        return 1;
    const D3D12_RESOURCE_DESC desc = resource->GetDesc();
    if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
        return 1;
    // A description with zero mip levels counts as one mip. A 3D texture has one slice, because
    // its depth is not an array dimension.
    const uint32_t mips = desc.MipLevels ? desc.MipLevels : 1;
    const uint32_t slices = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D ? 1 : (desc.DepthOrArraySize ? desc.DepthOrArraySize : 1);
    uint32_t planes = 1;
    // Depth formats with a stencil part have two planes. For example, a D24S8 texture with 10 mips
    // and 6 slices has 10 x 6 x 2 = 120 subresources.
    switch (desc.Format)
    {
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_R32G8X24_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT: planes = 2; break;
    default: break;
    }
    return mips * slices * planes;
}

// Builds a plain transition without split flags; the states arrive as raw numbers and are cast.
D3D12_RESOURCE_BARRIER MakeTransitionBarrier(ID3D12Resource* resource, uint32_t subresource, uint32_t before, uint32_t after)
{
    D3D12_RESOURCE_BARRIER barrier{};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Flags = D3D12_RESOURCE_BARRIER_FLAG_NONE;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = subresource;
    barrier.Transition.StateBefore = D3D12_RESOURCE_STATES(before);
    barrier.Transition.StateAfter = D3D12_RESOURCE_STATES(after);
    return barrier;
}
