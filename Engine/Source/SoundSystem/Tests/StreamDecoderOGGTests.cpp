/*
 * Checks the Ogg Vorbis stream decoder and its helpers against the library's own decoding of the
 * same bytes. Each test builds an encoded file in memory, often a patched or damaged copy of one
 * shared stereo file. It decodes the file through FStreamDecoderOGG::DecodeMemory or a decoder
 * object and compares the samples bit for bit with ReferenceDecode. Refused inputs must give no
 * samples and leave the caller's rate as it was; damaged ones give whatever the library can read.
 * Further tests drive ov_read_float_interleaved and the memory callbacks directly, and one repeats
 * a decode in a child process under an address-space limit.
 */
#include "Filesystem/FilesystemManager.h"
#include "SoundSystem/OggMemoryCallbacks.h"
#include "SoundSystem/OggReadFloat.h"
#include "SoundSystem/StreamDecoderOGG.h"
#include "SoundSystem/Tests/OggTestFiles.h"
#include "SoundSystem/Tests/TestSoundFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

using namespace SoundTest;

// libvorbisenc 1.3.7 loses one block when it sets up a six-channel encoder; the 5.1
// fixture needs one, and the leak is the encoder's, not the decoder's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_encode_setup_init\n";
}

namespace
{
// Sample rate every encoded file in this suite is made with, and the rate a successful decode must
// report.
constexpr long Rate = 44100;
// Sentinel put into the rate before each decode, so a test can tell whether the decoder wrote the
// rate or left it alone.
constexpr uint32_t UntouchedRate = 12345;

// 2.5 seconds of stereo at 44100 Hz, encoded once for the whole suite.
const std::vector<uint8_t>& StereoFile()
{
    // A function-local static, so the file is encoded on first use and shared by every test.
    // 110250 frames times 2 channels gives the 220500 interleaved floats the tests expect.
    static const std::vector<uint8_t> bytes = EncodeOgg(MakeSignal(110250, 2, Rate), 2, Rate);
    return bytes;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // Compares bit patterns rather than float values, so any difference in a NaN or a signed zero
    // also counts as a mismatch.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<float> Decode(const std::vector<uint8_t>& bytes, uint32_t& rate)
{
    std::vector<float> samples;
    // The return value is ignored: every caller judges the decode only by the samples and the rate
    // it leaves.
    FStreamDecoderOGG::DecodeMemory(bytes.data(), int64_t(bytes.size()), samples, rate);
    return samples;
}
} // namespace

TEST(StreamDecoderOGG, DecodesStereoFileToTheLibrarysSamples)
{
    ASSERT_FALSE(StereoFile().empty());
    const std::vector<float> reference = ReferenceDecode(StereoFile());
    ASSERT_EQ(reference.size(), 220500u);

    // Starting from the sentinel shows that the 44100 checked below was written by the decoder.
    uint32_t rate = UntouchedRate;
    const std::vector<float> decoded = Decode(StereoFile(), rate);
    EXPECT_EQ(rate, 44100u);
    EXPECT_EQ(decoded.size(), 220500u);
    EXPECT_TRUE(SameBits(decoded, reference));
}

TEST(StreamDecoderOGG, ImmediateModeAppendsToTheCallersSamples)
{
    FComPointer<FStreamBase> file =
        TestFileSystem()->OpenMemory(int64_t(StereoFile().size()), StereoFile().data(), false, false);
    ASSERT_TRUE(file);
    std::vector<float> samples = {7.0f, 8.0f};
    uint32_t rate = UntouchedRate;
    {
        // The decoder is built on the caller's vector and rate. The checks after this scope show
        // the samples were filled without the thread ever running.
        FStreamDecoderOGG decoder(file, samples, rate);
        EXPECT_FALSE(decoder.IsRunning());
        EXPECT_STREQ(decoder.GetName(), "StreamDecode");
        EXPECT_EQ(decoder.GetStackSize(), 0x20000u);
    }
    EXPECT_EQ(rate, 44100u);
    // Two samples already present plus the 220500 decoded ones: the decoder appends and does not
    // clear the vector.
    ASSERT_EQ(samples.size(), 220502u);
    EXPECT_EQ(samples[0], 7.0f);
    EXPECT_EQ(samples[1], 8.0f);
    const std::vector<float> reference = ReferenceDecode(StereoFile());
    // Starts past the two original values, which must survive unchanged at the front.
    EXPECT_EQ(std::memcmp(samples.data() + 2, reference.data(), reference.size() * sizeof(float)), 0);
}

TEST(StreamDecoderOGG, RefusedFilesDecodeToNothingAndKeepTheRate)
{
    std::vector<uint8_t> garbage(20000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t((i * 2654435761u) >> 13);
    std::vector<uint8_t> fakeStart = StereoFile();
    // Replaces the four-byte Ogg page capture pattern at the start of the first page; the rest of
    // the file stays valid.
    std::memcpy(fakeStart.data(), "OggX", 4);
    std::vector<uint8_t> rateTooHigh = StereoFile();
    PatchSampleRate(rateTooHigh, 10000000);
    std::vector<uint8_t> rateTooLow = StereoFile();
    PatchSampleRate(rateTooLow, 300);
    std::vector<uint8_t> rateHuge = StereoFile();
    PatchSampleRate(rateHuge, 0x7FFFFFFFu);

    const struct
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"mono", EncodeOgg(MakeSignal(22050, 1, Rate), 1, Rate)},
        {"5.1", EncodeOgg(MakeSignal(22050, 6, Rate), 6, Rate)},
        {"garbage", garbage},
        {"empty", {}},
        {"bad capture pattern", fakeStart},
        {"headers cut short", std::vector<uint8_t>(StereoFile().begin(), StereoFile().begin() + 60)},
        {"rate above any device", rateTooHigh},
        {"rate below any device", rateTooLow},
        {"rate of 2^31 - 1", rateHuge},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Only the two encoded cases can fail by producing nothing at all. For them an empty
        // result would make the checks below pass without testing the decoder.
        if (std::string(c.Name) == "mono" || std::string(c.Name) == "5.1")
        {
            ASSERT_FALSE(c.Bytes.empty()) << "encoder refused the fixture";
        }
        uint32_t rate = UntouchedRate;
        std::vector<float> samples;
        // The empty case passes a null pointer with a size of zero, not a pointer to an empty
        // buffer.
        FStreamDecoderOGG::DecodeMemory(c.Bytes.empty() ? nullptr : c.Bytes.data(), int64_t(c.Bytes.size()),
                                        samples, rate);
        EXPECT_TRUE(samples.empty());
        // A refused file must leave the rate at the sentinel, not just produce no samples.
        EXPECT_EQ(rate, UntouchedRate);
    }
}

