/*
 * Runs post-processing from a source texture into a framebuffer. The engine owns the effect, a
 * quad, lens textures, the bokeh and FFT compute programs, a most-recent-first list of
 * multi-target framebuffers and a cache recording which colour lookups are the identity. Process
 * and ProcessScene both go through Run, which builds an FChain for the call (the half, quarter and
 * eighth sizes, the depth-of-field and bokeh switches, the lookup) and runs either
 * SimpleComposition or FullComposition. The chain borrows pooled targets from the renderer, sets
 * each pass's inputs and draws the pass through DrawQuad, which records it, opens a GPU event and
 * binds and unbinds the target. Passes are found by technique position, falling back to technique
 * 0.
 */
#include "Renderer/PostprocessingEngine.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "EffectSystem/Effect.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFramebuffer.h"
#include "Renderer/ComputeShaderFile.h"
#include "Renderer/PooledRendertarget.h"
#include "Renderer/PostprocessingSettings.h"
#include "Renderer/PostprocessingShaderConstants.h"
#include "Renderer/Renderer.h"
#include "Renderer/SceneRendererInterface.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// A float switch of the record is on above 2^-14.
constexpr float SwitchEpsilon = 6.103515625e-5f;

// Depth of field reads the scene's distance from the source's alpha.
bool RunsDepthOfField(const FPostprocessingSettings& settings, bool disableDOF)
{
    // Depth of field runs only above the epsilon and only when the caller has not turned it off; a
    // scale of exactly 2^-14 still counts as off.
    return settings.DOFScale > SwitchEpsilon && !disableDOF;
}

// The passes' shader inputs, keyed once at start-up.
#define FWS_POSTPROCESSING_INPUT(name) const FNameKey K##name = ComputeNameKey(#name);
// Each use defines a namespace-scope constant that is hashed during static initialisation, in
// declaration order, before any engine method runs.
FWS_POSTPROCESSING_INPUT(IN_AlphaReplacer)
FWS_POSTPROCESSING_INPUT(IN_BaseTexture)
FWS_POSTPROCESSING_INPUT(IN_BaseTextureSize)
FWS_POSTPROCESSING_INPUT(IN_BloomClamp)
FWS_POSTPROCESSING_INPUT(IN_BloomThreshold)
FWS_POSTPROCESSING_INPUT(IN_BokehSprites)
FWS_POSTPROCESSING_INPUT(IN_ChromaticAberration)
FWS_POSTPROCESSING_INPUT(IN_ChromaticDirtmap)
FWS_POSTPROCESSING_INPUT(IN_ChromaticFlares)
FWS_POSTPROCESSING_INPUT(IN_ChromaticGradient)
FWS_POSTPROCESSING_INPUT(IN_ColorLUTTexture)
FWS_POSTPROCESSING_INPUT(IN_ContrastPivot)
FWS_POSTPROCESSING_INPUT(IN_DOFBokehIntensity)
FWS_POSTPROCESSING_INPUT(IN_DOFCompositeMode)
FWS_POSTPROCESSING_INPUT(IN_DOFFarTransitionRegion)
FWS_POSTPROCESSING_INPUT(IN_DOFFocalDistance)
FWS_POSTPROCESSING_INPUT(IN_DOFFocalRegion)
FWS_POSTPROCESSING_INPUT(IN_DOFLarge)
FWS_POSTPROCESSING_INPUT(IN_DOFNearTransitionRegion)
FWS_POSTPROCESSING_INPUT(IN_DOFScale)
FWS_POSTPROCESSING_INPUT(IN_DOFSmall)
FWS_POSTPROCESSING_INPUT(IN_DirectionalBloomColor)
FWS_POSTPROCESSING_INPUT(IN_DirectionalBloomTexture)
FWS_POSTPROCESSING_INPUT(IN_DownsampledBase)
FWS_POSTPROCESSING_INPUT(IN_ExposureCtrl)
FWS_POSTPROCESSING_INPUT(IN_ExposureCtrlCC0)
FWS_POSTPROCESSING_INPUT(IN_ExposureCtrlCC1)
FWS_POSTPROCESSING_INPUT(IN_ExposureCtrlCC2)
FWS_POSTPROCESSING_INPUT(IN_ExposureCtrlCC3)
FWS_POSTPROCESSING_INPUT(IN_FFTBloomComposite)
FWS_POSTPROCESSING_INPUT(IN_FFTBloomOffsetSize)
FWS_POSTPROCESSING_INPUT(IN_FFTBloomParams)
FWS_POSTPROCESSING_INPUT(IN_FFTBloomTint)
FWS_POSTPROCESSING_INPUT(IN_FlaresThreshold)
FWS_POSTPROCESSING_INPUT(IN_GlobalContrast)
FWS_POSTPROCESSING_INPUT(IN_GlobalGain)
FWS_POSTPROCESSING_INPUT(IN_GlobalHue)
FWS_POSTPROCESSING_INPUT(IN_GlobalSaturation)
FWS_POSTPROCESSING_INPUT(IN_HighlightStart)
FWS_POSTPROCESSING_INPUT(IN_HighsContrast)
FWS_POSTPROCESSING_INPUT(IN_HighsGain)
FWS_POSTPROCESSING_INPUT(IN_HighsHue)
FWS_POSTPROCESSING_INPUT(IN_HighsSaturation)
FWS_POSTPROCESSING_INPUT(IN_IdentityLookup)
FWS_POSTPROCESSING_INPUT(IN_KuwaharaFactor)
FWS_POSTPROCESSING_INPUT(IN_KuwaharaRadius)
FWS_POSTPROCESSING_INPUT(IN_LargeBloomColor)
FWS_POSTPROCESSING_INPUT(IN_LargeBloomTexture)
FWS_POSTPROCESSING_INPUT(IN_MidsContrast)
FWS_POSTPROCESSING_INPUT(IN_MidsGain)
FWS_POSTPROCESSING_INPUT(IN_MidsHue)
FWS_POSTPROCESSING_INPUT(IN_MidsSaturation)
FWS_POSTPROCESSING_INPUT(IN_RadialBlurCenter)
FWS_POSTPROCESSING_INPUT(IN_RadialBlurSteps)
FWS_POSTPROCESSING_INPUT(IN_RangeSoftness)
FWS_POSTPROCESSING_INPUT(IN_ShadowEnd)
FWS_POSTPROCESSING_INPUT(IN_ShadowsContrast)
FWS_POSTPROCESSING_INPUT(IN_ShadowsGain)
FWS_POSTPROCESSING_INPUT(IN_ShadowsHue)
FWS_POSTPROCESSING_INPUT(IN_ShadowsSaturation)
FWS_POSTPROCESSING_INPUT(IN_SharpenMask)
FWS_POSTPROCESSING_INPUT(IN_SmallBloomColor)
FWS_POSTPROCESSING_INPUT(IN_SmallBloomTexture)
FWS_POSTPROCESSING_INPUT(IN_SourceAlphaIsDistance)
FWS_POSTPROCESSING_INPUT(IN_Tonemapper)
// Worked out from the record once per run (FPostprocessingShaderConstants).
FWS_POSTPROCESSING_INPUT(IN_GradingStage0)
FWS_POSTPROCESSING_INPUT(IN_TonemapGradeCurve)
FWS_POSTPROCESSING_INPUT(IN_TonemapCurve)
#undef FWS_POSTPROCESSING_INPUT

// The passes of the effect, keyed once at start-up as well: a lookup per draw is then a
// search of the technique's passes by key, without hashing the name.
#define FWS_POSTPROCESSING_PASS(name) const FNameKey KPass##name = ComputeNameKey(#name);
FWS_POSTPROCESSING_PASS(AddFlareGhosts)
FWS_POSTPROCESSING_PASS(BlurByX)
FWS_POSTPROCESSING_PASS(BlurByXBilateral)
FWS_POSTPROCESSING_PASS(BlurByXBilateralWide)
FWS_POSTPROCESSING_PASS(BlurByXThrice)
FWS_POSTPROCESSING_PASS(BlurByXThriceAndTwice)
FWS_POSTPROCESSING_PASS(BlurByXTwice)
FWS_POSTPROCESSING_PASS(BlurByY)
FWS_POSTPROCESSING_PASS(BlurByYBloom)
FWS_POSTPROCESSING_PASS(BlurByYFlares)
FWS_POSTPROCESSING_PASS(BlurByYGlow)
FWS_POSTPROCESSING_PASS(BlurByYThrice)
FWS_POSTPROCESSING_PASS(BlurByYTwice)
FWS_POSTPROCESSING_PASS(BlurByYBilateral)
FWS_POSTPROCESSING_PASS(BlurByYBilateralWide)
FWS_POSTPROCESSING_PASS(BlurRadial)
FWS_POSTPROCESSING_PASS(BokehPoints)
FWS_POSTPROCESSING_PASS(DownsampleRGBA)
FWS_POSTPROCESSING_PASS(DownsampleRGBInjectCOCExp)
FWS_POSTPROCESSING_PASS(DownsampleRGBMaxA)
FWS_POSTPROCESSING_PASS(DownsampleRGBMinAExp)
FWS_POSTPROCESSING_PASS(ExtractBloom)
FWS_POSTPROCESSING_PASS(ExtractBloomNoDownsample)
FWS_POSTPROCESSING_PASS(ExtractBloomQuarter)
FWS_POSTPROCESSING_PASS(ExtractBloomQuarterFiltered)
FWS_POSTPROCESSING_PASS(ExtractBloomsAndFlaresFromSource)
FWS_POSTPROCESSING_PASS(ExtractBloomsFromSource)
FWS_POSTPROCESSING_PASS(FFTBloomRenderKernel)
FWS_POSTPROCESSING_PASS(FFTBloomRenderSource)
FWS_POSTPROCESSING_PASS(FXAADepth)
FWS_POSTPROCESSING_PASS(FXAALuma)
FWS_POSTPROCESSING_PASS(FinalComposition)
FWS_POSTPROCESSING_PASS(FinalCompositionPassThru)
FWS_POSTPROCESSING_PASS(FinalCompositionPassThruDOF)
FWS_POSTPROCESSING_PASS(HexaBlurDOF)
FWS_POSTPROCESSING_PASS(PostComposition)
#undef FWS_POSTPROCESSING_PASS

