/*
 * Holds a declaration's vertex elements and per-slot strides, and turns them into a D3D12 input
 * layout only when needed. Every edit sets Dirty, and the next lookup calls Build, which rebuilds
 * the layout, derives the strides and hashes the layout into LayoutKey with MD5. A slot's stride
 * is kept as set only when its sign bit is set; Build replaces any other value with the derived
 * one. Save writes the strides and the raw element array, and Load reads them back after checking
 * each element.
 */
#include "RHI/RHIVertexDeclaration.h"

#include "Filesystem/Archive.h"
#include "RHI/RHIDevice.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace
{
bool Matches(const FRHIVertexElement& element, const char* name, uint32_t index, uint32_t slot)
{
    // Semantic names are compared without regard to case, and a null name matches an empty one.
    return element.SemanticIndex == index && element.InputSlot == slot && strcasecmp(element.SemanticName, name ? name : "") == 0;
}
} // namespace

FRHIVertexDeclaration::FRHIVertexDeclaration(FRHIDevice* device) : FRHIResource(FRHIRT_VertexDeclaration, device)
{
    Elements.reserve(8);
}

void FRHIVertexDeclaration::AddElement(const char* semanticName, uint32_t semanticIndex, uint32_t format, int32_t byteOffset,
    uint32_t inputSlot, bool perInstance, int32_t instanceStepRate)
{
    FRHIVertexElement element{};
    if (semanticName)
        strncpy(element.SemanticName, semanticName, sizeof(element.SemanticName) - 1);
    // Index and slot keep only their low 8 bits, so slot 260 becomes 4.
    element.SemanticIndex = uint8_t(semanticIndex);
    element.Format = int32_t(format);
    element.ByteOffset = byteOffset;
    element.InputSlot = uint8_t(inputSlot);
    element.PerInstance = perInstance ? 1 : 0;
    // A per-vertex element always gets step rate 0.
    element.InstanceStepRate = perInstance ? instanceStepRate : 0;
    Elements.push_back(element);
    Dirty = 1;
}

void FRHIVertexDeclaration::RemoveElement(const char* semanticName, uint32_t semanticIndex, uint32_t inputSlot)
{
    const size_t before = Elements.size();
    // Every matching element is removed, duplicates included, and Dirty is set only when at least
    // one was.
    Elements.erase(std::remove_if(Elements.begin(), Elements.end(),
                       [&](const FRHIVertexElement& element) { return Matches(element, semanticName, semanticIndex, inputSlot); }),
        Elements.end());
    if (Elements.size() != before)
        Dirty = 1;
}

void FRHIVertexDeclaration::Clear()
{
    if (!Elements.empty())
        Dirty = 1;
    Elements.clear();
    // Strides set through SetStride are cleared as well, not only the elements.
    memset(Strides, 0, sizeof(Strides));
}

int32_t FRHIVertexDeclaration::GetElementOffset(const char* semanticName, uint32_t semanticIndex, uint32_t inputSlot)
{
    if (Dirty)
        Build();
    // The first match in insertion order wins.
    for (const FRHIVertexElement& element : Elements)
        if (Matches(element, semanticName, semanticIndex, inputSlot))
            return element.ByteOffset;
    return -1;
}

uint32_t FRHIVertexDeclaration::GetElementFormat(const char* semanticName, uint32_t semanticIndex, uint32_t inputSlot)
{
    if (Dirty)
        Build();
    for (const FRHIVertexElement& element : Elements)
        if (Matches(element, semanticName, semanticIndex, inputSlot))
            return uint32_t(element.Format);
    // 0 also means no match, so it cannot be told apart from an element whose format is 0.
    return 0;
}

void FRHIVertexDeclaration::SetStride(uint32_t slot, int32_t stride)
{
    // Slots from MaxSlots up are ignored; only a value with the sign bit set survives the next
    // Build.
    if (slot < MaxSlots)
    {
        Strides[slot] = stride;
        Dirty = 1;
    }
}

void FRHIVertexDeclaration::Build()
{
    InputLayout.clear();
    InputLayout.reserve(Elements.size());
    int64_t strides[MaxSlots] = {};
    for (const FRHIVertexElement& element : Elements)
    {
        const DXGI_FORMAT format = FRHIDevice::FormatToDXGI(uint32_t(element.Format), 26, false, false, false);
        const uint32_t size = FRHIDevice::GetDXGIFormatSize(format);
        if (element.InputSlot < MaxSlots)
            strides[element.InputSlot] = std::max<int64_t>(strides[element.InputSlot], int64_t(element.ByteOffset) + size);
        D3D12_INPUT_ELEMENT_DESC desc{};
        desc.SemanticName = element.SemanticName;
        desc.SemanticIndex = element.SemanticIndex;
        desc.Format = format;
        desc.InputSlot = element.InputSlot;
        desc.AlignedByteOffset = UINT(element.ByteOffset);
        desc.InputSlotClass = element.PerInstance ? D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA : D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
        desc.InstanceDataStepRate = UINT(element.InstanceStepRate);
        InputLayout.push_back(desc);
    }
    for (uint32_t slot = 0; slot < MaxSlots; ++slot)
        if (!(uint32_t(Strides[slot]) & 0x80000000u))
            Strides[slot] = int32_t(std::min<int64_t>(strides[slot], 0x7FFFFFFF));
    Dirty = 0;
    // The key covers every element in order, so the same elements in another order give another
    // key.
    FMD5Context md5;
    FMD5Context::Begin(&md5);
    for (const D3D12_INPUT_ELEMENT_DESC& desc : InputLayout)
    {
        md5.UpdateString(desc.SemanticName);
        const uint32_t fields[6] = {desc.SemanticIndex, uint32_t(desc.Format), desc.InputSlot, desc.AlignedByteOffset,
            uint32_t(desc.InputSlotClass), desc.InstanceDataStepRate};
        md5.UpdateBytes(fields, sizeof(fields));
    }
    LayoutKey = md5.FinishKey();
}

void FRHIVertexDeclaration::CopyFrom(const FRHIVertexDeclaration& other)
{
    if (&other == this)
        return;
    // InputLayout is not copied; setting Dirty makes the next lookup rebuild it.
    Elements = other.Elements;
    memcpy(Strides, other.Strides, sizeof(Strides));
    Dirty = 1;
}

void FRHIVertexDeclaration::Save(FArchiveWrite& archive) const
{
    // The stream holds the raw strides array, a 64-bit element count, then the elements as raw
    // bytes.
    archive.WriteBytes(Strides, sizeof(Strides));
    const uint64_t count = Elements.size();
    archive.WriteValue(count);
    if (count)
        archive.WriteBytes(Elements.data(), int64_t(count * sizeof(FRHIVertexElement)));
}

bool FRHIVertexDeclaration::Load(FArchiveRead& archive)
{
    // The state is emptied and marked dirty first, so a failed load leaves an empty declaration
    // rather than a partial one.
    Elements.clear();
    InputLayout.clear();
    memset(Strides, 0, sizeof(Strides));
    Dirty = 1;
    int32_t strides[MaxSlots] = {};
    archive.ReadBytes(strides, sizeof(strides));
    // The count is checked against the bytes left; a larger one reads nothing.
    std::vector<FRHIVertexElement> elements;
    archive.ReadVector(elements);
    for (const FRHIVertexElement& element : elements)
        if (element.InputSlot >= MaxSlots || memchr(element.SemanticName, 0, sizeof(element.SemanticName)) == nullptr)
            return false;
    Elements = std::move(elements);
    memcpy(Strides, strides, sizeof(Strides));
    return true;
}
