#pragma once

#include "Application/Application.h"
#include "Core/ComPointer.h"
#include "Player/DemoTimeProvider.h"
#include "RHI/RHITexture.h"
#include "Renderer/SceneRendererInterface.h"

#include <cstdint>
#include <string>

class FDemoPlayer;

// The scene renderer's multisample request as the demo plays (count, quality): one sample per
// pixel. On the software rasteriser four samples nearly doubled the scene's frame (the main
// view and the colour and depth resolves) for edges the bloom and grading already soften.
inline constexpr int32_t DemoSceneSampleCount = -1, DemoSceneSampleQuality = -1;

// The demo's application: on the eighth frame it creates the scene renderer, the loading
// screen and the demo player; it shows the loading screen with the jingle while the player
// prepares its effects, one a frame, then plays the composition in step with the music and
// ends the run 0.1 s before the music ends.
class FQUIBApplication : public FApplication
{
public:
    // The player's clock: the music's play position.
    class FSoundTimeProvider : public IDemoTimeProvider
    {
    public:
        float GetTime() override;
        bool IsPreroll(float frameTime) override { return Preroll != 0; }

        uint8_t Preroll = 1;
    };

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
    int32_t GetPlayedFrameCounter() const { return PlayedFrameCounter; }
    float GetLoadingTimer() const { return LoadingTimer; }
    FDemoPlayer* GetPlayer() const { return Player; }
    FSoundTimeProvider& GetTimeProvider() { return TimeProvider; }
    // The player's clock and the end of the run follow this provider instead of the music
    // (a benchmark's fixed time step); set it before the player exists, on the eighth frame.
    void UsePlayClock(IDemoTimeProvider* clock) { PlayClock = clock ? clock : &TimeProvider; }
    const FComPointer<FRHITexture2D>& GetLoadingScreen() const { return LoadingScreen; }

private:
    void CreatePlayer();
    void DrawLoadingScreen(float frameDelta);

    std::string CompositionPath = "Compositions/Demo.zvp";
    FDemoPlayer* Player = nullptr;
    int32_t FrameCounter = 0;
    int32_t PlayedFrameCounter = 0;
    int32_t SceneRendererParameter1;
    int32_t SceneRendererParameter2;
    uint8_t RayTracing;
    FComPointer<FSceneRendererInterface> SceneRenderer;
    FSoundTimeProvider TimeProvider;
    IDemoTimeProvider* PlayClock = &TimeProvider;
    FComPointer<FRHITexture2D> LoadingScreen;
    // Seconds; also the loading screen's opacity, and above 1,000,000 until the jingle starts.
    float LoadingTimer = 1.0f;
};
