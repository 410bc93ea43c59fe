/*
 * Creates and runs the scene renderer's full-screen passes: a shared six-vertex quad,
 * renderstates, and the compose, depth downsample, bilateral blur, resolve, background image and
 * sky box programs. Each program gets its fixed textures and samplers bound at creation. Each
 * Create method returns false at the first missing device, null buffer or failed link.
 * CreateBackgroundImageProgram binds the LinearSampler that CreateScreenPassResources fetches, so
 * it has to run afterwards. Each run method binds a framebuffer with a full-size viewport, draws
 * the quad and unbinds.
 */
#include "Renderer/SceneRenderer.h"

#include "Application/Application.h"
#include "Renderer/Renderer.h"
#include "Renderer/SceneRendererShaders.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"

#include <algorithm>

namespace
{
struct FScreenPassKeys
{
    FNameKey Texture = ComputeNameKey("IN_Texture");
    FNameKey LinearSampler = ComputeNameKey("IN_LinearSampler");
    FNameKey PointSampler = ComputeNameKey("IN_PointSampler");
    FNameKey Sampler = ComputeNameKey("IN_Sampler");
    FNameKey Depth = ComputeNameKey("IN_Depth");
    FNameKey RTSizeMinusOne = ComputeNameKey("IN_RTSizeMinusOne");
    FNameKey Mask = ComputeNameKey("IN_Mask");
    FNameKey InvTextureSize = ComputeNameKey("IN_InvTextureSize");
    FNameKey Error = ComputeNameKey("IN_Error");
};

const FScreenPassKeys& ScreenPassKeys()
{
    static const FScreenPassKeys keys;
    return keys;
}

FComPointer<FRHILinkedProgram> LinkProgram(FRHIDevice* device, FRHIBaseShader* vertex, FRHIBaseShader* fragment)
{
    // A shader that failed to compile arrives as null, so callers only have to check the returned
    // program.
    if (!vertex || !fragment)
        return nullptr;
    FComPointer<FRHILinkedProgram> program = device->CreateLinkedProgram();
    program->SetVertexShader(vertex);
    program->SetFragmentShader(fragment);
    return program->Link() ? program : nullptr;
}

FComPointer<FRHILinkedProgram> CompileProgram(FRHIDevice* device, const std::string& text, const char* pixelEntry)
{
    // Both stages come from one source, with VSMain as the vertex entry and the pixel entry chosen
    // by the caller.
    FComPointer<FRHIVertexShader> vertex = device->CreateVertexShaderFromSource(text.c_str(), "VSMain", FRHISM_SM51);
    FComPointer<FRHIFragmentShader> fragment = device->CreateFragmentShaderFromSource(text.c_str(), pixelEntry, FRHISM_SM51);
    return LinkProgram(device, vertex.Get(), fragment.Get());
}

// Depth test off, blending off on target 0 (alpha-blend factors kept for the compose states),
// no culling.
FComPointer<FRHIRenderstate> MakeScreenState(FRHIDevice* device, bool blend)
{
    FComPointer<FRHIRenderstate> state = device->CreateRenderstate();
    state->SetDepthEnable(false);
    state->SetDepthFunc(FRHICF_Always);
    state->SetIndependentBlend(false);
    state->SetBlend(0, blend, FRHIBF_SrcAlpha, FRHIBF_InvSrcAlpha, FRHIBO_Add, FRHIBF_SrcAlpha, FRHIBF_InvSrcAlpha, FRHIBO_Add, 15);
    state->SetCullMode(FRHICM_None);
    return state;
}

void SetSizeVector(FRHILinkedProgram* program, FNameKey key, const FRHITexture2D* texture)
{
    const float w = float(texture->Width), h = float(texture->Height);
    // A 960 x 540 texture gives (1/960, 1/540, 960, 540).
    const float size[4] = {1.0f / w, 1.0f / h, w, h};
    program->SetVector(key, size);
}
} // namespace

void FSceneRenderer::BindWithViewport(FRHIContext* context, FRHIFramebuffer* framebuffer)
{
    context->BindFramebuffer(framebuffer);
    // The viewport always covers the whole framebuffer with depth range 0 to 1, so callers never
    // pass sizes.
    context->SetViewport(FRHIViewport{0.0f, float(framebuffer->GetWidth()), 0.0f, float(framebuffer->GetHeight()), 0.0f, 1.0f});
}

void FSceneRenderer::DrawScreenQuad(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program)
{
    FRHIVertexBuffer* buffers[1] = {ScreenQuadBuffer.Get()};
    // Six non-indexed vertices form two triangles.
    context->Draw(FRHIPT_TriangleList, renderstate, program, ScreenQuadDeclaration.Get(), buffers, 1, 6, 0);
}

