#include "SoundSystem/StreamDecoderOGG.h"

#include "Core/Memory.h"
#include "Filesystem/FilesystemManager.h"
#include "SoundSystem/OggMemoryCallbacks.h"
#include "SoundSystem/OggReadFloat.h"
#include "SoundSystem/SoundSystemFiles.h"
#include "SoundSystem/SoundLimits.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr uint32_t DecoderStackSize = 0x20000;

using FStreamPointer = FComPointer<FStreamBase>;

// Makes room for count floats without the fatal out-of-memory path of operator new: a
// block that cannot be had fails the decode instead of ending the process.
bool TryReserve(std::vector<float>& samples, size_t count)
{
    if (count <= samples.capacity())
        return true;
    if (count > MaxMusicSamples)
        return false;
    void* probe = AlignedAlloc(count * sizeof(float), 16);
    if (!probe)
        return false;
    AlignedFree(probe);
    samples.reserve(count);
    return true;
}
} // namespace

FStreamDecoderOGG::FStreamDecoderOGG(FSoundSystemRenderer* owner) : FStreamDecoder(owner, "StreamDecode", DecoderStackSize)
{
}

FStreamDecoderOGG::FStreamDecoderOGG(FComPointer<FStreamBase>& file, std::vector<float>& samples, uint32_t& rate)
    : FStreamDecoder(nullptr, "StreamDecode", DecoderStackSize)
{
    if (!file)
        return;
    const int64_t size = file->GetSize();
    if (size <= 0 || uint64_t(size) > MaxCompressedBytes)
        return;
    uint8_t* bytes = static_cast<uint8_t*>(AlignedAlloc(size_t(size), 16));
    if (!bytes)
        return;
    const int64_t read = file->Read(bytes, size);
    if (read > 0)
        DecodeMemory(bytes, std::min(read, size), samples, rate);
    AlignedFree(bytes);
}

FStreamDecoderOGG::~FStreamDecoderOGG()
{
    // The base destructor would run after Tick is gone.
    Stop();
}

bool FStreamDecoderOGG::Tick()
{
    if (!Owner)
        return true;
    std::vector<float> decoded;
    DecodeMemory(Owner->MusicSamples.data(), int64_t(Owner->MusicSamples.size() * sizeof(float)), decoded,
                 Owner->SampleRate);
    // Takes the place of the compressed bytes; an empty result leaves the music empty.
    Owner->MusicSamples.swap(decoded);
    return true;
}

void FStreamDecoderOGG::DecodeMemory(const void* bytes, int64_t size, std::vector<float>& samples, uint32_t& rate)
{
    if (!bytes || size <= 0)
        return;
    FFileSystemManager* fileSystem = GetSoundSystemFileSystem();
    if (!fileSystem)
        return;
    FStreamPointer stream = fileSystem->OpenMemory(size, bytes, false, false);
    if (!stream)
        return;

    OggVorbis_File* state = static_cast<OggVorbis_File*>(AlignedAllocZeroed(sizeof(OggVorbis_File), 16));
    if (!state)
        return;
    if (ov_open_callbacks(&stream, state, nullptr, 0, OggMemoryCallbacks) != 0)
    {
        if (state->datasource)
            ov_clear(state);
        AlignedFree(state);
        return;
    }

    const vorbis_info* info = ov_info(state, 0);
    const ogg_int64_t total = ov_pcm_total(state, 0);
    if (!info || info->channels != 2 || info->rate < long(MinSampleRate) || info->rate > long(MaxSampleRate))
    {
        ov_clear(state);
        AlignedFree(state);
        return;
    }
    rate = uint32_t(info->rate);

    const size_t chunkFloats = size_t(rate) * 2;
    const int chunkBytes = int(chunkFloats * sizeof(float));
    float* chunk = static_cast<float*>(AlignedAllocZeroed(chunkFloats * sizeof(float), 16));
    const size_t initialCount = samples.size();
    bool failed = chunk == nullptr;
    // The total is the file's claim. Beyond what one buffer can play, or beyond the memory
    // to be had, it is not believed: the vector then grows as the samples come, and only
    // running out of memory for real samples fails the decode.
    if (!failed && total > 0 && uint64_t(total) <= MaxMusicSamples / 2)
        TryReserve(samples, size_t(total) * 2);

    while (!failed)
    {
        char* position = reinterpret_cast<char*>(chunk);
        int remaining = chunkBytes;
        long result = 0;
        while (remaining > 0)
        {
            result = ov_read_float_interleaved(state, position, remaining, nullptr, nullptr, nullptr);
            if (result <= 0)
                break;
            position += result;
            remaining -= int(result);
        }
        const int got = chunkBytes - remaining;
        if (got == 0)
            break;
        const size_t count = size_t(got) / sizeof(float);
        const size_t needed = samples.size() + count;
        if (needed > MaxMusicSamples)
        {
            // Longer than one device buffer can hold: keep what can be played.
            const size_t room = (MaxMusicSamples - std::min(MaxMusicSamples, samples.size())) & ~size_t(1);
            samples.insert(samples.end(), chunk, chunk + std::min(room, count));
            break;
        }
        if (needed > samples.capacity() && !TryReserve(samples, std::max(needed, samples.capacity() * 2)) &&
            !TryReserve(samples, needed))
        {
            failed = true;
            break;
        }
        samples.insert(samples.end(), chunk, chunk + count);
    }

    // A decode that ran out of memory yields nothing rather than a cut-off piece.
    if (failed)
        samples.resize(std::min(initialCount, samples.size()));

    ov_clear(state);
    AlignedFree(state);
    AlignedFree(chunk);
}
