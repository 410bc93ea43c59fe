#include "SoundSystem/Tests/TestSoundFiles.h"

#include "Core/ComPointer.h"
#include "Filesystem/FilesystemManager.h"
#include "SoundSystem/SoundSystemFiles.h"

namespace
{
FComPointer<FFileSystemManager>& Manager()
{
    static FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
    return manager;
}
} // namespace

namespace SoundTest
{
FFileSystemManager* TestFileSystem()
{
    return Manager().Get();
}

void UseFileSystem(const char* rootDirectory)
{
    Manager() = MakeComPointer<FFileSystemManager>();
    if (rootDirectory && rootDirectory[0])
        Manager()->Mount(rootDirectory);
}
} // namespace SoundTest

// The tests have no application: the sound system opens its files through theirs.
FFileSystemManager* GetSoundSystemFileSystem()
{
    return SoundTest::TestFileSystem();
}
