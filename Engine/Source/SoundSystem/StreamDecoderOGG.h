#pragma once

#include "Core/ComPointer.h"
#include "Filesystem/StreamBase.h"
#include "SoundSystem/SoundSystemRenderer.h"

#include <cstdint>
#include <vector>

// Decodes an Ogg Vorbis stereo file held in memory into interleaved 32-bit float samples.
// Thread mode: the "StreamDecode" thread of the sound system, which decodes the compressed
// bytes left in the owner's music vector and puts the samples in their place in one pass.
// Immediate mode: the constructor decodes a whole file stream on the caller's thread.
// A file that cannot be opened, is not stereo or has an unplayable rate decodes to nothing.
class FStreamDecoderOGG : public FSoundSystemRenderer::FStreamDecoder
{
public:
    explicit FStreamDecoderOGG(FSoundSystemRenderer* owner);
    // Appends the samples to the vector and reports the rate; the rate is left unchanged
    // when nothing is decoded.
    FStreamDecoderOGG(FComPointer<FStreamBase>& file, std::vector<float>& samples, uint32_t& rate);
    ~FStreamDecoderOGG() override;

    bool Tick() override;

    static void DecodeMemory(const void* bytes, int64_t size, std::vector<float>& samples, uint32_t& rate);
};
