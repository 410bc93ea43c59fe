#include "Core/ComPointer.h"
#include "Core/Tests/LogCapture.h"
#include "Core/Tests/TestDirectory.h"
#include "SoundSystem/SoundSystemRenderer.h"
#include "SoundSystem/Tests/OggTestFiles.h"
#include "SoundSystem/Tests/TestSoundFiles.h"
#include "Threading/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unistd.h>
#include <vector>

// The sound system on a real wave-out device: SDL's "disk" audio driver, which writes every
// frame the device plays to a file.

using namespace SoundTest;

namespace
{
constexpr long Rate = 44100;

class SoundSystemDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OutputFile = Directory.Get() + "/device-output.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        // 4 ms per 1024 frames: about 5 times real time, slow enough to pause in the middle.
        setenv("SDL_DISKAUDIODELAY", "4", 1);
        setenv("SDL_DISKAUDIOFILE", OutputFile.c_str(), 1);
        UseFileSystem(Directory.Get().c_str());
        Renderer = MakeComPointer<FSoundSystemRenderer>();
    }

    void TearDown() override
    {
        Renderer = nullptr;
        UseFileSystem("");
    }

    std::vector<float> ReadOutput() const
    {
        std::ifstream file(OutputFile, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

    FTestDirectory Directory{"sound"};
    std::string OutputFile;
    FComPointer<FSoundSystemRenderer> Renderer;
};

size_t SkipSilence(const std::vector<float>& samples, size_t from)
{
    while (from < samples.size() && samples[from] == 0.0f)
        ++from;
    return from;
}

// How many samples from file[at] on equal music[from] on.
size_t CommonRun(const std::vector<float>& file, size_t at, const std::vector<float>& music, size_t from)
{
    size_t n = 0;
    while (at + n < file.size() && from + n < music.size() &&
           std::memcmp(&file[at + n], &music[from + n], sizeof(float)) == 0)
        ++n;
    return n;
}
} // namespace

