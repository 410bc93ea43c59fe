// libFuzzer target: the input is a ZIP archive. It is mounted from memory, and every entry named
// by a local header is opened and read whole.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/FilesystemManager.h"

#include <cstring>
#include <string>
#include <vector>

// The input is mounted where it lies, as the archive inside the executable is: nothing is
// written to disk, and stored entries are read in place from the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
        if (!manager->MountArchiveBlock("/fuzz/Data.exe", data, size))
            return;
        // Entry names as the local headers give them (signature, 26 bytes on, name length),
        // without the five-character prefix that the mount drops.
        for (size_t at = 0; at + 30 <= size; ++at)
        {
            if (memcmp(data + at, "PK\x03\x04", 4) != 0)
                continue;
            const size_t length = size_t(data[at + 26]) | size_t(data[at + 27]) << 8;
            if (length <= 5 || at + 30 + length > size)
                continue;
            const std::string name(reinterpret_cast<const char*>(data) + at + 30 + 5, length - 5);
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
