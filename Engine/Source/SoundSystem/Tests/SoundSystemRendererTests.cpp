/*
 * Tests FSoundSystemRenderer against the fake wave-out device, using files written to a fresh
 * temporary directory for each test. A test loads raw float or Ogg music and, for Ogg, waits in
 * Update for the decode to finish. It then calls Play, Pause, seeks or volume changes and plays
 * frames by hand with FakeWaveOut::Advance; an Update after each Advance lets the renderer take in
 * the new device position. Assertions read back both the renderer and what reached the fake
 * device: the calls, the buffers written and the samples played. The fixture clears the fake's
 * device list around each test and fails any test that leaves a device open.
 */
#include "Core/ComPointer.h"
#include "Core/Tests/LogCapture.h"
#include "Core/Tests/TestDirectory.h"
#include "SoundSystem/SoundSystemRenderer.h"
#include "SoundSystem/Tests/FakeWaveOut.h"
#include "SoundSystem/Tests/OggTestFiles.h"
#include "SoundSystem/Tests/TestSoundFiles.h"
#include "Threading/Thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace SoundTest;

namespace
{
constexpr long Rate = 44100;

class SoundSystemRenderer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Forgetting earlier devices makes Devices()[0] the first device this test opens; the file
        // names given to the renderer are then found under Directory.
        FakeWaveOut::ForgetDevices();
        UseFileSystem(Directory.Get().c_str());
        Renderer = MakeComPointer<FSoundSystemRenderer>();
    }

    void TearDown() override
    {
        // Releasing the renderer must close every device it opened, which the next line checks.
        Renderer = nullptr;
        EXPECT_EQ(FakeWaveOut::OpenDeviceCount(), 0u) << "a device was left open";
        FakeWaveOut::ForgetDevices();
        UseFileSystem("");
    }

    void WriteRaw(const std::string& name, const std::vector<float>& samples)
    {
        Directory.Write(name, samples.data(), samples.size() * sizeof(float));
    }

    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        Directory.Write(name, bytes.data(), bytes.size());
    }

    // Runs frames until the decoder has finished and the device is open.
    void UpdateUntilReady()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Renderer->IsReady() && std::chrono::steady_clock::now() < deadline)
        {
            // An Ogg file decodes on another thread; each Update at a 60 Hz step gives the
            // renderer a chance to take the result and open the device.
            Renderer->Update(1.0 / 60.0);
            FThread::Sleep(1);
        }
        // A failed assertion here returns only from this helper, so the calling test carries on
        // with the failure recorded.
        ASSERT_TRUE(Renderer->IsReady());
    }

    // The music device is opened before any one-shot, so it comes first in the list.
    FWaveOutDevice* MusicDevice() const { return FakeWaveOut::Devices().empty() ? nullptr : FakeWaveOut::Devices()[0]; }

    // Raw music of the given frames, silent unless the test writes samples in.
    void LoadRawMusic(const std::vector<float>& samples)
    {
        WriteRaw("Music/Music.raw", samples);
        ASSERT_TRUE(Renderer->LoadMusic("Music/Music.raw"));
        // Raw music needs no decode: it is ready, with its device open, as soon as LoadMusic
        // returns.
        ASSERT_TRUE(Renderer->IsReady());
        ASSERT_NE(MusicDevice(), nullptr);
    }

    FTestDirectory Directory{"sound"};
    FComPointer<FSoundSystemRenderer> Renderer;
};

// Interleaved stereo ramp: sample i is (i mod 1000) / 1000 - 0.5, in [-0.5, 0.499]; index 1250
// gives -0.25.
std::vector<float> Ramp(size_t frames)
{
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i % 1000) / 1000.0f - 0.5f;
    return samples;
}
} // namespace

TEST_F(SoundSystemRenderer, StartsWithoutMusic)
{
    // An empty name loads nothing and still succeeds, leaving the defaults: 44100 Hz, full volume,
    // zero levels, no channel data and no device.
    EXPECT_TRUE(Renderer->LoadMusic(""));
    Renderer->Update(0.016);
    EXPECT_TRUE(Renderer->IsReady());
    EXPECT_TRUE(Renderer->IsFinished());
    EXPECT_FALSE(Renderer->IsPlaying());
    EXPECT_EQ(Renderer->GetSampleRate(), 44100u);
    EXPECT_EQ(Renderer->GetVolume(), 1.0f);
    EXPECT_EQ(Renderer->GetLoudSampleRatio(), 0.0f);
    EXPECT_EQ(Renderer->GetAverageLevel(), 0.0f);
    EXPECT_EQ(Renderer->GetSmoothedPeak(), 0.0f);
    EXPECT_EQ(Renderer->GetAccumulatedLevel(), 0.0f);
    EXPECT_EQ(Renderer->GetChannelDataFloat(0), nullptr);
    EXPECT_EQ(Renderer->GetChannelDataInt16(1), nullptr);
    EXPECT_TRUE(FakeWaveOut::Devices().empty());
}

