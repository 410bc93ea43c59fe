#pragma once

#include "System/WaveOut.h"

#include <cstdint>
#include <deque>
#include <vector>

// A wave-out device the test drives by hand, linked in place of the platform's: its
// position moves only when the test plays frames with Advance, by the same rules as a real
// device (frozen while paused, standing still once every buffer is played).
struct FWaveOutDevice
{
    FWaveFormat Format{};
    std::deque<FWaveHeader*> Queue;
    uint32_t Offset = 0;
    uint32_t FramesPlayed = 0;
    bool Paused = false;
    uint32_t Volume = 0xFFFFFFFFu;
    // Every call that reached the device, in order ('O'pen, 'W'rite, 'R'eset, 'P'ause,
    // 'S'restart, 'V'olume, 'C'lose).
    std::vector<char> Calls;
    std::vector<uint32_t> Volumes;
    // What was written: the start and length of each buffer.
    std::vector<const char*> WrittenData;
    std::vector<uint32_t> WrittenLengths;
    // Interleaved samples the device has played.
    std::vector<float> Played;
};

namespace FakeWaveOut
{
// Makes the next opens fail (no device) while set.
void SetOpenFails(bool fails);
// Every device opened so far, closed ones included (they stay alive for inspection).
const std::vector<FWaveOutDevice*>& Devices();
uint32_t OpenDeviceCount();
void ForgetDevices();
// Plays up to frames frames on the device.
void Advance(FWaveOutDevice* device, uint32_t frames);
bool IsClosed(const FWaveOutDevice* device);
} // namespace FakeWaveOut
