/*
 * Queues debug lines as vertex pairs with packed colours, then draws the queue as one line list
 * through a ring of two vertex buffers. Boxes, crosses and axes are transformed on the CPU and
 * expanded into such pairs in DebugLineVertices, so drawing needs only the camera's
 * view-projection. CreateDebugLineResources must succeed before RenderDebugLines runs, and each
 * draw empties the queue. RenderDebug draws into any framebuffer, testing the lines against the
 * scene's depth only when that framebuffer has the renderer's size, and resolves the depth copy
 * first when DepthResolved is unset.
 */
#include "Renderer/SceneRenderer.h"

#include "Application/Application.h"
#include "Renderer/RendererMath.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"

#include <algorithm>
#include <cmath>

namespace
{
// Vertex colours are sRGB-like bytes; squaring brings them near linear for the scene target.
const char* const GDebugLineShaderText = R"(
cbuffer FDebugLineConstants : register(b0)
{
    float4x4 IN_CameraProjection;
};

Texture2D<float> IN_ExtDepth : register(t0);

struct FDebugLineVertexInput
{
    float3 Position : POSITION0;
    float4 Color : COLOR0;
};

struct FDebugLinePixel
{
    float4 Position : SV_Position;
    float4 Color : COLOR0;
};

FDebugLinePixel VSMain(FDebugLineVertexInput input)
{
    FDebugLinePixel output;
    output.Position = mul(float4(input.Position, 1.0), IN_CameraProjection);
    output.Color = float4(input.Color.rgb * input.Color.rgb, input.Color.a);
    return output;
}

float4 PSMain(FDebugLinePixel input) : SV_Target
{
    return input.Color;
}

float4 PSMainExtDepth(FDebugLinePixel input) : SV_Target
{
    const float sceneDepth = IN_ExtDepth.Load(int3(int2(input.Position.xy), 0));
    if (sceneDepth - input.Position.z < 0.0)
        discard;
    return input.Color;
}
)";

// A vertex is 12 bytes of position plus 4 of colour, so each buffer holds 2048 / 16 = 128
// vertices. The count is even, so no line is split between two draws.
constexpr uint32_t DebugLineBufferBytes = 2048;

struct FDebugLineKeys
{
    FNameKey CameraProjection = ComputeNameKey("IN_CameraProjection");
    FNameKey ExtDepth = ComputeNameKey("IN_ExtDepth");
};

// The keys are hashed once, on first use; the function-local static is initialised thread-safely
// by the language.
const FDebugLineKeys& DebugLineKeys()
{
    static const FDebugLineKeys keys;
    return keys;
}

// Clamps to 0 to 1, scales and truncates: 1.0 gives 255, 0.5 gives 127.
uint32_t PackChannel(float value)
{
    // fmax/fmin drop a NaN in favour of the bound.
    return uint32_t(std::fmin(std::fmax(value, 0.0f), 1.0f) * 255.0f);
}

// The point goes in with w = 1, so the transform's translation applies; the result's w is dropped,
// not divided out.
FVector3DFloat Transformed(const FGenericMatrixXMV4x4& transform, float x, float y, float z)
{
    const FVectorXMV p = TransformVector4(transform, x, y, z, 1.0f);
    return FVector3DFloat(VectorGetX(p), VectorGetY(p), VectorGetZ(p));
}

// The three axis lines of a cross in the given packed colours.
void AppendCross(std::vector<FSceneRenderer::FDebugLineVertex>& vertices, FVectorXMV centre, float halfSize,
    const FGenericMatrixXMV4x4& transform, const uint32_t (&colors)[3])
{
    // Each axis gets one segment from centre - halfSize to centre + halfSize, in the transform's
    // input space.
    const float c[3] = {VectorGetX(centre), VectorGetY(centre), VectorGetZ(centre)};
    for (int axis = 0; axis < 3; ++axis)
    {
        float a[3] = {c[0], c[1], c[2]}, b[3] = {c[0], c[1], c[2]};
        a[axis] -= halfSize;
        b[axis] += halfSize;
        const FVector3DFloat start = Transformed(transform, a[0], a[1], a[2]);
        const FVector3DFloat end = Transformed(transform, b[0], b[1], b[2]);
        vertices.push_back({{start.x, start.y, start.z}, colors[axis]});
        vertices.push_back({{end.x, end.y, end.z}, colors[axis]});
    }
}
} // namespace

