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

// Draws textured quads on the 1600 x 900 canvas into the bound framebuffer, one draw each.
class FTexturedQuadsRenderer
{
public:
    // fullWhite stands in for a missing texture (it may itself be null: a null texture samples 0).
    FTexturedQuadsRenderer(FRHIDevice* device, FRHITexture2D* fullWhite);

    void Begin(FRHIContext* context);
    // opaque: the texture's alpha becomes 1; linear: linear instead of point filtering (both
    // wrap); sRGB: the texel's colour is converted from linear to sRGB before the colour
    // multiplies it; blend 1: additive instead of alpha blending, 2: none (the quad's colours
    // replace the target's, which a CPU rasteriser then need not read).
    void AddQuad(const FRendererRect& rect, FRHITexture* texture, const FRendererRect& textureRect, const FVector4DFloat& color,
        uint8_t opaque, uint8_t linearFilter, uint8_t sRGBOutput, uint8_t blend);
    void End();

private:
    FComPointer<FRHITexture2D> FullWhite;
    FVertexBufferRing Ring;
    FComPointer<FRHIVertexDeclaration> Declaration;
    FComPointer<FRHIRenderstate> States[3];
    FComPointer<FRHILinkedProgram> Programs[2];
    FComPointer<FRHITextureSampler> Samplers[2];
    FComPointer<FRHIContext> Context;
    FNameKey TextureKey, ColorKey, AlphaFactorKey, ViewportKey, SamplerKey;
};
