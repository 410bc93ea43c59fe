// The demo's frames at fixed music times against reference pictures: the demo application as
// the executable builds it (its archive, composition, effects, scene renderer and
// post-processing), on an off-screen device of the setup dialog's smallest resolution,
// 1280 x 720 (the demo's picture is its 21:9 part, 1280 x 548), with the music's clock
// replaced by the test's and the engine clock stepping 1/30 s a frame, so that every run
// renders the same frames in the same order. Frames are compared and kept at half that size
// (each pixel the mean of a 2 x 2 block), which keeps the references small.
//
// A frame passes when no pixel's channel differs from the reference by more than
// MaxChannelDifference and the frame's PSNR is at least MinPSNR. A frame that fails is written
// with an amplified difference picture into build/Testing/ReferenceFrames/; the failure names
// both files. FWS_UPDATE_REFERENCE_FRAMES=1 writes the frames as the new references instead
// (scripts/update-reference-frames.sh). The environment variable FWS_REFERENCE_FRAMES_DIR names
// another directory of references to write or compare with (the script writes the new ones
// beside the old, which it replaces once all are written and pass).
//
// The references are made on the release they are compared on, one set a release
// (Tests/ReferenceFrames/<ID>-<VERSION_ID of /etc/os-release>/, e.g. debian-12/): the release's
// pango, harfbuzz and fonts lay the text out, and Debian 13's place its glyphs differently from
// Debian 12's. Each set is held to the same bounds; a release without a set fails, naming it.

#include "Application/EngineClock.h"
#include "Core/NumberText.h"
#include "D3D12/D3D12Layer.h"
#include "Player/DemoPlayer.h"
#include "QUIBApplication.h"
#include "RHI/RHIDevice.h"
#include "RHI/Tests/RHITestSupport.h"
#include "SoundSystem/SoundSystemRenderer.h"
#include "Tests/DiscardedSound.h"

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int32_t CanvasWidth = 1280, CanvasHeight = 720;
// 1280 x 3/7 with its two low bits cleared, halved.
constexpr int32_t FrameWidth = 640, FrameHeight = 274;
constexpr uint64_t TicksPerSecond = 3000;
constexpr uint64_t TicksPerFrame = TicksPerSecond / 30;
// Frames played before each reference time, one 30th of a second apart, so that effects
// that carry state from frame to frame (simulations, fades measured in frames) show a few
// frames of their life rather than their first.
constexpr int32_t LeadInFrames = 15;
// The loading screen's frames at the most, and the engine clock when play goes on (beyond
// any loading).
constexpr int MaxLoadingFrames = 100000;
constexpr uint64_t PlayStartTicks = 1 + uint64_t(MaxLoadingFrames + 1) * TicksPerFrame;
// Tolerances: lavapipe renders the same frames on any machine of one build, but the number of
// its threads (the cores) changes how some GPU simulations sum, and so a few pixels.
constexpr int MaxChannelDifference = 48;
constexpr double MinPSNR = 40.0;

struct FReferenceTime
{
    const char* Name;
    float Time; // seconds of music
};

// Every section of the composition and every effect type (the video layer's flash over the
// water on a bar's first beat, the garden's scripted lantern and mist on another); the Orbits
// scene three times.
const FReferenceTime GReferenceTimes[] = {
    {"dawn-title", 5.0f},
    {"stripes-sun", 22.0f},
    {"orbits-cut", 32.6f},
    {"orbits-breakdown", 35.5f},
    {"orbits-haze", 39.2f},
    {"procedural", 44.0f},
    {"night-inset", 50.0f},
    {"garden", 54.1f},
    {"chemicals-plasma", 62.0f},
    {"water", 76.0f},
    {"attractor-lanterns", 90.0f},
    {"last-chord", 98.5f},
};

uint64_t GTicks = 1;
uint64_t TestCounter()
{
    return GTicks;
}

// The player's clock: the music time the test sets.
class FTestTimeProvider : public IDemoTimeProvider
{
public:
    float GetTime() override { return Time; }
    bool IsPreroll(float) override { return false; }
    float Time = 0.0f;
};

// "<ID>-<VERSION_ID>" of /etc/os-release ("debian-12"), as scripts/update-reference-frames.sh
// names it; "<ID>" alone on a release without a version (testing), "unknown" without the file.
std::string ReleaseName()
{
    std::ifstream file("/etc/os-release");
    std::string line, id, version;
    while (std::getline(file, line))
    {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (line.compare(0, equals, "ID") == 0)
            id = value;
        else if (line.compare(0, equals, "VERSION_ID") == 0)
            version = value;
    }
    if (id.empty())
        return "unknown";
    return version.empty() ? id : id + "-" + version;
}

