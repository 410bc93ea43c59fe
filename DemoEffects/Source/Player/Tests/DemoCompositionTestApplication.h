#pragma once

// An off-screen application for playing the demo's own composition from the built archive:
// the device and post-processing of the renderer tests, with the scene manager and the
// scheduler that load the composition's scenes.

#include "Player/DemoPlayer.h"
#include "Renderer/Tests/PostprocessingTestApplication.h"
#include "SceneManager/SceneManager.h"
#include "Threading/Scheduler.h"
#include "Threading/Thread.h"

#include <chrono>
#include <cstdint>
#include <thread>

class FDemoCompositionApplication : public FPostprocessingTestApplication
{
public:
    FDemoCompositionApplication(uint32_t width, uint32_t height) : FPostprocessingTestApplication(width, height)
    {
        MainThreadId.store(uint64_t(FThread::GetCurrentThreadId()), std::memory_order_release);
        Scheduler.Attach(new FScheduler);
        Scheduler->Init();
        SceneManager.Attach(new FSceneManager);
        ScenesReady = SceneManager->Init();
    }
    ~FDemoCompositionApplication() override
    {
        SceneManager.Reset();
        Scheduler->Shutdown();
        Scheduler.Reset();
        MainThreadId.store(0, std::memory_order_release);
    }
    bool ScenesReady = false;

    // Loads the player's composition and prepares every effect, as the demo's loading screen
    // does (scenes load as tasks: preparation waits for them, two minutes at most). False when
    // the composition holds no effect or is not prepared by then.
    static bool Prepare(FDemoPlayer& player)
    {
        FComPointer<FSceneRendererInterface> none;
        player.Init(none);
        if (player.Effects.empty())
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (player.PrepareNext() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        return player.IsPrepared();
    }
};