constexpr float DegreesToRadiansF = 0.017453294f;
// The effect's techniques by position: the chain's passes, FXAA, the plain forms, the
// compositions' graded plain forms.
constexpr size_t PlainTechnique = 2;
// Techniques are addressed by position. FindPass gives null when the effect has fewer, and every
// caller then falls back to another form.
constexpr size_t PlainGradedTechnique = 3;
// The same two compositions with the identity lookup worked out instead of read.
constexpr size_t PlainIdentityTechnique = 4;
constexpr size_t PlainGradedIdentityTechnique = 5;
// The latter for an operator whose curve ends in its ratio (no transcendental step).
constexpr size_t PlainGradedIdentityRatioTechnique = 6;
// The one-curve identity form for a curve without a transcendental step either.
constexpr size_t PlainIdentityRatioTechnique = 7;
// The bright-pass's plain form for a target that is not exactly half its base.
constexpr size_t PlainFilteredTechnique = 8;

// A curve in PlainCurve's layout whose power step is 2^(log2 r), which is r.
bool EndsInRatio(const float* k)
{
    // The comparisons are exact: only a curve whose values at 10 and 11 are exactly 1 and 0
    // selects the ratio techniques, and any other curve keeps the general identity form.
    return k[10] == 1.0f && k[11] == 0.0f;
}

// A null device, a null file manager or an absent file gives null without touching the device; the
// chain then binds the renderer's black texture in its place through Or.
FComPointer<FRHITexture2D> LoadLensTexture(FRHIDevice* device, FFileSystemManager* files, const char* path)
{
    if (!device || !files || !files->Exists(path))
        return nullptr;
    return device->CreateTexture2DFromFile(path, false, false, true, -1);
}

// Null when there is no effect or when it has fewer techniques than the position asked for; a pass
// that is found may still lack a program, which callers test.
FEffectPass* FindPass(FEffect* effect, size_t technique, FNameKey pass)
{
    if (!effect || effect->GetTechniques().size() <= technique)
        return nullptr;
    return effect->GetTechniques()[technique]->FindPass(pass);
}

void SetVector(FRHILinkedProgram* program, FNameKey key, float x, float y, float z, float w)
{
    const float value[4] = {x, y, z, w};
    program->SetVector(key, value);
}

void SetVector(FRHILinkedProgram* program, FNameKey key, const FVector4DFloat& v)
{
    SetVector(program, key, v.x, v.y, v.z, v.w);
}

// Writes the base's size into the shared size input; a null texture gives (1, 1, 1, 1).
void SetTextureSize(FRHILinkedProgram* program, const FRHITexture* texture)
{
    float size[4];
    MakeTextureSizeVector(texture, size);
    program->SetVector(KIN_BaseTextureSize, size);
}
} // namespace

// A 1920 x 1080 texture gives (1/1920, 1/1080, 1920, 1080); null counts as 1 x 1, so the
// reciprocals stay finite.
void MakeTextureSizeVector(const FRHITexture* texture, float out[4])
{
    const float w = texture ? float(texture->Width) : 1.0f;
    const float h = texture ? float(texture->Height) : 1.0f;
    out[0] = 1.0f / w;
    out[1] = 1.0f / h;
    out[2] = w;
    out[3] = h;
}

FPostprocessingEngine::FPostprocessingEngine()
{
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    // The effect is requested even without a device; everything after this needs the device and
    // stays null without one.
    if (FEffectManager* effects = application ? application->GetEffectManager() : nullptr)
        effects->GetEffect(Effect, "Shaders/SYSPostprocessing.efo", false);
    if (!device)
        return;
    // The position (three floats at byte 0) and the texture coordinate (two floats at byte 12)
    // make the 20-byte stride passed to the vertex buffer below.
    QuadDeclaration = device->CreateVertexDeclaration();
    QuadDeclaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    QuadDeclaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 12, 0, false, 0);
    // DrawQuad draws six vertices from this buffer as a triangle list.
    QuadVertexBuffer = device->CreateVertexBuffer(sizeof(GUnitQuadVertices), false, false, false, true, false, 20, GUnitQuadVertices);
    if (QuadVertexBuffer)
        QuadVertexBuffer->SetName(L"PostprocessingEngineQuad");
    // The flares stage picks a gradient by number, clamped to index 2; an absent file leaves its
    // slot null, which the pass then reads as black.
    ChromaticGradients[0] = LoadLensTexture(device, files, "System/DefaultChromaticFlareGradient.dds");
    ChromaticGradients[1] = LoadLensTexture(device, files, "System/BlueChromaticFlareGradient.dds");
    ChromaticGradients[2] = LoadLensTexture(device, files, "System/PinkChromaticFlareGradient.dds");
    LensDirt = LoadLensTexture(device, files, "System/DefaultLensDirt.jpg");
    BokehShape = LoadLensTexture(device, files, "System/DefaultBokehShape.dds");
    FFTBloomKernels[0] = LoadLensTexture(device, files, "System/FFTBloomKernel0.dds");
    FFTBloomKernels[1] = LoadLensTexture(device, files, "System/FFTBloomKernel1.dds");
    VertexLimit = BokehVertexLimit;
    // Each bokeh vertex is 16 bytes, a float3 position and a four-byte colour, which matches
    // BokehDeclaration below.
    BokehVertexBuffer = device->CreateVertexBuffer(uint32_t(BokehVertexLimit) * 16, false, false, true, false, false, 16, nullptr);
    if (BokehVertexBuffer)
        BokehVertexBuffer->SetName(L"PostprocessingEngineBokehVB");
    // Sixteen bytes hold one non-indexed indirect draw as four 32-bit values: vertex count,
    // instance count, first vertex and first instance. The setup pass resets them and the
    // extractor counts into them.
    BokehIndirectArguments = device->CreateVertexBuffer(16, false, false, true, false, true, 16, nullptr);
    if (BokehIndirectArguments)
        BokehIndirectArguments->SetName(L"PostprocessingEngineBokehVBIData");
    BokehDeclaration = device->CreateVertexDeclaration();
    BokehDeclaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
    BokehDeclaration->AddElement("COLOR", 0, FRHIPF_R8G8B8A8UNorm, 12, 0, false, 0);
    // These three bindings are set once here and never change; ComputeBokeh sets only the per-run
    // source, sizes, threshold and sprite scale.
    if (LoadComputeProgram("Shaders/SYSBokehExtractor.efo.dx11", BokehExtractor, BokehExtractorBindings))
    {
        BokehExtractor->SetResource(ComputeNameKey("IndirectData"), BokehExtractorBindings.Get(), BokehIndirectArguments.Get());
        BokehExtractor->SetResource(ComputeNameKey("Result"), BokehExtractorBindings.Get(), BokehVertexBuffer.Get());
        BokehExtractor->SetInt(ComputeNameKey("VertexLimit"), BokehExtractorBindings.Get(), BokehVertexLimit);
    }
    if (LoadComputeProgram("Shaders/SYSBokehSetup.efo.dx11", BokehSetup, BokehSetupBindings))
        BokehSetup->SetResource(ComputeNameKey("Result"), BokehSetupBindings.Get(), BokehIndirectArguments.Get());
    // HasFFTPrograms needs all five, so with any one absent the FFT bloom is skipped.
    LoadComputeProgram("Shaders/SYSFFTBloomVertical.efo.dx11", FFTVertical, FFTVerticalBindings);
    LoadComputeProgram("Shaders/SYSFFTBloomConvolution.efo.dx11", FFTConvolution, FFTConvolutionBindings);
    LoadComputeProgram("Shaders/SYSFFTBloomKernelTransform.efo.dx11", FFTKernelTransform, FFTKernelTransformBindings);
    LoadComputeProgram("Shaders/SYSFFTBloomTwoForOneForwardHorizontal.efo.dx11", FFTForwardHorizontal, FFTForwardHorizontalBindings);
    LoadComputeProgram("Shaders/SYSFFTBloomTwoForOneInverseHorizontal.efo.dx11", FFTInverseHorizontal, FFTInverseHorizontalBindings);
}

// TargetSets is cleared before the effect is released; its framebuffers hold pooled textures, and
// clearing lets those go.
FPostprocessingEngine::~FPostprocessingEngine()
{
    FFTInverseHorizontalBindings.Reset();
    FFTInverseHorizontal.Reset();
    FFTForwardHorizontalBindings.Reset();
    FFTForwardHorizontal.Reset();
    FFTKernelTransformBindings.Reset();
    FFTKernelTransform.Reset();
    FFTConvolutionBindings.Reset();
    FFTConvolution.Reset();
    FFTVerticalBindings.Reset();
    FFTVertical.Reset();
    FFTBloomKernels[1].Reset();
    FFTBloomKernels[0].Reset();
    BokehShape.Reset();
    BokehSetupBindings.Reset();
    BokehSetup.Reset();
    BokehExtractorBindings.Reset();
    BokehExtractor.Reset();
    BokehDeclaration.Reset();
    BokehIndirectArguments.Reset();
    BokehVertexBuffer.Reset();
    TargetSets.clear();
    LensDirt.Reset();
    for (int i = 2; i >= 0; --i)
        ChromaticGradients[i].Reset();
    QuadVertexBuffer.Reset();
    QuadDeclaration.Reset();
    Effect.Reset();
}

// A failure is logged once, at load. Callers test the program pointers afterwards instead of
// logging each frame.
bool FPostprocessingEngine::LoadComputeProgram(const char* path, FComPointer<FRHIComputeShader>& program,
    FComPointer<FRHIBaseShaderCB>& bindings)
{
    if (LoadComputeShaderFile(path, program, bindings))
        return true;
    LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Post-processing: compute program \"%s\" did not load; its passes are skipped",
        path ? path : "");
    return false;
}

bool FPostprocessingEngine::HasFFTPrograms() const
{
    return FFTVertical && FFTConvolution && FFTKernelTransform && FFTForwardHorizontal && FFTInverseHorizontal;
}

// Compute passes record a null target; nothing is kept unless a recorder has been set.
void FPostprocessingEngine::Record(const char* name, uint32_t width, uint32_t height, FRHIFramebuffer* target)
{
    if (Recorder)
        Recorder->push_back({name, width, height, target});
}

