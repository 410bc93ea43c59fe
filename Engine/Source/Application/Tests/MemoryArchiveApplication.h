#pragma once

// An application whose files are one archive held in memory, mounted as the archive inside the
// executable is: a fuzz target serves each input through it to the reader that opens it by name,
// and nothing is written to disk.

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "ZipPacker/ZipWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FMemoryArchiveApplication : public FApplication
{
public:
    FMemoryArchiveApplication() : FApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 0, 0) {}
    ~FMemoryArchiveApplication() override { FileSystemManager = nullptr; }
    void OnInit() override {}
    bool OnFrame(float) override { return true; }
    void OnShutdown() override {}

    // The archive's one entry, stored, named as the application opens it. The streams opened on
    // the previous archive must all be gone.
    void Serve(const std::string& name, const uint8_t* data, size_t size)
    {
        FileSystemManager = nullptr;
        FZipWriter writer;
        writer.AddEntry("data/" + name, data, size, FZM_Stored);
        Archive = writer.Finish();
        FileSystemManager = MakeComPointer<FFileSystemManager>();
        FileSystemManager->MountArchiveBlock("/fuzz/Data.exe", Archive.data(), Archive.size());
    }

private:
    std::vector<uint8_t> Archive;
};
