/*
 * Draws one textured, tinted rectangle per call into the context given to Begin, using an HLSL
 * program that maps canvas positions through the viewport constant. The constructor builds a ring
 * of small vertex buffers, a vertex layout, three blend states and two pixel-shader variants.
 * Begin sets the viewport on both variants and keeps the context. Each AddQuad sets texture,
 * sampler, colour and alpha factor on the chosen program, writes six vertices into the current
 * ring buffer and draws them, and End drops the context, after which AddQuad draws nothing.
 */
#include "Renderer/TexturedQuadsRenderer.h"

#include "RHI/RHIDevice.h"
#include "Renderer/Renderer2DPrograms.h"

namespace
{
// Canvas position through "IN_Viewport"; the pixel shaders sample, lift alpha towards 1 by
// "IN_AlphaFactor" and multiply by "IN_Color", the sRGB variant encoding the texel's colour
// from linear to sRGB first.
const char* GQuadsSource = R"(
cbuffer QuadConstants : register(b0)
{
    float4 IN_Viewport;
    float4 IN_Color;
    float IN_AlphaFactor;
};
Texture2D IN_Texture : register(t0);
SamplerState IN_QuadSampler : register(s0);

struct FQuadVertex
{
    float4 Position : SV_Position;
    float2 UV : TEXCOORD0;
};

FQuadVertex VSMain(float3 position : POSITION, float2 uv : TEXCOORD0)
{
    FQuadVertex output;
    output.Position = float4(position.xy * IN_Viewport.xy + IN_Viewport.zw, 0.0, 1.0);
    output.UV = uv;
    return output;
}

float4 SampleQuad(FQuadVertex input)
{
    float4 texel = IN_Texture.Sample(IN_QuadSampler, input.UV);
    texel.a = lerp(texel.a, 1.0, IN_AlphaFactor);
    return texel;
}

float4 PSMain(FQuadVertex input) : SV_Target
{
    return SampleQuad(input) * IN_Color;
}

float4 PSMainSRGB(FQuadVertex input) : SV_Target
{
    float4 texel = SampleQuad(input);
    float3 c = max(texel.rgb, 6.10352e-5);
    texel.rgb = min(c * 12.92, 1.055 * pow(max(c, 0.00313067), 1.0 / 2.4) - 0.055);
    return texel * IN_Color;
}
)";

// Twenty bytes per vertex: the position sits at offset 0 and the UV at offset 12, matching the
// declaration built in the constructor.
struct FQuadVertexData
{
    float X, Y, Z, U, V;
};
} // namespace

FTexturedQuadsRenderer::FTexturedQuadsRenderer(FRHIDevice* device, FRHITexture2D* fullWhite)
    : FullWhite(fullWhite),
      TextureKey(ComputeNameKey("IN_Texture")),
      ColorKey(ComputeNameKey("IN_Color")),
      AlphaFactorKey(ComputeNameKey("IN_AlphaFactor")),
      ViewportKey(ComputeNameKey("IN_Viewport")),
      SamplerKey(ComputeNameKey("IN_QuadSampler"))
{
    // Without a device nothing is created, so Programs stay null and AddQuad returns at once.
    if (!device)
        return;
    // Eight buffers, each sized for exactly one quad's six vertices.
    Ring.Create(device, 8, 6 * sizeof(FQuadVertexData), sizeof(FQuadVertexData), L"TexturedQuadsRendererVB");
    Declaration = device->CreateVertexDeclaration();
    Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    Declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 12, 0, false, 0);
    States[0] = CreateRenderer2DState(device, false);
    States[1] = CreateRenderer2DState(device, true);
    // This is the same state as index 0, but its blending is replaced by source One and
    // destination Zero, so the quad's output overwrites the target.
    States[2] = CreateRenderer2DState(device, false);
    if (States[2])
        States[2]->SetBlend(0, false, FRHIBF_One, FRHIBF_Zero, FRHIBO_Add, FRHIBF_One, FRHIBF_Zero, FRHIBO_Add, 15);
    Programs[0] = CreateRenderer2DProgram(device, GQuadsSource, "PSMain");
    Programs[1] = CreateRenderer2DProgram(device, GQuadsSource, "PSMainSRGB");
    Samplers[0] = device->GetDefaultSampler(2);
    Samplers[1] = device->GetDefaultSampler(3);
}

void FTexturedQuadsRenderer::Begin(FRHIContext* context)
{
    Context = context;
    // Both variants get the viewport because any quad may pick either one.
    for (FComPointer<FRHILinkedProgram>& program : Programs)
        if (program)
            program->SetVector(ViewportKey, GCanvasViewport);
}

void FTexturedQuadsRenderer::AddQuad(const FRendererRect& rect, FRHITexture* texture, const FRendererRect& textureRect,
    const FVector4DFloat& color, uint8_t opaque, uint8_t linearFilter, uint8_t sRGBOutput, uint8_t blend)
{
    FRHILinkedProgram* program = Programs[sRGBOutput ? 1 : 0].Get();
    if (!Context || !program)
        return;
    // A null texture falls back to FullWhite, leaving the colour alone to decide the output.
    program->SetResource(TextureKey, texture ? texture : FullWhite.Get());
    program->SetSampler(SamplerKey, Samplers[linearFilter ? 1 : 0].Get());
    const float colorValue[4] = {color.x, color.y, color.z, color.w};
    program->SetVector(ColorKey, colorValue);
    // A factor of 1 makes the shader's lerp return alpha 1, while 0 keeps the texel's own alpha.
    program->SetFloat(AlphaFactorKey, opaque ? 1.0f : 0.0f);

    FQuadVertexData* vertices = static_cast<FQuadVertexData*>(Ring.Map(Context));
    if (!vertices)
        return;
    const FRendererRect& r = rect;
    const FRendererRect& t = textureRect;
    // The two triangles are top-left, top-right, bottom-right and top-left, bottom-right,
    // bottom-left; they share the diagonal, and each UV corner follows its screen corner.
    vertices[0] = {r.Left, r.Top, 0.0f, t.Left, t.Top};
    vertices[1] = {r.Right, r.Top, 0.0f, t.Right, t.Top};
    vertices[2] = {r.Right, r.Bottom, 0.0f, t.Right, t.Bottom};
    vertices[3] = {r.Left, r.Top, 0.0f, t.Left, t.Top};
    vertices[4] = {r.Right, r.Bottom, 0.0f, t.Right, t.Bottom};
    vertices[5] = {r.Left, r.Bottom, 0.0f, t.Left, t.Bottom};
    Ring.Unmap(Context);
    FRHIVertexBuffer* buffers[1] = {Ring.GetCurrent()};
    // A blend of 2 picks the replace state, any other nonzero value (3, for example) picks the
    // additive one, and 0 picks alpha blending.
    Context->Draw(FRHIPT_TriangleList, States[blend == 2 ? 2 : blend ? 1 : 0].Get(), program, Declaration.Get(), buffers, 1, 6, 0);
    // The next quad maps the following buffer instead of the one just drawn.
    Ring.Advance();
}

void FTexturedQuadsRenderer::End()
{
    Context.Reset();
}