uint32_t FSceneRenderer::PackDebugColor(const FVector4DFloat& color)
{
    // Byte 0 is red and byte 3 alpha, the order the R8G8B8A8UNorm element reads them in. For
    // example, (1, 0, 0, 1) packs to 0xFF0000FF.
    return PackChannel(color.w) << 24 | PackChannel(color.z) << 16 | PackChannel(color.y) << 8 | PackChannel(color.x);
}

void FSceneRenderer::AddDebugLine(const FVector3DFloat& start, const FVector3DFloat& end, const FVector4DFloat& color)
{
    const uint32_t packed = PackDebugColor(color);
    DebugLineVertices.push_back({{start.x, start.y, start.z}, packed});
    DebugLineVertices.push_back({{end.x, end.y, end.z}, packed});
}

void FSceneRenderer::AddDebugSegment(const FVector3DFloat& start, const FVector3DFloat& end, const FVector4DFloat& color)
{
    AddDebugLine(start, end, color);
}

// Expands the box's twelve edges into 24 vertices.
void FSceneRenderer::AddDebugBox(FVectorXMV boxMin, FVectorXMV boxMax, const FGenericMatrixXMV4x4& transform, const FVector4DFloat& color)
{
    const uint32_t packed = PackDebugColor(color);
    const float lo[3] = {VectorGetX(boxMin), VectorGetY(boxMin), VectorGetZ(boxMin)};
    const float hi[3] = {VectorGetX(boxMax), VectorGetY(boxMax), VectorGetZ(boxMax)};
    // Corner i takes hi on axis k when bit k of i is set; an edge joins corners one bit apart.
    FVector3DFloat corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = Transformed(transform, (i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]);
    // An edge is emitted only from the corner whose bit is clear, so each of the 8 x 3 / 2 = 12
    // edges appears once.
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if ((i & bit) == 0)
            {
                const FVector3DFloat& a = corners[i];
                const FVector3DFloat& b = corners[i | bit];
                DebugLineVertices.push_back({{a.x, a.y, a.z}, packed});
                DebugLineVertices.push_back({{b.x, b.y, b.z}, packed});
            }
}

void FSceneRenderer::AddDebugCross(FVectorXMV centre, float halfSize, const FGenericMatrixXMV4x4& transform, const FVector4DFloat& color)
{
    const uint32_t packed = PackDebugColor(color);
    AppendCross(DebugLineVertices, centre, halfSize, transform, {packed, packed, packed});
}

void FSceneRenderer::AddDebugAxes(FVectorXMV centre, float halfSize, const FGenericMatrixXMV4x4& transform)
{
    // With this packing, the colours are red on x, green on y and blue on z, all opaque.
    AppendCross(DebugLineVertices, centre, halfSize, transform, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u});
}