// A rect is read as left, right, top, bottom in pixels, the same order as the whole-target
// viewport built below; null covers the whole target.
void FPostprocessingEngine::BeginTarget(FRHIContext* context, FRHIFramebuffer* target, const float* rect, bool clear)
{
    context->BindFramebuffer(target);
    // Only the bokeh sprites clear first: a quad covers every pixel, while sprites touch only
    // where the extractor placed them.
    if (clear)
    {
        const float transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        target->ClearColor(context, 0, transparent);
    }
    FRHIViewport viewport{0.0f, float(target->GetWidth()), 0.0f, float(target->GetHeight()), 0.0f, 1.0f};
    if (rect)
        viewport = {rect[0], rect[1], rect[2], rect[3], 0.0f, 1.0f};
    context->SetViewport(viewport);
}

void FPostprocessingEngine::EndTarget(FRHIContext* context)
{
    // Runs after every pass, so no target stays bound as output when a later pass reads it as a
    // texture.
    context->UnbindFramebuffer();
    context->UnbindResources(true, false, false, false, false);
}

void FPostprocessingEngine::DrawQuad(FEffectPass* pass, FRHIContext* context, FRHIFramebuffer* target, const float* rect,
    FRHIRenderstate* state)
{
    // A missing pass, program, context or target skips the draw silently, with nothing recorded.
    if (!pass || !context || !target || !pass->GetProgram())
        return;
    Record(pass->GetName().c_str(), target->GetWidth(), target->GetHeight(), target);
    // Every pass is its own event, so that a frame profiler times passes and not only stages.
    FRHIGPUEventScope event(context, std::string_view(pass->GetName()));
    BeginTarget(context, target, rect, false);
    pass->BeginUse(false);
    FRHIVertexBuffer* buffers[1] = {QuadVertexBuffer.Get()};
    // An explicit render state overrides the pass's first variant; the six vertices make the
    // quad's two triangles.
    context->Draw(FRHIPT_TriangleList, state ? state : pass->GetVariant(0), pass->GetProgram(), QuadDeclaration.Get(), buffers, 1, 6, 0);
    pass->EndUse();
    EndTarget(context);
}

// The vertex count comes from BokehIndirectArguments, which ComputeBokeh filled on the GPU, so the
// CPU never learns how many sprites are drawn.
void FPostprocessingEngine::DrawBokehSprites(FEffectPass* pass, FRHIContext* context, FRHIFramebuffer* target)
{
    if (!pass || !context || !target || !pass->GetProgram())
        return;
    Record(pass->GetName().c_str(), target->GetWidth(), target->GetHeight(), target);
    FRHIGPUEventScope event(context, std::string_view(pass->GetName()));
    BeginTarget(context, target, nullptr, true);
    pass->BeginUse(false);
    FRHIVertexBuffer* buffers[1] = {BokehVertexBuffer.Get()};
    context->DrawIndirect(FRHIPT_TriangleList, pass->GetVariant(0), pass->GetProgram(), BokehDeclaration.Get(), buffers, 1,
        BokehIndirectArguments.Get(), 0);
    pass->EndUse();
    EndTarget(context);
}

// Binds only the textures that are given, each into its own fixed slot; slots given null are not
// set here. The first non-null texture supplies the recorded size, and a pass given none records 0
// x 0.
void FPostprocessingEngine::RunFFTPass(FRHIContext* context, FRHIComputeShader* program, FRHIBaseShaderCB* bindings,
    FPooledRendertarget* source, FPooledRendertarget* frequency, FPooledRendertarget* sourceFrequency,
    FPooledRendertarget* kernelFrequency, bool forward, uint32_t x, uint32_t y, uint32_t z)
{
    if (!context || !program || !bindings)
        return;
    static const FNameKey names[4] = {ComputeNameKey("SourceTexture"), ComputeNameKey("FrequencyTexture"),
        ComputeNameKey("SourceFrequencyTexture"), ComputeNameKey("KernelFrequencyTexture")};
    FPooledRendertarget* targets[4] = {source, frequency, sourceFrequency, kernelFrequency};
    // Named by comparing the program with the engine's five; any other program records "FFTPass".
    const char* recorded = program == FFTVertical.Get()          ? "FFTVertical"
                           : program == FFTConvolution.Get()     ? "FFTConvolution"
                           : program == FFTKernelTransform.Get() ? "FFTKernelTransform"
                           : program == FFTForwardHorizontal.Get() ? "FFTTwoForOneForwardHorizontal"
                           : program == FFTInverseHorizontal.Get() ? "FFTTwoForOneInverseHorizontal"
                                                                   : "FFTPass";
    FRHITexture2D* first = nullptr;
    for (int i = 0; i < 4; ++i)
        if (targets[i])
        {
            program->SetResource(names[i], bindings, targets[i]->GetTexture());
            first = first ? first : targets[i]->GetTexture();
        }
    Record(recorded, first ? first->Width : 0, first ? first->Height : 0, nullptr);
    FRHIGPUEventScope event(context, std::string_view(recorded));
    static const FNameKey isForward = ComputeNameKey("IsForward");
    // The vertical program serves both directions through this flag, while the horizontal
    // directions are separate programs.
    program->SetFloat(isForward, bindings, forward ? 1.0f : 0.0f);
    context->Dispatch(program, bindings, x, y, z);
    // A barrier on every unordered-access resource orders this dispatch before whatever comes
    // next.
    context->UAVBarrierAll();
}

namespace
{
// Saturation, contrast, gain and hue (in degrees) of one range.
struct FGradingKeys
{
    FNameKey Saturation, Contrast, Gain, Hue;
};

void SetGradingRange(FRHILinkedProgram* p, const FGradingKeys& keys, float saturation, float contrast, float gain, float hue)
{
    p->SetFloat(keys.Saturation, saturation);
    p->SetFloat(keys.Contrast, contrast);
    p->SetFloat(keys.Gain, gain);
    // Hue arrives in degrees: 180 becomes about 3.1416.
    p->SetFloat(keys.Hue, hue * DegreesToRadiansF);
}

// Every graded pass takes this same set: the tonemapper, the shadow and highlight bounds, the four
// ranges, the tonemapper curve's four rows, the bloom clamp and the three matrices worked out from
// the settings for this run.
void SetGradingSet(FRHILinkedProgram* p, const FPostprocessingSettings& s, const FPostprocessingShaderConstants& derived)
{
    p->SetInt(KIN_Tonemapper, s.Tonemapper);
    p->SetFloat(KIN_ExposureCtrl, s.ExposureCtrl);
    p->SetFloat(KIN_ShadowEnd, s.ShadowEnd);
    p->SetFloat(KIN_HighlightStart, s.HighlightStart);
    p->SetFloat(KIN_RangeSoftness, s.RangeSoftness);
    SetGradingRange(p, {KIN_GlobalSaturation, KIN_GlobalContrast, KIN_GlobalGain, KIN_GlobalHue}, s.GlobalSaturation, s.GlobalContrast, s.GlobalGain, s.GlobalHue);
    SetGradingRange(p, {KIN_ShadowsSaturation, KIN_ShadowsContrast, KIN_ShadowsGain, KIN_ShadowsHue}, s.ShadowsSaturation, s.ShadowsContrast, s.ShadowsGain, s.ShadowsHue);
    SetGradingRange(p, {KIN_MidsSaturation, KIN_MidsContrast, KIN_MidsGain, KIN_MidsHue}, s.MidsSaturation, s.MidsContrast, s.MidsGain, s.MidsHue);
    SetGradingRange(p, {KIN_HighsSaturation, KIN_HighsContrast, KIN_HighsGain, KIN_HighsHue}, s.HighsSaturation, s.HighsContrast, s.HighsGain, s.HighsHue);
    p->SetFloat(KIN_ContrastPivot, s.ContrastPivot);
    SetVector(p, KIN_ExposureCtrlCC0, s.TonemapperCurve[0]);
    SetVector(p, KIN_ExposureCtrlCC1, s.TonemapperCurve[1]);
    SetVector(p, KIN_ExposureCtrlCC2, s.TonemapperCurve[2]);
    SetVector(p, KIN_ExposureCtrlCC3, s.TonemapperCurve[3]);
    p->SetFloat(KIN_BloomClamp, s.BloomClamp);
    p->SetMatrix(KIN_TonemapGradeCurve, derived.TonemapGradeCurve);
    p->SetMatrix(KIN_GradingStage0, derived.GlobalStage);
    p->SetMatrix(KIN_TonemapCurve, derived.TonemapCurve);
}

void SetDOFInputs(FRHILinkedProgram* p, const FPostprocessingSettings& s)
{
    p->SetFloat(KIN_DOFFocalDistance, s.DOFFocalDistance);
    p->SetFloat(KIN_DOFNearTransitionRegion, s.DOFNearTransitionRegion);
    p->SetFloat(KIN_DOFFarTransitionRegion, s.DOFFarTransitionRegion);
    p->SetFloat(KIN_DOFFocalRegion, s.DOFFocalRegion);
    p->SetFloat(KIN_DOFScale, s.DOFScale);
}
} // namespace

// One run of the chain: the record, the source, the LUT and the targets it holds.
struct FPostprocessingEngine::FChain
{
    FPostprocessingEngine& Engine;
    // Not const, because Run prepares the tonemapper curve in it before the chain is built.
    FPostprocessingSettings& S;
    FRHITexture2D* Source;
    FRHIFramebuffer* Output;
    // Null for the whole output; otherwise left, right, top and bottom, as BeginTarget reads it.
    const float* Rect;
    // The replacement alpha, then 1 when replacing and 0 when not, then two zeros, as Run fills
    // it.
    float AlphaReplacer[4];
    FRHIContext* Context;
    FRenderer* Renderer;
    // Bound wherever a texture is absent, so a stage that did not run reads zeros.
    FRHITexture2D* Black;
    FRHITexture2D* LUT = nullptr;
    FPostprocessingShaderConstants Derived;
    // The source is a scene's frame, whose alpha holds distances.
    bool SourceAlphaIsDistance = false;
    // The source size and its halves, quarters and eighths, each kept at least 1 by Run.
    int32_t W = 1, H = 1, W2 = 1, H2 = 1, W4 = 1, H4 = 1, W8 = 1, H8 = 1;
    bool IdentityLUT = false;
    bool DOF = false;
    bool Bokeh = false;

