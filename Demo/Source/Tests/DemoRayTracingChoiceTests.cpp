// The setup dialog's ray-tracing choice on a device without DirectX Raytracing: when the demo
// creates its scene renderer, the run ends with the message and the fatal exit status.

#include "Application/WindowInterface.h"
#include "Core/Tests/LogCapture.h"
#include "MainLoop.h"
#include "QUIBApplication.h"

#include <gtest/gtest.h>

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
} // namespace

TEST(DemoRayTracingChoice, WithoutDXRTheRunEndsWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            FCountingWindow window(12);
            FQUIBApplication application(nullptr, &window, FWS_GENERATED_DATA_DIR, "", false, 0, 0, 4, 1, 16, 16);
            RunApplication(application, window, true);
        },
        ::testing::ExitedWithCode(255), "This application needs DXR support !");
}
