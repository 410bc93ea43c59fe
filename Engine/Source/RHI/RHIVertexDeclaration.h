#pragma once

#include "Core/NameKey.h"
#include "RHI/RHIResource.h"

#include <vector>

class FArchiveRead;
class FArchiveWrite;

// One element as stored raw (52 bytes, little-endian) in the scene model's archives.
struct FRHIVertexElement
{
    char SemanticName[32];
    uint8_t SemanticIndex;
    uint8_t Padding0[3];
    int32_t Format;
    int32_t ByteOffset;
    uint8_t InputSlot;
    uint8_t PerInstance;
    uint8_t Padding1[2];
    int32_t InstanceStepRate;
};
static_assert(sizeof(FRHIVertexElement) == 52, "stored element record is 52 bytes");

// The layout of vertex data: ordered elements and the stride of each of four input slots.
// Builds the input layout of pipeline states and a key of it for the pipeline-state cache.
class FRHIVertexDeclaration : public FRHIResource
{
public:
    static constexpr uint32_t MaxSlots = 4;

    explicit FRHIVertexDeclaration(FRHIDevice* device);

    void AddElement(const char* semanticName, uint32_t semanticIndex, uint32_t format, int32_t byteOffset, uint32_t inputSlot,
        bool perInstance, int32_t instanceStepRate);
    void RemoveElement(const char* semanticName, uint32_t semanticIndex, uint32_t inputSlot);
    void Clear();
    int32_t GetElementOffset(const char* semanticName, uint32_t semanticIndex, uint32_t inputSlot);
    uint32_t GetElementFormat(const char* semanticName, uint32_t semanticIndex, uint32_t inputSlot);
    void Build();
    void CopyFrom(const FRHIVertexDeclaration& other);
    // Bit 31 marks an explicit stride that Build keeps.
    void SetStride(uint32_t slot, int32_t stride);

    void Save(FArchiveWrite& archive) const;
    // False (and an empty declaration) when an element has an input slot above 3 or a
    // semantic name without its terminating NUL; a count beyond the bytes left reads nothing.
    bool Load(FArchiveRead& archive);

    const D3D12_INPUT_ELEMENT_DESC* GetElements() const { return InputLayout.empty() ? nullptr : InputLayout.data(); }
    uint32_t GetElementCount() const { return uint32_t(InputLayout.size()); }
    const std::vector<FRHIVertexElement>& GetVertexElements() const { return Elements; }
    FNameKey GetLayoutKey() const { return LayoutKey; }
    uint32_t GetStride(uint32_t slot) const { return slot < MaxSlots ? uint32_t(Strides[slot]) & 0x7FFFFFFFu : 0; }
    bool IsDirty() const { return Dirty != 0; }

private:
    int32_t Strides[MaxSlots] = {};
    std::vector<FRHIVertexElement> Elements;
    std::vector<D3D12_INPUT_ELEMENT_DESC> InputLayout;
    FNameKey LayoutKey = 0;
    uint8_t Dirty = 1;
};
