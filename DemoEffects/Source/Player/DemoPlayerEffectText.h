#pragma once

#include "Player/DemoPlayerEffect.h"
#include "Renderer/RendererQueueItems.h"

#include <string>

class FRHIFont;
class FRHITexture2D;

// A line of text drawn with 2D text into a window-size texture, which is then composited over
// the whole canvas tinted by "Color"; "PositionX" and "PositionY" place the text's top-left
// corner as fractions of the texture.
class FDemoPlayerEffectText : public FDemoPlayerEffect
{
public:
    FDemoPlayerEffectText(int32_t startFrame, int32_t endFrame);
    ~FDemoPlayerEffectText() override;

    static FDemoPlayerEffect* Create();
    static void Register();

    void Save(FArchiveWrite& archive) const override;
    bool Load(FArchiveRead& archive) override;
    void Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer) override;
    void OnResize(FComPointer<FSceneRendererInterface>& sceneRenderer) override;
    void ReleaseResources() override;
    // Draws the text into its texture with the parameters at time 0, while the demo loads:
    // drawn on the first frame that shows it, the 2D drawing would make that frame wait for
    // the GPU work recorded before it.
    void Warmup(FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
                FComPointer<FPooledRendertarget>& auxiliary1) override;
    void Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1,
                bool preroll) override;
    // The quad the last Render drew (empty when it drew none).
    bool GetChangedRect(FRendererRect& rect) const override;
    // Its quad goes into its target only.
    bool WritesAuxiliaries() const override;
    void ReservedOperation2() override;

    void SetText(const std::string& text);
    // Each value that differs from the stored one is stored and marks the font for re-creation.
    void SetFont(const std::string& family, int32_t size, uint8_t italic, uint8_t bold);

    std::string Text = "Test text...";
    std::string FontFamily = "Arial";
    int32_t FontSize = 24;
    uint8_t Italic = 0;
    uint8_t Bold = 0;
    uint8_t FontDirty = 1;
    FComPointer<FRHITexture2D> TextTexture;
    FComPointer<FRHIFont> Font;

private:
    void CreateTextTexture();
    void UpdateFont();
    // Draws the text at the position (fractions of the texture) into the texture unless it
    // holds it already; false when the text starts beyond the far edges (nothing to show).
    bool UpdateTextTexture(float px, float py);

    // What the texture holds: it is drawn again only when the text, the font or the position
    // changed (the colour tints the quad), since each 2D drawing submits the frame so far,
    // clears and uploads the whole texture.
    bool TextureCurrent = false;
    std::string DrawnText;
    const FRHIFont* DrawnFont = nullptr;
    float DrawnX = 0.0f, DrawnY = 0.0f;
    // The right and bottom edges, in texels, of the laid-out text in the texture.
    float DrawnRight = 0.0f, DrawnBottom = 0.0f;
    FRendererRect DrawnQuad{0.0f, 0.0f, 0.0f, 0.0f};
};
