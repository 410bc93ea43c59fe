#pragma once

#include "RHI/RHIResource.h"

#include <vector>

class FRHIContext;

// The shaders of a draw with their root signature. Only what the context's draws need:
// vertex and pixel byte code and a root signature from the device cache.
class FRHILinkedProgram : public FRHIResource
{
public:
    explicit FRHILinkedProgram(FRHIDevice* device);

    // Copies the byte code and takes the root signature of the serialised blob.
    void Link(const void* vertexCode, size_t vertexSize, const void* pixelCode, size_t pixelSize, const void* rootSignatureBlob,
        uint32_t rootSignatureSize);
    bool IsLinked() const { return Linked != 0; }

    // Sets the root signature on the context's list and the shaders into the description;
    // true when the description changed.
    bool Bind(FRHIContext* context, D3D12_GRAPHICS_PIPELINE_STATE_DESC& desc);

private:
    std::vector<uint8_t> VertexCode;
    std::vector<uint8_t> PixelCode;
    ID3D12RootSignature* RootSignature = nullptr; // owned by the device cache
    uint8_t Linked = 0;
};