bool FSceneRenderer::CreateDebugLineResources()
{
    FRHIDevice* device = FApplication::CurrentDevice();
    // The ring holds two buffers of DebugLineBufferBytes each, with the vertex's size as the
    // stride.
    if (!device || !DebugLineBuffers.Create(device, 2, DebugLineBufferBytes, sizeof(FDebugLineVertex), L"DebugLinesRVB"))
        return false;

    FComPointer<FRHIVertexShader> vertex = device->CreateVertexShaderFromSource(GDebugLineShaderText, "VSMain", FRHISM_SM51);
    FComPointer<FRHIFragmentShader> plain = device->CreateFragmentShaderFromSource(GDebugLineShaderText, "PSMain", FRHISM_SM51);
    FComPointer<FRHIFragmentShader> extDepth = device->CreateFragmentShaderFromSource(GDebugLineShaderText, "PSMainExtDepth", FRHISM_SM51);
    // On failure, members set up to this point stay as they are, and the caller sees false.
    if (!vertex || !plain || !extDepth)
        return false;
    DebugLineProgram = device->CreateLinkedProgram();
    DebugLineProgram->SetVertexShader(vertex.Get());
    DebugLineProgram->SetFragmentShader(plain.Get());
    DebugLineExtDepthProgram = device->CreateLinkedProgram();
    DebugLineExtDepthProgram->SetVertexShader(vertex.Get());
    DebugLineExtDepthProgram->SetFragmentShader(extDepth.Get());
    if (!DebugLineProgram->Link() || !DebugLineExtDepthProgram->Link())
        return false;

    DebugLineDeclaration = device->CreateVertexDeclaration();
    // Offsets 0 and 12 follow FDebugLineVertex's layout. The colour is read as normalised bytes,
    // which VSMain then squares.
    DebugLineDeclaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    DebugLineDeclaration->AddElement("COLOR", 0, FRHIPF_R8G8B8A8UNorm, 12, 0, false, 0);
    DebugLineDeclaration->Build();

    DebugLineRenderstate = device->CreateRenderstate();
    // Lines are depth-tested but write no depth, so they never hide one another or later lines.
    DebugLineRenderstate->SetDepthEnable(true);
    DebugLineRenderstate->SetDepthWriteEnable(false);
    DebugLineRenderstate->SetDepthFunc(FRHICF_LessEqual);
    DebugLineRenderstate->SetIndependentBlend(false);
    // The scene alpha (a distance) stays as it is.
    DebugLineRenderstate->SetBlend(0, true, FRHIBF_SrcAlpha, FRHIBF_InvSrcAlpha, FRHIBO_Add, FRHIBF_Zero, FRHIBF_One, FRHIBO_Add, 15);
    DebugLineRenderstate->SetCullMode(FRHICM_None);
    return true;
}

void FSceneRenderer::RenderDebugLines(FRHIContext* context, FRHITexture* externalDepth)
{
    if (DebugLineVertices.empty() || !context)
        return;
    FRHIGPUEventScope event(context, L"RenderDebug");
    // The external-depth program discards any fragment whose depth exceeds the texel loaded at its
    // pixel. This replaces testing against a bound depth buffer.
    FRHILinkedProgram* program = externalDepth ? DebugLineExtDepthProgram.Get() : DebugLineProgram.Get();
    if (externalDepth)
        program->SetResource(DebugLineKeys().ExtDepth, externalDepth);
    // The vertices are in world space, so only the camera's view-projection is needed.
    program->SetMatrix(DebugLineKeys().CameraProjection, reinterpret_cast<const float*>(Camera.ViewProjection.Rows));
    // Chunks of 128 vertices keep both ends of every line in one draw.
    FComPointer<FRHIContext> held(context);
    // The ring splits the list into chunks of its buffers' size and fills the two buffers in turn.
    DebugLineBuffers.DrawChunked(held, FRHIPT_LineList, DebugLineRenderstate.Get(), program, DebugLineDeclaration.Get(),
        DebugLineVertices.data(), uint32_t(DebugLineVertices.size()), sizeof(FDebugLineVertex));
    // clear keeps the vector's capacity for the next frame's lines.
    DebugLineVertices.clear();
}

void FSceneRenderer::RenderDebug(FRHIContext* context, FRHIFramebuffer* target, const float* rect)
{
    if (!context || !target)
        return;
    FRHITexture* depth = nullptr;
    // The shader loads depth at the target's pixel coordinates, which line up with the scene's
    // texels only at the same size; any other target gets no depth test.
    if (target->GetWidth() == Width && target->GetHeight() == Height)
    {
        if (DepthBufferCopy)
        {
            // RenderMainView resets DepthResolved after its opaque stage, so the copy is resolved
            // again here before it is read.
            if (!DepthResolved)
                ResolveDepth(context);
            DepthResolved = true;
            depth = DepthBufferCopy.Get();
        }
        else
            depth = DepthBuffer.Get();
    }
    context->BindFramebuffer(target);
    // rect fills the viewport's first four values in the same order as the whole-target case
    // below: 0, width, 0, height.
    if (rect)
        context->SetViewport(FRHIViewport{rect[0], rect[1], rect[2], rect[3], 0.0f, 1.0f});
    else
        context->SetViewport(FRHIViewport{0.0f, float(target->GetWidth()), 0.0f, float(target->GetHeight()), 0.0f, 1.0f});
    RenderDebugLines(context, depth);
    context->UnbindFramebuffer();
    // Releases the depth texture bound as a shader input along with the other bindings, so later
    // passes start from no bound resources.
    context->UnbindResources(true, true, true, true, true);
}