TEST(StreamDecoderOGG, DamagedStreamsDecodeWhatTheLibraryCanRead)
{
    // Cut in the middle, bytes overwritten in the middle, and lengths that the last page
    // claims wrongly (a huge and a negative total): each gives exactly the samples the
    // library itself reads, without any read outside the file.
    std::vector<uint8_t> cut(StereoFile().begin(), StereoFile().begin() + StereoFile().size() / 2);
    std::vector<uint8_t> overwritten = StereoFile();
    // Scrambles 400 bytes from one third of the way in, damaging packets while the earlier pages
    // stay readable.
    for (size_t i = overwritten.size() / 3; i < overwritten.size() / 3 + 400; ++i)
        overwritten[i] ^= 0x5A;
    std::vector<uint8_t> hugeTotal = StereoFile();
    // Makes the last page's granule position claim 2^40 frames, far more than the file holds.
    PatchLastGranule(hugeTotal, int64_t(1) << 40);
    std::vector<uint8_t> negativeTotal = StereoFile();
    PatchLastGranule(negativeTotal, -7);

    for (const auto* bytes : {&cut, &overwritten, &hugeTotal, &negativeTotal})
    {
        uint32_t rate = UntouchedRate;
        const std::vector<float> decoded = Decode(*bytes, rate);
        EXPECT_EQ(rate, 44100u);
        EXPECT_FALSE(decoded.empty());
        // An even count means only whole stereo frames were stored, even from damaged data.
        EXPECT_EQ(decoded.size() % 2, 0u);
        // The expectation is the library's own decode of the same damaged bytes, not the undamaged
        // reference.
        EXPECT_TRUE(SameBits(decoded, ReferenceDecode(*bytes)));
    }
}

