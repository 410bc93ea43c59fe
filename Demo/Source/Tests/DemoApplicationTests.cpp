#include "Application/WindowInterface.h"
#include "Core/Tests/LogCapture.h"
#include "Core/Tests/TestDirectory.h"
#include "MainLoop.h"
#include "QUIBApplication.h"
#include "QUIBWindow.h"
#include "RHI/RHIDevice.h"
#include "Renderer/Renderer.h"
#include "SceneManager/SceneManager.h"
#include "Threading/Scheduler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
// A window that asks to close after a number of pumps; no display needed.
class FCountingWindow : public FWindowInterface
{
public:
    explicit FCountingWindow(int32_t openPumps) : OpenPumps(openPumps) {}
    FWindowHandle GetHandle() override { return this; }
    FWindowRect GetClientRect() override { return {0, 1600, 0, 900}; }
    FWindowRect Resize(const FWindowRect& rect) override { return rect; }
    bool PumpMessages() override { return Pumps++ < OpenPumps; }

    int32_t OpenPumps;
    int32_t Pumps = 0;
};

std::string DataDirectory()
{
    return std::filesystem::temp_directory_path().string();
}
} // namespace

// The engine's real subsystems, created, run for a few frames and shut down by the entry
// point's loop; no music is asked for, so nothing needs a sound device.
TEST(DemoApplicationTest, RealSubsystemsRunAndShutDown)
{
    FCountingWindow window(3);
    // The scene manager needs its system compute shaders from the generated data.
    FQUIBApplication application(nullptr, &window, FWS_GENERATED_DATA_DIR, "", false, 0, 0, 4, 0, 16, 16);
    EXPECT_EQ(FApplication::Get(), &application);
    EXPECT_EQ(RunApplication(application, window, true), 0);
    EXPECT_EQ(application.GetFrameCounter(), 3);
    EXPECT_EQ(window.Pumps, 4);
    EXPECT_EQ(application.GetDevice(), nullptr);
    EXPECT_EQ(application.GetScheduler(), nullptr);
    EXPECT_EQ(application.GetMainThreadId(), 0u);
}

TEST(DemoApplicationTest, InitFailureEndsTheProcessWithItsMessage)
{
    // Without a window the device cannot start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            FCountingWindow window(1);
            FQUIBApplication application(nullptr, nullptr, DataDirectory().c_str(), "", false, 0, 0, 4, 0, 16, 16);
            RunApplication(application, window, true);
        },
        ::testing::ExitedWithCode(255),
        "Error:The Direct3D 12 device cannot start: no window\n.*Fatal:Failed to initialize subsystems !");
}

TEST(DemoApplicationTest, MissingMusicEndsTheProcessWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            FCountingWindow window(1);
            FQUIBApplication application(nullptr, &window, DataDirectory().c_str(), "Music/NoSuchMusic.ogg", false, 0,
                                         0, 4, 0, 16, 16);
            RunApplication(application, window, true);
        },
        ::testing::ExitedWithCode(255),
        "Error:Music \"Music/NoSuchMusic.ogg\": not at " + DataDirectory() +
            "/Music/NoSuchMusic.ogg\n.*Fatal:Failed to initialize subsystems !");
}

// Without a Vulkan driver the device cannot start; the line before the fatal one says what
// the Vulkan loader said.
TEST(DemoApplicationTest, NoVulkanDeviceEndsTheProcessSayingWhatTheLoaderSaid)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
            setenv("VK_DRIVER_FILES", "/nonexistent/icd.json", 1);
            FCountingWindow window(1);
            FQUIBApplication application(nullptr, &window, DataDirectory().c_str(), "", false, 0, 0, 4, 0, 16, 16);
            RunApplication(application, window, true);
        },
        ::testing::ExitedWithCode(255),
        "Error:The Direct3D 12 device cannot start: no Vulkan device: vkCreateInstance returned "
        "VK_ERROR_INCOMPATIBLE_DRIVER.*; the Vulkan loader said: .*/nonexistent/icd.json.*\n.*Fatal:Failed to initialize "
        "subsystems !");
}

TEST(DemoApplicationTest, WindowWithoutADisplayEndsTheProcessWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            FQUIBWindow window(nullptr, false, 320, 200);
        },
        ::testing::ExitedWithCode(255),
        "Error:The window cannot open: no display \\(DISPLAY unset, WAYLAND_DISPLAY unset\\).*\n.*Fatal:Cannot register "
        "window class !");
    // A display named, with no X server there.
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            setenv("DISPLAY", ":59999", 1);
            FQUIBWindow window(nullptr, false, 320, 200);
        },
        ::testing::ExitedWithCode(255),
        "Error:The window cannot open: the X display \":59999\" cannot be opened.*\n.*Fatal:Cannot register window class !");
}

