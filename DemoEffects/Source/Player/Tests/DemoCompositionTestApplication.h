#pragma once

// An off-screen application for playing the demo's own composition from the built archive:
// the device and post-processing of the renderer tests, with the scene manager and the
// scheduler that load the composition's scenes.

#include "Renderer/Tests/PostprocessingTestApplication.h"
#include "SceneManager/SceneManager.h"
#include "Threading/Scheduler.h"
#include "Threading/Thread.h"

#include <cstdint>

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
};
