/*
 * Plays known float signals through the wave-out devices and checks what the disk driver wrote.
 * Each test opens a device, queues buffers made by Header from Signal data, polls the sample
 * position until the expected frame count, closes the device, and then reads the file back. The
 * driver writes silence before a buffer arrives and between buffers, so SkipSilence finds where a
 * signal starts and Matches compares it bit for bit. Files[0] is the file named in SetUp, the one
 * the first opened device writes.
 */
#include "Core/Tests/TestDirectory.h"
#include "System/WaveOut.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// The devices run on SDL's "disk" audio driver, which writes every frame the device
// produces to a file: the tests compare that file with what was written to the device.

namespace
{
class WaveOut : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        // Milliseconds per callback: much faster than real time.
        setenv("SDL_DISKAUDIODELAY", "1", 1);
        // a.raw becomes Files[0].
        UseFile("a");
    }

    // Points the disk driver at a new file for devices opened after this call, records the file in
    // Files and returns its path.
    std::string UseFile(const char* name)
    {
        const std::string path = Directory / (std::string(name) + ".raw");
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        Files.push_back(path);
        return path;
    }

    // The 32-bit float layout PlatformWaveOutOpen demands: block align is channels*4 and bytes per
    // second is rate*channels*4. For example, 44100 Hz stereo gives 8 and 352800.
    static FWaveFormat Format(uint32_t rate, uint16_t channels = 2)
    {
        return {WaveFormatIEEEFloat, channels, rate, rate * channels * 4u, uint16_t(channels * 4), 32, 0};
    }

    // PlatformWaveOutWrite refuses a header without WaveHeaderPrepared. The header points into the
    // vector, so the vector must outlive the playback.
    static FWaveHeader Header(std::vector<float>& samples)
    {
        FWaveHeader header{};
        header.Data = reinterpret_cast<char*>(samples.data());
        header.BufferLength = uint32_t(samples.size() * sizeof(float));
        header.Flags = WaveHeaderPrepared;
        return header;
    }

    // The position counts frames (one per stereo pair). Until a reset, the device never reports
    // less than it reported before.
    static uint32_t Position(FWaveOutHandle device)
    {
        FWaveTime time{WaveTimeSamples, 0};
        EXPECT_EQ(PlatformWaveOutGetPosition(device, &time, sizeof(time)), WaveOutNoError);
        EXPECT_EQ(time.Type, WaveTimeSamples);
        return time.Samples;
    }

    // Polls until the position reaches the frame count; false after five seconds.
    static bool WaitForPosition(FWaveOutHandle device, uint32_t frames)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Position(device) < frames)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Once paused, the device still plays out what it holds: polls until the position
    // stands still (two readings 5 ms apart agree) and returns it.
    static uint32_t SettledPosition(FWaveOutHandle device)
    {
        // At most 400 rounds of 5 ms bound the wait to about two seconds; the last reading is
        // returned even if it never settled.
        uint32_t position = Position(device);
        for (int i = 0; i < 400; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const uint32_t next = Position(device);
            if (next == position)
                break;
            position = next;
        }
        return position;
    }

    static std::vector<float> ReadFloats(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / sizeof(float));
        // A trailing partial float is dropped by the division above.
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

    // Index of the first sample that is not silence, from the given one.
    static size_t SkipSilence(const std::vector<float>& samples, size_t from)
    {
        while (from < samples.size() && samples[from] == 0.0f)
            ++from;
        return from;
    }

    static bool Matches(const std::vector<float>& file, size_t at, const float* expected, size_t count)
    {
        // The bounds are checked before the bytes, so a short file fails instead of reading past
        // its end.
        return at + count <= file.size() && std::memcmp(file.data() + at, expected, count * sizeof(float)) == 0;
    }

    // Distinct values, none of them silent.
    static std::vector<float> Signal(size_t frames, uint16_t channels = 2, float offset = 0.0f)
    {
        std::vector<float> samples(frames * channels);
        for (size_t i = 0; i < samples.size(); ++i)
            {
            // Levels run from offset+0.001 to offset+0.4996 and repeat every 9973 samples. No
            // sample is ever 0, so SkipSilence stops exactly on the first sample played. In
            // stereo, the odd samples (the second channel) are negated.
            const float level = offset + 0.001f + float(i % 9973) / 20000.0f;
            samples[i] = (channels == 2 && (i & 1)) ? -level : level;
        }
        return samples;
    }

    // The files, in a directory of the test's own.
    FTestDirectory Directory{"waveout"};
    std::vector<std::string> Files;
};
} // namespace

