#pragma once

#include <cstdint>

// Wave output devices, standing in for winmm's waveOutOpen, waveOutWrite, waveOutReset,
// waveOutPause, waveOutRestart, waveOutClose, waveOutGetPosition and waveOutSetVolume.
//
// A device plays the buffers written to it, in order, straight from the caller's memory:
// nothing is copied, so a buffer must stay unchanged until it is done or the device has
// been reset or closed. Its position counts the frames heard since it was opened or last
// reset: the frames handed to the output, less those still buffered there, moving smoothly
// with the time in between; it never goes backwards nor ahead of the audio, and stands still
// once a paused device or one with every buffer played has nothing buffered left. Several
// devices may be open at once. Calls come from one thread at a time.

struct FWaveOutDevice;
typedef FWaveOutDevice* FWaveOutHandle;

// Result codes: 0 on success.
constexpr int32_t WaveOutNoError = 0;
constexpr int32_t WaveOutErrorInvalidHandle = 5;
constexpr int32_t WaveOutErrorInvalidParameter = 11;
constexpr int32_t WaveOutErrorNoDevice = 6;
constexpr int32_t WaveOutErrorBadFormat = 32;
constexpr int32_t WaveOutErrorStillPlaying = 33;
constexpr int32_t WaveOutErrorUnprepared = 34;

// The only sample format devices accept: 32-bit float samples.
constexpr uint16_t WaveFormatIEEEFloat = 3;

// WHDR_* flags of a buffer header.
constexpr uint32_t WaveHeaderDone = 0x01;
constexpr uint32_t WaveHeaderPrepared = 0x02;
constexpr uint32_t WaveHeaderInQueue = 0x10;

// The TIME_SAMPLES kind of position query.
constexpr uint32_t WaveTimeSamples = 0x02;

// Field for field a WAVEFORMATEX.
struct FWaveFormat
{
    uint16_t FormatTag;
    uint16_t Channels;
    uint32_t SamplesPerSec;
    uint32_t AvgBytesPerSec;
    uint16_t BlockAlign;
    uint16_t BitsPerSample;
    uint16_t ExtraSize;
};

// Field for field a WAVEHDR. A header is written to a device only when marked prepared;
// the device sets Done when it has played the buffer or dropped it in a reset.
struct FWaveHeader
{
    char* Data;
    uint32_t BufferLength;
    uint32_t BytesRecorded;
    uintptr_t User;
    uint32_t Flags;
    uint32_t Loops;
    FWaveHeader* Next;
    uintptr_t Reserved;
};

// The MMTIME record, only in its sample form.
struct FWaveTime
{
    uint32_t Type;
    uint32_t Samples;
};

// Opens the default output device for the format: float32, 1 or 2 channels, a rate of
// 1000 to 384000 Hz. The device starts running, with nothing to play. On failure the
// handle becomes null.
int32_t PlatformWaveOutOpen(FWaveOutHandle* device, const FWaveFormat* format);
// Why the last open failed for want of a device: which audio driver was tried and what it said.
const char* PlatformWaveOutGetProblem();
// Stops and closes the device; its buffers are no longer read.
int32_t PlatformWaveOutClose(FWaveOutHandle device);
// Queues a prepared buffer behind those already queued; only whole frames are played. A
// buffer still in the queue cannot be queued again.
int32_t PlatformWaveOutWrite(FWaveOutHandle device, FWaveHeader* header, uint32_t headerSize);
// Drops every queued buffer, ends a pause and sets the position back to 0.
int32_t PlatformWaveOutReset(FWaveOutHandle device);
int32_t PlatformWaveOutPause(FWaveOutHandle device);
int32_t PlatformWaveOutRestart(FWaveOutHandle device);
// Frames heard since the device was opened or last reset.
int32_t PlatformWaveOutGetPosition(FWaveOutHandle device, FWaveTime* time, uint32_t timeSize);
// Low word: left channel, high word: right channel; 0xFFFF is full level.
int32_t PlatformWaveOutSetVolume(FWaveOutHandle device, uint32_t volume);
