/*
 * Draws line lists on the 2D canvas from a ring of vertex buffers, using a position-and-colour
 * layout, the shared 2D render state and a program built from the inline shader. Begin keeps the
 * context and uploads the canvas viewport to IN_Viewport, DrawLines hands the vertices to the ring
 * to be drawn in chunks on that context, and End drops the context, so DrawLines belongs between
 * Begin and End.
 */
#include "Renderer/2DLinesRenderer.h"

#include "RHI/RHIDevice.h"
#include "Renderer/Renderer2DPrograms.h"


namespace
{
// Canvas position through "IN_Viewport", the vertex colour as it is.
const char* GLinesSource = R"(
cbuffer LineConstants : register(b0)
{
    float4 IN_Viewport;
};

struct FLineVertex
{
    float4 Position : SV_Position;
    float4 Color : COLOR0;
};

FLineVertex VSMain(float3 position : POSITION, float4 color : COLOR0)
{
    FLineVertex output;
    output.Position = float4(position.xy * IN_Viewport.xy + IN_Viewport.zw, 0.0, 1.0);
    output.Color = color;
    return output;
}

float4 PSMain(FLineVertex input) : SV_Target
{
    return input.Color;
}
)";
} // namespace

F2DLinesRenderer::F2DLinesRenderer(FRHIDevice* device) : ViewportKey(ComputeNameKey("IN_Viewport"))
{
    if (!device)
        return;
    // The ring has eight buffers, each sized for VerticesPerBuffer (512) vertices.
    Ring.Create(device, 8, VerticesPerBuffer * sizeof(FRendererLineVertex), sizeof(FRendererLineVertex), L"2DLinesRendererVB");
    Declaration = device->CreateVertexDeclaration();
    Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    Declaration->AddElement("COLOR", 0, FRHIPF_R8G8B8A8UNorm, 12, 0, false, 0);
    State = CreateRenderer2DState(device, false);
    Program = CreateRenderer2DProgram(device, GLinesSource, "PSMain");
}

void F2DLinesRenderer::Begin(FRHIContext* context)
{
    Context = context;
    if (Program)
        Program->SetVector(ViewportKey, GCanvasViewport);
}

void F2DLinesRenderer::DrawLines(const std::vector<FRendererLineVertex>& vertices)
{
    Ring.DrawChunked(Context, FRHIPT_LineList, State.Get(), Program.Get(), Declaration.Get(), vertices.data(), uint32_t(vertices.size()),
        sizeof(FRendererLineVertex));
}

void F2DLinesRenderer::End()
{
    Context.Reset();
}
