#include "Core/Tests/TestDirectory.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "QUIBApplication.h"
#include "RHI/Tests/RHITestSupport.h"
#include "Renderer/Renderer.h"
#include "SoundSystem/SoundSystemRenderer.h"
#include "SoundSystem/Tests/FakeWaveOut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
class FNoClock : public IDemoTimeProvider
{
public:
    float GetTime() override { return 0.0f; }
    bool IsPreroll(float) override { return false; }
};

// The demo application over an off-screen device and renderer, a wave-out device the test
// advances, and data in a scratch directory: a composition of two image effects, the music
// (raw samples of the given length, none for 0) and, when asked, the loading-screen picture.
class FPlayTestApplication : public FQUIBApplication
{
public:
    FPlayTestApplication(bool loadingScreen, uint32_t musicFrames)
        : FQUIBApplication(nullptr, nullptr, "", "", false, 0, 0, 4, 0, 16, 16)
    {
        FakeWaveOut::ForgetDevices();
        Root = Directory.Path();
        std::filesystem::create_directories(Root / "Compositions");
        std::filesystem::create_directories(Root / "Music");
        std::filesystem::create_directories(Root / "System");
        if (loadingScreen)
            std::filesystem::copy_file(FWS_LOADING_SCREEN_PNG, Root / "System/LoadScreen.png");
        if (musicFrames)
        {
            const std::vector<float> silence(size_t(musicFrames) * 2, 0.0f);
            std::ofstream(Root / "Music/Music.raw", std::ios::binary)
                .write(reinterpret_cast<const char*>(silence.data()), std::streamsize(silence.size() * sizeof(float)));
        }
        FileSystemManager.Attach(new FFileSystemManager);
        FileSystemManager->Mount(Root.string().c_str());
        {
            FNoClock clock;
            FDemoPlayer author(&clock, 0);
            author.CreateEffect(FDPET_Image, true, -1);
            author.CreateEffect(FDPET_Image, true, -1);
            author.SaveCompositionToPath("Compositions/Demo.zvp");
        }

        FD3D12LayerOptions options;
        options.bEnableValidation = GRHIValidation;
        options.OnValidationMessage = FailOnRHIValidationMessage;
        SetD3D12LayerOptions(options);
        Device.Attach(new FRHIDevice);
        DeviceReady = Device->Init(false, 0, 0, &Window, 4, true, 64, 36, true);
        Renderer.Attach(new FRenderer);
        Renderer->Init();
        SoundSystem.Attach(new FSoundSystemRenderer);
        if (musicFrames)
            MusicLoaded = SoundSystem->LoadMusic("Music/Music.raw");
    }

    ~FPlayTestApplication() override
    {
        OnShutdown();
        Renderer->Shutdown();
        Renderer.Reset();
        SoundSystem->Shutdown();
        SoundSystem.Reset();
        Device->Shutdown();
        Device.Reset();
        SetD3D12LayerOptions(FD3D12LayerOptions{});
        // The manager goes before the directory it serves, which goes with the members.
        FileSystemManager.Reset();
        FakeWaveOut::ForgetDevices();
    }

    // One frame as the application's loop runs it: the sound system's update, the frame
    // logic, the end-of-frame pass. The frame's result.
    bool Step(float frameDelta)
    {
        SoundSystem->Update(frameDelta);
        const bool goOn = OnFrame(frameDelta);
        LoadingTextShown = false;
        for (const FRendererTimedText& text : Renderer->GetTimedTexts())
            LoadingTextShown |= text.Text == ".:|Loading|:.";
        Renderer->FinishFrame(0, 0);
        return goOn;
    }

    // Steps until playback starts; the number of steps.
    int StepUntilPlaying(float frameDelta, int limit = 1000)
    {
        int steps = 0;
        while (GetPlayedFrameCounter() == 0 && steps < limit)
        {
            EXPECT_TRUE(Step(frameDelta));
            ++steps;
        }
        return steps;
    }

    FWaveOutDevice* MusicDevice() const { return FakeWaveOut::Devices().empty() ? nullptr : FakeWaveOut::Devices()[0]; }

    FTestDirectory Directory{"demo-play"};
    std::filesystem::path Root;
    FTestWindow Window;
    bool DeviceReady = false;
    bool MusicLoaded = false;
    bool LoadingTextShown = false;
};
} // namespace