TEST_F(SoundSystemRenderer, RefusesMissingFilesAndOtherExtensions)
{
    WriteRaw("Music/Music.wav", Ramp(100));
    EXPECT_FALSE(Renderer->LoadMusic("Music/Missing.ogg"));
    EXPECT_TRUE(Renderer->IsFinished());
    EXPECT_FALSE(Renderer->LoadMusic("Music/Missing.raw"));
    // The .wav file exists, so it is refused for its extension alone.
    EXPECT_FALSE(Renderer->LoadMusic("Music/Music.wav"));
    EXPECT_TRUE(Renderer->IsReady());
    EXPECT_TRUE(FakeWaveOut::Devices().empty());
}

TEST_F(SoundSystemRenderer, RawMusicOpensTheDeviceOverTheWholeMusic)
{
    std::vector<float> samples = Ramp(30000);
    // A trailing partial float is not part of the music.
    std::vector<uint8_t> bytes(samples.size() * 4 + 3, 0x7F);
    std::memcpy(bytes.data(), samples.data(), samples.size() * 4);
    WriteBytes("Music/Music.raw", bytes);
    ASSERT_TRUE(Renderer->LoadMusic("Music/Music.raw"));
    FWaveOutDevice* device = MusicDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->Format.FormatTag, WaveFormatIEEEFloat);
    EXPECT_EQ(device->Format.Channels, 2);
    EXPECT_EQ(device->Format.SamplesPerSec, 44100u);
    // 44100 frames per second times 8 bytes per stereo float frame gives 352800; 8 is also the
    // block alignment.
    EXPECT_EQ(device->Format.AvgBytesPerSec, 352800u);
    EXPECT_EQ(device->Format.BlockAlign, 8);
    EXPECT_EQ(device->Format.BitsPerSample, 32);
    EXPECT_EQ(device->Format.ExtraSize, 0);
    EXPECT_EQ(device->Volume, 0xFFFFFFFFu);
    EXPECT_EQ(Renderer->GetLengthFrames(), 30000u);
    // 30000 / 44100 s is 680.27 ms, reported as 680.
    EXPECT_EQ(Renderer->GetLengthMs(), 680);
    EXPECT_FLOAT_EQ(Renderer->GetDuration(), float(30000.0 / 44100.0));

    // Silent until played.
    EXPECT_TRUE(device->WrittenData.empty());
    Renderer->Play();
    ASSERT_EQ(device->WrittenData.size(), 1u);
    // Play hands the whole music to the device as one buffer of 30000 * 8 bytes, taken straight
    // from the renderer's interleaved data.
    EXPECT_EQ(device->WrittenLengths[0], 240000u);
    EXPECT_EQ(device->WrittenData[0], reinterpret_cast<const char*>(Renderer->GetChannelDataFloat(2)));
    // Asking for more frames than were written plays just the 30000 there are.
    FakeWaveOut::Advance(device, 40000);
    ASSERT_EQ(device->Played.size(), samples.size());
    EXPECT_EQ(std::memcmp(device->Played.data(), samples.data(), samples.size() * 4), 0);
}

TEST_F(SoundSystemRenderer, OggMusicIsDecodedOnTheThreadAndOpensInUpdate)
{
    // Each rate gets a fresh renderer; assigning releases the previous one and its device.
    for (long rate : {44100L, 32000L})
    {
        SCOPED_TRACE(rate);
        Renderer = MakeComPointer<FSoundSystemRenderer>();
        // 220,500 floats at either rate.
        const std::vector<uint8_t> file = EncodeOgg(MakeSignal(110250, 2, rate), 2, rate);
        WriteBytes("Music/Music.ogg", file);
        ASSERT_TRUE(Renderer->LoadMusic("Music/Music.ogg"));
        // Not ready yet: the decode has only started.
        EXPECT_FALSE(Renderer->IsReady());
        // Counting devices first picks out the one opened during this iteration.
        const size_t devices = FakeWaveOut::Devices().size();
        UpdateUntilReady();
        ASSERT_EQ(FakeWaveOut::Devices().size(), devices + 1);

        const std::vector<float> reference = ReferenceDecode(file);
        ASSERT_EQ(reference.size(), 220500u);
        EXPECT_EQ(Renderer->GetSampleRate(), uint32_t(rate));
        EXPECT_EQ(FakeWaveOut::Devices().back()->Format.SamplesPerSec, uint32_t(rate));
        EXPECT_EQ(Renderer->GetLengthFrames(), 110250u);
        // The decoded floats must match vorbisfile's decode bit for bit.
        EXPECT_EQ(std::memcmp(Renderer->GetChannelDataFloat(2), reference.data(), reference.size() * 4), 0);
        EXPECT_FLOAT_EQ(Renderer->GetDuration(), float(110250.0 / double(rate)));
        EXPECT_FALSE(FakeWaveOut::Devices().back()->Calls.empty());
        // The device is open and has been called, but nothing is written before Play.
        EXPECT_TRUE(FakeWaveOut::Devices().back()->WrittenData.empty()) << "ready, silent";
    }
}