    // The arguments follow the description's order: one mip, the format as both the texture and
    // the view format, and every flag off.
    FComPointer<FPooledRendertarget> Take(int32_t w, int32_t h, int32_t format)
    {
        return Renderer->GetPooledRendertarget(w, h, 1, format, 0, format, 0, 0, 0, 0, 0, 0);
    }
    static FRHITexture2D* Texture(const FComPointer<FPooledRendertarget>& target) { return target ? target->GetTexture() : nullptr; }
    // Turns a null texture into the black one, so a pass never samples an empty slot.
    FRHITexture* Or(FRHITexture2D* texture) const { return texture ? texture : Black; }

    // plain: the pass's plain form (third technique) when the effect has one; it leaves out what
    // the run has switched off, which a CPU rasteriser would otherwise run for every pixel.
    FEffectPass* Pass(FNameKey name, bool plain = false)
    {
        // The plain form is used only when it exists and has a program; otherwise the pass comes
        // from technique 0, which may also give null.
        FEffectPass* pass = plain ? FindPass(Engine.Effect.Get(), PlainTechnique, name) : nullptr;
        return pass && pass->GetProgram() ? pass : FindPass(Engine.Effect.Get(), 0, name);
    }
    // A composition's plain form: the one curve when the grading folds into it, else the
    // graded form when the grading allows that, else the full pass.
    // Either with the identity lookup worked out when the lookup is the identity.
    FEffectPass* CompositionPass(FNameKey name, bool plainOutput)
    {
        // The identity forms need all three: a plain output, a plain grading of either kind and
        // the identity lookup.
        if (plainOutput && (Derived.PlainColours || Derived.PlainGraded) && IdentityLUT)
        {
            // With plain colours the combined tonemap-and-grade curve is tested, and with plain
            // grading the tonemap curve alone.
            const bool ratio = EndsInRatio(Derived.PlainColours ? Derived.TonemapGradeCurve : Derived.TonemapCurve);
            FEffectPass* pass = !ratio ? nullptr
                                : FindPass(Engine.Effect.Get(),
                                      Derived.PlainColours ? PlainIdentityRatioTechnique : PlainGradedIdentityRatioTechnique, name);
            // Falls back from the ratio form to the general identity form of the same grading.
            if (!pass || !pass->GetProgram())
                pass = FindPass(Engine.Effect.Get(), Derived.PlainColours ? PlainIdentityTechnique : PlainGradedIdentityTechnique, name);
            if (pass && pass->GetProgram())
                return pass;
        }
        // Plain colours without an identity form use the plain technique, or technique 0 when it
        // lacks the pass.
        if (plainOutput && Derived.PlainColours)
            return Pass(name, true);
        // For example, a plain output with PlainGraded and a non-identity lookup takes the graded
        // technique if it has the pass, else technique 0.
        FEffectPass* pass = plainOutput && Derived.PlainGraded ? FindPass(Engine.Effect.Get(), PlainGradedTechnique, name) : nullptr;
        return pass && pass->GetProgram() ? pass : Pass(name);
    }

    // A pass reading one base texture (and the LUT) into a pooled target.
    FEffectPass* Prepare(FNameKey name, FRHITexture2D* base, bool plain = false)
    {
        // Null when there is no usable pass, so callers skip the draw; a null base binds black
        // with a 1 x 1 size.
        FEffectPass* pass = Pass(name, plain);
        if (!pass || !pass->GetProgram())
            return nullptr;
        FRHILinkedProgram* p = pass->GetProgram();
        p->SetResource(KIN_BaseTexture, Or(base));
        SetTextureSize(p, base);
        return pass;
    }
    void Draw(FEffectPass* pass, const FComPointer<FPooledRendertarget>& target)
    {
        // Skips when the pass or the target is missing, and draws over the whole target.
        if (pass && target)
            Engine.DrawQuad(pass, Context, target->GetFramebuffer(), nullptr);
    }
    void Simple(FNameKey name, FRHITexture2D* base, const FComPointer<FPooledRendertarget>& target, bool plain = false)
    {
        Draw(Prepare(name, base, plain), target);
    }
    // The plain forms of the downsamples read whole texels: right when the target is exactly
    // half the base's size (no odd size rounded down).
    static bool Halves(const FRHITexture2D* base, const FComPointer<FPooledRendertarget>& target)
    {
        // A 1919-wide source has a 959-wide half; 2 x 959 = 1918, not 1919, so the full form is
        // used.
        const FRHITexture2D* t = Texture(target);
        return base && t && base->Width == 2 * t->Width && base->Height == 2 * t->Height;
    }
    static bool SameSize(const FRHITexture2D* base, const FComPointer<FPooledRendertarget>& target)
    {
        const FRHITexture2D* t = Texture(target);
        return base && t && base->Width == t->Width && base->Height == t->Height;
    }
    // The plain forms of the compositions read whole texels of their base: right when the
    // output's viewport has the base's size and starts on a pixel corner.
    bool OutputMatches(const FRHITexture2D* base) const
    {
        if (!base)
            return false;
        // Left and top must be whole pixels and the spans must equal the base's size: {0.5,
        // 1920.5, 0, 1080} fails for a 1920 x 1080 base.
        if (Rect)
            return Rect[0] == std::floor(Rect[0]) && Rect[2] == std::floor(Rect[2]) && Rect[1] - Rect[0] == float(base->Width) &&
                   Rect[3] - Rect[2] == float(base->Height);
        // Without a rect the output framebuffer's own size is compared.
        return Output->GetWidth() == base->Width && Output->GetHeight() == base->Height;
    }
    // The bright-passes grade: plain when the grading ranges are passive and the pass reads
    // whole texels (a downsample to exactly half, or the same size without one).
    void Graded(FNameKey name, FRHITexture2D* base, float threshold, const FComPointer<FPooledRendertarget>& target)
    {
        // Only ExtractBloom and ExtractBloomNoDownsample can read whole texels; any other name,
        // such as the FFT source's bright-pass, keeps its full form.
        const bool exact = name == KPassExtractBloom ? Halves(base, target)
                           : name == KPassExtractBloomNoDownsample ? SameSize(base, target)
                                                                    : false;
        // A bright-pass to other than exactly half its base reads whole texels with the
        // filtered reads' weights.
        FEffectPass* filtered = name == KPassExtractBloom && Derived.RangesPassive && !exact
                                    ? FindPass(Engine.Effect.Get(), PlainFilteredTechnique, name)
                                    : nullptr;
        // For example, passive ranges with a 959-wide half into a 479-wide quarter are not exact,
        // so they take the filtered form when the effect has it.
        if (filtered && filtered->GetProgram())
            return GradedWith(filtered, base, threshold, target);
        // With active ranges the full form runs whatever the sizes.
        GradedWith(Prepare(name, base, Derived.RangesPassive && exact), base, threshold, target);
    }
    // Sets the same inputs as any graded pass, with this pass's own threshold.
    void GradedWith(FEffectPass* pass, FRHITexture2D* base, float threshold, const FComPointer<FPooledRendertarget>& target)
    {
        if (!pass || !pass->GetProgram())
            return;
        FRHILinkedProgram* p = pass->GetProgram();
        p->SetResource(KIN_BaseTexture, Or(base));
        SetTextureSize(p, base);
        p->SetResource(KIN_ColorLUTTexture, Or(LUT));
        p->SetFloat(KIN_BloomThreshold, threshold);
        SetGradingSet(p, S, Derived);
        Draw(pass, target);
    }
    void HalfDownsample(const FComPointer<FPooledRendertarget>& half)
    {
        // With depth of field the downsample is its own pass and also takes the depth-of-field
        // inputs; either pass is plain only when the half is exactly half the source.
        FEffectPass* pass = Prepare(DOF ? KPassDownsampleRGBInjectCOCExp : KPassDownsampleRGBMinAExp, Source, Halves(Source, half));
        if (!pass)
            return;
        FRHILinkedProgram* p = pass->GetProgram();
        p->SetResource(KIN_ColorLUTTexture, Or(LUT));
        SetGradingSet(p, S, Derived);
        if (DOF)
            SetDOFInputs(p, S);
        Draw(pass, half);
    }
    void Blur(FNameKey byX, FNameKey byY, FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& temp,
        int rounds)
    {
        // Ping-pong partners have the same size: the plain forms read whole texels.
        const bool plain = SameSize(Texture(target), temp);
        // Plain is decided once, since both targets keep their sizes. Each round reads target into
        // temp by x and back into target by y, so the result always ends in target and temp is
        // scratch.
        for (int i = 0; i < rounds; ++i)
        {
            Simple(byX, Texture(target), temp, plain);
            Simple(byY, Texture(temp), target, plain);
        }
    }

    // The large bloom's last pass by y (base) with the small bloom and the flares (when given)
    // added in at their colours and the bloom's intensity, through the lens dirt, into the target.
    void GlowPass(FNameKey name, const FComPointer<FPooledRendertarget>& base, const FComPointer<FPooledRendertarget>& small,
        const FComPointer<FPooledRendertarget>& flares, const FComPointer<FPooledRendertarget>& target)
    {
        // An absent small bloom or flares texture binds black, so the same pass serves the bloom
        // without them.
        FEffectPass* pass = Prepare(name, Texture(base));
        if (!pass)
            return;
        FRHILinkedProgram* p = pass->GetProgram();
        p->SetResource(KIN_SmallBloomTexture, Or(Texture(small)));
        p->SetResource(KIN_ChromaticGradient, Or(Texture(flares)));
        p->SetResource(KIN_ChromaticDirtmap, Or(Engine.LensDirt.Get()));
        const float i = S.BloomIntensity;
        const FVector4DFloat &l = S.LargeBloomColor, &s = S.SmallBloomColor;
        // An intensity of 0.5 with colour (1, 0.8, 0.6) gives (0.5, 0.4, 0.3, 0).
        SetVector(p, KIN_LargeBloomColor, l.x * i, l.y * i, l.z * i, 0.0f);
        SetVector(p, KIN_SmallBloomColor, s.x * i, s.y * i, s.z * i, 0.0f);
        p->SetFloat(KIN_ChromaticFlares, S.ChromaticFlares);
        Draw(pass, target);
    }

