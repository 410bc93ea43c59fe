// Linked into the test programs that need an X display (fws_test(... DISPLAY)): without one,
// every case is skipped with the reason (ctest reports the test as skipped) instead of
// failing on the first window. Like the demo, they never start a D-Bus session bus where
// none runs (System/SessionBus.h).
// GoogleTest before the X11 headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "System/SessionBus.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace
{
class FNeedsDisplay : public ::testing::Environment
{
public:
    void SetUp() override
    {
        PlatformDisableSessionBusAutolaunch();
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            GTEST_SKIP() << "needs an X display: DISPLAY is not set";
        Display* connection = XOpenDisplay(nullptr);
        if (!connection)
            GTEST_SKIP() << "needs an X display: DISPLAY=\"" << display << "\" cannot be opened";
        XCloseDisplay(connection);
    }
};

::testing::Environment* const GNeedsDisplay = ::testing::AddGlobalTestEnvironment(new FNeedsDisplay);
} // namespace
