#pragma once

#include "RHI/RHIResource.h"

#include <string>
#include <vector>

// The input layout of a draw: elements and the stride of each of the four vertex slots.
class FRHIVertexDeclaration : public FRHIResource
{
public:
    explicit FRHIVertexDeclaration(FRHIDevice* device);

    void AddElement(const char* semantic, uint32_t semanticIndex, DXGI_FORMAT format, uint32_t slot, uint32_t offset);
    void SetStride(uint32_t slot, uint32_t stride);
    // Rebuilds the element array and its key when elements changed.
    void Update();

    const D3D12_INPUT_ELEMENT_DESC* GetElements() const { return Elements.empty() ? nullptr : Elements.data(); }
    uint32_t GetElementCount() const { return uint32_t(Elements.size()); }
    uint64_t GetLayoutKey() const { return LayoutKey; }
    uint32_t GetStride(uint32_t slot) const { return Strides[slot] & 0x7FFFFFFFu; }

private:
    std::vector<std::string> Semantics;
    std::vector<D3D12_INPUT_ELEMENT_DESC> Elements;
    uint32_t Strides[4] = {};
    uint64_t LayoutKey = 0;
    uint8_t Dirty = 1;
};