// A mono Ogg file, bytes that are no Ogg at all and an empty file all end with the same
// replacement.
TEST_F(SoundSystemRenderer, UndecodableMusicIsReplacedBySixteenSecondsOfNoise)
{
    std::vector<uint8_t> garbage(5000, 0x33);
    const struct
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
    } cases[] = {
        {"mono", EncodeOgg(MakeSignal(22050, 1, 22050), 1, 22050)},
        {"garbage", garbage},
        {"empty", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        WriteBytes("Music/Music.ogg", c.Bytes);
        ASSERT_TRUE(Renderer->LoadMusic("Music/Music.ogg"));
        UpdateUntilReady();
        EXPECT_EQ(Renderer->GetSampleRate(), 44100u);
        // 16 s at 44100 Hz is 705600 frames, or 1411200 interleaved floats.
        EXPECT_EQ(Renderer->GetLengthFrames(), 705600u);
        EXPECT_EQ(Renderer->GetDuration(), 16.0f);
        const float* noise = Renderer->GetChannelDataFloat(2);
        // Both bounds start outside the range so the first sample sets them.
        float low = 1.0f, high = -1.0f;
        for (size_t i = 0; i < 1411200; ++i)
        {
            low = std::min(low, noise[i]);
            high = std::max(high, noise[i]);
            // Steps of 2^-13.
            ASSERT_EQ(noise[i] * 8192.0f, std::floor(noise[i] * 8192.0f));
        }
        // With steps of 1/8192 the bounds are -512/8192 and 511/8192, so the noise takes 1024
        // levels.
        EXPECT_EQ(low, -0.0625f);
        EXPECT_EQ(high, 0.0623779296875f);
    }
}

TEST_F(SoundSystemRenderer, NoDeviceAfterDecodingIsFatal)
{
    WriteBytes("Music/Music.ogg", EncodeOgg(MakeSignal(4410, 2, Rate), 2, Rate));
    ASSERT_TRUE(Renderer->LoadMusic("Music/Music.ogg"));
    // Set after LoadMusic, so the decode proceeds and only the later open in Update fails.
    FakeWaveOut::SetOpenFails(true);
    // The capture has to exist before the Updates that log the fatal error.
    FLogCapture capture;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (FLogCapture::Fatals().empty() && std::chrono::steady_clock::now() < deadline)
    {
        Renderer->Update(0.016);
        FThread::Sleep(1);
    }
    ASSERT_EQ(FLogCapture::Fatals().size(), 1u);
    EXPECT_EQ(FLogCapture::Fatals()[0], "Cannot open sound device !");
    // With no device the music never becomes ready.
    EXPECT_FALSE(Renderer->IsReady());
}

