/*
 * Stands in for the platform wave-out calls in tests: each open device is heap-allocated and
 * listed in GDevices, and each call appends a letter to the device's Calls. Written headers wait
 * in the device's queue until Advance copies their floats into Played frame by frame, marking each
 * drained header done. Closing only marks a device in GClosed so tests can still inspect it, and
 * ForgetDevices frees every device and clears the open-failure switch.
 */
#include "SoundSystem/Tests/FakeWaveOut.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace
{
bool GOpenFails = false;
std::vector<FWaveOutDevice*> GDevices;
std::set<const FWaveOutDevice*> GClosed;

// Only devices made here and not yet closed count as open, so null, a foreign handle or a closed
// one gets the invalid-handle error.
bool IsOpen(FWaveOutHandle device)
{
    return device && std::find(GDevices.begin(), GDevices.end(), device) != GDevices.end() &&
           !GClosed.count(device);
}

// Queued headers are flagged done and out of the queue as if they had finished, and the next write
// starts at offset 0.
void DropQueue(FWaveOutDevice* device)
{
    for (FWaveHeader* header : device->Queue)
        header->Flags = (header->Flags & ~WaveHeaderInQueue) | WaveHeaderDone;
    device->Queue.clear();
    device->Offset = 0;
}
} // namespace

namespace FakeWaveOut
{
void SetOpenFails(bool fails)
{
    GOpenFails = fails;
}

const std::vector<FWaveOutDevice*>& Devices()
{
    return GDevices;
}

uint32_t OpenDeviceCount()
{
    // Close only adds devices that IsOpen accepted, so GClosed is a subset of GDevices and the
    // subtraction cannot wrap.
    return uint32_t(GDevices.size() - GClosed.size());
}

void ForgetDevices()
{
    for (FWaveOutDevice* device : GDevices)
        delete device;
    GDevices.clear();
    GClosed.clear();
    GOpenFails = false;
}

bool IsClosed(const FWaveOutDevice* device)
{
    return GClosed.count(device) != 0;
}

void Advance(FWaveOutDevice* device, uint32_t frames)
{
    const uint32_t frameBytes = device->Format.BlockAlign;
    while (!device->Paused && frames > 0 && !device->Queue.empty())
    {
        FWaveHeader* header = device->Queue.front();
        // Rounds the buffer down to whole frames: with BlockAlign 8 and BufferLength 20, 16 bytes
        // (2 frames) play and the last 4 bytes never do.
        const uint32_t bufferBytes = header->BufferLength - header->BufferLength % frameBytes;
        // Takes no more than the frames left in the front header; frames asked for beyond the
        // whole queue, or while paused, are dropped.
        const uint32_t take = std::min(frames, (bufferBytes - device->Offset) / frameBytes);
        const float* source = reinterpret_cast<const float*>(header->Data + device->Offset);
        device->Played.insert(device->Played.end(), source, source + take * device->Format.Channels);
        device->Offset += take * frameBytes;
        device->FramesPlayed += take;
        frames -= take;
        // A drained header is finished, and the next header starts from its beginning.
        if (device->Offset >= bufferBytes)
        {
            header->Flags = (header->Flags & ~WaveHeaderInQueue) | WaveHeaderDone;
            device->Queue.pop_front();
            device->Offset = 0;
        }
    }
}
} // namespace FakeWaveOut

const char* PlatformWaveOutGetProblem()
{
    return GOpenFails ? "the fake device refuses to open" : "";
}

int32_t PlatformWaveOutOpen(FWaveOutHandle* device, const FWaveFormat* format)
{
    *device = nullptr;
    if (GOpenFails)
        return WaveOutErrorNoDevice;
    FWaveOutDevice* created = new FWaveOutDevice;
    created->Format = *format;
    created->Calls.push_back('O');
    GDevices.push_back(created);
    *device = created;
    return WaveOutNoError;
}

int32_t PlatformWaveOutClose(FWaveOutHandle device)
{
    if (!IsOpen(device))
        return WaveOutErrorInvalidHandle;
    device->Calls.push_back('C');
    DropQueue(device);
    GClosed.insert(device);
    return WaveOutNoError;
}

int32_t PlatformWaveOutWrite(FWaveOutHandle device, FWaveHeader* header, uint32_t headerSize)
{
    if (!IsOpen(device))
        return WaveOutErrorInvalidHandle;
    // The call is logged before the header checks, so rejected writes still show in Calls.
    device->Calls.push_back('W');
    if (!(header->Flags & WaveHeaderPrepared))
        return WaveOutErrorUnprepared;
    if (header->Flags & WaveHeaderInQueue)
        return WaveOutErrorStillPlaying;
    header->Flags = (header->Flags & ~WaveHeaderDone) | WaveHeaderInQueue;
    device->Queue.push_back(header);
    device->WrittenData.push_back(header->Data);
    device->WrittenLengths.push_back(header->BufferLength);
    return WaveOutNoError;
}

int32_t PlatformWaveOutReset(FWaveOutHandle device)
{
    if (!IsOpen(device))
        return WaveOutErrorInvalidHandle;
    device->Calls.push_back('R');
    DropQueue(device);
    // Unlike Close, Reset zeroes the frame counter and unpauses the device.
    device->FramesPlayed = 0;
    device->Paused = false;
    return WaveOutNoError;
}

int32_t PlatformWaveOutPause(FWaveOutHandle device)
{
    if (!IsOpen(device))
        return WaveOutErrorInvalidHandle;
    device->Calls.push_back('P');
    device->Paused = true;
    return WaveOutNoError;
}

int32_t PlatformWaveOutRestart(FWaveOutHandle device)
{
    if (!IsOpen(device))
        return WaveOutErrorInvalidHandle;
    device->Calls.push_back('S');
    device->Paused = false;
    return WaveOutNoError;
}

int32_t PlatformWaveOutGetPosition(FWaveOutHandle device, FWaveTime* time, uint32_t timeSize)
{
    if (!IsOpen(device))
        return WaveOutErrorInvalidHandle;
    // The position is always reported in frames, from the count Advance keeps, and no letter is
    // logged.
    time->Type = WaveTimeSamples;
    time->Samples = device->FramesPlayed;
    return WaveOutNoError;
}

int32_t PlatformWaveOutSetVolume(FWaveOutHandle device, uint32_t volume)
{
    if (!IsOpen(device))
        return WaveOutErrorInvalidHandle;
    device->Calls.push_back('V');
    device->Volume = volume;
    // Volumes keeps every value set, in order, while Volume holds the last one.
    device->Volumes.push_back(volume);
    return WaveOutNoError;
}
