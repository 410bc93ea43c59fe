#pragma once

#include "Core/ComPointer.h"
#include "Core/NameKey.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHIRenderstate.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"
#include "RHI/RHIVertexDeclaration.h"
#include "Renderer/RendererQueueItems.h"
#include "Renderer/VertexBufferRing.h"

class FRHIContext;
class FRHIDevice;

// Draws textured, coloured triangles whose positions are in 0..1 of the viewport (y down).
class FTexturedTrianglesRenderer
{
public:
    static constexpr uint32_t VerticesPerBuffer = 6144;

    // fullWhite stands in for a missing texture (it may itself be null).
    FTexturedTrianglesRenderer(FRHIDevice* device, FRHITexture2D* fullWhite);

    void Begin(FRHIContext* context);
    // A triangle list in chunks of at most VerticesPerBuffer; the batch gives the texture.
    void DrawBatch(const FRendererTriangleBatch& batch, const FRendererTriangleVertex* vertices, uint32_t count, uint8_t linearFilter);
    void End();

private:
    FComPointer<FRHITexture2D> FullWhite;
    FVertexBufferRing Ring;
    FComPointer<FRHIVertexDeclaration> Declaration;
    FComPointer<FRHIRenderstate> State;
    FComPointer<FRHILinkedProgram> Program;
    FComPointer<FRHITextureSampler> Samplers[2];
    FComPointer<FRHIContext> Context;
    FNameKey TextureKey, ViewportKey, SamplerKey;
};