TEST_F(SoundSystemRenderer, PositionFollowsTheDeviceAndFreezesWhilePaused)
{
    LoadRawMusic(Ramp(100000));
    FWaveOutDevice* device = MusicDevice();
    Renderer->Play();
    EXPECT_TRUE(Renderer->IsPlaying());
    // 44100 frames at 44100 Hz: 1 s, or 1000 ms.
    FakeWaveOut::Advance(device, 44100);
    Renderer->Update(0.016);
    EXPECT_EQ(Renderer->GetPositionFrames(), 44100u);
    EXPECT_EQ(Renderer->GetTime(), 1.0f);
    EXPECT_EQ(Renderer->GetPositionMs(), 1000);

    Renderer->Pause();
    EXPECT_TRUE(Renderer->IsPaused());
    EXPECT_FALSE(Renderer->IsPlaying());
    // The fake device stands still while paused, so these Advance calls play nothing.
    for (int frame = 0; frame < 3; ++frame)
    {
        FakeWaveOut::Advance(device, 1000);
        Renderer->Update(0.016);
        EXPECT_EQ(Renderer->GetTime(), 1.0f);
    }
    Renderer->Resume();
    FakeWaveOut::Advance(device, 2205);
    Renderer->Update(0.016);
    // 44100 + 2205 frames; 46305 / 44.1 = 1050 ms.
    EXPECT_EQ(Renderer->GetPositionFrames(), 46305u);
    EXPECT_EQ(Renderer->GetPositionMs(), 1050);

    // After a seek the position is the device's count plus the seek offset.
    Renderer->SeekFrames(50000);
    FakeWaveOut::Advance(device, 100);
    Renderer->Update(0.016);
    // After the seek the device counts 100 frames more, so 50000 + 100.
    EXPECT_EQ(Renderer->GetPositionFrames(), 50100u);
    // The pause and resume show as P and S, and the seek as R followed by a W of the music from
    // frame 50000 on.
    EXPECT_EQ(std::string(device->Calls.begin(), device->Calls.end()), "OVWVPSRW");

    Renderer->Stop();
    // Stop returns the position to the start and clears the paused state.
    EXPECT_EQ(Renderer->GetPositionFrames(), 0u);
    EXPECT_FALSE(Renderer->IsPaused());
}

TEST_F(SoundSystemRenderer, EndOfMusicStopsThePositionAndFinishes)
{
    LoadRawMusic(Ramp(10000));
    FWaveOutDevice* device = MusicDevice();
    Renderer->Play();
    FakeWaveOut::Advance(device, 9984);
    Renderer->Update(0.016);
    // The renderer reports the end once fewer than 16 frames are left: 9984 played leaves 16, and
    // 9985 leaves 15.
    EXPECT_FALSE(Renderer->IsFinished()) << "16 frames remain";
    FakeWaveOut::Advance(device, 1);
    Renderer->Update(0.016);
    EXPECT_TRUE(Renderer->IsFinished()) << "15 frames remain";
    FakeWaveOut::Advance(device, 100000);
    Renderer->Update(0.016);
    // The position stops at the length however far the device is advanced.
    EXPECT_EQ(Renderer->GetPositionFrames(), 10000u);
    EXPECT_TRUE(Renderer->IsFinished());
}

TEST_F(SoundSystemRenderer, SeeksClampBeforeTheEnd)
{
    const std::vector<float> samples = Ramp(88200);
    LoadRawMusic(samples);
    FWaveOutDevice* device = MusicDevice();
    Renderer->Play();
    // Start of the first buffer; later writes are checked as offsets from it.
    const char* start = device->WrittenData[0];

    // Beyond the end: 10 ms before it (2000 - 10 ms at 44100 Hz).
    Renderer->SeekMs(5000);
    // 1990 ms at 44.1 frames per ms is 87759 frames.
    EXPECT_EQ(Renderer->GetPositionFrames(), 87759u);
    ASSERT_EQ(device->WrittenData.size(), 2u);
    // The seek rewrites from that frame: 87759 * 8 bytes into the music, 441 frames long.
    EXPECT_EQ(device->WrittenData[1], start + 87759 * 8);
    EXPECT_EQ(device->WrittenLengths[1], (88200u - 87759u) * 8);
    FakeWaveOut::Advance(device, 1);
    // One stereo frame was played, two floats, starting at the seek frame.
    ASSERT_EQ(device->Played.size(), 2u);
    EXPECT_EQ(device->Played[0], samples[87759 * 2]);

    Renderer->SeekMs(500);
    EXPECT_EQ(Renderer->GetPositionFrames(), 22050u);

    Renderer->SeekFrames(1000000);
    // A frame seek past the end stops 256 frames before it: 88200 - 256 = 87944, leaving a
    // 256-frame buffer.
    EXPECT_EQ(Renderer->GetPositionFrames(), 88200u - 256u);
    EXPECT_EQ(device->WrittenLengths.back(), 256u * 8);

    // A seek while paused stays paused.
    Renderer->Pause();
    Renderer->SeekFrames(1234);
    EXPECT_TRUE(Renderer->IsPaused());
    // The fake device itself is paused after the seek, not only the renderer's state.
    EXPECT_TRUE(device->Paused);
    FakeWaveOut::Advance(device, 500);
    Renderer->Update(0.016);
    // While paused, the 500 frames advanced are not played, so the position stays at the seek
    // frame.
    EXPECT_EQ(Renderer->GetPositionFrames(), 1234u);
    Renderer->Resume();
    FakeWaveOut::Advance(device, 500);
    Renderer->Update(0.016);
    // 1234 + 500 after resuming.
    EXPECT_EQ(Renderer->GetPositionFrames(), 1734u);
}