TEST_F(WaveOut, PlaysTheCallersBufferOnceAndStopsAtItsEnd)
{
    FWaveOutHandle device = nullptr;
    const FWaveFormat format = Format(44100);
    ASSERT_EQ(PlatformWaveOutOpen(&device, &format), WaveOutNoError);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Position(device), 0u) << "nothing is played before a buffer is written";

    std::vector<float> samples = Signal(20000);
    FWaveHeader header = Header(samples);
    ASSERT_EQ(PlatformWaveOutWrite(device, &header, sizeof(header)), WaveOutNoError);
    ASSERT_TRUE(WaitForPosition(device, 20000));
    // With the queue empty, the position is capped at the frames handed out, so waiting longer
    // must not move it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Position(device), 20000u) << "the position stands still at the end";
    ASSERT_EQ(PlatformWaveOutClose(device), WaveOutNoError);
    // The callback marks a header done and drops it from the queue once its last frame has been
    // handed over.
    EXPECT_TRUE(header.Flags & WaveHeaderDone);
    EXPECT_FALSE(header.Flags & WaveHeaderInQueue);

    const std::vector<float> file = ReadFloats(Files[0]);
    const size_t start = SkipSilence(file, 0);
    // In stereo the signal must begin on a frame boundary, which is an even sample index.
    EXPECT_EQ(start % 2, 0u);
    EXPECT_TRUE(Matches(file, start, samples.data(), samples.size()));
    EXPECT_EQ(SkipSilence(file, start + samples.size()), file.size()) << "only silence after the buffer";
}

TEST_F(WaveOut, PauseFreezesThePositionAndTheOutput)
{
    FWaveOutHandle device = nullptr;
    const FWaveFormat format = Format(48000);
    ASSERT_EQ(PlatformWaveOutOpen(&device, &format), WaveOutNoError);
    // At 48000 Hz, 300000 frames are long enough for the pause to land inside the buffer, as
    // ASSERT_LT checks.
    std::vector<float> samples = Signal(300000);
    FWaveHeader header = Header(samples);
    ASSERT_EQ(PlatformWaveOutWrite(device, &header, sizeof(header)), WaveOutNoError);
    ASSERT_TRUE(WaitForPosition(device, 5000));
    ASSERT_EQ(PlatformWaveOutPause(device), WaveOutNoError);
    // Paused callbacks hand out no frames and move the clock up to FramesPlayed, so the position
    // settles at the count already handed over. That count is also where the signal stops in the
    // file.
    const uint32_t paused = SettledPosition(device);
    ASSERT_LT(paused, 300000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Position(device), paused);
    ASSERT_EQ(PlatformWaveOutRestart(device), WaveOutNoError);
    ASSERT_TRUE(WaitForPosition(device, 300000));
    ASSERT_EQ(PlatformWaveOutClose(device), WaveOutNoError);

    // The device received the buffer up to the paused position, silence, then the rest.
    const std::vector<float> file = ReadFloats(Files[0]);
    const size_t start = SkipSilence(file, 0);
    // paused counts frames, and each frame here is two samples.
    ASSERT_TRUE(Matches(file, start, samples.data(), size_t(paused) * 2));
    const size_t after = start + size_t(paused) * 2;
    EXPECT_EQ(file[after], 0.0f) << "silence while paused";
    const size_t resumed = SkipSilence(file, after);
    // Restart continues from the same offset in the same buffer, so the rest follows the silence
    // with no gap and no repeat.
    EXPECT_TRUE(Matches(file, resumed, samples.data() + size_t(paused) * 2, samples.size() - size_t(paused) * 2));
}

