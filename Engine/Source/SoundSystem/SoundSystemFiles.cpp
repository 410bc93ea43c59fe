#include "SoundSystem/SoundSystemFiles.h"

#include "Application/Application.h"

// Kept alone in its file: programs that run the sound system without an application
// provide this function themselves.
FFileSystemManager* GetSoundSystemFileSystem()
{
    FApplication* application = FApplication::Get();
    return application ? application->GetFileSystemManager() : nullptr;
}