    void ComputeBokeh(FRHITexture2D* halfColor)
    {
        // The event opens before the null test, so it spans even a call that does nothing.
        FRHIGPUEventScope event(Context, L"ComputeBokeh");
        if (!halfColor)
            return;
        // Resets the indirect record; the barrier orders the reset before the extractor counts
        // into it.
        Context->Dispatch(Engine.BokehSetup.Get(), Engine.BokehSetupBindings.Get(), 1, 1, 1);
        Context->UAVBarrierAll();
        FRHIComputeShader* extractor = Engine.BokehExtractor.Get();
        FRHIBaseShaderCB* bindings = Engine.BokehExtractorBindings.Get();
        const int32_t hw = int32_t(halfColor->Width), hh = int32_t(halfColor->Height);
        static const FNameKey source = ComputeNameKey("Source"), sourceSize = ComputeNameKey("SourceSize"),
                              invSourceSize = ComputeNameKey("InvSourceSize"), threshold = ComputeNameKey("BokehThreshold"),
                              spriteScale = ComputeNameKey("BokehSpriteScale");
        extractor->SetResource(source, bindings, halfColor);
        const FVector4DInt size(hw, hh, 0, 0);
        extractor->SetIntVector(sourceSize, bindings, &size.x);
        const float inv[4] = {1.0f / float(hw), 1.0f / float(hh), 0.0f, 0.0f};
        extractor->SetVector(invSourceSize, bindings, inv);
        extractor->SetFloat(threshold, bindings, S.DOFBokehThreshold);
        extractor->SetFloat(spriteScale, bindings, S.DOFBokehSpriteScale);
        Engine.Record("ComputeBokeh", uint32_t(hw), uint32_t(hh), nullptr);
        // One group per 16 x 16 texels, rounded up: 960 x 540 gives 60 x 34 groups.
        Context->Dispatch(extractor, bindings, uint32_t(hw + 15) / 16, uint32_t(hh + 15) / 16, 1);
        Context->UAVBarrierAll();
    }
    // Draws the sprites the extractor counted into a half-size packed-float target;
    // DrawBokehSprites clears it first.
    void DrawBokeh(FComPointer<FPooledRendertarget>& bokeh)
    {
        FRHIGPUEventScope event(Context, L"DrawBokehSprites");
        bokeh = Take(W2, H2, FRHIPF_R11G11B10Float);
        FEffectPass* pass = Pass(KPassBokehPoints);
        if (!pass || !pass->GetProgram() || !bokeh)
            return;
        pass->GetProgram()->SetFloat(KIN_DOFBokehIntensity, S.DOFBokehIntensity);
        pass->GetProgram()->SetResource(KIN_BokehSprites, Or(Engine.BokehShape.Get()));
        Engine.DrawBokehSprites(pass, Context, bokeh->GetFramebuffer());
    }

    // The FFT convolution bloom of the source; the result (C) is the large bloom texture.
    FComPointer<FPooledRendertarget> FFTBloom()
    {
        FRHIGPUEventScope event(Context, L"FFTBloom");
        // Every FFT target is 512 high and asks for unordered access (the eighth value), so the
        // compute passes can write it; a and b are 512 wide, c and d 1024.
        auto take = [this](int32_t w) { return Renderer->GetPooledRendertarget(w, 512, 1, FRHIPF_R16G16B16A16Float, 0,
                                            FRHIPF_R16G16B16A16Float, 0, 1, 0, 0, 0, 0); };
        // A null result makes the composition bind black as its large bloom.
        if (!Engine.HasFFTPrograms())
            return nullptr; // reported when the programs were loaded
        FComPointer<FPooledRendertarget> a = take(512), b = take(512), c = take(1024), d = take(1024);
        if (!a || !b || !c || !d)
            return nullptr;
        // Kernel numbers beyond the two kernels take the last one.
        FRHITexture2D* kernel = Engine.GetFFTBloomKernel(std::min<uint32_t>(S.FFTBloomKernelID, 1));
        // The kernel image goes into a, then the source's bright-pass goes into b, with its
        // threshold taken from the FFT bloom colour's w; kernel number 5 uses kernel 1.
        if (FEffectPass* pass = Prepare(KPassFFTBloomRenderKernel, kernel))
        {
            FRHILinkedProgram* p = pass->GetProgram();
            SetVector(p, KIN_FFTBloomOffsetSize, S.FFTBloomKernelOffAndSize);
            SetVector(p, KIN_FFTBloomParams, S.FFTBloomKernelDistanceExp, S.FFTBloomKernelDistanceExpClampMin,
                S.FFTBloomKernelDistanceExpScale, S.FFTBloomKernelImageUseLuminanceAsRGB ? 1.0f : 0.0f);
            SetVector(p, KIN_FFTBloomTint, S.FFTBloomKernelTint);
            Draw(pass, a);
        }
        Graded(KPassFFTBloomRenderSource, Source, S.FFTBloomColor.w, b);
        // Orders the two draws before the compute passes read a and b.
        Context->UAVBarrierAll();
        FPostprocessingEngine& e = Engine;
        // The sequence is: kernel transform on a; forward horizontal of b into c and of a into d;
        // forward vertical on c and then on d; convolution of c with d; inverse vertical and
        // inverse horizontal on c, which ends holding the result.
        e.RunFFTPass(Context, e.FFTKernelTransform.Get(), e.FFTKernelTransformBindings.Get(), a.Get(), nullptr, nullptr, nullptr,
            false, 64, 32, 1);
        e.RunFFTPass(Context, e.FFTForwardHorizontal.Get(), e.FFTForwardHorizontalBindings.Get(), b.Get(), c.Get(), nullptr,
            nullptr, false, 512, 1, 1);
        Context->UAVBarrierAll();
        e.RunFFTPass(Context, e.FFTForwardHorizontal.Get(), e.FFTForwardHorizontalBindings.Get(), a.Get(), d.Get(), nullptr,
            nullptr, false, 512, 1, 1);
        e.RunFFTPass(Context, e.FFTVertical.Get(), e.FFTVerticalBindings.Get(), nullptr, c.Get(), nullptr, nullptr, true, 512, 1, 1);
        Context->UAVBarrierAll();
        e.RunFFTPass(Context, e.FFTVertical.Get(), e.FFTVerticalBindings.Get(), nullptr, d.Get(), nullptr, nullptr, true, 512, 1, 1);
        Context->UAVBarrierAll();
        e.RunFFTPass(Context, e.FFTConvolution.Get(), e.FFTConvolutionBindings.Get(), nullptr, nullptr, c.Get(), d.Get(), false,
            64, 64, 1);
        Context->UAVBarrierAll();
        e.RunFFTPass(Context, e.FFTVertical.Get(), e.FFTVerticalBindings.Get(), nullptr, c.Get(), nullptr, nullptr, false, 512, 1,
            1);
        Context->UAVBarrierAll();
        e.RunFFTPass(Context, e.FFTInverseHorizontal.Get(), e.FFTInverseHorizontalBindings.Get(), nullptr, c.Get(), nullptr,
            nullptr, false, 512, 1, 1);
        Context->UAVBarrier();
        return c;
    }

    // Depth of field of the half colour: small and large results, the bokeh target with bokeh.
    void DepthOfField(FComPointer<FPooledRendertarget>& halfColor, bool full, FComPointer<FPooledRendertarget>& small,
        FComPointer<FPooledRendertarget>& large, FComPointer<FPooledRendertarget>& bokeh)
    {
        // The hexagonal path blurs at half and at quarter size and returns early: no bilateral
        // blurs and no bokeh run, whatever Bokeh says.
        if (S.DOFHexaBlur)
        {
            FComPointer<FPooledRendertarget> hexaHalf = Take(W2, H2, FRHIPF_R11G11B10Float);
            Simple(KPassHexaBlurDOF, Texture(halfColor), hexaHalf);
            FComPointer<FPooledRendertarget> quarterSource = Take(W4, H4, FRHIPF_R16G16B16A16Float);
            FComPointer<FPooledRendertarget> hexaQuarter = Take(W4, H4, FRHIPF_R11G11B10Float);
            Simple(KPassDownsampleRGBMaxA, Texture(halfColor), quarterSource);
            Simple(KPassHexaBlurDOF, Texture(quarterSource), hexaQuarter);
            small = hexaQuarter;
            large = hexaHalf;
            return;
        }
        FRHIGPUEventScope event(Context, L"DOF");
        // halfTemp is scratch; wide uses half floats on the full path and packed floats on the
        // simple one.
        FComPointer<FPooledRendertarget> halfTemp = Take(W2, H2, FRHIPF_R16G16B16A16Float);
        FComPointer<FPooledRendertarget> wide = Take(W2, H2, full ? FRHIPF_R16G16B16A16Float : FRHIPF_R11G11B10Float);
        Simple(KPassBlurByXBilateral, Texture(halfColor), halfTemp);
        // Writes back into halfColor, so from here on the caller's half-colour target holds the
        // blurred image, not the plain downsample.
        Simple(KPassBlurByYBilateral, Texture(halfTemp), halfColor);
        // Bokeh is extracted from the once-blurred half colour, before the wide blurs run.
        if (Bokeh)
            ComputeBokeh(Texture(halfColor));
        Simple(KPassBlurByXBilateralWide, Texture(halfColor), halfTemp);
        Simple(KPassBlurByYBilateralWide, Texture(halfTemp), wide);
        // Together with the pass just above, this makes three wide rounds in all, ending in wide.
        Blur(KPassBlurByXBilateralWide, KPassBlurByYBilateralWide, wide, halfTemp, 2);
        if (Bokeh)
            DrawBokeh(bokeh);
        small = wide;
        large = halfColor;
    }

    // The compositions' plain forms read whole texels: right when the output matches the
    // source (CompositionPass picks the form the grading allows).
    bool PlainComposition() const { return OutputMatches(Source); }

    // The compositions mix in depth of field only when it ran: without it the depth-of-field
    // textures are black and the scale reads 0.
    void CompositionDOFInputs(FRHILinkedProgram* p)
    {
        // With depth of field off the scale is forced to 0, so the black DOF textures contribute
        // nothing.
        SetDOFInputs(p, S);
        if (!DOF)
            p->SetFloat(KIN_DOFScale, 0.0f);
    }