TEST_F(WaveOut, ResetDropsTheBuffersAndRestartsTheCount)
{
    FWaveOutHandle device = nullptr;
    const FWaveFormat format = Format(44100);
    ASSERT_EQ(PlatformWaveOutOpen(&device, &format), WaveOutNoError);
    std::vector<float> first = Signal(400000);
    // Shifted by 0.25, so its sample sequence differs from the first signal's.
    std::vector<float> second = Signal(3000, 2, 0.25f);
    FWaveHeader firstHeader = Header(first);
    FWaveHeader secondHeader = Header(second);
    // 400000 frames keep this buffer queued long enough for the second write to find it still in
    // the queue.
    ASSERT_EQ(PlatformWaveOutWrite(device, &firstHeader, sizeof(firstHeader)), WaveOutNoError);
    // A buffer already queued cannot be queued again.
    EXPECT_EQ(PlatformWaveOutWrite(device, &firstHeader, sizeof(firstHeader)), WaveOutErrorStillPlaying);
    ASSERT_TRUE(WaitForPosition(device, 1000));
    ASSERT_EQ(PlatformWaveOutPause(device), WaveOutNoError);
    const uint32_t cut = SettledPosition(device);
    ASSERT_EQ(PlatformWaveOutReset(device), WaveOutNoError);
    // Reset clears the frame counts, the callback clock and the last reported value, so the
    // position falls to 0.
    EXPECT_EQ(Position(device), 0u);
    // The unfinished buffer that was dropped is still marked done.
    EXPECT_TRUE(firstHeader.Flags & WaveHeaderDone);

    // The reset also ended the pause.
    ASSERT_EQ(PlatformWaveOutWrite(device, &secondHeader, sizeof(secondHeader)), WaveOutNoError);
    // The count restarted at 0, so 3000 is the second buffer's own length.
    ASSERT_TRUE(WaitForPosition(device, 3000));
    ASSERT_EQ(PlatformWaveOutClose(device), WaveOutNoError);

    const std::vector<float> file = ReadFloats(Files[0]);
    const size_t start = SkipSilence(file, 0);
    // After the first buffer's cut frames comes silence, then the whole second buffer: nothing of
    // the first buffer past the cut was played.
    ASSERT_TRUE(Matches(file, start, first.data(), size_t(cut) * 2));
    const size_t next = SkipSilence(file, start + size_t(cut) * 2);
    EXPECT_TRUE(Matches(file, next, second.data(), second.size()));
}

TEST_F(WaveOut, VolumeScalesEachChannel)
{
    FWaveOutHandle device = nullptr;
    const FWaveFormat format = Format(22050);
    ASSERT_EQ(PlatformWaveOutOpen(&device, &format), WaveOutNoError);
    // The low word 0xFFFF gives channel 0 a gain of exactly 1; the high word 0x4000 gives channel
    // 1 a gain of 16384/65535, about 0.25.
    ASSERT_EQ(PlatformWaveOutSetVolume(device, 0x4000FFFFu), WaveOutNoError);
    std::vector<float> samples = Signal(5000);
    FWaveHeader header = Header(samples);
    ASSERT_EQ(PlatformWaveOutWrite(device, &header, sizeof(header)), WaveOutNoError);
    ASSERT_TRUE(WaitForPosition(device, 5000));
    ASSERT_EQ(PlatformWaveOutClose(device), WaveOutNoError);

    std::vector<float> expected = samples;
    // Odd samples are channel 1. This repeats the device's own float multiplication, so the bytes
    // agree exactly.
    for (size_t i = 1; i < expected.size(); i += 2)
        expected[i] *= float(0x4000) / 65535.0f;
    const std::vector<float> file = ReadFloats(Files[0]);
    EXPECT_TRUE(Matches(file, SkipSilence(file, 0), expected.data(), expected.size()));
}

TEST_F(WaveOut, SeveralDevicesPlayAtOnce)
{
    FWaveOutHandle music = nullptr;
    FWaveOutHandle voice = nullptr;
    const FWaveFormat musicFormat = Format(44100);
    const FWaveFormat voiceFormat = Format(16000, 1);
    ASSERT_EQ(PlatformWaveOutOpen(&music, &musicFormat), WaveOutNoError);
    // Set between the two opens, so the music device keeps Files[0] and the voice device writes
    // b.raw.
    const std::string voiceFile = UseFile("b");
    ASSERT_EQ(PlatformWaveOutOpen(&voice, &voiceFormat), WaveOutNoError);

    std::vector<float> musicSamples = Signal(30000);
    // Mono: Signal negates nothing here, and the 0.5 offset keeps the voice values (0.501 and up)
    // apart from the music's.
    std::vector<float> voiceSamples = Signal(7000, 1, 0.5f);
    FWaveHeader musicHeader = Header(musicSamples);
    FWaveHeader voiceHeader = Header(voiceSamples);
    ASSERT_EQ(PlatformWaveOutWrite(music, &musicHeader, sizeof(musicHeader)), WaveOutNoError);
    ASSERT_EQ(PlatformWaveOutWrite(voice, &voiceHeader, sizeof(voiceHeader)), WaveOutNoError);
    ASSERT_TRUE(WaitForPosition(music, 30000));
    ASSERT_TRUE(WaitForPosition(voice, 7000));
    ASSERT_EQ(PlatformWaveOutClose(voice), WaveOutNoError);
    ASSERT_EQ(PlatformWaveOutClose(music), WaveOutNoError);

    const std::vector<float> musicFile = ReadFloats(Files[0]);
    const std::vector<float> voiceFile2 = ReadFloats(voiceFile);
    EXPECT_TRUE(Matches(musicFile, SkipSilence(musicFile, 0), musicSamples.data(), musicSamples.size()));
    EXPECT_TRUE(Matches(voiceFile2, SkipSilence(voiceFile2, 0), voiceSamples.data(), voiceSamples.size()));
}

