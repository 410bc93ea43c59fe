// libFuzzer target: the input is a ZIP archive file. It is mounted, and every entry named by a
// local header is opened and read whole.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/FilesystemManager.h"

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// The archive goes through the file path the manager mounts: one file per fuzzing process.
const std::string& ArchivePath()
{
    static const std::string path = "/tmp/fws-fuzz-zip-" + std::to_string(getpid()) + ".zva";
    return path;
}

void WriteArchive(const uint8_t* data, size_t size)
{
    if (FILE* file = fopen(ArchivePath().c_str(), "wb"))
    {
        fwrite(data, 1, size, file);
        fclose(file);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteArchive(data, size);
    return RunFuzzInput([&] {
        FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
        if (!manager->Mount(ArchivePath().c_str()))
            return;
        // Entry names as the local headers give them (signature, 26 bytes on, name length).
        for (size_t at = 0; at + 30 <= size; ++at)
        {
            if (memcmp(data + at, "PK\x03\x04", 4) != 0)
                continue;
            const size_t length = size_t(data[at + 26]) | size_t(data[at + 27]) << 8;
            if (length == 0 || at + 30 + length > size)
                continue;
            const std::string name(reinterpret_cast<const char*>(data) + at + 30, length);
            std::vector<uint8_t> bytes;
            manager->ReadWholeFile(name.c_str(), bytes);
            if (FComPointer<FStreamBase> stream = manager->Open(name.c_str()))
            {
                uint8_t buffer[4096];
                stream->SeekFromEnd(-16);
                stream->Read(buffer, sizeof(buffer));
                stream->SeekFromStart(0);
                while (stream->Read(buffer, sizeof(buffer)) > 0)
                {
                }
            }
        }
    });
}
