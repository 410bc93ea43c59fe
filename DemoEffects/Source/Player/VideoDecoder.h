#pragma once

#include <cstdint>

// Frames of a video file. This build decodes no video format: a decoder never opens, and a
// video effect shows its plain colour.
class FVideoDecoder
{
public:
    explicit FVideoDecoder(const char* path);
    ~FVideoDecoder();

    bool IsOpen() const;
    bool IsValid() const;
    // Whether a new frame for the playback time (seconds) is ready.
    bool HasNewFrame(float frameDelta, float playbackTime);
    uint32_t GetWidth() const;
    uint32_t GetHeight() const;
    // Writes the frame as 8-bit RGBA rows of the pitch.
    void CopyFrame(int32_t plane, void* destination, uint32_t rowPitch);
};
