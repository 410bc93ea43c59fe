#pragma once

#include "Core/ComPointer.h"
#include "Core/NameKey.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHIRenderstate.h"
#include "RHI/RHIVertexDeclaration.h"
#include "Renderer/RendererQueueItems.h"
#include "Renderer/VertexBufferRing.h"

#include <vector>

class FRHIContext;
class FRHIDevice;

// Draws coloured lines on the 1600 x 900 canvas into the bound framebuffer.
class F2DLinesRenderer
{
public:
    static constexpr uint32_t VerticesPerBuffer = 512;

    explicit F2DLinesRenderer(FRHIDevice* device);

    void Begin(FRHIContext* context);
    // Two vertices a line, drawn in chunks of at most VerticesPerBuffer, one ring buffer each.
    void DrawLines(const std::vector<FRendererLineVertex>& vertices);
    void End();

private:
    FVertexBufferRing Ring;
    FComPointer<FRHIVertexDeclaration> Declaration;
    FComPointer<FRHIRenderstate> State;
    FComPointer<FRHILinkedProgram> Program;
    FComPointer<FRHIContext> Context;
    FNameKey ViewportKey;
};
