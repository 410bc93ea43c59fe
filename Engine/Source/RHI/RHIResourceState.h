#pragma once

#include <wsl/winadapter.h>
#include <directx/d3d12.h>

#include <cstdint>
#include <map>
#include <vector>

// The tracked state of one resource: a whole-resource state (when HasWhole) that applies
// to every subresource without an entry of its own, plus per-subresource states.
struct FRHIResourceStates
{
    bool HasWhole = false;
    uint32_t Whole = 0;
    std::map<int32_t, uint32_t> Subresources;

    static FRHIResourceStates MakeWhole(uint32_t state)
    {
        FRHIResourceStates states;
        states.HasWhole = true;
        states.Whole = state;
        return states;
    }
    bool IsWhole() const { return HasWhole && Subresources.empty(); }
    // False when the subresource's state is not known here.
    bool Get(int32_t subresource, uint32_t& state) const
    {
        auto it = Subresources.find(subresource);
        if (it != Subresources.end())
        {
            state = it->second;
            return true;
        }
        state = Whole;
        return HasWhole;
    }
    void Set(int32_t subresource, uint32_t state)
    {
        if (HasWhole && state == Whole)
            Subresources.erase(subresource);
        else
            Subresources[subresource] = state;
    }
    void SetWhole(uint32_t state)
    {
        HasWhole = true;
        Whole = state;
        Subresources.clear();
    }
};

using FRHIResourceStateMap = std::map<ID3D12Resource*, FRHIResourceStates>;

// Number of subresources of a resource: mips x array slices x planes (buffers have one).
uint32_t GetSubresourceCount(ID3D12Resource* resource);

D3D12_RESOURCE_BARRIER MakeTransitionBarrier(ID3D12Resource* resource, uint32_t subresource, uint32_t before, uint32_t after);
