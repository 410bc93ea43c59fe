#pragma once

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

// An application whose file system serves the loose files of a directory the test writes.
class FLooseFilesApplication : public FApplication
{
public:
    explicit FLooseFilesApplication(const std::string& tag)
        : FApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 0, 0),
          Root(std::filesystem::temp_directory_path() / ("fws-" + tag + "-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(Root);
        std::filesystem::create_directories(Root);
        FileSystemManager.Attach(new FFileSystemManager);
        Mounted = FileSystemManager->Mount(Root.string().c_str());
    }
    ~FLooseFilesApplication() override
    {
        FileSystemManager.Reset();
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }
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

    std::filesystem::path Root;
    bool Mounted = false;
};