TEST_F(SoundSystemRenderer, SeeksOnTinyMusicDoNothing)
{
    // 300 frames: 6 ms, shorter than the 10 ms guard, but above the 256-frame guard.
    LoadRawMusic(Ramp(300));
    FWaveOutDevice* device = MusicDevice();
    Renderer->Play();
    Renderer->SeekMs(3);
    // At 6.8 ms the music is shorter than the 10 ms guard, so the ms seek writes nothing new.
    EXPECT_EQ(device->WrittenData.size(), 1u);
    Renderer->SeekFrames(100);
    // The frame seek clamps to 300 - 256 = 44.
    EXPECT_EQ(Renderer->GetPositionFrames(), 44u);

    Renderer->LoadMusic("");
    Renderer->SeekMs(3);
    Renderer->SeekFrames(3);
    // With no music loaded the seeks change nothing and the position stays 0.
    EXPECT_EQ(Renderer->GetPositionFrames(), 0u);
}

TEST_F(SoundSystemRenderer, VolumeMapsToBothChannels)
{
    LoadRawMusic(Ramp(1000));
    FWaveOutDevice* device = MusicDevice();
    const size_t before = device->Volumes.size();
    // A volume this close to 1 reads back as exactly 1 and makes no device call.
    Renderer->SetVolume(1.0f - 1.0f / 300.0f);
    EXPECT_EQ(device->Volumes.size(), before);
    EXPECT_EQ(Renderer->GetVolume(), 1.0f);

    const struct
    {
        float Volume;
        uint32_t Level;
    } cases[] = {{0.5f, 0x7FFF7FFFu}, {0.0f, 0x00000000u}, {0.25f, 0x3FFF3FFFu}, {1.0f, 0xFFFFFFFFu}};
    for (const auto& c : cases)
    {
        Renderer->SetVolume(c.Volume);
        EXPECT_EQ(device->Volume, c.Level) << c.Volume;
        EXPECT_EQ(Renderer->GetVolume(), c.Volume);
    }
    // Play applies the volume again.
    Renderer->SetVolume(0.5f);
    Renderer->Play();
    // Play sends the current volume to the device again.
    EXPECT_EQ(device->Volumes.back(), 0x7FFF7FFFu);
}

TEST_F(SoundSystemRenderer, ChannelExport)
{
    // Four stereo frames: the left channel is 1, 0.5, 2, NaN and the right is -1, -0.5, 0.25, 0.
    std::vector<float> samples = {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, 0.25f, NAN, 0.0f};
    LoadRawMusic(samples);
    const int16_t* left = Renderer->GetChannelDataInt16(0);
    const int16_t* right = Renderer->GetChannelDataInt16(1);
    ASSERT_NE(left, nullptr);
    // Full scale gives ±32765, 2.0 is held at that bound, and NaN becomes 0.
    const int16_t expectedLeft[] = {32765, 16383, 32765, 0};
    const int16_t expectedRight[] = {-32765, -16383, 8191, 0};
    for (int f = 0; f < 4; ++f)
    {
        EXPECT_EQ(left[f], expectedLeft[f]) << f;
        EXPECT_EQ(right[f], expectedRight[f]) << f;
    }
    // Only channels 0 and 1 have 16-bit data.
    EXPECT_EQ(Renderer->GetChannelDataInt16(2), nullptr);
    // Float channels 0 and 1 are separate per-channel arrays that keep 2.0 unclamped: frame 2 is
    // 2.0 on the left and 0.25 on the right.
    EXPECT_EQ(Renderer->GetChannelDataFloat(0)[2], 2.0f);
    EXPECT_EQ(Renderer->GetChannelDataFloat(1)[2], 0.25f);
    // Other channel numbers, such as 2 and 5, give the interleaved data, where index 3 is the
    // second frame's right sample.
    EXPECT_EQ(Renderer->GetChannelDataFloat(5)[3], -0.5f);
    Renderer->ClearChannelBuffers();
    // Clearing the channel buffers leaves this float data readable.
    EXPECT_EQ(Renderer->GetChannelDataFloat(1)[0], -1.0f);
}

namespace
{
struct FLevels
{
    // The four renderer levels read after one Update.
    float Loud, Average, Peak, Accumulated;
};
} // namespace