// Without the picture, frames 1 to 7 wait, frame 8 creates the player, which prepares one
// effect a frame (8 and 9); frame 10 starts playback. The loading text shows on every one.
TEST(DemoApplicationPlay, WithoutPictureStartsWhenPrepared)
{
    FPlayTestApplication app(false, 44100);
    ASSERT_TRUE(app.DeviceReady);
    ASSERT_TRUE(app.MusicLoaded);
    for (int frame = 1; frame <= 10; ++frame)
    {
        EXPECT_EQ(app.GetPlayedFrameCounter(), 0) << frame;
        EXPECT_TRUE(app.Step(0.5f));
        EXPECT_TRUE(app.LoadingTextShown) << frame;
        EXPECT_EQ(app.GetPlayer() != nullptr, frame >= 8) << frame;
    }
    EXPECT_EQ(app.GetPlayedFrameCounter(), 1);
    ASSERT_TRUE(app.GetPlayer());
    EXPECT_EQ(app.GetPlayer()->Effects.size(), 2u);
    EXPECT_TRUE(app.GetPlayer()->IsPrepared());
    EXPECT_TRUE(app.Step(0.5f));
    EXPECT_FALSE(app.LoadingTextShown);
}

// With the picture and without the jingle the loading screen lasts 6 s counted in steps of
// at most 0.05 s, whatever the frame time: 120 frames after the first loading frame.
TEST(DemoApplicationPlay, LoadingTimerAdvancesAtMostAFrameStep)
{
    for (const float frameDelta : {0.05f, 0.5f})
    {
        FPlayTestApplication app(true, 44100);
        ASSERT_TRUE(app.DeviceReady);
        for (int frame = 1; frame <= 8; ++frame)
            app.Step(frameDelta);
        ASSERT_TRUE(app.GetLoadingScreen());
        EXPECT_FLOAT_EQ(app.GetLoadingTimer(), 6.0f);
        app.Step(frameDelta);
        EXPECT_FLOAT_EQ(app.GetLoadingTimer(), 5.95f);
        const int steps = 1 + app.StepUntilPlaying(frameDelta);
        // 6 / 0.05 = 120 steps, give or take one for the float sums.
        EXPECT_GE(steps, 120) << frameDelta;
        EXPECT_LE(steps, 122) << frameDelta;
        EXPECT_FALSE(app.LoadingTextShown);
    }
}

// The first played frames render at music time 0 with preroll set; the fourth starts the
// music; preroll clears on the first frame whose music position is above 0; the run ends on
// the frame at which the position plus 0.1 s reaches the music's length.
TEST(DemoApplicationPlay, PrerollMusicStartAndEnd)
{
    FPlayTestApplication app(false, 44100); // one second
    ASSERT_TRUE(app.MusicLoaded);
    app.StepUntilPlaying(1.0f / 60.0f);
    FWaveOutDevice* device = app.MusicDevice();
    ASSERT_NE(device, nullptr);
    for (int played = 2; played <= 4; ++played)
    {
        EXPECT_TRUE(app.Step(1.0f / 60.0f));
        EXPECT_EQ(app.GetPlayedFrameCounter(), played);
        EXPECT_TRUE(app.GetTimeProvider().IsPreroll(0.0f));
        EXPECT_EQ(app.GetTimeProvider().GetTime(), 0.0f);
        EXPECT_EQ(device->WrittenData.size(), played == 4 ? 1u : 0u) << played;
    }
    FakeWaveOut::Advance(device, 4410); // 0.1 s
    EXPECT_TRUE(app.Step(1.0f / 60.0f));
    EXPECT_FALSE(app.GetTimeProvider().IsPreroll(0.0f));
    FakeWaveOut::Advance(device, 39689 - 4410); // 1 sample before 0.9 s
    EXPECT_TRUE(app.Step(1.0f / 60.0f));
    FakeWaveOut::Advance(device, 1);
    EXPECT_FALSE(app.Step(1.0f / 60.0f));
}

// A music of 0.05 s ends the run on the second played frame, before the music is started;
// without music (length 0) the run ends there too instead of going on for ever.
TEST(DemoApplicationPlay, ShortOrMissingMusicEndsOnTheSecondPlayedFrame)
{
    for (const uint32_t musicFrames : {2205u, 0u})
    {
        FPlayTestApplication app(false, musicFrames);
        app.StepUntilPlaying(1.0f / 60.0f);
        ASSERT_EQ(app.GetPlayedFrameCounter(), 1);
        EXPECT_FALSE(app.Step(1.0f / 60.0f)) << musicFrames;
        EXPECT_EQ(app.GetPlayedFrameCounter(), 2);
        if (FWaveOutDevice* device = app.MusicDevice())
        {
            EXPECT_TRUE(device->WrittenData.empty());
        }
    }
}