bool FSceneRenderer::CreateScreenPassResources(uint32_t sampleCount)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return false;
    // The compose and depth-downsample programs share one text made for this sample count.
    const std::string compose = MakeSceneComposeShaderText(sampleCount);

    ScreenQuadDeclaration = device->CreateVertexDeclaration();
    ScreenQuadDeclaration->AddElement("POSITION", 0, FRHIPF_R32G32B32A32Float, 0, 0, false, 0);
    ScreenQuadDeclaration->Build();
    // Two triangles cover the unit square in x and y. Each vertex is four floats, which matches
    // the 16-byte stride.
    const float square[6][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
    ScreenQuadBuffer = device->CreateVertexBuffer(sizeof(square), false, false, false, true, false, 16, square);
    if (!ScreenQuadBuffer)
        return false;
    ScreenQuadBuffer->SetName(L"SceneRendererScreenQuadVB");

    ScreenQuadRenderstate = MakeScreenState(device, false);
    ComposeVolumetricsRenderstate = MakeScreenState(device, true);
    // Colour becomes src + dst * srcAlpha and destination alpha is kept. A dst of 0.8 with a src
    // of 0.1 and alpha 0.5 gives 0.1 + 0.4 = 0.5.
    ComposeVolumetricsRenderstate->SetBlend(0, true, FRHIBF_One, FRHIBF_SrcAlpha, FRHIBO_Add, FRHIBF_Zero, FRHIBF_One, FRHIBO_Add, 15);

    FComPointer<FRHIVertexShader> vertex = device->CreateVertexShaderFromSource(compose.c_str(), "VSMain", FRHISM_SM51);
    FComPointer<FRHIFragmentShader> composeFragment =
        device->CreateFragmentShaderFromSource(compose.c_str(), "PSMainCompose", FRHISM_SM51);
    FComPointer<FRHIFragmentShader> depthFragment =
        device->CreateFragmentShaderFromSource(compose.c_str(), "PSMainDepthResolve", FRHISM_SM51);
    ComposeProgram = LinkProgram(device, vertex.Get(), composeFragment.Get());
    // The samplers are fetched before the ComposeProgram check, so they are set even when that
    // link fails.
    LinearSampler = device->GetDefaultSampler(1);
    PointSampler = device->GetDefaultSampler(0);
    if (!ComposeProgram)
        return false;
    ComposeProgram->SetResource(ScreenPassKeys().Texture, ColorBufferHalf.Get());
    ComposeProgram->SetSampler(ScreenPassKeys().LinearSampler, LinearSampler.Get());

    DepthDownsampleRenderstate = device->CreateRenderstate();
    // Depth always passes and is written, so this pass replaces depth with whatever the shader
    // outputs.
    DepthDownsampleRenderstate->SetDepthEnable(true);
    DepthDownsampleRenderstate->SetDepthWriteEnable(true);
    DepthDownsampleRenderstate->SetDepthFunc(FRHICF_Always);
    DepthDownsampleRenderstate->SetIndependentBlend(false);
    DepthDownsampleRenderstate->SetBlend(0, false, FRHIBF_SrcAlpha, FRHIBF_InvSrcAlpha, FRHIBO_Add, FRHIBF_Zero, FRHIBF_One, FRHIBO_Add, 0);
    DepthDownsampleRenderstate->SetCullMode(FRHICM_None);
    DepthDownsampleProgram = LinkProgram(device, vertex.Get(), depthFragment.Get());
    if (!DepthDownsampleProgram)
        return false;
    DepthDownsampleProgram->SetResource(ScreenPassKeys().Depth, DepthBuffer.Get());
    // These are the last valid pixel indices: 1920 x 1080 gives (1919, 1079).
    const int32_t lastPixel[4] = {int32_t(Width) - 1, int32_t(Height) - 1, 0, 0};
    DepthDownsampleProgram->SetIntVector(ScreenPassKeys().RTSizeMinusOne, lastPixel);

    const char* bilateral = GetSceneBilateralShaderText().c_str();
    FComPointer<FRHIFragmentShader> blurX = device->CreateFragmentShaderFromSource(bilateral, "PSBilateralX", FRHISM_SM51);
    FComPointer<FRHIFragmentShader> blurY = device->CreateFragmentShaderFromSource(bilateral, "PSBilateralY", FRHISM_SM51);
    BilateralXProgram = LinkProgram(device, vertex.Get(), blurX.Get());
    BilateralYProgram = LinkProgram(device, vertex.Get(), blurY.Get());
    if (!BilateralXProgram || !BilateralYProgram)
        return false;
    // Both blur directions share the mask, the source, the samplers and the size vector.
    // BilateralBlur rebinds the Y source on each run.
    for (FRHILinkedProgram* program : {BilateralXProgram.Get(), BilateralYProgram.Get()})
    {
        program->SetResource(ScreenPassKeys().Mask, ColorBufferCopy.Get());
        program->SetResource(ScreenPassKeys().Texture, ColorBufferHalf.Get());
        program->SetSampler(ScreenPassKeys().LinearSampler, LinearSampler.Get());
        program->SetSampler(ScreenPassKeys().PointSampler, PointSampler.Get());
        SetSizeVector(program, ScreenPassKeys().InvTextureSize, ColorBufferHalf.Get());
    }
    return true;
}