TEST_F(SoundSystemRenderer, LevelsMeasuredAroundThePlayPosition)
{
    // The play position sits well inside the music, so neither end of the music clamps the
    // analysis window.
    constexpr uint32_t Frames = 20000;
    constexpr int64_t Position = 8000;
    // The weights of the 21 average taps: 1 - |m| / 9.
    const double weights = 21.0 - 110.0 / 9.0;

    // Plays the music up to the position and runs two frames; the levels of each.
    auto measure = [&](const std::vector<float>& samples, FLevels levels[2]) {
        // Each measurement uses a fresh renderer; its music device is the newest one in the fake's
        // list.
        Renderer = MakeComPointer<FSoundSystemRenderer>();
        LoadRawMusic(samples);
        FWaveOutDevice* device = FakeWaveOut::Devices().back();
        Renderer->Play();
        // The device is not advanced between the two Updates, so both read the same window and the
        // second shows how the smoothed values move on.
        FakeWaveOut::Advance(device, uint32_t(Position));
        for (int i = 0; i < 2; ++i)
        {
            Renderer->Update(0.016);
            levels[i] = {Renderer->GetLoudSampleRatio(), Renderer->GetAverageLevel(), Renderer->GetSmoothedPeak(),
                         Renderer->GetAccumulatedLevel()};
        }
        Renderer->Stop();
        // Stop also resets the peak and the accumulated level.
        EXPECT_EQ(Renderer->GetSmoothedPeak(), 0.0f);
        EXPECT_EQ(Renderer->GetAccumulatedLevel(), 0.0f);
    };
    auto silence = [] { return std::vector<float>(Frames * 2, 0.0f); };
    auto set = [](std::vector<float>& s, int64_t frame, float left, float right) {
        s[size_t(frame) * 2] = left;
        s[size_t(frame) * 2 + 1] = right;
    };
    FLevels levels[2];

    {
        SCOPED_TRACE("a left sample of 0.6 at the position is loud");
        std::vector<float> s = silence();
        set(s, Position, 0.6f, 0.0f);
        measure(s, levels);
        // One loud frame gives 1/180 of full loudness.
        EXPECT_FLOAT_EQ(levels[0].Loud, 1.0f / 180.0f);
        // The sample sits on the centre tap, weight 1, where the channel mean is 0.3.
        EXPECT_NEAR(levels[0].Average, 0.3 / weights, 1e-6);
        EXPECT_FLOAT_EQ(levels[0].Peak, 0.3f);
        // The peak moves halfway towards 0.6 on each Update: 0.3, then 0.45.
        EXPECT_FLOAT_EQ(levels[1].Peak, 0.45f);
    }
    {
        SCOPED_TRACE("0.5 and -0.5 are not loud");
        std::vector<float> s = silence();
        set(s, Position, 0.5f, -0.5f);
        measure(s, levels);
        // A sample of exactly 0.5 on either channel is not loud, and the channel mean here is 0.
        EXPECT_EQ(levels[0].Loud, 0.0f);
        EXPECT_EQ(levels[0].Average, 0.0f);
        EXPECT_FLOAT_EQ(levels[0].Peak, 0.25f);
    }
    {
        SCOPED_TRACE("180 loud frames among the 200 sampled give 1");
        std::vector<float> s = silence();
        // Frames 16 apart, the spacing of the loudness samples.
        for (int k = -50; k < 130; ++k)
            set(s, Position + 16 * k, 0.0f, -0.7f);
        measure(s, levels);
        EXPECT_EQ(levels[0].Loud, 1.0f);
        set(s, Position + 16 * 130, 0.0f, -0.7f);
        // A 181st loud frame still reads as 1.
        measure(s, levels);
        EXPECT_EQ(levels[0].Loud, 1.0f);
    }
    {
        SCOPED_TRACE("loud frames between the sampled ones are not seen");
        std::vector<float> s = silence();
        // Offset by 8, every loud frame falls between the 16-frame samples and also misses the
        // average and peak taps.
        for (int k = -60; k < 160; ++k)
            set(s, Position + 16 * k + 8, 0.9f, 0.9f);
        measure(s, levels);
        EXPECT_EQ(levels[0].Loud, 0.0f);
        EXPECT_EQ(levels[0].Average, 0.0f);
        EXPECT_EQ(levels[0].Peak, 0.0f);
    }
    {
        SCOPED_TRACE("a steady 0.5 averages to 0.5 and accumulates");
        measure(std::vector<float>(Frames * 2, 0.5f), levels);
        EXPECT_FLOAT_EQ(levels[0].Average, 0.5f);
        // For this signal each Update adds 0.08 and then scales by 0.96: 0.0768 after the first,
        // and (0.08 + 0.0768) * 0.96 = 0.150528 after the second.
        EXPECT_FLOAT_EQ(levels[0].Accumulated, 0.4f * 0.2f * 0.96f);
        EXPECT_FLOAT_EQ(levels[1].Accumulated, (0.4f * 0.2f + 0.4f * 0.2f * 0.96f) * 0.96f);
        // As in the 0.5 and -0.5 case, a level of 0.5 gives a first peak of 0.25.
        EXPECT_FLOAT_EQ(levels[0].Peak, 0.25f);
    }
    {
        SCOPED_TRACE("opposite channels cancel in the average");
        std::vector<float> s(Frames * 2);
        for (uint32_t f = 0; f < Frames; ++f)
            set(s, f, 0.8f, -0.8f);
        measure(s, levels);
        // The average taps take the channel mean, 0 here, and the accumulated level stays 0 with
        // it, while the peak still sees 0.8 and moves halfway to it.
        EXPECT_EQ(levels[0].Average, 0.0f);
        EXPECT_FLOAT_EQ(levels[0].Peak, 0.4f);
        EXPECT_EQ(levels[0].Accumulated, 0.0f);
    }
    {
        SCOPED_TRACE("the outermost average taps weigh -1/9");
        std::vector<float> s = silence();
        set(s, Position + 1024, 0.9f, 0.9f);
        measure(s, levels);
        // 1024 frames out is tap 8 in 128-frame steps, with weight 1 - 8/9 = 1/9.
        EXPECT_NEAR(levels[0].Average, 0.9 / 9.0 / weights, 1e-6);
        set(s, Position + 1280, 0.9f, 0.9f);
        measure(s, levels);
        // 1280 frames out is tap 10, with weight -1/9, which cancels the sample on tap 8.
        EXPECT_NEAR(levels[0].Average, 0.0, 1e-6);
        set(s, Position + 1024, 0.0f, 0.0f);
        measure(s, levels);
        // With only the negative tap left the mean is below zero and reads as 0.
        EXPECT_EQ(levels[0].Average, 0.0f) << "a negative mean reads as 0";
    }
    {
        SCOPED_TRACE("the peak reads every 128th frame from 2048 before the position");
        std::vector<float> s = silence();
        set(s, Position - 2048, 0.0f, -0.8f);
        set(s, Position + 2049, 0.9f, 0.9f);
        set(s, Position - 2049, 0.9f, 0.9f);
        measure(s, levels);
        // Of the three samples only the one at -2048 lies on a 128-frame step from the window
        // start, so the peak follows 0.8: 0.4, then 0.6.
        EXPECT_FLOAT_EQ(levels[0].Peak, 0.4f);
        EXPECT_FLOAT_EQ(levels[1].Peak, 0.6f);
    }
}

