#pragma once

// A device, the built data archive's effects and a scene manager, with the test's thread
// as the main thread: what scenes holding materials and mesh data need to build, save (the
// mesh data is read back on the main thread) and load.

#include "Renderer/Tests/PostprocessingTestApplication.h"

#include "SceneManager/SceneManager.h"
#include "Threading/Thread.h"

#include <string>

class FSceneGPUTestApplication : public FPostprocessingTestApplication
{
public:
    // dataPath: the built data archive, or a directory of the test's own files.
    explicit FSceneGPUTestApplication(const std::string& dataPath = "Data.exe") : FPostprocessingTestApplication(64, 64, dataPath)
    {
        MainThreadId.store(uint64_t(FThread::GetCurrentThreadId()), std::memory_order_release);
        SceneManager.Attach(new FSceneManager);
    }
    ~FSceneGPUTestApplication() override
    {
        SceneManager.Reset();
        MainThreadId.store(0, std::memory_order_release);
    }

    FSceneManager& Scenes() const { return *SceneManager; }
};