// A demo whose composition is missing, empty, not a composition or damaged ends when the player
// is made (the eighth frame), saying which file and why, instead of playing black frames to the
// music and ending with status 0.
TEST(DemoApplicationTest, AnUnplayableCompositionEndsTheProcessSayingWhy)
{
    struct FCase
    {
        const char* What;
        std::vector<uint8_t> Bytes;  // the file; none at all when empty and Missing
        bool Missing;
        const char* Why;
        const char* Fatal;
    };
    const char* const CannotPlay = "Cannot play the composition !";
    const FCase cases[] = {
        {"missing", {}, true, "the file is not at /.*/Compositions/Demo.zvp", CannotPlay},
        {"empty", {}, false, "the file is empty", CannotPlay},
        {"short", {0xC5, 0xA9, 0xF3}, false, "the file is 3 bytes long, too short for a composition", CannotPlay},
        {"foreign", {'P', 'K', 3, 4, 0, 0, 0, 0}, false, "the file starts with 0x04034B50, not the composition magic",
         CannotPlay},
        // The magic, the header word and a count of 0.
        {"no effects", {0xC5, 0xA9, 0xF3, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, false, "it holds no effects", CannotPlay},
        // The magic and the header right, the body damaged: one entry (its tag, then type 99).
        {"unknown type", {0xC5, 0xA9, 0xF3, 0x00, 0, 0, 0, 0, 1, 0, 0, 0, 0xAD, 0xAD, 0xBA, 0x00, 99, 0, 0, 0}, false,
         "entry 0 has the effect type id 99, which has no registered factory \\(at byte 20 of 20\\)",
         "Composition refused: entry 0 has the effect type id 99, which has no registered factory !"},
        // One image entry (type 1) whose record is missing.
        {"cut record", {0xC5, 0xA9, 0xF3, 0x00, 0, 0, 0, 0, 1, 0, 0, 0, 0xAD, 0xAD, 0xBA, 0x00, 1, 0, 0, 0}, false,
         "the record of entry 0 \\(type 1\\) is cut short or malformed \\(at byte 20 of 20\\)",
         "Composition refused: the record of entry 0 \\(type 1\\) is cut short or malformed !"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Its death tests' children make their directories inside the test process's, which goes
    // with the process.
    const FTestDirectory directory("composition");
    ASSERT_FALSE(directory.Get().empty());
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.What);
        // The generated data with the composition replaced.
        const std::filesystem::path data = directory.Path() / std::to_string(&test - cases);
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data / "Compositions");
        for (const auto& entry : std::filesystem::directory_iterator(FWS_GENERATED_DATA_DIR))
            if (entry.path().filename() != "Compositions")
                std::filesystem::create_directory_symlink(entry.path(), data / entry.path().filename());
        if (!test.Missing)
        {
            std::ofstream file(data / "Compositions" / "Demo.zvp", std::ios::binary);
            file.write(reinterpret_cast<const char*>(test.Bytes.data()), std::streamsize(test.Bytes.size()));
        }
        EXPECT_EXIT(
            {
                HideDisplayForDeath();
                FCountingWindow window(12);
                FQUIBApplication application(nullptr, &window, data.c_str(), "", false, 0, 0, 4, 0, 16, 16);
                RunApplication(application, window, true);
                exit(0);
            },
            ::testing::ExitedWithCode(255),
            std::string("Error:Composition \"Compositions/Demo.zvp\": ") + test.Why + ".*\n.*Fatal:" + test.Fatal);
        std::filesystem::remove_all(data);
    }
}

// The canvas is letterboxed to the virtual framebuffer's 21:9: height 1600 x 3/7 with its two
// low bits cleared (684), centred on the 900 units.
TEST(DemoApplicationTest, VirtualFramebufferIsLetterboxedOnTheCanvas)
{
    FCountingWindow window(0);
    FQUIBApplication application(nullptr, &window, DataDirectory().c_str(), "", false, 0, 0, 4, 0, 16, 16);
    float rect[4] = {0.0f, 1600.0f, 0.0f, 900.0f};
    ASSERT_TRUE(application.GetVirtualFramebufferRect(rect));
    EXPECT_EQ(rect[0], 0.0f);
    EXPECT_EQ(rect[1], 1600.0f);
    EXPECT_EQ(rect[2], 108.0f);
    EXPECT_EQ(rect[3], 792.0f);
    // 1280 x 3/7 = 548.57: 548 lines.
    float small[4] = {0.0f, 1280.0f, 0.0f, 720.0f};
    ASSERT_TRUE(application.GetVirtualFramebufferRect(small));
    EXPECT_EQ(small[2], 86.0f);
    EXPECT_EQ(small[3], 634.0f);
}