TEST_F(SoundSystemRenderer, AnalysisCentreIsClampedIntoTheMusic)
{
    // Near the start and the end the windows are centred 2560 frames inside the music.
    std::vector<float> s(20000 * 2, 0.0f);
    // A loud sample at frame 2560 on the left and at frame 17440 on the right.
    s[2560 * 2] = 0.9f;
    s[(20000 - 2560) * 2 + 1] = -0.9f;
    LoadRawMusic(s);
    FWaveOutDevice* device = MusicDevice();
    Renderer->Play();
    Renderer->Update(0.016);
    // At position 0 the window centre is moved to frame 2560, so its loud sample is seen.
    EXPECT_FLOAT_EQ(Renderer->GetLoudSampleRatio(), 1.0f / 180.0f);
    FakeWaveOut::Advance(device, 19990);
    // At 19990 the centre is moved back to 20000 - 2560 = 17440.
    Renderer->Update(0.016);
    EXPECT_FLOAT_EQ(Renderer->GetLoudSampleRatio(), 1.0f / 180.0f);
}

TEST_F(SoundSystemRenderer, MusicShorterThanTheAnalysisWindowHasNoLevels)
{
    // 5119 is one frame short of twice 2560; even zero frames still opens a device.
    for (uint32_t frames : {0u, 1u, 2000u, 5119u})
    {
        SCOPED_TRACE(frames);
        Renderer = MakeComPointer<FSoundSystemRenderer>();
        LoadRawMusic(std::vector<float>(frames * 2, 0.9f));
        FWaveOutDevice* device = FakeWaveOut::Devices().back();
        Renderer->Play();
        for (int i = 0; i < 3; ++i)
        {
            FakeWaveOut::Advance(device, 700);
            Renderer->Update(0.016);
            EXPECT_EQ(Renderer->GetLoudSampleRatio(), 0.0f);
            EXPECT_EQ(Renderer->GetAverageLevel(), 0.0f);
            EXPECT_EQ(Renderer->GetSmoothedPeak(), 0.0f);
            EXPECT_EQ(Renderer->GetAccumulatedLevel(), 0.0f);
        }
    }
}