    // The constants every composition takes: the colour the large bloom's texture is added with
    // (the bloom's intensity included) and the flares' weight where they are read on their own.
    void FinalConstants(FRHILinkedProgram* p, const FVector4DFloat& largeBloomColor, float flares = 0.0f)
    {
        // The directional colour's RGB is scaled by its intensity, while w passes unchanged.
        const FVector4DFloat& d = S.DirectionalBloomColor;
        const float i = S.DirectionalBloomIntensity;
        SetVector(p, KIN_DirectionalBloomColor, d.x * i, d.y * i, d.z * i, d.w);
        SetGradingSet(p, S, Derived);
        SetVector(p, KIN_LargeBloomColor, largeBloomColor);
        SetTextureSize(p, Source);
        p->SetFloat(KIN_ChromaticFlares, flares);
        CompositionDOFInputs(p);
        p->SetFloat(KIN_DOFBokehIntensity, S.DOFBokehIntensity);
        p->SetInt(KIN_DOFCompositeMode, S.DOFHexaBlur ? 1 : 0);
        p->SetVector(KIN_AlphaReplacer, AlphaReplacer);
        // The shader is told whether the source's alpha is a distance, which only ProcessScene
        // sets.
        p->SetInt(KIN_SourceAlphaIsDistance, SourceAlphaIsDistance ? 1 : 0);
        // The forms that read any lookup take the identity as the plain forms do.
        p->SetInt(KIN_IdentityLookup, IdentityLUT ? 1 : 0);
    }

    void SimpleComposition()
    {
        FRHIGPUEventScope event(Context, DOF ? L"SimpleCompositionDOF" : L"SimpleComposition");
        FComPointer<FPooledRendertarget> halfColor, small, large, bokeh;
        if (DOF)
        {
            halfColor = Take(W2, H2, FRHIPF_R16G16B16A16Float);
            HalfDownsample(halfColor);
            DepthOfField(halfColor, false, small, large, bokeh);
        }
        // With depth of field the pass-through always uses its full DOF form; otherwise it takes
        // the plain form the grading and the output allow.
        FEffectPass* pass = DOF ? Pass(KPassFinalCompositionPassThruDOF) : CompositionPass(KPassFinalCompositionPassThru, PlainComposition());
        if (!pass || !pass->GetProgram())
            return;
        FRHILinkedProgram* p = pass->GetProgram();
        // This path has no blooms, flares or directional bloom: their inputs are black and the
        // large bloom colour below is zero.
        p->SetResource(KIN_ChromaticGradient, Black);
        p->SetResource(KIN_BokehSprites, Or(Texture(bokeh)));
        p->SetResource(KIN_DirectionalBloomTexture, Black);
        p->SetResource(KIN_LargeBloomTexture, Black);
        p->SetResource(KIN_BaseTexture, Or(Source));
        p->SetResource(KIN_ChromaticDirtmap, Or(Engine.LensDirt.Get()));
        p->SetResource(KIN_ColorLUTTexture, Or(LUT));
        p->SetResource(KIN_DOFSmall, Or(Texture(small)));
        p->SetResource(KIN_DOFLarge, Or(Texture(large)));
        FinalConstants(p, FVector4DFloat(0, 0, 0, 0));
        Engine.DrawQuad(pass, Context, Output, Rect);
    }

