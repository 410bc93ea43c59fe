#pragma once

#include <cstdint>
#include <vector>

// Encodes interleaved stereo float samples into an Ogg Vorbis file (variable bit rate at the
// given quality, -0.1 to 1). The stream's serial number is fixed, so the same samples give
// the same bytes. Returns false when the encoder refuses the setup.
bool EncodeOggVorbis(const std::vector<float>& interleaved, uint32_t rate, float quality, std::vector<uint8_t>& file);
