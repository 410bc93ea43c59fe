#include "RHI/RHIVertexDeclaration.h"

#include "Core/NameKey.h"

#include <cstring>

FRHIVertexDeclaration::FRHIVertexDeclaration(FRHIDevice* device) : FRHIResource(FRHIRT_VertexDeclaration, device)
{
}

void FRHIVertexDeclaration::AddElement(const char* semantic, uint32_t semanticIndex, DXGI_FORMAT format, uint32_t slot, uint32_t offset)
{
    Semantics.emplace_back(semantic ? semantic : "");
    D3D12_INPUT_ELEMENT_DESC element{};
    element.SemanticIndex = semanticIndex;
    element.Format = format;
    element.InputSlot = slot;
    element.AlignedByteOffset = offset;
    element.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
    Elements.push_back(element);
    Dirty = 1;
}

void FRHIVertexDeclaration::SetStride(uint32_t slot, uint32_t stride)
{
    if (slot < 4)
        Strides[slot] = stride;
}

void FRHIVertexDeclaration::Update()
{
    if (!Dirty)
        return;
    FMD5Context md5;
    FMD5Context::Begin(&md5);
    for (size_t i = 0; i < Elements.size(); ++i)
    {
        Elements[i].SemanticName = Semantics[i].c_str();
        md5.UpdateBytes(Semantics[i].data(), Semantics[i].size());
        md5.UpdateBytes(&Elements[i].SemanticIndex, 4);
        md5.UpdateBytes(&Elements[i].Format, 4);
        md5.UpdateBytes(&Elements[i].InputSlot, 4);
        md5.UpdateBytes(&Elements[i].AlignedByteOffset, 4);
    }
    const uint32_t count = uint32_t(Elements.size());
    md5.UpdateBytes(&count, 4);
    LayoutKey = md5.FinishKey();
    Dirty = 0;
}
