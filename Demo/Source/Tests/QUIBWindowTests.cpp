/*
 * Exercises FQUIBWindow on a real display through SDL and, where the video driver is X11, Xlib.
 * The helpers reach the SDL window behind GetHandle, and through SDL_GetWindowWMInfo its X11
 * display and window, to read the class hint or send the window manager's close message; others
 * push SDL events addressed to one window by its ID. The tests cover size, title, flags and
 * placement, the count of live windows, how each window's pump answers only its own events, Unix
 * signals and resizing. Several tests expect no other window to be alive when they start.
 */
#include "QUIBWindow.h"

// GoogleTest before the X11 headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

namespace
{
SDL_Window* SdlWindow(FQUIBWindow& window)
{
    return static_cast<SDL_Window*>(window.GetHandle());
}

std::string X11Class(FQUIBWindow& window)
{
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo fails unless the caller's SDL version is set in info first.
    SDL_VERSION(&info.version);
    // Returns an empty string, not a crash, when the window is not on X11 or has no hint, so the
    // test's equality check reports the mismatch.
    if (!SDL_GetWindowWMInfo(SdlWindow(window), &info) || info.subsystem != SDL_SYSWM_X11)
        return "";
    XClassHint hint{};
    if (!XGetClassHint(info.info.x11.display, info.info.x11.window, &hint))
        return "";
    std::string result = std::string(hint.res_name) + "/" + hint.res_class;
    // Xlib allocates both hint strings; they are freed once copied into result.
    XFree(hint.res_name);
    XFree(hint.res_class);
    return result;
}

// What a window manager sends when the close box is pressed.
void SendDeleteWindow(FQUIBWindow& window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(SdlWindow(window), &info));
    Display* display = info.info.x11.display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = info.info.x11.window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes data.l carry longs: the protocol atom first, then the timestamp.
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, info.info.x11.window, False, NoEventMask, &event);
    // The flush sends the event to the server now, but it comes back asynchronously, hence the
    // polling in CloseBoxRequestsClose.
    XFlush(display);
}

void PushKeyDown(FQUIBWindow& window, SDL_Keycode key)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    // The window ID routes the event to one window's pump.
    event.key.windowID = SDL_GetWindowID(SdlWindow(window));
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}

void PushWindowEvent(FQUIBWindow& window, SDL_WindowEventID id)
{
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(SdlWindow(window));
    event.window.event = uint8_t(id);
    ASSERT_EQ(SDL_PushEvent(&event), 1);
}
} // namespace