TEST(StreamDecoderOGG, InterleavedReadTakesWholeFramesOnly)
{
    OggVorbis_File unopened;
    std::memset(&unopened, 0, sizeof(unopened));
    char buffer[64];
    // A zeroed OggVorbis_File that was never opened is rejected with OV_EINVAL before any read.
    EXPECT_EQ(ov_read_float_interleaved(&unopened, buffer, sizeof(buffer), nullptr, nullptr, nullptr), OV_EINVAL);

    const std::vector<float> reference = ReferenceDecode(StereoFile());
    OggVorbis_File file;
    FMemorySource source;
    ASSERT_TRUE(OpenReference(StereoFile(), file, source));

    // Less than one frame: refused, and nothing is consumed.
    EXPECT_EQ(ov_read_float_interleaved(&file, buffer, 7, nullptr, nullptr, nullptr), OV_EINVAL);
    // Four bytes hold one float, still less than one stereo frame of 8 bytes.
    EXPECT_EQ(ov_read_float_interleaved(&file, buffer, 4, nullptr, nullptr, nullptr), OV_EINVAL);

    // 12 bytes hold one whole frame: the file's first.
    int link = -1;
    // Only 8 of the 12 bytes are filled: the partial frame that would fit in the remaining 4 is
    // not written.
    EXPECT_EQ(ov_read_float_interleaved(&file, buffer, 12, &link, nullptr, nullptr), 8);
    EXPECT_EQ(link, 0);
    EXPECT_EQ(std::memcmp(buffer, reference.data(), 8), 0);

    struct FFilterSeen
    {
        long Channels = 0;
        long Frames = 0;
        int Calls = 0;
    } seen;
    // Captures nothing, so it converts to the plain function pointer the read function takes. It
    // records its arguments through the parameter pointer.
    auto filter = [](float** pcm, long channels, long frames, void* parameter) {
        FFilterSeen* s = static_cast<FFilterSeen*>(parameter);
        s->Channels = channels;
        s->Frames = frames;
        ++s->Calls;
        // Whatever the filter does to the channel arrays is what gets copied.
        pcm[0][0] = 42.0f;
    };
    const long bytes = ov_read_float_interleaved(&file, buffer, sizeof(buffer), nullptr, filter, &seen);
    ASSERT_GT(bytes, 0);
    EXPECT_EQ(seen.Calls, 1);
    EXPECT_EQ(seen.Channels, 2);
    // The byte count equals the frames the filter saw times 8, so the filter runs on exactly the
    // frames that get copied.
    EXPECT_EQ(bytes, seen.Frames * 8);
    float first;
    std::memcpy(&first, buffer, 4);
    EXPECT_EQ(first, 42.0f);
    // The first float of this read is frame 1's left channel, which the filter set to 42. The rest
    // matches the reference from index 3 on.
    EXPECT_EQ(std::memcmp(buffer + 4, reference.data() + 3, size_t(bytes) - 4), 0);

    // The rest of the file, then the end.
    std::vector<char> rest(1 << 20);
    // Frames read so far: the one from the 12-byte read plus those passed through the filter.
    size_t total = 1 + size_t(seen.Frames);
    long got;
    while ((got = ov_read_float_interleaved(&file, rest.data(), int(rest.size()), nullptr, nullptr, nullptr)) > 0)
        total += size_t(got) / 8;
    EXPECT_EQ(got, 0);
    // All 110250 encoded frames arrive exactly once across the reads.
    EXPECT_EQ(total, 110250u);
    // A read after the end keeps returning 0 rather than an error.
    EXPECT_EQ(ov_read_float_interleaved(&file, rest.data(), int(rest.size()), nullptr, nullptr, nullptr), 0);
    ov_clear(&file);
}