TEST_F(WaveOut, RefusesWhatItCannotPlay)
{
    // A non-null start value shows that a refused open still writes null into the handle.
    FWaveOutHandle device = reinterpret_cast<FWaveOutHandle>(1);
    const struct
    {
        const char* Name;
        FWaveFormat Format;
    } formats[] = {
        {"16-bit", {1, 2, 44100, 176400, 4, 16, 0}},
        {"three channels", {WaveFormatIEEEFloat, 3, 44100, 529200, 12, 32, 0}},
        {"block align", {WaveFormatIEEEFloat, 2, 44100, 352800, 4, 32, 0}},
        {"rate 100", {WaveFormatIEEEFloat, 2, 100, 800, 8, 32, 0}},
        {"rate 2^31", {WaveFormatIEEEFloat, 2, 0x80000000u, 0, 8, 32, 0}},
    };
    // In turn: not float, more than two channels, a block align of 4 instead of 8, a rate below
    // 1000 and a rate above 384000.
    for (const auto& c : formats)
    {
        EXPECT_EQ(PlatformWaveOutOpen(&device, &c.Format), WaveOutErrorBadFormat) << c.Name;
        EXPECT_EQ(device, nullptr) << c.Name;
    }

    std::vector<float> samples = Signal(10);
    FWaveHeader header = Header(samples);
    FWaveTime time{};
    // Each call checks the handle before anything else, so a null handle is refused whatever the
    // other arguments are.
    EXPECT_EQ(PlatformWaveOutWrite(nullptr, &header, sizeof(header)), WaveOutErrorInvalidHandle);
    EXPECT_EQ(PlatformWaveOutReset(nullptr), WaveOutErrorInvalidHandle);
    EXPECT_EQ(PlatformWaveOutPause(nullptr), WaveOutErrorInvalidHandle);
    EXPECT_EQ(PlatformWaveOutRestart(nullptr), WaveOutErrorInvalidHandle);
    EXPECT_EQ(PlatformWaveOutGetPosition(nullptr, &time, sizeof(time)), WaveOutErrorInvalidHandle);
    EXPECT_EQ(PlatformWaveOutSetVolume(nullptr, 0), WaveOutErrorInvalidHandle);
    EXPECT_EQ(PlatformWaveOutClose(nullptr), WaveOutErrorInvalidHandle);

    const FWaveFormat format = Format(44100);
    ASSERT_EQ(PlatformWaveOutOpen(&device, &format), WaveOutNoError);
    // Without WaveHeaderPrepared the write is refused before anything is queued, so the position
    // stays 0.
    header.Flags = 0;
    EXPECT_EQ(PlatformWaveOutWrite(device, &header, sizeof(header)), WaveOutErrorUnprepared);
    EXPECT_EQ(Position(device), 0u);
    EXPECT_EQ(PlatformWaveOutClose(device), WaveOutNoError);
}

TEST_F(WaveOut, NoDeviceIsAnError)
{
    // An unknown driver makes the audio subsystem fail to start, which the open reports as no
    // device.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    FWaveOutHandle device = reinterpret_cast<FWaveOutHandle>(1);
    const FWaveFormat format = Format(44100);
    EXPECT_EQ(PlatformWaveOutOpen(&device, &format), WaveOutErrorNoDevice);
    EXPECT_EQ(device, nullptr);
    // The reason names the driver that was tried, for the message before "Cannot open sound
    // device !".
    EXPECT_EQ(std::string(PlatformWaveOutGetProblem()).rfind("the SDL audio driver \"no-such-driver\" (SDL_AUDIODRIVER) does not start: ", 0),
              0u)
        << PlatformWaveOutGetProblem();
    // The disk driver writing into a file that cannot be made opens no device.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/nonexistent/directory/out.raw", 1);
    // This time the subsystem starts and the device open fails, so the message comes from the
    // second branch.
    EXPECT_EQ(PlatformWaveOutOpen(&device, &format), WaveOutErrorNoDevice);
    EXPECT_EQ(std::string(PlatformWaveOutGetProblem()).rfind("the SDL audio driver \"disk\" opened no output device: ", 0), 0u)
        << PlatformWaveOutGetProblem();
}
