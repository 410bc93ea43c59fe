#include "System/WaveOut.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>

// Each device is an SDL audio device whose callback pulls frames straight from the queued
// buffers. The callback runs on SDL's audio thread; every change from the caller's side
// happens under the device's audio lock.
struct FWaveOutDevice
{
    SDL_AudioDeviceID Id = 0;
    uint32_t Channels = 2;
    std::deque<FWaveHeader*> Queue;
    // Bytes of the front buffer already played.
    uint32_t Offset = 0;
    // Frames handed to the output since the device was opened or last reset.
    uint32_t FramesPlayed = 0;
    // The clock: the frames handed before the latest callback, which count as heard when
    // that callback ran, and the time it ran; the position advances from there at the
    // device's rate, up to the frames handed. Null time: no callback since the last reset.
    uint32_t HeardAtCallback = 0;
    std::chrono::steady_clock::time_point CallbackTime{};
    // The last position reported, below which none is ever reported until a reset.
    uint32_t Reported = 0;
    uint32_t Rate = 44100;
    bool Paused = false;
    float Gain[2] = {1.0f, 1.0f};
};

namespace
{
constexpr uint32_t MinRate = 1000;
constexpr uint32_t MaxRate = 384000;
// About 23 ms at 44100 Hz: how much the output is handed at a time.
constexpr Uint16 CallbackFrames = 1024;

void FinishHeader(FWaveHeader* header)
{
    header->Flags = (header->Flags & ~WaveHeaderInQueue) | WaveHeaderDone;
}

void FillCallback(void* userData, Uint8* stream, int length)
{
    FWaveOutDevice* device = static_cast<FWaveOutDevice*>(userData);
    const uint32_t frameBytes = device->Channels * sizeof(float);
    uint32_t framesWanted = uint32_t(length) / frameBytes;
    Uint8* out = stream;
    // What this callback hands over is still to be heard; what was handed before is heard now.
    device->HeardAtCallback = device->FramesPlayed;
    device->CallbackTime = std::chrono::steady_clock::now();

    while (!device->Paused && framesWanted > 0 && !device->Queue.empty())
    {
        FWaveHeader* header = device->Queue.front();
        // A trailing partial frame is not played.
        const uint32_t bufferBytes = header->BufferLength - header->BufferLength % frameBytes;
        const uint32_t available = (bufferBytes - device->Offset) / frameBytes;
        const uint32_t frames = available < framesWanted ? available : framesWanted;
        if (frames > 0)
        {
            const Uint8* source = reinterpret_cast<const Uint8*>(header->Data) + device->Offset;
            if (device->Gain[0] == 1.0f && device->Gain[1] == 1.0f)
            {
                std::memcpy(out, source, size_t(frames) * frameBytes);
            }
            else
            {
                for (uint32_t i = 0; i < frames * device->Channels; ++i)
                {
                    float sample;
                    std::memcpy(&sample, source + i * sizeof(float), sizeof(float));
                    sample *= device->Gain[i % device->Channels];
                    std::memcpy(out + i * sizeof(float), &sample, sizeof(float));
                }
            }
            out += size_t(frames) * frameBytes;
            device->Offset += frames * frameBytes;
            device->FramesPlayed += frames;
            framesWanted -= frames;
        }
        if (device->Offset >= bufferBytes)
        {
            FinishHeader(header);
            device->Queue.pop_front();
            device->Offset = 0;
        }
    }
    // Silence where there was nothing to play.
    std::memset(out, 0, size_t(stream + length - out));
}

bool IsValid(FWaveOutHandle device)
{
    return device != nullptr && device->Id != 0;
}

void DropQueue(FWaveOutDevice* device)
{
    for (FWaveHeader* header : device->Queue)
        FinishHeader(header);
    device->Queue.clear();
    device->Offset = 0;
}

// The frames heard by now: those handed before the latest callback plus the time since it at
// the device's rate, never more than were handed and never less than reported before.
uint32_t HeardFrames(FWaveOutDevice* device)
{
    uint32_t frames = device->FramesPlayed;
    if (device->CallbackTime != std::chrono::steady_clock::time_point{})
    {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - device->CallbackTime).count();
        const double since = std::max(seconds, 0.0) * double(device->Rate);
        const uint32_t buffered = device->FramesPlayed - device->HeardAtCallback;
        frames = device->HeardAtCallback + uint32_t(std::min(since, double(buffered)));
    }
    device->Reported = std::max(device->Reported, frames);
    return device->Reported;
}
} // namespace

namespace
{
std::string& OpenProblem()
{
    static std::string problem;
    return problem;
}

// The audio drivers this SDL knows, in the order it tries them.
std::string AudioDriverList()
{
    std::string list;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
        list += std::string(i ? ", " : "") + SDL_GetAudioDriver(i);
    return list;
}
} // namespace

const char* PlatformWaveOutGetProblem()
{
    return OpenProblem().c_str();
}

