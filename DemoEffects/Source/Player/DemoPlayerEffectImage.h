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
    // No RenderComposited: the effect target rounds each filtered texel times the colour
    // before the composite reads it, which a draw straight into the accumulation would skip.
    bool GetChangedRect(FRendererRect& rect) const override;
    bool ReplacesTargetOpaque(float time) override;
    // The quad goes into the target only.
    bool WritesAuxiliaries() const override;
    void ReservedOperation2() override;

    // Prepare without marking the effect prepared: the texture, and whether every texel of
    // its file is opaque.
    void LoadTexture();

    // The three parameters of the image and video effects.
    static void CreateQuadParameters(FDemoPlayerEffect& effect);
    // The texture (null: plain colour) by the current "Color", "UV" and "Rect", alpha blended
    // into the target, or queued for the end of the frame when the target is empty. Nothing
    // while the colour's alpha is not above 2^-14. An opaque texture (opaqueTexture; null draws
    // plain white) at alpha 1 replaces what it covers, so it is drawn without blending: the
    // target is not read, and an infinity there leaves no NaN.
    static void DrawQuad(const FDemoPlayerEffect& effect, FRHITexture2D* texture,
                         FComPointer<FPooledRendertarget>& target, bool opaqueTexture);
    // Whether the quad by the current parameters covers the canvas with alpha 1 at every
    // pixel: an opaque texture (null draws plain white) at colour alpha 1.
    static bool QuadReplacesTarget(const FDemoPlayerEffect& effect, bool opaqueTexture);
    // For a plain-colour quad (no texture) that QuadReplacesTarget: the quad drawn into the
    // target as the player's composite (tint, alpha 1, blend selector) would leave it over what
    // the target holds. False, drawing nothing, unless the effect target holds the colour
    // unrounded (only then is its composite exactly this quad).
    static bool DrawQuadComposited(const FDemoPlayerEffect& effect, FComPointer<FPooledRendertarget>& target,
                                   const float (&tint)[4], uint8_t blend);
    // The canvas rectangle DrawQuad covers by the current parameters; empty when it draws nothing.
    static FRendererRect QuadChangedRect(const FDemoPlayerEffect& effect);
    // One quad alpha blended (linear filtering) into the target, or queued for the end of the
    // frame when the target is empty; with `replace`, drawn into the target without blending.
    static void DrawOrQueue(const FRendererRect& screen, FRHITexture2D* texture, const FRendererRect& source,
                            const float* color, FComPointer<FPooledRendertarget>& target, bool replace = false);

    std::string Path;
    FComPointer<FRHITexture2D> Texture;
    // Every texel of the texture's file has alpha 1 (false when unknown).
    bool TextureOpaque = false;
};