std::string ReferenceDirectory()
{
    return std::string(FWS_REFERENCE_FRAMES_DIR) + "/" + ReleaseName();
}

std::string ReferencePath(const FReferenceTime& frame)
{
    char name[64];
    FormatNumbers(name, sizeof(name), "%05.1fs-%s.png", double(frame.Time), frame.Name);
    const char* directory = std::getenv("FWS_REFERENCE_FRAMES_DIR");
    return (directory && *directory ? std::string(directory) : ReferenceDirectory()) + "/" + name;
}

std::string OutputPath(const FReferenceTime& frame, const char* kind)
{
    char name[80];
    FormatNumbers(name, sizeof(name), "%05.1fs-%s.%s.png", double(frame.Time), frame.Name, kind);
    return std::string(FWS_REFERENCE_FRAMES_OUTPUT) + "/" + name;
}

struct FImage
{
    int Width = 0, Height = 0;
    std::vector<uint8_t> RGB;
};

bool WritePNG(const std::string& path, const FImage& image)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    return stbi_write_png(path.c_str(), image.Width, image.Height, 3, image.RGB.data(), image.Width * 3) != 0;
}

FImage ReadPNG(const std::string& path)
{
    FImage image;
    int channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &image.Width, &image.Height, &channels, 3);
    if (pixels)
        image.RGB.assign(pixels, pixels + size_t(image.Width) * size_t(image.Height) * 3);
    stbi_image_free(pixels);
    return image;
}

struct FComparison
{
    int MaxDifference = 0;
    double PSNR = 0.0;
    size_t PixelsOverBound = 0;
    FImage Difference; // |actual - reference| times 4 per channel
};

FComparison Compare(const FImage& actual, const FImage& reference)
{
    FComparison result;
    result.Difference.Width = actual.Width;
    result.Difference.Height = actual.Height;
    result.Difference.RGB.resize(actual.RGB.size());
    double squares = 0.0;
    for (size_t pixel = 0; pixel < actual.RGB.size() / 3; ++pixel)
    {
        int pixelMax = 0;
        for (size_t channel = 0; channel < 3; ++channel)
        {
            const size_t at = pixel * 3 + channel;
            const int difference = std::abs(int(actual.RGB[at]) - int(reference.RGB[at]));
            pixelMax = std::max(pixelMax, difference);
            squares += double(difference) * double(difference);
            result.Difference.RGB[at] = uint8_t(std::min(255, difference * 4));
        }
        result.MaxDifference = std::max(result.MaxDifference, pixelMax);
        result.PixelsOverBound += pixelMax > MaxChannelDifference ? 1 : 0;
    }
    const double mean = squares / double(actual.RGB.size());
    result.PSNR = mean > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mean) : INFINITY;
    return result;
}

// The demo application over an off-screen window of the canvas size and the data archive
// linked into the test, stepped frame by frame by the test.
class FReferenceFrameApplication : public FQUIBApplication
{
public:
    FReferenceFrameApplication()
        : FQUIBApplication(nullptr, &Window, "Data.exe", "Music/Music.ogg", false, 0, 0, 4, 0, DemoSceneSampleCount, DemoSceneSampleQuality)
    {
        Window.Rect = {0, CanvasWidth, 0, CanvasHeight};
        UsePlayClock(&Clock);
    }

    // One frame as the executable's loop runs it, one 30th of a second after the last.
    bool Step()
    {
        GTicks += TicksPerFrame;
        const bool goOn = Update();
        Render(nullptr, false, false);
        return goOn;
    }

    FTestWindow Window;
    FTestTimeProvider Clock;
};

class DemoReferenceFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No sound card on test machines: the music goes into the void.
        DiscardSoundWithoutSoundCard();
        GTicks = 1;
        SetEngineCounterSource(&TestCounter, TicksPerSecond);
        FD3D12LayerOptions options;
        options.bEnableValidation = GRHIValidation;
        options.OnValidationMessage = FailOnRHIValidationMessage;
        SetD3D12LayerOptions(options);
        App = std::make_unique<FReferenceFrameApplication>();
    }

    void TearDown() override
    {
        if (App && App->GetDevice())
            App->Shutdown();
        App.reset();
        SetD3D12LayerOptions(FD3D12LayerOptions{});
        SetEngineCounterSource(nullptr, 0);
    }

    // The loading screen until the composition plays (the music decodes in the background, so
    // this waits for it in real time as well).
    bool StartPlaying()
    {
        if (!App->Init())
            return false;
        for (int frame = 0; frame < MaxLoadingFrames && App->GetPlayedFrameCounter() == 0; ++frame)
            if (!App->Step())
                return false;
        if (App->GetPlayedFrameCounter() == 0)
            return false;
        // The loading screen lasts as many frames as the music takes to decode, which differs
        // from run to run; play goes on from one engine time in every run, so that what follows
        // the engine clock (a scene shader's time) is drawn the same.
        GTicks = PlayStartTicks;
        return true;
    }

    // The output's RGB at the music time, after the lead-in frames before it, at half size.
    FImage RenderAt(float time)
    {
        for (int32_t frame = LeadInFrames; frame >= 0; --frame)
        {
            App->Clock.Time = time - float(frame) / 30.0f;
            EXPECT_TRUE(App->Step()) << "the demo ended at " << App->Clock.Time << " s";
        }
        FRHIDevice* device = App->GetDevice();
        FRHITexture2D* output = device->GetVirtualColorTexture();
        const std::vector<uint8_t> rgba = ReadTextureThrough(device, output);
        FImage image;
        if (rgba.size() != size_t(output->Width) * output->Height * 4)
            return image;
        image.Width = int(output->Width / 2);
        image.Height = int(output->Height / 2);
        image.RGB.resize(size_t(image.Width) * size_t(image.Height) * 3);
        for (int y = 0; y < image.Height; ++y)
            for (int x = 0; x < image.Width; ++x)
                for (int channel = 0; channel < 3; ++channel)
                {
                    int sum = 2; // rounds the mean to nearest
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += rgba[((size_t(y) * 2 + dy) * output->Width + size_t(x) * 2 + dx) * 4 + channel];
                    image.RGB[(size_t(y) * image.Width + x) * 3 + channel] = uint8_t(sum / 4);
                }
        return image;
    }

    std::unique_ptr<FReferenceFrameApplication> App;
};
} // namespace

TEST_F(DemoReferenceFrames, FramesMatchTheReferences)
{
    const char* update = std::getenv("FWS_UPDATE_REFERENCE_FRAMES");
    const bool updating = update && *update && std::string(update) != "0";
    const std::string references = ReferenceDirectory();
    std::printf("reference frames of %s: %s\n", ReleaseName().c_str(), references.c_str());
    if (updating)
    {
        std::error_code error;
        std::filesystem::create_directories(references, error);
        ASSERT_FALSE(error) << "cannot make " << references << ": " << error.message();
    }
    else
    {
        ASSERT_TRUE(std::filesystem::is_directory(references))
            << "no reference frames for this release (" << ReleaseName() << ") in " << references
            << ": make them on it with scripts/update-reference-frames.sh, and look at them";
    }
    ASSERT_TRUE(StartPlaying()) << "the demo did not start playing";
    for (const FReferenceTime& frame : GReferenceTimes)
    {
        SCOPED_TRACE(std::string(frame.Name) + " at " + std::to_string(frame.Time) + " s");
        const FImage actual = RenderAt(frame.Time);
        ASSERT_EQ(actual.Width, FrameWidth);
        ASSERT_EQ(actual.Height, FrameHeight);
        const std::string referencePath = ReferencePath(frame);
        if (updating)
        {
            EXPECT_TRUE(WritePNG(referencePath, actual)) << referencePath;
            std::printf("wrote %s\n", referencePath.c_str());
            continue;
        }
        const FImage reference = ReadPNG(referencePath);
        const std::string actualPath = OutputPath(frame, "actual");
        const std::string differencePath = OutputPath(frame, "difference");
        // What an earlier failing run left is no longer this frame.
        std::error_code ignored;
        std::filesystem::remove(actualPath, ignored);
        std::filesystem::remove(differencePath, ignored);
        if (reference.Width != actual.Width || reference.Height != actual.Height)
        {
            WritePNG(actualPath, actual);
            ADD_FAILURE() << "no reference of " << actual.Width << " x " << actual.Height << " at " << referencePath
                          << "; the frame is " << actualPath;
            continue;
        }
        const FComparison comparison = Compare(actual, reference);
        char line[128];
        FormatNumbers(line, sizeof(line), "%-20s %5.1f s: largest difference %3d, PSNR %6.2f dB\n", frame.Name,
            double(frame.Time), comparison.MaxDifference, comparison.PSNR);
        std::fputs(line, stdout);
        if (comparison.PixelsOverBound == 0 && comparison.PSNR >= MinPSNR)
            continue;
        WritePNG(actualPath, actual);
        WritePNG(differencePath, comparison.Difference);
        ADD_FAILURE() << "the frame differs from " << referencePath << ": " << comparison.PixelsOverBound
                      << " pixels by more than " << MaxChannelDifference << " (largest " << comparison.MaxDifference
                      << "), PSNR " << comparison.PSNR << " dB (at least " << MinPSNR << " wanted); the frame is "
                      << actualPath << ", the difference (times 4) " << differencePath;
    }
}
