#pragma once

// What the player tests share: an application with only a filesystem over a scratch
// directory, and a time provider the test sets.

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/DemoTimeProvider.h"

#include <filesystem>
#include <string>
#include <unistd.h>

class FPlayerFilesApplication : public FApplication
{
public:
    FPlayerFilesApplication() : FApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 0, 0)
    {
        Root = std::filesystem::temp_directory_path() / ("fws-player-" + std::to_string(::getpid()));
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root);
        FileSystemManager.Attach(new FFileSystemManager);
        FileSystemManager->Mount(Root.string().c_str());
    }
    ~FPlayerFilesApplication() override
    {
        FileSystemManager.Reset();
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }
    void OnInit() override {}
    bool OnFrame(float) override { return true; }
    void OnShutdown() override {}

    std::filesystem::path Root;
};

class FTestTimeProvider : public IDemoTimeProvider
{
public:
    float GetTime() override { return Time; }
    bool IsPreroll(float) override { return Preroll; }

    float Time = 0.0f;
    bool Preroll = false;
};
