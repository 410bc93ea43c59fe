#pragma once

#include "Application/Application.h"

#include <cstdint>

// The demo's application. Its per-frame logic (loading screen, demo player, music) comes
// with the demo player; until then every frame only keeps the loop running.
class FQUIBApplication : public FApplication
{
public:
    FQUIBApplication(FInstanceHandle instance, FWindowInterface* window, const char* dataPath, const char* musicPath,
                     bool fullscreen, int32_t adapterIndex, int32_t outputIndex, int32_t maxAnisotropy,
                     uint8_t rayTracing, int32_t sceneRendererParameter1, int32_t sceneRendererParameter2);
    ~FQUIBApplication() override;

    void OnInit() override;
    bool OnFrame(float frameDelta) override;
    void OnShutdown() override;
    // Letterboxes the canvas to the virtual framebuffer's 21:9 (its height a multiple of 4).
    bool GetVirtualFramebufferRect(float rect[4]) override;

    int32_t GetFrameCounter() const { return FrameCounter; }

private:
    int32_t FrameCounter = 0;
    int32_t SceneRendererParameter1;
    int32_t SceneRendererParameter2;
    uint8_t RayTracing;
};