TEST_F(SoundSystemRenderer, OneShotPlaysOnASecondDevice)
{
    LoadRawMusic(Ramp(1000));
    WriteRaw("Music/Half.raw", Ramp(22050));
    WriteBytes("Music/Startup.ogg", EncodeOgg(MakeSignal(66150, 2, 22050), 2, 22050));

    // The half-second raw file returns 1.
    EXPECT_EQ(Renderer->PlayOneShot("Music/Half.raw"), 1.0f);
    ASSERT_EQ(FakeWaveOut::Devices().size(), 2u);
    // The one-shot opens a second device; the music device stays first.
    FWaveOutDevice* first = FakeWaveOut::Devices()[1];
    // All 22050 frames are written at once.
    EXPECT_EQ(first->WrittenLengths.at(0), 22050u * 8);
    EXPECT_EQ(first->Volumes.size(), 0u) << "the one-shot device never gets a volume";

    // 66150 frames at 22050 Hz: 3 s.
    EXPECT_EQ(Renderer->PlayOneShot("Music/Startup.ogg"), 3.0f);
    // A new one-shot closes the one before it and opens a device at the file's own rate.
    EXPECT_TRUE(FakeWaveOut::IsClosed(first));
    ASSERT_EQ(FakeWaveOut::Devices().size(), 3u);
    FWaveOutDevice* second = FakeWaveOut::Devices()[2];
    EXPECT_EQ(second->Format.SamplesPerSec, 22050u);
    EXPECT_EQ(second->WrittenLengths.at(0), 66150u * 8);
    EXPECT_FALSE(FakeWaveOut::IsClosed(MusicDevice()));

    // A missing file still returns 1, closes the current one-shot and opens nothing; a .wav file
    // opens nothing either.
    EXPECT_EQ(Renderer->PlayOneShot("Music/Missing.ogg"), 1.0f);
    EXPECT_TRUE(FakeWaveOut::IsClosed(second));
    EXPECT_EQ(FakeWaveOut::Devices().size(), 3u);
    EXPECT_EQ(Renderer->PlayOneShot("Music/Startup.wav"), 1.0f);
    EXPECT_EQ(FakeWaveOut::Devices().size(), 3u);

    Renderer->PlayOneShot("Music/Startup.ogg");
    Renderer->StopOneShot();
    // StopOneShot closes the newest one-shot device.
    EXPECT_TRUE(FakeWaveOut::IsClosed(FakeWaveOut::Devices().back()));
}

TEST_F(SoundSystemRenderer, ShutdownClosesTheMusicDeviceAndWaitsForTheDecoder)
{
    LoadRawMusic(Ramp(1000));
    Renderer->Play();
    Renderer->Shutdown();
    // Shutdown closes the music device and returns the position to 0.
    EXPECT_TRUE(FakeWaveOut::IsClosed(MusicDevice()));
    EXPECT_EQ(Renderer->GetPositionFrames(), 0u);

    WriteBytes("Music/Music.ogg", EncodeOgg(MakeSignal(44100, 2, Rate), 2, Rate));
    ASSERT_TRUE(Renderer->LoadMusic("Music/Music.ogg"));
    // Shutdown during an Ogg decode waits for it and leaves no device open.
    Renderer->Shutdown();
    EXPECT_EQ(FakeWaveOut::OpenDeviceCount(), 0u);

    // Reloading while a decode runs waits for it before the vector is refilled.
    ASSERT_TRUE(Renderer->LoadMusic("Music/Music.ogg"));
    ASSERT_TRUE(Renderer->LoadMusic("Music/Music.ogg"));
    UpdateUntilReady();
    // Only the reloaded music becomes ready, 44100 frames long.
    EXPECT_EQ(Renderer->GetLengthFrames(), 44100u);
    Renderer->ChangeMusic("");
    // Changing to no music finishes playback and closes the device.
    EXPECT_TRUE(Renderer->IsFinished());
    EXPECT_EQ(FakeWaveOut::OpenDeviceCount(), 0u);
}
