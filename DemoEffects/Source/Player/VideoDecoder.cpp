/*
 * Every method reports a closed, empty source: IsOpen and HasNewFrame are false, width and height
 * are zero, and CopyFrame writes nothing. IsValid alone returns true.
 */
#include "Player/VideoDecoder.h"

FVideoDecoder::FVideoDecoder(const char* path)
{
}

FVideoDecoder::~FVideoDecoder() = default;

bool FVideoDecoder::IsOpen() const
{
    return false;
}

bool FVideoDecoder::IsValid() const
{
    return true;
}

bool FVideoDecoder::HasNewFrame(float frameDelta, float playbackTime)
{
    return false;
}

uint32_t FVideoDecoder::GetWidth() const
{
    return 0;
}

uint32_t FVideoDecoder::GetHeight() const
{
    return 0;
}

void FVideoDecoder::CopyFrame(int32_t plane, void* destination, uint32_t rowPitch)
{
}
