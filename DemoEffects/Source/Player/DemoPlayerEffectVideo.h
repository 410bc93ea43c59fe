#pragma once

#include "Player/DemoPlayerEffect.h"

#include <memory>
#include <string>

class FRHITexture2D;
class FVideoDecoder;

// Frames of a video drawn as one quad with the image effect's parameters; the decoder's
// frames go through a ring of three textures.
class FDemoPlayerEffectVideo : public FDemoPlayerEffect
{
public:
    FDemoPlayerEffectVideo(int32_t startFrame, int32_t endFrame);
    ~FDemoPlayerEffectVideo() override;

    static FDemoPlayerEffect* Create();
    static void Register();

    void Save(FArchiveWrite& archive) const override;
    bool Load(FArchiveRead& archive) override;
    void Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer) override;
    void ReleaseResources() override;
    void Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1,
                bool preroll) override;
    // Without a decoder and a frame, the quad is the plain colour: at alpha 1 over the whole
    // canvas it replaces the target.
    bool ReplacesTarget(float time) override;
    bool ReplacesTargetOpaque(float time) override;
    bool RenderComposited(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                          FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1,
                          bool preroll, const float (&tint)[4], uint8_t blend) override;
    bool GetChangedRect(FRendererRect& rect) const override;
    bool WritesAuxiliaries() const override;
    void ReservedOperation2() override;

    // Prepare without marking the effect prepared.
    void OpenVideo();
    // Seconds into the video at the demo time: frames since the start frame (none before it)
    // at the playback speed.
    float ComputePlaybackTime(float time) const;

    std::string Path;
    float Speed = 1.0f;
    FComPointer<FRHITexture2D> Textures[3];
    int32_t CurrentTexture = 0;
    std::unique_ptr<FVideoDecoder> Decoder;
};
