#pragma once

#include "RHI/Tests/RHILooseFilesApplication.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneManager.h"
#include "Threading/Scheduler.h"

#include <string>
#include <vector>

// Loose files, a running scheduler and a scene manager: what scenes need to load from files
// and as tasks, without a device.
class FSceneTestApplication : public FLooseFilesApplication
{
public:
    explicit FSceneTestApplication(const std::string& tag, bool withScheduler = true) : FLooseFilesApplication(tag)
    {
        if (withScheduler)
        {
            Scheduler.Attach(new FScheduler);
            Scheduler->Init();
        }
        SceneManager.Attach(new FSceneManager);
    }
    ~FSceneTestApplication() override
    {
        // Queued loads finish before the scenes' files go away.
        if (Scheduler)
            Scheduler->Shutdown();
        SceneManager.Reset();
        Scheduler.Reset();
    }

    FSceneManager& Scenes() const { return *SceneManager; }

    // The scene's file as FScene::Save writes it.
    void WriteScene(const std::string& name, const FScene& scene) const
    {
        std::vector<uint8_t> bytes;
        {
            FComPointer<FArchiveWrite> writer = FileSystemManager->OpenArchiveWriteMemory(bytes);
            scene.Save(*writer);
        }
        Write(name, bytes);
    }
};