bool FSceneRenderer::CreateResolvePrograms(uint32_t sampleCount)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return false;
    // Each resolve target is a single-sample copy that later passes read.
    ResolverFramebuffer = device->CreateFramebuffer("Resolver");
    ResolverFramebuffer->SetColorAttachment(0, ColorBufferCopy.Get(), 0, 0, false);
    DepthResolverFramebuffer = device->CreateFramebuffer("DepthResolver");
    DepthResolverFramebuffer->SetColorAttachment(0, DepthBufferCopy.Get(), 0, 0, false);
    if (!ResolverFramebuffer->Finalize() || !DepthResolverFramebuffer->Finalize())
        return false;
    const std::string resolver = MakeSceneResolverShaderText(sampleCount);
    // Both resolves come from one text made for the sample count and differ only in their pixel
    // entry.
    ColorResolveProgram = CompileProgram(device, resolver, "PSMainAvg");
    DepthResolveProgram = CompileProgram(device, resolver, "PSMainMin");
    if (!ColorResolveProgram || !DepthResolveProgram)
        return false;
    ColorResolveProgram->SetResource(ScreenPassKeys().Texture, ColorBuffer.Get());
    DepthResolveProgram->SetResource(ScreenPassKeys().Texture, DepthBuffer.Get());
    return true;
}

bool FSceneRenderer::CreateBackgroundImageProgram()
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return false;
    BackgroundImageProgram = CompileProgram(device, GetSceneBackgroundShaderText(), "PSMain");
    if (!BackgroundImageProgram)
        return false;
    BackgroundImageProgram->SetSampler(ScreenPassKeys().Sampler, LinearSampler.Get());
    return true;
}

bool FSceneRenderer::CreateSkyBoxProgram()
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return false;
    SkyBoxProgram = CompileProgram(device, GetSceneSkyBoxShaderText(), "PSMain");
    if (!SkyBoxProgram)
        return false;
    SkyBoxSampler = device->CreateTextureSampler();
    SkyBoxSampler->SetFilter(FRHITF_Linear, FRHITF_Linear, FRHITF_Point);
    // Addressing wraps on all three axes.
    SkyBoxSampler->SetAddressMode(FRHIAM_Wrap, FRHIAM_Wrap, FRHIAM_Wrap);
    SkyBoxProgram->SetSampler(ScreenPassKeys().Sampler, SkyBoxSampler.Get());
    return true;
}

void FSceneRenderer::ResolveColor(FRHIContext* context)
{
    // This is skipped without a message when creation failed.
    if (!context || !ResolverFramebuffer || !ColorResolveProgram)
        return;
    FRHIGPUEventScope event(context, L"ResolveColor");
    BindWithViewport(context, ResolverFramebuffer.Get());
    DrawScreenQuad(context, ScreenQuadRenderstate.Get(), ColorResolveProgram.Get());
    context->UnbindFramebuffer();
}

void FSceneRenderer::ResolveDepth(FRHIContext* context)
{
    if (!context || !DepthResolverFramebuffer || !DepthResolveProgram)
        return;
    FRHIGPUEventScope event(context, L"ResolveDepth");
    BindWithViewport(context, DepthResolverFramebuffer.Get());
    DrawScreenQuad(context, ScreenQuadRenderstate.Get(), DepthResolveProgram.Get());
    context->UnbindFramebuffer();
}

void FSceneRenderer::BilateralBlur(FRHIContext* context)
{
    if (!context || !FrontEnd)
        return;
    FRHIGPUEventScope event(context, L"BilateralBlur");
    // The intermediate target is half size but at least 1 x 1, so a 1 x 1 frame gets 1 x 1 rather
    // than 0 x 0.
    FComPointer<FPooledRendertarget> pass = FrontEnd->GetPooledRendertarget(
        int32_t(std::max(Width / 2, 1u)), int32_t(std::max(Height / 2, 1u)), 1, FRHIPF_R16G16B16A16Float, 0, 0, 0, 0, 0, 0, 0, 0);
    if (!pass)
        return;
    // The mask is the scene colour's copy, whose alpha holds the distances: this frame's, made
    // now when nothing asked for it yet (with multisampling it is the resolve of the opaque
    // stage). The stages since the copy blend colour alone.
    GetSceneColorCopy(context);
    for (FRHILinkedProgram* program : {BilateralXProgram.Get(), BilateralYProgram.Get()})
        program->SetFloat(ScreenPassKeys().Error, Camera.ShadowNearPlane);
    // Y reads X's output, while X keeps the ColorBufferHalf bound at creation.
    BilateralYProgram->SetResource(ScreenPassKeys().Texture, pass->GetTexture());

    BindWithViewport(context, pass->GetFramebuffer());
    DrawScreenQuad(context, ScreenQuadRenderstate.Get(), BilateralXProgram.Get());
    context->UnbindFramebuffer();
    // The second pass writes the blurred result back into the half-resolution scene colour.
    BindWithViewport(context, HalfSceneColorOnlyFramebuffer.Get());
    DrawScreenQuad(context, ScreenQuadRenderstate.Get(), BilateralYProgram.Get());
    context->UnbindFramebuffer();
}
