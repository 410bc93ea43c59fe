#pragma once

#include "Core/ComPointer.h"
#include "Core/NameKey.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIFramebuffer.h"
#include "RHI/RHITexture.h"
#include "RHI/RHIVertexDeclaration.h"

#include <cstdint>
#include <string>
#include <vector>

class FEffect;
class FEffectPass;
class FPooledRendertarget;
class FRHIContext;
class FRHIFramebuffer;
class FRHIRenderstate;
class FSceneRendererInterface;
struct FPostprocessingSettings;

// Four 32-bit integers, for integer vector constants.
struct FVector4DInt
{
    int32_t x, y, z, w;
    FVector4DInt(int32_t inX, int32_t inY, int32_t inZ, int32_t inW) : x(inX), y(inY), z(inZ), w(inW) {}
};

// (1/width, 1/height, width, height) of a texture: every "IN_BaseTextureSize".
void MakeTextureSizeVector(const FRHITexture* texture, float out[4]);

// One draw or dispatch of the chain: the pass or program, the size of what it wrote and, for
// draws, the framebuffer.
struct FPostprocessingStep
{
    std::string Name;
    uint32_t Width = 0, Height = 0;
    FRHIFramebuffer* Target = nullptr;
};

// The post-processing chain and what it needs besides its per-frame targets: the effect of its
// passes, the unit quad, the lens textures, the bokeh sprite buffers with their compute
// programs. The renderer owns one; main thread only, recording into the primary context.
class FPostprocessingEngine
{
public:
    static constexpr int32_t BokehVertexLimit = 518400;
    // What the passes' loops are written for: settings beyond are brought back to these.
    static constexpr uint32_t MaxRadialBlurSteps = 64;
    static constexpr int32_t MaxKuwaharaRadius = 10;

    FPostprocessingEngine();
    ~FPostprocessingEngine();
    FPostprocessingEngine(const FPostprocessingEngine&) = delete;
    FPostprocessingEngine& operator=(const FPostprocessingEngine&) = delete;

    // The chain from the source into the target (rect: left, right, top, bottom, or null for
    // the whole target). Refreshes the settings' curve block.
    void Process(FRHITexture2D* source, FPostprocessingSettings& settings, FRHIFramebuffer* target, const float* rect,
        bool disableDOF, bool replaceAlpha, float alphaValue);
    // The chain over a scene renderer's output, then its debug drawing (same target and
    // viewport) when asked and the scene renderer has any. The output's alpha holds the
    // scene's distances, which depth of field reads; the frame's alpha, unless replaced, is 1.
    void ProcessScene(FSceneRendererInterface* sceneRenderer, FPostprocessingSettings& settings, FRHIFramebuffer* target,
        const float* rect, bool drawDebug, bool disableDOF, bool replaceAlpha, float alphaValue);
    void ApplyFXAA(FRHITexture2D* source, FRHIFramebuffer* target, bool luma);

    bool LoadComputeProgram(const char* path, FComPointer<FRHIComputeShader>& program, FComPointer<FRHIBaseShaderCB>& bindings);
    // state: the renderstate to draw with instead of the pass's own.
    void DrawQuad(FEffectPass* pass, FRHIContext* context, FRHIFramebuffer* target, const float* rect, FRHIRenderstate* state = nullptr);
    void DrawBokehSprites(FEffectPass* pass, FRHIContext* context, FRHIFramebuffer* target);
    // Binds the given targets' textures under the FFT programs' names, sets "IsForward",
    // dispatches and issues a UAV barrier.
    void RunFFTPass(FRHIContext* context, FRHIComputeShader* program, FRHIBaseShaderCB* bindings, FPooledRendertarget* source,
        FPooledRendertarget* frequency, FPooledRendertarget* sourceFrequency, FPooledRendertarget* kernelFrequency, bool forward,
        uint32_t x, uint32_t y, uint32_t z);

    // Every later draw and dispatch is appended to the list (null: none recorded).
    void SetStepRecorder(std::vector<FPostprocessingStep>* recorder) { Recorder = recorder; }