TEST(StreamDecoderOGG, MemoryCallbacksStayInsideTheStream)
{
    uint8_t bytes[100];
    for (int i = 0; i < 100; ++i)
        bytes[i] = uint8_t(i);
    FComPointer<FStreamBase> stream = TestFileSystem()->OpenMemory(100, bytes, false, false);
    ASSERT_TRUE(stream);
    // The callbacks take a pointer to the stream's COM pointer as their data source, not the
    // stream itself.
    void* source = &stream;
    uint8_t out[64] = {};

    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, 95, SEEK_SET), 0);
    // Crosses the end: the 5 remaining bytes make one whole element of 4.
    EXPECT_EQ(OggMemoryCallbacks.read_func(out, 4, 10, source), 1u);
    EXPECT_EQ(out[0], 95);
    // All 5 remaining bytes are copied even though only one element is counted, and the position
    // moves to the end.
    EXPECT_EQ(out[4], 99);
    EXPECT_EQ(OggMemoryCallbacks.tell_func(source), 100);
    // At the end a read returns no elements.
    EXPECT_EQ(OggMemoryCallbacks.read_func(out, 1, 10, source), 0u);

    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, 10, SEEK_SET), 0);
    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, 101, SEEK_SET), -1);
    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, -1, SEEK_SET), -1);
    // A relative seek is checked against both ends: 10 - 11 falls below zero and 10 + 91 passes
    // 100.
    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, -11, SEEK_CUR), -1);
    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, 91, SEEK_CUR), -1);
    // The failed seeks left the position where the last good one put it.
    EXPECT_EQ(OggMemoryCallbacks.tell_func(source), 10);
    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, 5, SEEK_CUR), 0);
    EXPECT_EQ(OggMemoryCallbacks.tell_func(source), 15);
    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, 0, SEEK_END), 0);
    EXPECT_EQ(OggMemoryCallbacks.tell_func(source), 100);
    // For SEEK_END the offset counts back from the end, so 30 lands at 70.
    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, 30, SEEK_END), 0);
    EXPECT_EQ(OggMemoryCallbacks.tell_func(source), 70);
    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, 101, SEEK_END), -1);
    // An unknown origin value reports success but does not move the position.
    EXPECT_EQ(OggMemoryCallbacks.seek_func(source, 3, 7), 0);
    EXPECT_EQ(OggMemoryCallbacks.tell_func(source), 70);
    EXPECT_EQ(OggMemoryCallbacks.read_func(out, 2, 3, source), 3u);
    EXPECT_EQ(out[0], 70);
    EXPECT_EQ(OggMemoryCallbacks.close_func(source), 0);
    // Closing leaves the count at 1, the reference this test holds, so the stream outlives the
    // callbacks.
    EXPECT_EQ(stream->GetRefCount(), 1);
}

#ifndef FWS_SANITIZER_BUILD
namespace
{
// Decodes with the address space limited to 256 MiB above its present size; the exit
// status of the child: 0 when the samples are the reference's.
int DecodeWithLimitedMemory(const std::vector<uint8_t>& bytes, const std::vector<float>& reference)
{
    // First field of /proc/self/statm: the process's total virtual size in pages.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    // Present size plus 256 MiB, enough for the real decode but below the 2 GiB the lying file
    // asks for.
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    const rlimit memory = {limit, limit};
    // Exit status 2 marks a limit that could not be set, as distinct from 1 for a wrong decode.
    if (pages == 0 || setrlimit(RLIMIT_AS, &memory) != 0)
        return 2;
    uint32_t rate = UntouchedRate;
    const std::vector<float> decoded = Decode(bytes, rate);
    return rate == 44100u && SameBits(decoded, reference) ? 0 : 1;
}
} // namespace

// A file that claims 2^28 frames asks for 2 GiB of samples up front. With the memory
// limited, the reservation fails: the decode must go on with the real samples, neither
// failing nor ending the process with "Out of memory !".
TEST(StreamDecoderOGG, ClaimedLengthBeyondTheMemoryIsNotBelieved)
{
    std::vector<uint8_t> lying = StereoFile();
    PatchLastGranule(lying, int64_t(1) << 28);
    // Decoded in the parent before any limit, so the child's result has an unconstrained
    // expectation.
    const std::vector<float> reference = ReferenceDecode(lying);
    ASSERT_FALSE(reference.empty());
    // EXPECT_EXIT runs the statement in a child process, so the limit never reaches the rest of
    // the suite. _Exit ends the child without running destructors or atexit handlers.
    EXPECT_EXIT(std::_Exit(DecodeWithLimitedMemory(lying, reference)), ::testing::ExitedWithCode(0), "");
}
#endif
