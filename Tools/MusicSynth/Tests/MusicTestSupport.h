#pragma once

// Shared by the music tests: the engine's own Ogg Vorbis decode of a file, measurements of
// the decoded signal, and a private temporary directory.

#include "Core/ComPointer.h"
#include "Filesystem/FilesystemManager.h"
#include "SoundSystem/StreamDecoderOGG.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace MusicTest
{
// Interleaved stereo samples as the sound system decodes them; rate stays 0 when the file is
// refused (not Ogg Vorbis, not stereo, unplayable rate).
inline std::vector<float> EngineDecode(const std::vector<uint8_t>& file, uint32_t& rate)
{
    std::vector<float> samples;
    rate = 0;
    FStreamDecoderOGG::DecodeMemory(file.data(), int64_t(file.size()), samples, rate);
    return samples;
}

// Root mean square of one channel (0 left, 1 right) over frames [first, first + count).
inline double ChannelRms(const std::vector<float>& samples, int channel, size_t first, size_t count)
{
    double sum = 0.0;
    for (size_t frame = first; frame < first + count; ++frame)
    {
        const double value = samples[frame * 2 + size_t(channel)];
        sum += value * value;
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

inline double Rms(const std::vector<float>& samples)
{
    const size_t frames = samples.size() / 2;
    const double left = ChannelRms(samples, 0, 0, frames), right = ChannelRms(samples, 1, 0, frames);
    return std::sqrt((left * left + right * right) / 2.0);
}

// Power of one frequency in the left channel over frames [first, first + count) (Goertzel).
inline double TonePower(const std::vector<float>& samples, double frequency, double rate, size_t first, size_t count)
{
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double previous = 0.0, older = 0.0;
    for (size_t frame = first; frame < first + count; ++frame)
    {
        const double current = samples[frame * 2] + coefficient * previous - older;
        older = previous;
        previous = current;
    }
    return (previous * previous + older * older - coefficient * previous * older) / double(count * count);
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
} // namespace MusicTest
