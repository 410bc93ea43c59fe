/*
 * Draws batches of textured, vertex-coloured triangles whose positions are fractions of the
 * viewport, splitting large batches across a ring of vertex buffers. Begin stores the context and
 * sets the fixed unit viewport. DrawBatch binds the batch's texture and the chosen sampler, then
 * lets the ring copy and draw the vertices chunk by chunk. End releases the context, after which
 * DrawBatch does nothing.
 */
#include "Renderer/TexturedTrianglesRenderer.h"

#include "RHI/RHIDevice.h"
#include "Renderer/Renderer2DPrograms.h"


namespace
{
// Position in 0..1 of the viewport through "IN_Viewport" = (2, -2, -1, 1); the sample times
// the vertex colour.
const char* GTrianglesSource = R"(
cbuffer TriangleConstants : register(b0)
{
    float4 IN_Viewport;
};
Texture2D IN_Texture : register(t0);
SamplerState IN_QuadSampler : register(s0);

struct FTriangleVertex
{
    float4 Position : SV_Position;
    float4 Color : COLOR0;
    float2 UV : TEXCOORD0;
};

FTriangleVertex VSMain(float4 position : POSITION, float4 color : COLOR0, float2 uv : TEXCOORD0)
{
    FTriangleVertex output;
    output.Position = float4(position.xy * IN_Viewport.xy + IN_Viewport.zw, 0.0, 1.0);
    output.Color = color;
    output.UV = uv;
    return output;
}

float4 PSMain(FTriangleVertex input) : SV_Target
{
    return IN_Texture.Sample(IN_QuadSampler, input.UV) * input.Color;
}
)";

// This computes x*2-1 and y*-2+1, so (0,0) maps to clip (-1,1), the top-left corner, and (1,1)
// maps to (1,-1).
const float GUnitViewport[4] = {2.0f, -2.0f, -1.0f, 1.0f};
} // namespace

FTexturedTrianglesRenderer::FTexturedTrianglesRenderer(FRHIDevice* device, FRHITexture2D* fullWhite)
    : FullWhite(fullWhite),
      TextureKey(ComputeNameKey("IN_Texture")),
      ViewportKey(ComputeNameKey("IN_Viewport")),
      SamplerKey(ComputeNameKey("IN_QuadSampler"))
{
    if (!device)
        return;
    // Four buffers, each holding VerticesPerBuffer vertices, so the per-buffer count in
    // DrawChunked equals that constant.
    Ring.Create(device, 4, VerticesPerBuffer * sizeof(FRendererTriangleVertex), sizeof(FRendererTriangleVertex),
        L"TexturedTrianglesRendererVB");
    Declaration = device->CreateVertexDeclaration();
    // Offsets are the four-float position at 0, the packed colour at 16 and the UV at 20.
    Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32A32Float, 0, 0, false, 0);
    Declaration->AddElement("COLOR", 0, FRHIPF_R8G8B8A8UNorm, 16, 0, false, 0);
    Declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 20, 0, false, 0);
    State = CreateRenderer2DState(device, false);
    Program = CreateRenderer2DProgram(device, GTrianglesSource, "PSMain");
    Samplers[0] = device->GetDefaultSampler(2);
    Samplers[1] = device->GetDefaultSampler(3);
}

void FTexturedTrianglesRenderer::Begin(FRHIContext* context)
{
    Context = context;
    if (Program)
        Program->SetVector(ViewportKey, GUnitViewport);
}

void FTexturedTrianglesRenderer::DrawBatch(const FRendererTriangleBatch& batch, const FRendererTriangleVertex* vertices,
    uint32_t count, uint8_t linearFilter)
{
    // Nothing is drawn before Begin, after End, or when the program could not be built.
    if (!Context || !Program || !vertices)
        return;
    Program->SetResource(TextureKey, batch.Texture ? batch.Texture.Get() : FullWhite.Get());
    Program->SetSampler(SamplerKey, Samplers[linearFilter ? 1 : 0].Get());
    // A batch of 10000 vertices becomes two draws of 6144 and 3856 vertices; 6144 is a multiple of
    // three, so no triangle straddles two chunks.
    Ring.DrawChunked(Context, FRHIPT_TriangleList, State.Get(), Program.Get(), Declaration.Get(), vertices, count,
        sizeof(FRendererTriangleVertex));
}

void FTexturedTrianglesRenderer::End()
{
    Context.Reset();
}