    FEffect* GetEffect() const { return Effect.Get(); }
    FRHIVertexBuffer* GetBokehVertexBuffer() const { return BokehVertexBuffer.Get(); }
    FRHIVertexBuffer* GetBokehIndirectArguments() const { return BokehIndirectArguments.Get(); }
    FRHITexture2D* GetChromaticGradient(uint32_t index) const { return index < 3 ? ChromaticGradients[index].Get() : nullptr; }
    FRHITexture2D* GetLensDirt() const { return LensDirt.Get(); }
    FRHITexture2D* GetBokehShape() const { return BokehShape.Get(); }
    // Null for an index beyond the two kernels.
    FRHITexture2D* GetFFTBloomKernel(uint32_t index) const { return index < 2 ? FFTBloomKernels[index].Get() : nullptr; }

private:
    struct FChain;

    // Process; sourceAlphaIsDistance: the source is a scene's frame (ProcessScene).
    void Run(FRHITexture2D* source, FPostprocessingSettings& settings, FRHIFramebuffer* target, const float* rect, bool disableDOF,
        bool replaceAlpha, float alphaValue, bool sourceAlphaIsDistance);

    // Binds the target (optionally cleared to transparent black) with the rectangle or the
    // whole target as viewport; EndTarget unbinds it and the pixel stage's resources.
    static void BeginTarget(FRHIContext* context, FRHIFramebuffer* target, const float* rect, bool clear);
    static void EndTarget(FRHIContext* context);
    void Record(const char* name, uint32_t width, uint32_t height, FRHIFramebuffer* target);
    bool HasFFTPrograms() const;
    // Whether the lookup texture made from the file holds the identity lookup (decided once
    // per texture): the compositions then work it out instead of reading it.
    bool IsIdentityLookup(FRHITexture2D* lookup, const char* path);

    FComPointer<FEffect> Effect;
    FComPointer<FRHIVertexDeclaration> QuadDeclaration;
    FComPointer<FRHIVertexBuffer> QuadVertexBuffer;
    FComPointer<FRHITexture2D> ChromaticGradients[3];
    FComPointer<FRHITexture2D> LensDirt;
    FComPointer<FRHIVertexBuffer> BokehVertexBuffer;
    FComPointer<FRHIVertexBuffer> BokehIndirectArguments;
    FComPointer<FRHIVertexDeclaration> BokehDeclaration;
    FComPointer<FRHIComputeShader> BokehExtractor;
    FComPointer<FRHIBaseShaderCB> BokehExtractorBindings;
    FComPointer<FRHIComputeShader> BokehSetup;
    FComPointer<FRHIBaseShaderCB> BokehSetupBindings;
    FComPointer<FRHITexture2D> BokehShape;
    int32_t VertexLimit = BokehVertexLimit;
    FComPointer<FRHITexture2D> FFTBloomKernels[2];
    FComPointer<FRHIComputeShader> FFTVertical;
    FComPointer<FRHIBaseShaderCB> FFTVerticalBindings;
    FComPointer<FRHIComputeShader> FFTConvolution;
    FComPointer<FRHIBaseShaderCB> FFTConvolutionBindings;
    FComPointer<FRHIComputeShader> FFTKernelTransform;
    FComPointer<FRHIBaseShaderCB> FFTKernelTransformBindings;
    FComPointer<FRHIComputeShader> FFTForwardHorizontal;
    FComPointer<FRHIBaseShaderCB> FFTForwardHorizontalBindings;
    FComPointer<FRHIComputeShader> FFTInverseHorizontal;
    FComPointer<FRHIBaseShaderCB> FFTInverseHorizontalBindings;
    std::vector<FPostprocessingStep>* Recorder = nullptr;
    struct FLookupKind
    {
        FComPointer<FRHITexture2D> Texture;
        bool Identity = false;
    };
    std::vector<FLookupKind> LookupKinds;
    // Framebuffers of several pooled targets drawn at once, by their textures, the latest first;
    // a few are kept (the pool hands the same targets out frame after frame).
    struct FTargetSet
    {
        FRHITexture* Textures[FRHIFramebuffer::MaxColorAttachments] = {};
        FComPointer<FRHIFramebuffer> Framebuffer;
    };
    static constexpr size_t TargetSetLimit = 4;
    std::vector<FTargetSet> TargetSets;
    FRHIFramebuffer* GetTargetSet(FRHITexture2D* const* textures, uint32_t count);
};
