#pragma once

#include "Player/DemoPlayerEffect.h"
#include "Renderer/RendererQueueItems.h"

#include <string>

class FRHITexture2D;

// An image file drawn as one quad: "Color" tints it, "UV" picks the texture rectangle and
// "Rect" the canvas rectangle, each (left, top, right, bottom).
class FDemoPlayerEffectImage : public FDemoPlayerEffect
{
public:
    FDemoPlayerEffectImage(int32_t startFrame, int32_t endFrame);
    ~FDemoPlayerEffectImage() override;

    static FDemoPlayerEffect* Create();
    static void Register();

    void Save(FArchiveWrite& archive) const override;
    bool Load(FArchiveRead& archive) override;
    void Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer) override;
    void ReleaseResources() override;
    void Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1,
                bool preroll) override;
    // With an opaque picture at alpha 1 whose "Rect" covers the canvas.
    bool ReplacesTarget(float time) override;
    // The quad drawn opaque, without blending, into the target.
    void RenderOpaque(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                      FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1,
                      bool preroll) override;
    void ReservedOperation2() override;

    // Prepare without marking the effect prepared: the texture, and whether every texel of
    // its file is opaque.
    void LoadTexture();

    // The three parameters of the image and video effects.
    static void CreateQuadParameters(FDemoPlayerEffect& effect);
    // The texture (null: plain colour) by the current "Color", "UV" and "Rect", alpha blended
    // into the target, or queued for the end of the frame when the target is empty. Nothing
    // while the colour's alpha is not above 2^-14. An opaque texture at alpha 1 replaces what
    // it covers, so it is drawn without blending (the same pixels, the target not read).
    static void DrawQuad(const FDemoPlayerEffect& effect, FRHITexture2D* texture,
                         FComPointer<FPooledRendertarget>& target, bool opaqueTexture = false);
    // One quad alpha blended (linear filtering) into the target, or queued for the end of the
    // frame when the target is empty; with `replace`, drawn into the target without blending.
    static void DrawOrQueue(const FRendererRect& screen, FRHITexture2D* texture, const FRendererRect& source,
                            const float* color, FComPointer<FPooledRendertarget>& target, bool replace = false);

    std::string Path;
    FComPointer<FRHITexture2D> Texture;
    // Every texel of the texture's file has alpha 1 (false when unknown).
    bool TextureOpaque = false;
};
