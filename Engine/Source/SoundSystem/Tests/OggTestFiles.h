/*
 * Every helper here is inline and works on byte vectors in memory. MakeSignal's output feeds
 * EncodeOgg, and the resulting bytes go either to the code under test or to ReferenceDecode for
 * the expected floats. The Patch functions walk the page headers of such a file and overwrite one
 * field. They then recompute that page's CRC, so a test can hand a decoder a file that is wrong in
 * exactly one chosen way. The reference reader keeps its offset in an FMemorySource, which, like
 * the byte vector, must outlive the OggVorbis_File opened over them.
 */
#pragma once

// Fixtures for the sound tests, made here: Ogg Vorbis files encoded with libvorbisenc from
// generated signals, and the library's own decode of them as the reference.

#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace SoundTest
{
// Interleaved samples: a different pair of tones and a little noise in every channel.
inline std::vector<float> MakeSignal(size_t frames, int channels, long rate, uint32_t seed = 1)
{
    // One float per channel per frame; state advances once per sample, so the same seed and
    // channel count always give the same samples.
    std::vector<float> samples(frames * size_t(channels));
    uint32_t state = seed;
    for (size_t f = 0; f < frames; ++f)
    {
        const double t = double(f) / double(rate);
        for (int c = 0; c < channels; ++c)
        {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of state over 2^24 lie in [0, 1), so the noise lies in [-0.01,
            // 0.01); with tones of 0.3 and 0.15 no sample exceeds 0.46 in magnitude.
            const double noise = (double(state >> 8) / double(1u << 24) - 0.5) * 0.02;
            // Channel 0 carries 220 Hz and 1375 Hz, channel 1 carries 330 Hz and 1415 Hz.
            const double tone = 0.3 * std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * t) +
                                0.15 * std::sin(2.0 * M_PI * (1375.0 + 40.0 * c) * t);
            samples[f * size_t(channels) + size_t(c)] = float(tone + noise);
        }
    }
    return samples;
}

inline void AppendPage(std::vector<uint8_t>& out, const ogg_page& page)
{
    // A page in a file is its header bytes followed directly by its body.
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// An Ogg Vorbis file of the interleaved samples; empty when the encoder refuses the setup.
inline std::vector<uint8_t> EncodeOgg(const std::vector<float>& samples, int channels, long rate,
                                      float quality = 0.3f)
{
    std::vector<uint8_t> out;
    vorbis_info info;
    vorbis_info_init(&info);
    // A nonzero result means the encoder has no mode for this channel count, rate and quality;
    // only info has been set up so far, so only it is cleared.
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0)
    {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // A fixed serial number keeps the output byte-identical for the same input.
    ogg_stream_init(&stream, 12345);

    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    // Flushing here puts the three header packets on their own pages before any audio page.
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(out, page);

    // A trailing partial frame is ignored.
    const size_t frames = samples.size() / size_t(channels);
    const size_t step = 1024;
    bool endOfStream = false;
    // Feeds the encoder 1024 frames per pass, then one pass with zero frames that marks the end of
    // input; for 2000 frames the passes write 1024, 976 and 0. start only grows by count, so
    // frames - start cannot wrap.
    for (size_t start = 0; !endOfStream;)
    {
        const size_t count = std::min(step, frames - start);
        if (count == 0)
        {
            vorbis_analysis_wrote(&dsp, 0);
        }
        else
        {
            // The analysis buffer holds one array per channel, so the interleaved input is split
            // here.
            float** buffer = vorbis_analysis_buffer(&dsp, int(count));
            for (size_t f = 0; f < count; ++f)
                for (int c = 0; c < channels; ++c)
                    buffer[c][f] = samples[(start + f) * size_t(channels) + size_t(c)];
            vorbis_analysis_wrote(&dsp, int(count));
            start += count;
        }
        // Each ready block is analysed and passed through the bitrate manager; every packet it
        // releases goes into the stream, and full pages are appended as they form.
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0)
                {
                    AppendPage(out, page);
                    if (ogg_page_eos(&page))
                        endOfStream = true;
                }
            }
        }
        // The zero-frame pass ends the loop even if no end-of-stream page has come out yet; the
        // flush below writes whatever is left.
        if (count == 0)
            endOfStream = true;
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(out, page);

    // Torn down in the reverse order of setup.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// Read state for the vorbisfile callbacks: a borrowed byte vector and an offset into it that never
// passes its size.
struct FMemorySource
{
    const std::vector<uint8_t>* Bytes;
    size_t Position;
};

// Behaves like fread: copies as many bytes as remain, up to size * count, and returns whole
// elements; for size 1, count 4096 and 100 bytes left it returns 100, and a zero size returns 0.
inline size_t ReferenceRead(void* destination, size_t size, size_t count, void* source)
{
    FMemorySource* memory = static_cast<FMemorySource*>(source);
    const size_t wanted = size * count;
    const size_t left = memory->Bytes->size() - memory->Position;
    const size_t bytes = std::min(wanted, left);
    std::memcpy(destination, memory->Bytes->data() + memory->Position, bytes);
    memory->Position += bytes;
    return size ? bytes / size : 0;
}

inline int ReferenceSeek(void* source, ogg_int64_t offset, int whence)
{
    FMemorySource* memory = static_cast<FMemorySource*>(source);
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += int64_t(memory->Position);
    else if (whence == SEEK_END)
        target += int64_t(memory->Bytes->size());
    // Targets before the start or past the end fail with -1 and leave the offset as it was;
    // seeking to exactly the end is allowed.
    if (target < 0 || target > int64_t(memory->Bytes->size()))
        return -1;
    memory->Position = size_t(target);
    return 0;
}

inline long ReferenceTell(void* source)
{
    return long(static_cast<FMemorySource*>(source)->Position);
}

// Opens the bytes with vorbisfile over plain memory callbacks; false when it cannot.
inline bool OpenReference(const std::vector<uint8_t>& bytes, OggVorbis_File& file, FMemorySource& source)
{
    source = {&bytes, 0};
    // No close callback: the bytes belong to the caller's vector.
    const ov_callbacks callbacks = {ReferenceRead, ReferenceSeek, nullptr, ReferenceTell};
    return ov_open_callbacks(&source, &file, nullptr, 0, callbacks) == 0;
}

// The library's own float decode (ov_read_float), interleaved here.
inline std::vector<float> ReferenceDecode(const std::vector<uint8_t>& bytes, long* rate = nullptr)
{
    std::vector<float> out;
    OggVorbis_File file;
    FMemorySource source;
    if (!OpenReference(bytes, file, source))
        return out;
    // The rate reported is that of the first link.
    const vorbis_info* info = ov_info(&file, 0);
    if (rate)
        *rate = info->rate;
    for (;;)
    {
        float** pcm = nullptr;
        int link = 0;
        // Up to 4096 frames per call: 0 means the end, a negative value a gap in the data that is
        // skipped, and a positive one the frame count in pcm.
        const long frames = ov_read_float(&file, &pcm, 4096, &link);
        if (frames == 0)
            break;
        if (frames < 0)
            continue;
        // Channels are read per link, since each link of a chained stream has its own info.
        const int channels = ov_info(&file, link)->channels;
        for (long f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                out.push_back(pcm[c][f]);
    }
    ov_clear(&file);
    return out;
}

// The CRC of Ogg pages (polynomial 0x04C11DB7, no reflection, initial value 0).
inline uint32_t OggCrc(const uint8_t* data, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        // Not reflected, so each byte enters at the top and the register shifts left one bit at a
        // time.
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Size of the page that starts at offset (0 when no page starts there).
inline size_t OggPageSize(const std::vector<uint8_t>& bytes, size_t offset)
{
    // Every page header has 27 fixed bytes and starts with the capture pattern; anything shorter
    // or different is no page.
    if (offset + 27 > bytes.size() || std::memcmp(bytes.data() + offset, "OggS", 4) != 0)
        return 0;
    // Byte 26 counts the lacing values that follow. The page is the header, that table and the sum
    // of the values: values of 255, 255 and 10 give 27 + 3 + 520 = 550 bytes.
    const size_t segments = bytes[offset + 26];
    size_t size = 27 + segments;
    for (size_t i = 0; i < segments; ++i)
        size += bytes[offset + 27 + i];
    return size;
}

// Recomputes the CRC of the page at offset after its bytes were changed.
inline void FixOggPageCrc(std::vector<uint8_t>& bytes, size_t offset)
{
    const size_t size = OggPageSize(bytes, offset);
    // The CRC field, bytes 22 to 25, is zero while the CRC is computed, and the result is stored
    // low byte first.
    std::memset(bytes.data() + offset + 22, 0, 4);
    const uint32_t crc = OggCrc(bytes.data() + offset, size);
    for (int i = 0; i < 4; ++i)
        bytes[offset + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
}

// Writes a 32-bit little-endian rate into the identification header (first page) and
// mends its CRC.
inline void PatchSampleRate(std::vector<uint8_t>& bytes, uint32_t rate)
{
    // The first page's body starts after its 27-byte header and lacing table; with one lacing
    // value the rate lands at 28 + 12 = 40.
    const size_t body = 27 + bytes[26];
    // "\x01vorbis", version (4), channels (1), then the rate.
    const size_t at = body + 7 + 4 + 1;
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(rate >> (8 * i));
    FixOggPageCrc(bytes, 0);
}

// Offset of the last page.
inline size_t LastOggPage(const std::vector<uint8_t>& bytes)
{
    size_t offset = 0, last = 0;
    // Steps from page to page until no page starts at offset; a vector with no page gives 0.
    while (size_t size = OggPageSize(bytes, offset))
    {
        last = offset;
        offset += size;
    }
    return last;
}

inline void PatchLastGranule(std::vector<uint8_t>& bytes, int64_t granule)
{
    const size_t page = LastOggPage(bytes);
    // The granule position is bytes 6 to 13 of the page header, little-endian; a negative value is
    // written as its two's complement.
    for (int i = 0; i < 8; ++i)
        bytes[page + 6 + size_t(i)] = uint8_t(uint64_t(granule) >> (8 * i));
    FixOggPageCrc(bytes, page);
}
} // namespace SoundTest
