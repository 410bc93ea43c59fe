/*
 * Turns interleaved stereo floats into Ogg Vorbis bytes with libvorbis and libogg, appending each
 * finished page to one vector. The header packets are flushed first so the audio starts on its own
 * page. The samples then go in by chunks, and after each write the encoder's blocks are drained
 * through the bitrate manager into packets and pages. A zero-length write ends the input, and a
 * final flush emits the last partial page before the encoder state is cleared.
 */
#include "MusicSynth/OggVorbisWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>

namespace
{
// Any fixed value: a random serial would make every build's file differ.
constexpr int StreamSerial = 0x46575331;
// The most frames handed to the encoder per buffer: 2500 frames go in as 1024, 1024 and 452, then
// one zero-length pass.
constexpr size_t ChunkFrames = 1024;

void AppendPage(std::vector<uint8_t>& file, const ogg_page& page)
{
    file.insert(file.end(), page.header, page.header + page.header_len);
    file.insert(file.end(), page.body, page.body + page.body_len);
}
} // namespace

bool EncodeOggVorbis(const std::vector<float>& interleaved, uint32_t rate, float quality, std::vector<uint8_t>& file)
{
    // Emptied first, so a refused setup returns false with an empty file.
    file.clear();
    vorbis_info info;
    vorbis_info_init(&info);
    // Two channels are fixed here. Only info exists yet, so it is the only state to clear on
    // refusal.
    if (vorbis_encode_init_vbr(&info, 2, long(rate), quality) != 0)
    {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, StreamSerial);

    ogg_packet identification, comments, codebooks;
    // The comment header carries no tags, since none are added to comment.
    vorbis_analysis_headerout(&dsp, &comment, &identification, &comments, &codebooks);
    ogg_stream_packetin(&stream, &identification);
    ogg_stream_packetin(&stream, &comments);
    ogg_stream_packetin(&stream, &codebooks);
    ogg_page page;
    // The audio starts on a page of its own, as decoders expect.
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(file, page);

    // An odd trailing sample is dropped by the division.
    const size_t frames = interleaved.size() / 2;
    size_t done = 0;
    bool finished = false;
    while (!finished)
    {
        const size_t count = std::min(ChunkFrames, frames - done);
        if (count == 0)
        {
            // Marks the end of the input; the encoder then flushes its last blocks.
            vorbis_analysis_wrote(&dsp, 0);
            finished = true;
        }
        else
        {
            float** buffer = vorbis_analysis_buffer(&dsp, int(count));
            const float* source = interleaved.data() + done * 2;
            for (size_t f = 0; f < count; ++f)
            {
                buffer[0][f] = source[f * 2];
                buffer[1][f] = source[f * 2 + 1];
            }
            vorbis_analysis_wrote(&dsp, int(count));
            done += count;
        }
        // Drained after every write, including the final zero-length one, so the last blocks come
        // out before the loop ends.
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
            {
                ogg_stream_packetin(&stream, &packet);
                // pageout hands back only full pages; whatever remains is flushed after the loop.
                while (ogg_stream_pageout(&stream, &page) != 0)
                    AppendPage(file, page);
            }
        }
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(file, page);

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}