    void FullComposition()
    {
        FRHIGPUEventScope event(Context, L"FullComposition");
        // Each stage's switch is decided once, and the stages below test these values instead of
        // the settings.
        const bool bloom = S.BloomIntensity > SwitchEpsilon;
        const bool fft = S.FFTBloom != 0;
        const bool flares = S.ChromaticFlares > 0.0f;
        const bool directional = S.DirectionalBloomIntensity > SwitchEpsilon;
        FComPointer<FPooledRendertarget> halfColor, largeBloom, smallBloom, flaresTarget, directionalTarget, dofSmall, dofLarge,
            bokeh;
        // With the bloom and neither depth of field nor the directional bloom, which read the
        // half-size image, the bright-passes come straight from a source four times their size.
        FEffectPass* fromSource = bloom && !fft && !DOF && !directional && Derived.RangesPassive && W >= 4 && H >= 4 &&
                                          W % 4 == 0 && H % 4 == 0
                                      ? FindPass(Engine.Effect.Get(), PlainTechnique,
                                            flares ? KPassExtractBloomsAndFlaresFromSource : KPassExtractBloomsFromSource)
                                      : nullptr;
        // The single pass needs the bloom alone among the stages, passive ranges and a size in
        // multiples of 4. For example, 1920 x 1080 qualifies, while 1918 x 1080 goes through the
        // half-size image. A pass found without a program counts as absent.
        if (fromSource && !fromSource->GetProgram())
            fromSource = nullptr;
        // The half-size image is made only for a stage that reads it; the single-pass extraction
        // reads the source directly.
        if (((bloom && !fft) || DOF || flares || directional) && !fromSource)
        {
            halfColor = Take(W2, H2, FRHIPF_R16G16B16A16Float);
            HalfDownsample(halfColor);
        }
        // With the FFT bloom the large bloom is its result, null when it could not run, and no
        // small bloom is made.
        if (bloom && fft)
            largeBloom = FFTBloom();
        // The blooms and flares are blurred in half floats rather than packed ones: a CPU
        // rasteriser unpacks and packs 11/11/10-bit floats texel by texel, which made each of
        // their many small passes about a third slower.
        // Each blur's rounds run as one pass per axis (BlurByXThrice and the like), and the
        // large bloom's last pass by y adds the small bloom and, with the flares on, the flares'
        // last pass in at their colours (BlurByYBloom, BlurByYGlow): the composition then reads
        // one texture for the three.
        // The passes that finish the glow's texture (the blooms', or the flares' alone) also
        // multiply it by the lens dirt, which the composition then need not read at full size.
        const bool glow = bloom && !fft && flares;
        // glow means the flares join the blooms' last pass. flaresAlone means the flares' own last
        // pass carries the dirt. dirtInGlow covers both cases, telling the composition not to read
        // the dirt itself.
        const bool flaresAlone = flares && !bloom && !fft;
        const bool dirtInGlow = (bloom && !fft) || flaresAlone;
        FComPointer<FPooledRendertarget> largeTemp;
        // With the single pass, the bright-passes come from the source at quarter size and the
        // small bloom from the quarter image that pass writes.
        if (bloom && !fft && fromSource)
        {
            largeBloom = Take(W4, H4, FRHIPF_R16G16B16A16Float);
            if (flares)
                flaresTarget = Take(W4, H4, FRHIPF_R16G16B16A16Float);
            FComPointer<FPooledRendertarget> quarter = Take(W4, H4, FRHIPF_R16G16B16A16Float);
            // With flares, one pass writes the large bloom, the flares and the quarter image.
            // Without flares only two attachments are used, the large bloom and the quarter.
            FRHITexture2D* targets[3] = {Texture(largeBloom), flares ? Texture(flaresTarget) : Texture(quarter), Texture(quarter)};
            // Without a target set the pass is skipped.
            if (FRHIFramebuffer* set = Engine.GetTargetSet(targets, flares ? 3 : 2))
            {
                FRHILinkedProgram* p = fromSource->GetProgram();
                p->SetResource(KIN_BaseTexture, Or(Source));
                SetTextureSize(p, Source);
                p->SetResource(KIN_ColorLUTTexture, Or(LUT));
                // The large bloom's threshold comes from its colour's w, and the flares use their
                // own threshold.
                p->SetFloat(KIN_BloomThreshold, S.LargeBloomColor.w);
                p->SetFloat(KIN_FlaresThreshold, S.ChromaticFlaresThreshold);
                SetGradingSet(p, S, Derived);
                Engine.DrawQuad(fromSource, Context, set, nullptr);
            }
            // The small bloom's bright-pass reads the quarter as it read the quarter downsample.
            smallBloom = Take(W8, H8, FRHIPF_R16G16B16A16Float);
            // Eighth size from the quarter image, through the same bright-pass choice as any
            // ExtractBloom.
            Graded(KPassExtractBloom, Texture(quarter), S.SmallBloomColor.w, smallBloom);
        }
        else if (bloom && !fft)
        {
            // Without the single pass, the large bloom's bright-pass reads the half-size image
            // into a quarter-size target.
            largeBloom = Take(W4, H4, FRHIPF_R16G16B16A16Float);
            Graded(KPassExtractBloom, Texture(halfColor), S.LargeBloomColor.w, largeBloom);
            smallBloom = Take(W8, H8, FRHIPF_R16G16B16A16Float);
            // From the half-size image in one pass when it is exactly four times the small
            // bloom's size (or exactly twice the quarter's) and the bright-pass may be plain;
            // else through the quarter downsample.
            FEffectPass* quarter = FindPass(Engine.Effect.Get(), PlainTechnique, KPassExtractBloomQuarter);
            FEffectPass* filtered = FindPass(Engine.Effect.Get(), PlainTechnique, KPassExtractBloomQuarterFiltered);
            const FRHITexture2D* half = Texture(halfColor);
            const FRHITexture2D* small = Texture(smallBloom);
            // At 1920 x 1080 the half (960 x 540) is exactly four times the small bloom (240 x
            // 135), so one pass does it. At 1918 x 1080 the half is 959 wide, which is neither 4 x
            // 239 nor 2 x 479, so a downsample and then a bright-pass follow.
            if (quarter && quarter->GetProgram() && Derived.RangesPassive && half && small && half->Width == 4 * small->Width &&
                half->Height == 4 * small->Height)
                GradedWith(quarter, Texture(halfColor), S.SmallBloomColor.w, smallBloom);
            else if (filtered && filtered->GetProgram() && Derived.RangesPassive && half && half->Width == uint32_t(2 * W4) &&
                     half->Height == uint32_t(2 * H4))
                GradedWith(filtered, Texture(halfColor), S.SmallBloomColor.w, smallBloom);
            else
            {
                FComPointer<FPooledRendertarget> quarterMax = Take(W4, H4, FRHIPF_R16G16B16A16Float);
                Simple(KPassDownsampleRGBMaxA, Texture(halfColor), quarterMax, Halves(Texture(halfColor), quarterMax));
                Graded(KPassExtractBloom, Texture(quarterMax), S.SmallBloomColor.w, smallBloom);
            }
        }
        // The large bloom's x blur goes into largeTemp; with glow it waits for the combined pass
        // in the flares stage.
        if (bloom && !fft)
        {
            // With the flares, the large bloom's pass by x runs with theirs (after the ghosts).
            largeTemp = Take(W4, H4, FRHIPF_R16G16B16A16Float);
            if (!glow)
            {
                FRHIGPUEventScope largeEvent(Context, L"LargeBloom");
                Simple(KPassBlurByXThrice, Texture(largeBloom), largeTemp);
            }
            {
                FRHIGPUEventScope smallEvent(Context, L"SmallBloom");
                // The small bloom is blurred by x into temp and by y back into smallBloom, each
                // pass doing its rounds.
                FComPointer<FPooledRendertarget> temp = Take(W8, H8, FRHIPF_R16G16B16A16Float);
                Simple(KPassBlurByXThrice, Texture(smallBloom), temp);
                Simple(KPassBlurByYThrice, Texture(temp), smallBloom);
            }
            if (!glow)
            {
                FRHIGPUEventScope glowEvent(Context, L"Glow");
                // Writes the finished glow back into largeBloom, reading largeTemp as its base.
                GlowPass(KPassBlurByYBloom, largeTemp, smallBloom, nullptr, largeBloom);
            }
        }
        if (flares)
        {
            FRHIGPUEventScope flaresEvent(Context, L"Flares");
            FComPointer<FPooledRendertarget> temp = Take(W4, H4, FRHIPF_R16G16B16A16Float);
            // Without the single pass the flares get their own bright-pass from the half-size
            // image at quarter size.
            if (!fromSource) // else extracted with the blooms
            {
                flaresTarget = Take(W4, H4, FRHIPF_R16G16B16A16Float);
                Graded(KPassExtractBloom, Texture(halfColor), S.ChromaticFlaresThreshold, flaresTarget);
            }
            // One round by x and by y; the result stays in flaresTarget.
            Blur(KPassBlurByX, KPassBlurByY, flaresTarget, temp, 1);
            // The ghosts read the blurred flares and go into temp.
            if (FEffectPass* pass = Prepare(KPassAddFlareGhosts, Texture(flaresTarget)))
            {
                // Gradient numbers beyond the three gradients take the last one.
                pass->GetProgram()->SetResource(KIN_ChromaticGradient,
                    Or(Engine.GetChromaticGradient(std::min<uint32_t>(S.ChromaticFlaresTID, 2))));
                Draw(pass, temp);
            }
            // With glow, one two-target pass does the large bloom's x blur into largeTemp and the
            // flares' into flaresTarget, reading the ghosts from temp through the gradient input.
            FEffectPass* both = glow ? Prepare(KPassBlurByXThriceAndTwice, Texture(largeBloom)) : nullptr;
            FRHITexture2D* targets[2] = {Texture(largeTemp), Texture(flaresTarget)};
            FRHIFramebuffer* set = both ? Engine.GetTargetSet(targets, 2) : nullptr;
            if (set)
            {
                both->GetProgram()->SetResource(KIN_ChromaticGradient, Or(Texture(temp)));
                Engine.DrawQuad(both, Context, set, nullptr);
            }
            else
            {
                // When that pass or its target set is unavailable, the same two x blurs run as
                // separate passes.
                if (glow)
                    Simple(KPassBlurByXThrice, Texture(largeBloom), largeTemp);
                Simple(KPassBlurByXTwice, Texture(temp), flaresTarget);
            }
            if (glow)
            {
                FRHIGPUEventScope glowEvent(Context, L"Glow");
                GlowPass(KPassBlurByYGlow, largeTemp, smallBloom, flaresTarget, largeBloom);
                // Dropping the reference leaves the flares only inside the glow, so the
                // composition reads them through the large bloom.
                flaresTarget.Reset();
            }
            else if (flaresAlone)
            {
                if (FEffectPass* pass = Prepare(KPassBlurByYFlares, Texture(flaresTarget)))
                {
                    pass->GetProgram()->SetResource(KIN_ChromaticDirtmap, Or(Engine.LensDirt.Get()));
                    Draw(pass, temp);
                }
                // The swap makes flaresTarget name the finished texture and temp the scratch.
                std::swap(flaresTarget, temp);
            }
            else
            {
                // With the FFT bloom the flares stay separate and carry no dirt; the composition
                // reads them through the gradient input.
                Simple(KPassBlurByYTwice, Texture(flaresTarget), temp);
                std::swap(flaresTarget, temp);
            }
        }
        if (directional)
        {
            FRHIGPUEventScope directionalEvent(Context, L"DirectionalBloom");
            // Half size in packed floats, extracted without a downsample.
            directionalTarget = Take(W2, H2, FRHIPF_R11G11B10Float);
            FComPointer<FPooledRendertarget> temp = Take(W2, H2, FRHIPF_R11G11B10Float);
            // The threshold comes from the directional colour's w.
            Graded(KPassExtractBloomNoDownsample, Texture(halfColor), S.DirectionalBloomColor.w, temp);
            if (FEffectPass* pass = Prepare(KPassBlurRadial, Texture(temp)))
            {
                // A step count of 0 becomes 1; z takes 1/steps, so 8 steps give 0.125.
                const uint32_t steps = std::clamp<uint32_t>(S.DirectionalBloomSteps, 1, MaxRadialBlurSteps);
                pass->GetProgram()->SetInt(KIN_RadialBlurSteps, int32_t(steps));
                SetVector(pass->GetProgram(), KIN_RadialBlurCenter, S.DirectionalBloomCenter.x, S.DirectionalBloomCenter.y,
                    1.0f / float(steps), S.DirectionalBloomCenter.z);
                Draw(pass, directionalTarget);
            }
        }
        if (DOF)
        {
            FRHIGPUEventScope dofEvent(Context, L"DOF");
            // Runs after the other stages because DepthOfField overwrites halfColor, which the
            // bloom, flares and directional passes above read as the plain downsample.
            DepthOfField(halfColor, true, dofSmall, dofLarge, bokeh);
        }
        // Any post effect sends the composition into a full-size intermediate, which
        // PostComposition then reads into the output.
        const bool post = S.ChromaticAberration > 0.0f || S.SharpenMask > 0.0f || S.KuwaharaFactor > 0.0f;
        FComPointer<FPooledRendertarget> composed;
        // Packed floats: a lookup may give the composition values above 1, which bytes would clamp.
        if (post)
            composed = Take(W, H, FRHIPF_R11G11B10Float);
        {
            FRHIGPUEventScope compositionEvent(Context, L"Composition");
            // The plain forms read no flares of their own: right unless the FFT bloom holds the
            // large bloom's place (then the flares were not added into it). Nor do they read the
            // lens dirt: right when the glow carries it or there is no glow or no dirt.
            const bool separateFlares = fft && flares;
            // The composition reads the dirt itself only when no glow pass carried it, there is a
            // bloom or flares to dirty and a dirt texture exists.
            const bool dirtRead = !dirtInGlow && (bloom || flares) && Engine.LensDirt;
            // A plain form is allowed only when the output matches the source and none of depth of
            // field, directional bloom, separate flares or a dirt read is needed.
            FEffectPass* pass = CompositionPass(
                KPassFinalComposition, PlainComposition() && !DOF && !directional && !separateFlares && !dirtRead);
            if (!pass || !pass->GetProgram())
                return;
            FRHILinkedProgram* p = pass->GetProgram();
            // What the large bloom's texture holds: the FFT bloom, the glow (the blooms and the
            // flares at their colours), or the flares alone; its colour follows.
            const float i = S.BloomIntensity;
            FRHITexture2D* large = nullptr;
            FVector4DFloat largeColor(0, 0, 0, 0);
            // The FFT result is bound only with the bloom on, and its colour is the FFT bloom
            // colour times the bloom's intensity.
            if (fft)
            {
                large = bloom ? Texture(largeBloom) : nullptr;
                largeColor = FVector4DFloat(S.FFTBloomColor.x * i, S.FFTBloomColor.y * i, S.FFTBloomColor.z * i, 0.0f);
            }
            else if (bloom)
            {
                large = Texture(largeBloom);
                // The glow already carries its colours and intensity, so it is added at 1.
                largeColor = FVector4DFloat(1, 1, 1, 0);
            }
            else if (flares)
            {
                large = Texture(flaresTarget);
                // The flares on their own are weighted by their strength.
                largeColor = FVector4DFloat(S.ChromaticFlares, S.ChromaticFlares, S.ChromaticFlares, 0.0f);
            }
            p->SetResource(KIN_ChromaticGradient, Or(separateFlares ? Texture(flaresTarget) : nullptr));
            p->SetResource(KIN_DOFSmall, Or(Texture(dofSmall)));
            p->SetResource(KIN_DOFLarge, Or(Texture(dofLarge)));
            p->SetResource(KIN_BokehSprites, Or(Texture(bokeh)));
            p->SetResource(KIN_DirectionalBloomTexture, Or(Texture(directionalTarget)));
            p->SetResource(KIN_BaseTexture, Or(Source));
            p->SetResource(KIN_ColorLUTTexture, Or(LUT));
            p->SetResource(KIN_LargeBloomTexture, Or(large));
            // Black where the glow already multiplied in the dirt.
            p->SetResource(KIN_ChromaticDirtmap, Or(dirtInGlow ? nullptr : Engine.LensDirt.Get()));
            FinalConstants(p, largeColor, separateFlares ? S.ChromaticFlares : 0.0f);
            p->SetInt(KIN_FFTBloomComposite, fft ? 1 : 0);
            // With post effects the composition fills the full-size intermediate; otherwise it
            // draws straight into the output and rect.
            if (composed)
                Draw(pass, composed);
            else
                Engine.DrawQuad(pass, Context, Output, Rect);
        }
        if (!composed)
            return;
        FRHIGPUEventScope finalEvent(Context, L"FinalComposition");
        FComPointer<FPooledRendertarget> sharpenHalf;
        // The sharpening reads a half-size copy of the composed image, plain when it is exactly
        // half.
        if (S.SharpenMask > 0.0f)
        {
            sharpenHalf = Take(W2, H2, FRHIPF_R11G11B10Float);
            Simple(KPassDownsampleRGBA, Texture(composed), sharpenHalf, Halves(Texture(composed), sharpenHalf));
        }
        // The plain form is used only without the Kuwahara effect and when the output matches the
        // intermediate's size.
        FEffectPass* pass = Prepare(KPassPostComposition, Texture(composed), !(S.KuwaharaFactor > 0.0f) && OutputMatches(Texture(composed)));
        if (!pass)
            return;
        FRHILinkedProgram* p = pass->GetProgram();
        p->SetResource(KIN_DownsampledBase, Or(Texture(sharpenHalf)));
        p->SetFloat(KIN_ChromaticAberration, S.ChromaticAberration);
        p->SetFloat(KIN_SharpenMask, S.SharpenMask);
        p->SetFloat(KIN_KuwaharaFactor, S.KuwaharaFactor);
        // The radius is kept between 1 and MaxKuwaharaRadius, so 0 becomes 1.
        p->SetInt(KIN_KuwaharaRadius, std::clamp<int32_t>(S.KuwaharaRadius, 1, MaxKuwaharaRadius));
        p->SetVector(KIN_AlphaReplacer, AlphaReplacer);
        Engine.DrawQuad(pass, Context, Output, Rect);
    }
};

