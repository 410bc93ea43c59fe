/*
 * Opens and runs the demo's native window through the platform layer. The window class is
 * registered with the first live window and unregistered with the last, as counted in
 * GLiveWindows. The constructor stores the object as the window's user data, and WindowProc casts
 * that back to reach it. The close box and Escape only set CloseRequested, which PumpMessages
 * reports after handling the pending messages, so the main loop decides when to stop. Failing to
 * register the class or create the window, or losing the display, is logged and then made fatal.
 */
#include "QUIBWindow.h"

#include "Core/Log.h"
#include "RHI/RHIDevice.h"
#include "System/NativeWindow.h"

namespace
{
const char* const WindowClassName = "QUIBWindow";
const char* const WindowTitle = "Fernwaystone";
constexpr int32_t WindowSpacing = 320;

// Counts live FQUIBWindow objects; it also sets each new window's horizontal offset.
int32_t GLiveWindows = 0;

// The fatal path: the line saying what happened, then the fatal message and its status.
void OnDisplayLost(const char* description)
{
    LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "The window's display is gone: %s", description);
    LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Display lost !");
}
} // namespace

FQUIBWindow::FQUIBWindow(FInstanceHandle instance, bool fullscreen, int32_t width, int32_t height)
    : Style(fullscreen ? 1 : 0), Fullscreen(fullscreen ? 1 : 0)
{
    // Only the first live window registers the class; a failure logs the platform's reason, then
    // ends the process.
    if (GLiveWindows == 0 && !PlatformRegisterWindowClass(WindowClassName, &FQUIBWindow::WindowProc))
    {
        LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "The window cannot open: %s", PlatformGetWindowProblem());
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot register window class !");
    }
    ++GLiveWindows;
    PlatformSetDisplayLostHandler(&OnDisplayLost);

    FNativeWindowDesc desc{};
    desc.ClassName = WindowClassName;
    desc.Title = WindowTitle;
    // The first window opens at x 0, the second at 320, and so on.
    desc.X = (GLiveWindows - 1) * WindowSpacing;
    desc.Y = 0;
    desc.Width = width;
    desc.Height = height;
    desc.Popup = fullscreen;
    Window = PlatformCreateWindow(desc);
    if (!Window)
    {
        LogMessage(FLL_Error, LOG_SOURCE, __LINE__, "The window cannot open: %s", PlatformGetWindowProblem());
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create window !");
    }

    // WindowProc reaches this object through the user data set here, and checks it for null before
    // each use.
    PlatformSetWindowUserData(Window, this);
    PlatformActivateWindow(Window);
    if (fullscreen)
        PlatformShowCursor(false);
}

FQUIBWindow::~FQUIBWindow()
{
    PlatformDestroyWindow(Window);
    Window = nullptr;
    // The last window to go unregisters the class.
    if (--GLiveWindows == 0)
        PlatformUnregisterWindowClass(WindowClassName);
}

int32_t FQUIBWindow::GetLiveWindowCount()
{
    return GLiveWindows;
}

FWindowHandle FQUIBWindow::GetHandle()
{
    return PlatformGetWindowHandle(Window);
}

FWindowRect FQUIBWindow::GetClientRect()
{
    int32_t width = 0;
    int32_t height = 0;
    PlatformGetClientSize(Window, &width, &height);
    return FWindowRect{0, width, 0, height};
}

FWindowRect FQUIBWindow::Resize(const FWindowRect& rect)
{
    // The frame lies outside the client area, so the client rectangle is the size to ask
    // for; a full-screen window keeps the rectangle's corner, a framed one goes to (0, 0).
    const int32_t width = rect.Right - rect.Left;
    const int32_t height = rect.Bottom - rect.Top;
    // Example: Left 100, Right 1380, Top 50, Bottom 770 in full screen is placed at (100, 50) with
    // size 1280 x 720; a framed window gets the same size at (0, 0).
    if (Fullscreen)
        PlatformSetWindowPlacement(Window, rect.Left, rect.Top, width, height);
    else
        PlatformSetWindowPlacement(Window, 0, 0, width, height);
    PlatformActivateWindow(Window);
    // Returns the rectangle asked for, not a size read back from the window system.
    return rect;
}

bool FQUIBWindow::PumpMessages()
{
    PlatformPumpWindowMessages(Window);
    return CloseRequested == 0;
}

void FQUIBWindow::WindowProc(FNativeWindow* window, const FNativeWindowEvent& event, void* userData)
{
    FQUIBWindow* self = static_cast<FQUIBWindow*>(userData);
    switch (event.Type)
    {
    case FNWE_Activate:
        // In full screen, gaining and losing activation are passed to the device as full screen on
        // and off. This is ignored before the application or its device exists.
        if (self && self->Fullscreen)
        {
            FApplication* application = FApplication::Get();
            if (application && application->GetDevice())
                application->GetDevice()->RequestFullscreen(event.Active);
        }
        break;
    case FNWE_Close:
        // The window is not destroyed here: it lives until its object is deleted.
        if (self)
            self->RequestClose();
        break;
    case FNWE_KeyDown:
        // Escape closes like the close box; other keys are ignored.
        if (event.Key == NativeKeyEscape && self)
            self->RequestClose();
        break;
    }
}
