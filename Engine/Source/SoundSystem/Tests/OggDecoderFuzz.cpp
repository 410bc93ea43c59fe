// libFuzzer target: the input is an Ogg Vorbis file, decoded from memory as the music is.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/FilesystemManager.h"
#include "SoundSystem/SoundSystemFiles.h"
#include "SoundSystem/StreamDecoderOGG.h"

// There is no application: the decoder opens its memory stream through this manager.
FFileSystemManager* GetSoundSystemFileSystem()
{
    static FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
    return manager.Get();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        std::vector<float> samples;
        uint32_t rate = 0;
        FStreamDecoderOGG::DecodeMemory(data, int64_t(size), samples, rate);
    });
}