void FPostprocessingEngine::Process(FRHITexture2D* source, FPostprocessingSettings& settings, FRHIFramebuffer* target,
    const float* rect, bool disableDOF, bool replaceAlpha, float alphaValue)
{
    // A plain texture's alpha is not a distance, hence false.
    Run(source, settings, target, rect, disableDOF, replaceAlpha, alphaValue, false);
}

void FPostprocessingEngine::Run(FRHITexture2D* source, FPostprocessingSettings& settings, FRHIFramebuffer* target, const float* rect,
    bool disableDOF, bool replaceAlpha, float alphaValue, bool sourceAlphaIsDistance)
{
    // Comes first, so that FromSettings below sees the prepared curve; it happens even when the
    // checks below end the call.
    settings.PrepareTonemapperCurve();
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    FRenderer* renderer = application ? application->GetRenderer() : nullptr;
    FRHIContext* context = device ? device->GetPrimaryContext() : nullptr;
    if (!source || !target || !renderer || !context)
        return;
    // The aggregate follows the fields' order. AlphaReplacer becomes (alpha, 1 or 0, 0, 0), LUT
    // starts null, and Derived is worked out once for the run.
    FChain chain{*this, settings, source, target, rect, {alphaValue, replaceAlpha ? 1.0f : 0.0f, 0.0f, 0.0f}, context, renderer,
        renderer->GetFullBlack().Get(), nullptr, FPostprocessingShaderConstants::FromSettings(settings)};
    // For a 1920 x 1080 source the sizes are 960 x 540, 480 x 270 and 240 x 135; a 5 x 3 source
    // gives 2 x 1, 1 x 1 and 1 x 1.
    chain.W = std::max<int32_t>(int32_t(source->Width), 1);
    chain.H = std::max<int32_t>(int32_t(source->Height), 1);
    chain.W2 = std::max(chain.W / 2, 1), chain.H2 = std::max(chain.H / 2, 1);
    chain.W4 = std::max(chain.W / 4, 1), chain.H4 = std::max(chain.H / 4, 1);
    chain.W8 = std::max(chain.W / 8, 1), chain.H8 = std::max(chain.H / 8, 1);
    chain.SourceAlphaIsDistance = sourceAlphaIsDistance;
    chain.DOF = RunsDepthOfField(settings, disableDOF);
    // Without its programs the bokeh stage is skipped (reported when they were loaded).
    chain.Bokeh = chain.DOF && settings.DOFBokehIntensity > SwitchEpsilon && BokehSetup && BokehExtractor;

    FRHIGPUEventScope event(context, L"Postprocessing");
    // Drops every binding left by earlier work and orders earlier unordered-access writes before
    // the chain reads the source.
    context->UnbindResources(true, true, true, true, true);
    context->UAVBarrierAll();
    if (settings.PassThruOnly)
    {
        // The pass-through always uses the default lookup, whatever lookup the settings name.
        chain.LUT = renderer->GetColorLUT(FPostprocessingSettings::DefaultColorLUTPath).Get();
        chain.IdentityLUT = IsIdentityLookup(chain.LUT, FPostprocessingSettings::DefaultColorLUTPath);
        chain.SimpleComposition();
    }
    else
    {
        // A lookup that does not load leaves the colours as they are rather than black.
        const char* path = settings.ColorLUT.c_str();
        chain.LUT = renderer->GetColorLUT(path).Get();
        if (!chain.LUT)
        {
            path = FPostprocessingSettings::DefaultColorLUTPath;
            chain.LUT = renderer->GetColorLUT(path).Get();
        }
        // Tested with the path that actually loaded, so the file read matches the texture in use.
        chain.IdentityLUT = IsIdentityLookup(chain.LUT, path);
        chain.FullComposition();
    }
}

FRHIFramebuffer* FPostprocessingEngine::GetTargetSet(FRHITexture2D* const* textures, uint32_t count)
{
    // Zero targets, or more than a framebuffer takes, give null.
    if (count == 0 || count > FRHIFramebuffer::MaxColorAttachments)
        return nullptr;
    for (size_t i = 0; i < TargetSets.size(); ++i)
    {
        bool same = true;
        // Every slot is compared, unused ones against null, so a two-target set never matches a
        // three-target request that shares its first two.
        for (uint32_t a = 0; a < FRHIFramebuffer::MaxColorAttachments && same; ++a)
            same = TargetSets[i].Textures[a] == (a < count ? textures[a] : nullptr);
        if (same)
        {
            // Moves the match to the front and keeps the others in order: [A, B, C] with C found
            // becomes [C, A, B].
            std::rotate(TargetSets.begin(), TargetSets.begin() + ptrdiff_t(i), TargetSets.begin() + ptrdiff_t(i) + 1);
            return TargetSets.front().Framebuffer.Get();
        }
    }
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    if (!device)
        return nullptr;
    FTargetSet set;
    set.Framebuffer = device->CreateFramebuffer("PostprocessingTargetSet");
    if (!set.Framebuffer)
        return nullptr;
    for (uint32_t a = 0; a < count; ++a)
    {
        // A null texture abandons the new set, and the framebuffer made for it goes with the
        // local.
        if (!textures[a])
            return nullptr;
        set.Textures[a] = textures[a];
        set.Framebuffer->SetColorAttachment(a, textures[a]);
    }
    if (!set.Framebuffer->Finalize())
        return nullptr;
    // The framebuffer holds its textures: a set that drops out lets the pool's targets go.
    if (TargetSets.size() >= TargetSetLimit)
        TargetSets.pop_back();
    // When the list is full, the least recently used set, at the back, is dropped.
    TargetSets.insert(TargetSets.begin(), std::move(set));
    return TargetSets.front().Framebuffer.Get();
}

bool FPostprocessingEngine::IsIdentityLookup(FRHITexture2D* lookup, const char* path)
{
    if (!lookup)
        return false;
    // The cache keeps each texture alive, so its address keeps naming it; entries are never
    // removed.
    for (const FLookupKind& kind : LookupKinds)
        if (kind.Texture.Get() == lookup)
            return kind.Identity;
    // The texture was made from the file: bytes of the identity's texels at its end, in a
    // texture of bytes of the lookup's size, are the identity (a file with further levels or
    // another format ends otherwise). Alpha is not looked up.
    constexpr uint32_t LookupWidth = 1024, LookupHeight = 32;
    // The lookup is 32 slices of 32 x 32 side by side: red follows x within a slice, green the row
    // and blue the slice.
    bool identity = false;
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    std::vector<uint8_t> bytes;
    // The test needs a byte-format texture of exactly 1024 x 32 and a file at least as long as its
    // texels; anything else counts as not the identity.
    if (files && path && lookup->Format == FRHIPF_R8G8B8A8UNorm && lookup->Width == LookupWidth && lookup->Height == LookupHeight &&
        files->ReadWholeFile(path, bytes) && bytes.size() >= size_t(LookupWidth) * LookupHeight * 4)
    {
        // The last 1024 x 32 x 4 = 131,072 bytes of the file.
        const uint8_t* texel = bytes.data() + bytes.size() - size_t(LookupWidth) * LookupHeight * 4;
        // level(31) = (15810 + 31) / 62 = 255, and level(16) = 8191 / 62 = 132, matching 16 x 255
        // / 31 = 131.6 rounded.
        auto level = [](uint32_t i) { return uint8_t((i * 510 + 31) / 62); }; // round(i * 255 / 31)
        identity = true;
        // The break leaves only the row loop; the outer test then stops the scan.
        for (uint32_t y = 0; y < LookupHeight && identity; ++y)
            for (uint32_t x = 0; x < LookupWidth; ++x, texel += 4)
                if (texel[0] != level(x % 32) || texel[1] != level(y) || texel[2] != level(x / 32))
                {
                    identity = false;
                    break;
                }
    }
    // Cached whether true or false, so each texture's file is read at most once.
    LookupKinds.push_back({FComPointer<FRHITexture2D>(lookup), identity});
    return identity;
}

void FPostprocessingEngine::ProcessScene(FSceneRendererInterface* sceneRenderer, FPostprocessingSettings& settings,
    FRHIFramebuffer* target, const float* rect, bool drawDebug, bool disableDOF, bool replaceAlpha, float alphaValue)
{
    if (!sceneRenderer)
        return;
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    FRHIContext* context = device ? device->GetPrimaryContext() : nullptr;
    // A scene's frame carries distance in its alpha, hence true.
    Run(sceneRenderer->GetOutputTexture(), settings, target, rect, disableDOF, replaceAlpha, alphaValue, true);
    // Debug geometry is drawn afterwards, over the processed image in the same target and rect.
    if (drawDebug && context && sceneRenderer->HasDebugGeometry())
        sceneRenderer->RenderDebug(context, target, rect);
}

void FPostprocessingEngine::ApplyFXAA(FRHITexture2D* source, FRHIFramebuffer* target, bool luma)
{
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    FRHIContext* context = device ? device->GetPrimaryContext() : nullptr;
    if (!context || !source || !target)
        return;
    FRHIGPUEventScope event(context, L"FXAA");
    context->UnbindResources(true, true, true, true, true);
    context->UAVBarrierAll();
    // Technique 1 holds the FXAA passes; luma picks the luma pass and otherwise the depth one is
    // used.
    FEffectPass* pass = FindPass(Effect.Get(), 1, luma ? KPassFXAALuma : KPassFXAADepth);
    if (!pass || !pass->GetProgram())
        return;
    pass->GetProgram()->SetResource(KIN_BaseTexture, source);
    SetTextureSize(pass->GetProgram(), source);
    DrawQuad(pass, context, target, nullptr);
}