TEST_F(SoundSystemDevice, TheDeviceReceivesTheDecodedMusicInOrder)
{
    const std::vector<uint8_t> ogg = EncodeOgg(MakeSignal(88200, 2, Rate), 2, Rate);
    Directory.Write("Music/Music.ogg", ogg.data(), ogg.size());
    ASSERT_TRUE(Renderer->LoadMusic("Music/Music.ogg"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Renderer->IsReady() && std::chrono::steady_clock::now() < deadline)
    {
        Renderer->Update(0.016);
        FThread::Sleep(1);
    }
    ASSERT_TRUE(Renderer->IsReady());
    const uint32_t frames = Renderer->GetLengthFrames();
    ASSERT_EQ(frames, 88200u);
    const std::vector<float> music(Renderer->GetChannelDataFloat(2), Renderer->GetChannelDataFloat(2) + frames * 2);
    EXPECT_EQ(std::memcmp(music.data(), ReferenceDecode(ogg).data(), music.size() * sizeof(float)), 0);

    Renderer->Play();
    uint32_t last = 0;
    uint32_t pausedAt = 0;
    uint32_t resumedAt = 0;
    bool paused = false;
    while (!Renderer->IsFinished() && std::chrono::steady_clock::now() < deadline)
    {
        Renderer->Update(0.016);
        const uint32_t position = Renderer->GetPositionFrames();
        EXPECT_GE(position, last) << "the clock never runs backwards";
        EXPECT_LE(position, frames);
        last = position;
        if (!paused && position >= 4096)
        {
            // Paused: the clock stands still over several frames.
            Renderer->Pause();
            pausedAt = position;
            for (int i = 0; i < 5; ++i)
            {
                FThread::Sleep(3);
                Renderer->Update(0.016);
                EXPECT_EQ(Renderer->GetPositionFrames(), pausedAt);
            }
            Renderer->Resume();
            Renderer->Update(0.016);
            resumedAt = Renderer->GetPositionFrames();
            last = resumedAt;
            paused = true;
        }
        FThread::Sleep(1);
    }
    ASSERT_TRUE(paused);
    EXPECT_TRUE(Renderer->IsFinished());
    FThread::Sleep(20);
    Renderer->Update(0.016);
    EXPECT_EQ(Renderer->GetPositionFrames(), frames) << "the position stops at the end of the music";
    Renderer->Shutdown();

    // The device's output: silence until Play, the music up to where it was paused,
    // silence, the rest of the music, silence.
    const std::vector<float> output = ReadOutput();
    // (Music that itself starts with exact zeros starts that much earlier.)
    const size_t start = SkipSilence(output, 0) - SkipSilence(music, 0);
    const size_t before = CommonRun(output, start, music, 0);
    ASSERT_EQ(before % 2, 0u);
    ASSERT_LT(before, music.size());
    const size_t gap = start + before;
    const size_t after = SkipSilence(output, gap) - (SkipSilence(music, before) - before);
    EXPECT_GT(after, gap) << "silence while paused";
    EXPECT_EQ(CommonRun(output, after, music, before), music.size() - before);
    EXPECT_EQ(SkipSilence(output, after + music.size() - before), output.size());

    // The clock told the frames the device had received.
    EXPECT_LE(size_t(pausedAt) * 2, before);
    EXPECT_GE(size_t(resumedAt) * 2, before);
}

// The clock tells what is heard: read every 4 ms it rises smoothly with the time between the
// readings instead of in steps of a device buffer (1024 frames), and never runs ahead of the
// audio played since Play.
TEST_F(SoundSystemDevice, TheClockMovesSmoothlyAndNeverAheadOfTheAudio)
{
    // The disk driver at its own pace: one buffer per buffer length, as a sound card takes it.
    unsetenv("SDL_DISKAUDIODELAY");
    const std::vector<float> music = MakeSignal(3 * Rate, 2, Rate);
    Directory.Write("Music/Music.raw", music.data(), music.size() * sizeof(float));
    ASSERT_TRUE(Renderer->LoadMusic("Music/Music.raw"));
    ASSERT_TRUE(Renderer->IsReady());

    // Each reading is bracketed by the time before and after it: on a loaded machine the test
    // can be descheduled between the position's computation and a time taken beside it.
    struct FReading
    {
        double Before;
        double Seconds;
        uint32_t Frames;
        float Time;
    };
    std::vector<FReading> readings;
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    Renderer->Play();
    for (int i = 0; i < 300; ++i)
    {
        const double before = since();
        Renderer->Update(0.004);
        const double seconds = since();
        readings.push_back({before, seconds, Renderer->GetPositionFrames(), Renderer->GetTime()});
        FThread::Sleep(4);
    }
    Renderer->Stop();

    // The driver takes 1024 frames every 23 ms, a little faster than 44100 Hz.
    const double driverRate = 1024.0 / 0.023;
    std::vector<uint32_t> steps;
    for (size_t i = 1; i < readings.size(); ++i)
    {
        const FReading& before = readings[i - 1];
        const FReading& now = readings[i];
        ASSERT_GE(now.Frames, before.Frames) << "reading " << i;
        EXPECT_GE(now.Time, before.Time) << "reading " << i;
        const double allowed = (now.Seconds - before.Before) * driverRate + 64.0;
        EXPECT_LE(double(now.Frames - before.Frames), allowed) << "reading " << i;
        EXPECT_LE(double(now.Frames), now.Seconds * driverRate + 64.0) << "reading " << i << ": ahead of the audio";
        steps.push_back(now.Frames - before.Frames);
    }
    const FReading& last = readings.back();
    EXPECT_GT(double(last.Frames), last.Seconds * Rate * 0.5) << "the clock runs";
    // A 4 ms reading interval is 176 frames: the typical step is that, far below a buffer.
    std::nth_element(steps.begin(), steps.begin() + ptrdiff_t(steps.size() / 2), steps.end());
    EXPECT_LT(steps[steps.size() / 2], 400u);
}

TEST_F(SoundSystemDevice, NoDeviceAtAllIsAFatalErrorNotAnEndlessWait)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    const std::vector<uint8_t> ogg = EncodeOgg(MakeSignal(4410, 2, Rate), 2, Rate);
    Directory.Write("Music/Music.ogg", ogg.data(), ogg.size());
    ASSERT_TRUE(Renderer->LoadMusic("Music/Music.ogg"));
    FLogCapture capture;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (FLogCapture::Fatals().empty() && std::chrono::steady_clock::now() < deadline)
    {
        Renderer->Update(0.016);
        FThread::Sleep(1);
    }
    ASSERT_EQ(FLogCapture::Fatals().size(), 1u);
    EXPECT_EQ(FLogCapture::Fatals()[0], "Cannot open sound device !");
    // The line before says which audio driver was tried and what it said.
    ASSERT_EQ(FLogCapture::Entries().size(), 2u);
    EXPECT_EQ(FLogCapture::Entries()[0].Level, FLL_Error);
    EXPECT_EQ(FLogCapture::Entries()[0].Message.rfind(
                  "No sound: the SDL audio driver \"no-such-driver\" (SDL_AUDIODRIVER) does not start: ", 0),
              0u)
        << FLogCapture::Entries()[0].Message;
    EXPECT_EQ(FLogCapture::Entries()[1].File, "Engine/Source/SoundSystem/SoundSystemRenderer");
    Renderer->Shutdown();
}
