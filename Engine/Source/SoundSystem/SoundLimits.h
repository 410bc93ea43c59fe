#pragma once

#include <cstddef>
#include <cstdint>

// Music comes from files: these bounds keep what a file claims within what the devices
// can play.

// Rates a wave-out device accepts.
constexpr uint32_t MinSampleRate = 1000;
constexpr uint32_t MaxSampleRate = 384000;

// The most interleaved stereo floats one device buffer can hold: its length in bytes is a
// 32-bit count.
constexpr size_t MaxMusicSamples = size_t(0xFFFFFFFFu / 8) * 2;

// The largest music file read into memory.
constexpr uint64_t MaxCompressedBytes = uint64_t(MaxMusicSamples) * 4;