int32_t PlatformWaveOutOpen(FWaveOutHandle* device, const FWaveFormat* format)
{
    if (!device)
        return WaveOutErrorInvalidParameter;
    *device = nullptr;
    if (!format)
        return WaveOutErrorInvalidParameter;
    if (format->FormatTag != WaveFormatIEEEFloat || format->BitsPerSample != 32 || format->Channels < 1 ||
        format->Channels > 2 || format->BlockAlign != format->Channels * sizeof(float) ||
        format->SamplesPerSec < MinRate || format->SamplesPerSec > MaxRate)
        return WaveOutErrorBadFormat;

    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
    {
        const char* requested = SDL_getenv("SDL_AUDIODRIVER");
        OpenProblem() = (requested && *requested
                             ? std::string("the SDL audio driver \"") + requested + "\" (SDL_AUDIODRIVER) does not start"
                             : "no SDL audio driver starts (tried " + AudioDriverList() + ")") +
                        ": " + SDL_GetError();
        return WaveOutErrorNoDevice;
    }

    FWaveOutDevice* created = new FWaveOutDevice;
    created->Channels = format->Channels;
    created->Rate = format->SamplesPerSec;

    SDL_AudioSpec wanted{};
    wanted.freq = int(format->SamplesPerSec);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = Uint8(format->Channels);
    wanted.samples = CallbackFrames;
    wanted.callback = FillCallback;
    wanted.userdata = created;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts to whatever the hardware wants.
    created->Id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (created->Id == 0)
    {
        const char* driver = SDL_GetCurrentAudioDriver();
        OpenProblem() = std::string("the SDL audio driver \"") + (driver ? driver : "?") + "\" opened no output device: " +
                        SDL_GetError();
        delete created;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return WaveOutErrorNoDevice;
    }
    SDL_PauseAudioDevice(created->Id, 0);
    *device = created;
    return WaveOutNoError;
}

int32_t PlatformWaveOutClose(FWaveOutHandle device)
{
    if (!IsValid(device))
        return WaveOutErrorInvalidHandle;
    // Waits for a running callback; none runs afterwards.
    SDL_CloseAudioDevice(device->Id);
    device->Id = 0;
    DropQueue(device);
    delete device;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return WaveOutNoError;
}

int32_t PlatformWaveOutWrite(FWaveOutHandle device, FWaveHeader* header, uint32_t headerSize)
{
    if (!IsValid(device))
        return WaveOutErrorInvalidHandle;
    if (!header || headerSize < sizeof(FWaveHeader) || (!header->Data && header->BufferLength != 0))
        return WaveOutErrorInvalidParameter;
    if (!(header->Flags & WaveHeaderPrepared))
        return WaveOutErrorUnprepared;
    SDL_LockAudioDevice(device->Id);
    if (header->Flags & WaveHeaderInQueue)
    {
        SDL_UnlockAudioDevice(device->Id);
        return WaveOutErrorStillPlaying;
    }
    header->Flags = (header->Flags & ~WaveHeaderDone) | WaveHeaderInQueue;
    device->Queue.push_back(header);
    SDL_UnlockAudioDevice(device->Id);
    return WaveOutNoError;
}

int32_t PlatformWaveOutReset(FWaveOutHandle device)
{
    if (!IsValid(device))
        return WaveOutErrorInvalidHandle;
    SDL_LockAudioDevice(device->Id);
    DropQueue(device);
    device->FramesPlayed = 0;
    device->HeardAtCallback = 0;
    device->CallbackTime = {};
    device->Reported = 0;
    device->Paused = false;
    SDL_UnlockAudioDevice(device->Id);
    return WaveOutNoError;
}

int32_t PlatformWaveOutPause(FWaveOutHandle device)
{
    if (!IsValid(device))
        return WaveOutErrorInvalidHandle;
    SDL_LockAudioDevice(device->Id);
    device->Paused = true;
    SDL_UnlockAudioDevice(device->Id);
    return WaveOutNoError;
}

int32_t PlatformWaveOutRestart(FWaveOutHandle device)
{
    if (!IsValid(device))
        return WaveOutErrorInvalidHandle;
    SDL_LockAudioDevice(device->Id);
    device->Paused = false;
    SDL_UnlockAudioDevice(device->Id);
    return WaveOutNoError;
}

int32_t PlatformWaveOutGetPosition(FWaveOutHandle device, FWaveTime* time, uint32_t timeSize)
{
    if (!IsValid(device))
        return WaveOutErrorInvalidHandle;
    if (!time || timeSize < sizeof(FWaveTime))
        return WaveOutErrorInvalidParameter;
    SDL_LockAudioDevice(device->Id);
    const uint32_t frames = HeardFrames(device);
    SDL_UnlockAudioDevice(device->Id);
    // Positions are only given in samples.
    time->Type = WaveTimeSamples;
    time->Samples = frames;
    return WaveOutNoError;
}

int32_t PlatformWaveOutSetVolume(FWaveOutHandle device, uint32_t volume)
{
    if (!IsValid(device))
        return WaveOutErrorInvalidHandle;
    SDL_LockAudioDevice(device->Id);
    device->Gain[0] = float(volume & 0xFFFF) / 65535.0f;
    device->Gain[1] = float(volume >> 16) / 65535.0f;
    SDL_UnlockAudioDevice(device->Id);
    return WaveOutNoError;
}
