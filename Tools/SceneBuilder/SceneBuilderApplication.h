#pragma once

#include "Application/Application.h"
#include "Application/WindowInterface.h"
#include "Threading/Thread.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIDevice.h"
#include "SceneManager/SceneManager.h"

#include <string>

// What building and loading scenes needs: a file system over the data (a directory, or
// "Data.exe" for the archive linked in), a device without a window for mesh data, the effect
// manager for materials and the scene manager. The calling thread counts as the main thread,
// so that GPU read-backs run inline.
class FSceneBuilderApplication : public FApplication
{
public:
    explicit FSceneBuilderApplication(const std::string& dataPath) : FApplication(nullptr, nullptr, dataPath.c_str(), "", false, 0, 0, 4, 0, 0)
    {
        MainThreadId.store(FThread::GetCurrentThreadId(), std::memory_order_release);
        FileSystemManager.Attach(new FFileSystemManager);
        if (!FileSystemManager->Mount(dataPath.c_str()))
            return;
        Device.Attach(new FRHIDevice);
        if (!Device->Init(false, 0, 0, &Offscreen, 4, false, 0xFFFFFFFFu, 0xFFFFFFFFu, false))
            return;
        EffectManager.Attach(new FEffectManager);
        EffectManager->Init();
        SceneManager.Attach(new FSceneManager);
        Ready = true;
    }
    ~FSceneBuilderApplication() override
    {
        SceneManager.Reset();
        if (EffectManager)
            EffectManager->Shutdown();
        EffectManager.Reset();
        if (Device)
            Device->Shutdown();
        Device.Reset();
        FileSystemManager.Reset();
    }
    void OnInit() override {}
    bool OnFrame(float) override { return true; }
    void OnShutdown() override {}

    bool Ready = false;

private:
    class FOffscreenWindow : public FWindowInterface
    {
    public:
        FWindowHandle GetHandle() override { return nullptr; }
        FWindowRect GetClientRect() override { return {0, 64, 0, 64}; }
        FWindowRect Resize(const FWindowRect& rect) override { return rect; }
        bool PumpMessages() override { return true; }
    };
    FOffscreenWindow Offscreen;
};
