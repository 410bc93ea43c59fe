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
    void ReservedOperation2() override;

    // Prepare without marking the effect prepared.
    void LoadTexture();

    // The three parameters of the image and video effects.
    static void CreateQuadParameters(FDemoPlayerEffect& effect);
    // The texture (null: plain colour) by the current "Color", "UV" and "Rect", alpha blended
    // into the target, or queued for the end of the frame when the target is empty. Nothing
    // while the colour's alpha is not above 2^-14.
    static void DrawQuad(const FDemoPlayerEffect& effect, FRHITexture2D* texture,
                         FComPointer<FPooledRendertarget>& target);
    // One quad alpha blended (linear filtering) into the target, or queued for the end of the
    // frame when the target is empty.
    static void DrawOrQueue(const FRendererRect& screen, FRHITexture2D* texture, const FRendererRect& source,
                            const float* color, FComPointer<FPooledRendertarget>& target);

    std::string Path;
    FComPointer<FRHITexture2D> Texture;
};
