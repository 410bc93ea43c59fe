#pragma once

#include "Application/Application.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/DemoPlayer.h"

#include <string>

// What writing a composition needs: a file system over a directory, where the player saves and
// the shader effects find their descriptions and compiled effects, and an effect manager
// without a device.
class FCompositionBuilderApplication : public FApplication
{
public:
    explicit FCompositionBuilderApplication(const std::string& root) : FApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 0, 0)
    {
        FileSystemManager.Attach(new FFileSystemManager);
        Mounted = FileSystemManager->Mount(root.c_str());
        EffectManager.Attach(new FEffectManager);
        EffectManager->Init();
    }
    ~FCompositionBuilderApplication() override
    {
        EffectManager->Shutdown();
        EffectManager.Reset();
        FileSystemManager.Reset();
    }
    void OnInit() override {}
    bool OnFrame(float) override { return true; }
    void OnShutdown() override {}

    bool Mounted = false;
};

// The builder's player runs no timeline: its clock stands at 0.
class FStoppedClock : public IDemoTimeProvider
{
public:
    float GetTime() override { return 0.0f; }
    bool IsPreroll(float) override { return false; }
};