TEST(QUIBWindowTest, WindowedHasTheClientSizeTitleAndClassAndCannotBeResized)
{
    FQUIBWindow window(nullptr, false, 640, 360);
    ASSERT_NE(window.GetHandle(), nullptr);
    const FWindowRect rect = window.GetClientRect();
    EXPECT_EQ(rect.Left, 0);
    EXPECT_EQ(rect.Right, 640);
    EXPECT_EQ(rect.Top, 0);
    EXPECT_EQ(rect.Bottom, 360);
    EXPECT_STREQ(SDL_GetWindowTitle(SdlWindow(window)), "Fernwaystone");
    EXPECT_EQ(X11Class(window), "QUIBWindow/QUIBWindow");
    const uint32_t flags = SDL_GetWindowFlags(SdlWindow(window));
    EXPECT_EQ(flags & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_EQ(flags & SDL_WINDOW_BORDERLESS, 0u);
    EXPECT_NE(flags & SDL_WINDOW_SHOWN, 0u);
    int x = -1, y = -1;
    SDL_GetWindowPosition(SdlWindow(window), &x, &y);
    // The first live window opens at the origin; the next test shows a second one placed beside
    // it.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_TRUE(window.PumpMessages());
    EXPECT_FALSE(window.UseSequentialFlip());
}

TEST(QUIBWindowTest, FullscreenIsFramelessOfExactSizeWithoutCursor)
{
    {
        FQUIBWindow window(nullptr, true, 800, 450);
        const uint32_t flags = SDL_GetWindowFlags(SdlWindow(window));
        EXPECT_NE(flags & SDL_WINDOW_BORDERLESS, 0u);
        EXPECT_EQ(flags & SDL_WINDOW_RESIZABLE, 0u);
        const FWindowRect rect = window.GetClientRect();
        EXPECT_EQ(rect.Right - rect.Left, 800);
        EXPECT_EQ(rect.Bottom - rect.Top, 450);
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
        EXPECT_TRUE(window.IsFullscreen());
    }
    SDL_ShowCursor(SDL_ENABLE);
}

TEST(QUIBWindowTest, SecondWindowStandsRightOfTheFirstAndSharesTheClass)
{
    // Starts from zero, which needs every earlier test's windows destroyed.
    EXPECT_EQ(FQUIBWindow::GetLiveWindowCount(), 0);
    auto first = std::make_unique<FQUIBWindow>(nullptr, false, 320, 200);
    auto second = std::make_unique<FQUIBWindow>(nullptr, false, 320, 200);
    EXPECT_EQ(FQUIBWindow::GetLiveWindowCount(), 2);
    int x = -1, y = -1;
    SDL_GetWindowPosition(SdlWindow(*second), &x, &y);
    // 320 is the first window's width, so the second starts at its right edge.
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(X11Class(*second), "QUIBWindow/QUIBWindow");

    first.reset();
    EXPECT_EQ(FQUIBWindow::GetLiveWindowCount(), 1);
    // The class is still there: the remaining window keeps working.
    EXPECT_TRUE(second->PumpMessages());
    EXPECT_EQ(second->GetClientRect().Right, 320);
    second.reset();
    EXPECT_EQ(FQUIBWindow::GetLiveWindowCount(), 0);

    // With the last one gone the class registers afresh for the next window.
    FQUIBWindow again(nullptr, false, 100, 100);
    SDL_GetWindowPosition(SdlWindow(again), &x, &y);
    // Back at x 0 once no window is alive.
    EXPECT_EQ(x, 0);
}

TEST(QUIBWindowTest, EscapeAndCloseReachOnlyTheirOwnWindow)
{
    FQUIBWindow first(nullptr, false, 200, 100);
    FQUIBWindow second(nullptr, false, 200, 100);
    EXPECT_TRUE(first.PumpMessages());
    EXPECT_TRUE(second.PumpMessages());

    PushKeyDown(second, SDLK_a);
    PushKeyDown(second, SDLK_ESCAPE);
    // The first window's pump leaves the second window's events queued for it.
    EXPECT_TRUE(first.PumpMessages());
    // Escape takes effect only when the second window pumps its own events, so no close is
    // requested before that pump.
    EXPECT_FALSE(second.IsCloseRequested());
    EXPECT_FALSE(second.PumpMessages());
    EXPECT_TRUE(first.PumpMessages());

    PushWindowEvent(first, SDL_WINDOWEVENT_CLOSE);
    EXPECT_FALSE(first.PumpMessages());
    // A close request does not destroy the window: it lives until its object is deleted.
    EXPECT_NE(SDL_GetWindowFromID(SDL_GetWindowID(SdlWindow(first))), nullptr);
    // The close request stays set: a later pump still returns false.
    EXPECT_FALSE(first.PumpMessages());
}

// Ctrl+C and SIGTERM are the platform's quit request: every window is asked to close, as by
// Escape, so the run ends through its normal shutdown.
TEST(QUIBWindowTest, InterruptAndTerminateSignalsRequestEveryWindowToClose)
{
    for (int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signal);
        FQUIBWindow first(nullptr, false, 200, 100);
        FQUIBWindow second(nullptr, false, 200, 100);
        // Fresh windows pump true in the SIGTERM pass, so an earlier signal's request does not
        // carry over to windows made after it.
        EXPECT_TRUE(first.PumpMessages());
        EXPECT_TRUE(second.PumpMessages());
        // raise delivers the signal before returning to this thread, so the next pumps already see
        // it.
        ASSERT_EQ(raise(signal), 0);
        EXPECT_FALSE(first.PumpMessages());
        EXPECT_FALSE(second.PumpMessages());
    }
}

TEST(QUIBWindowTest, CloseBoxRequestsClose)
{
    FQUIBWindow window(nullptr, false, 200, 100);
    EXPECT_TRUE(window.PumpMessages());
    SendDeleteWindow(window);
    bool open = true;
    // Polls up to 500 times, 10 ms apart (about five seconds), for the message to make its round
    // trip through the X server.
    for (int i = 0; i < 500 && open; ++i)
    {
        open = window.PumpMessages();
        if (open)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(open);
}

TEST(QUIBWindowTest, ResizeSetsTheClientSizeAndReturnsTheRectangle)
{
    FQUIBWindow window(nullptr, false, 400, 300);
    const FWindowRect wanted{0, 640, 0, 360};
    // Resize keeps the origin and gives the client area the wanted size.
    const FWindowRect result = window.Resize(wanted);
    EXPECT_EQ(result.Right, 640);
    EXPECT_EQ(result.Bottom, 360);
    const FWindowRect client = window.GetClientRect();
    EXPECT_EQ(client.Right, 640);
    EXPECT_EQ(client.Bottom, 360);
    int x = -1, y = -1;
    SDL_GetWindowPosition(SdlWindow(window), &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}
