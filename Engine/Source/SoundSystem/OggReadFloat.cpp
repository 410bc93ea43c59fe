#include "SoundSystem/OggReadFloat.h"

#include <cstring>

namespace
{
// vorbisfile's ready states.
constexpr int StateOpened = 2;
constexpr int StateStreamSet = 3;
constexpr int StateInitSet = 4;

// Frames decoded and not yet read, fetching packets until there are some. 0 at the end of
// the stream; a negative vorbisfile error as it came.
long WaitForDecodedFrames(OggVorbis_File* file)
{
    for (;;)
    {
        if (file->ready_state == StateInitSet)
        {
            float** pcm = nullptr;
            const long frames = vorbis_synthesis_pcmout(&file->vd, &pcm);
            if (frames != 0)
                return frames;
        }
        // A read of no frames makes the library fetch and decode packets until frames are
        // waiting or the stream has ended, and consumes nothing.
        float** pcm = nullptr;
        const long result = ov_read_float(file, &pcm, 0, nullptr);
        if (result < 0)
            return result;
        if (file->ready_state != StateInitSet || vorbis_synthesis_pcmout(&file->vd, nullptr) <= 0)
            return 0;
    }
}
} // namespace

long ov_read_float_interleaved(OggVorbis_File* file, char* buffer, int length, int* bitstream, FOggReadFilter filter,
                               void* parameter)
{
    if (!file || file->ready_state < StateOpened)
        return OV_EINVAL;

    const long available = WaitForDecodedFrames(file);
    if (available <= 0)
        return available;

    const int link = (file->seekable && file->ready_state >= StateStreamSet) ? file->current_link : 0;
    const long channels = file->vi[link].channels;
    if (channels <= 0 || length <= 0)
        return OV_EINVAL;
    const long maxFrames = long(length) / (4 * channels);
    if (maxFrames <= 0)
        return OV_EINVAL;

    float** pcm = nullptr;
    // Takes exactly the frames counted above (at most maxFrames) and keeps the file's PCM
    // offset in step, half-rate decoding included.
    const long frames = ov_read_float(file, &pcm, int(maxFrames < available ? maxFrames : available), bitstream);
    if (frames <= 0)
        return frames;

    if (filter)
        filter(pcm, channels, frames, parameter);

    if (channels == 2)
    {
        const float* left = pcm[0];
        const float* right = pcm[1];
        for (long f = 0; f < frames; ++f)
        {
            std::memcpy(buffer + f * 8, &left[f], 4);
            std::memcpy(buffer + f * 8 + 4, &right[f], 4);
        }
    }
    else
    {
        for (long c = 0; c < channels; ++c)
        {
            const float* source = pcm[c];
            for (long f = 0; f < frames; ++f)
                std::memcpy(buffer + (f * channels + c) * 4, &source[f], 4);
        }
    }
    return frames * channels * 4;
}
