#pragma once

#include "Application/Application.h"
#include "Core/Tests/TestDirectory.h"
#include "Filesystem/FilesystemManager.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// An application whose file system serves the loose files of a directory the test writes, a
// directory of its own (tag names it) removed with the application.
class FLooseFilesApplication : public FApplication
{
public:
    explicit FLooseFilesApplication(const std::string& tag)
        : FApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 0, 0), Directory(tag), Root(Directory.Get())
    {
        FileSystemManager.Attach(new FFileSystemManager);
        Mounted = !Root.empty() && FileSystemManager->Mount(Root.string().c_str());
    }
    // The manager goes before the directory it serves.
    ~FLooseFilesApplication() override { FileSystemManager.Reset(); }
    void OnInit() override {}
    bool OnFrame(float) override { return true; }
    void OnShutdown() override {}

    // name uses '/' separators below the root.
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::filesystem::path path = Root / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void Write(const std::string& name, const std::string& text) const { Write(name, std::vector<uint8_t>(text.begin(), text.end())); }

private:
    FTestDirectory Directory;

public:
    std::filesystem::path Root;
    bool Mounted = false;
};
