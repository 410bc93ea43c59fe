#include "System/NativeWindow.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <string>

struct FNativeWindow
{
    SDL_Window* Window = nullptr;
    uint32_t WindowId = 0;
    FNativeWindowProc Proc = nullptr;
    void* UserData = nullptr;
    // Events taken from the shared SDL queue that belong to this window and wait for its pump.
    std::deque<SDL_Event> Pending;
};

namespace
{
struct FWindowClass
{
    FNativeWindowProc Proc = nullptr;
    int32_t Registrations = 0;
};

std::map<std::string, FWindowClass>& Classes()
{
    static std::map<std::string, FWindowClass> classes;
    return classes;
}

std::map<uint32_t, FNativeWindow*>& WindowsById()
{
    static std::map<uint32_t, FNativeWindow*> windows;
    return windows;
}

// Why the last registration or window creation failed.
std::string& WindowProblem()
{
    static std::string problem;
    return problem;
}

FDisplayLostHandler GDisplayLost = nullptr;
std::atomic<bool> GDisplayLostSeen{false};

// Xlib's default ends the process with status 1 after a line of its own, which names no cause
// a user would recognise. Any thread that uses the connection may meet the loss; the first
// reports it and ends the process, the others wait for that.
int OnDisplayConnectionLost(Display* display)
{
    if (GDisplayLostSeen.exchange(true))
        for (;;)
            pause();
    const std::string description = std::string("the X display \"") + (display ? DisplayString(display) : "") +
                                    "\" was lost (its X server ended, or the connection to it broke)";
    if (GDisplayLost)
        GDisplayLost(description.c_str());
    const std::string line = description + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0)
    {
    }
    _exit(255);
}

// The display SDL was asked for, as a user would name it.
std::string DisplayNames(const char* display, const char* wayland)
{
    std::string names;
    names += display && *display ? std::string("DISPLAY=\"") + display + "\"" : std::string("DISPLAY unset");
    names += wayland && *wayland ? std::string(", WAYLAND_DISPLAY=\"") + wayland + "\"" : std::string(", WAYLAND_DISPLAY unset");
    return names;
}

// The window an SDL event belongs to; 0 for events of no window.
uint32_t EventWindowId(const SDL_Event& event)
{
    switch (event.type)
    {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTEDITING: return event.edit.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE: return event.drop.windowID;
    case SDL_USEREVENT: return event.user.windowID;
    default: return 0;
    }
}

// Moves every event of the shared SDL queue to the pending queue of its window. A quit
// request (SIGINT, SIGTERM, the session ending: SDL_QUIT) is every window's close request;
// other events of no known window (device events) are dropped.
void RouteEvents()
{
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
    {
        if (event.type == SDL_QUIT)
        {
            for (auto& [id, window] : WindowsById())
                window->Pending.push_back(event);
            continue;
        }
        auto found = WindowsById().find(EventWindowId(event));
        if (found != WindowsById().end())
            found->second->Pending.push_back(event);
    }
}

// What is wrong when SDL's video does not start: no display named, or the X server named by
// DISPLAY cannot be reached (SDL itself only says "x11 not available").
std::string DescribeNoDisplay(const char* display, const char* wayland, const char* sdlError)
{
    const std::string tried = DisplayNames(display, wayland);
    if ((!display || !*display) && (!wayland || !*wayland))
        return "no display (" + tried + "): start the demo under an X server, or Xvfb as scripts/demo.sh does";
    if (display && *display && (!wayland || !*wayland))
    {
        if (Display* connection = XOpenDisplay(nullptr))
            XCloseDisplay(connection);
        else
            return std::string("the X display \"") + display + "\" cannot be opened (no X server there, or access refused)";
    }
    return "SDL's video (" + tried + ") does not start: " + sdlError;
}

// SDL states a window's decorations through the Motif hints only when their atom already
// exists on the server; otherwise it marks every window transient for the root, which
// window managers treat as a dialog. Creating the atom keeps the plain hints in use.
void EnsureMotifHintsAtom()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XCloseDisplay(display);
}

void SetX11Class(SDL_Window* window, const char* className)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    XClassHint* hint = XAllocClassHint();
    if (!hint)
        return;
    hint->res_name = const_cast<char*>(className);
    hint->res_class = const_cast<char*>(className);
    XSetClassHint(info.info.x11.display, info.info.x11.window, hint);
    XFree(hint);
    XFlush(info.info.x11.display);
}
} // namespace

bool PlatformRegisterWindowClass(const char* className, FNativeWindowProc windowProc)
{
    if (!className || !windowProc)
        return false;
    // Without a display SDL falls back to drivers whose windows nobody sees; a window is
    // only made there when such a driver was asked for by name (SDL_VIDEODRIVER). A busy X
    // server can fail SDL's connection for a moment, and SDL falls back all the same: with a
    // display named, it is tried again a few times before the class is refused.
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    const char* display = SDL_getenv("DISPLAY");
    const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
    // Without a Wayland display SDL's Wayland driver can only fail, and it says so on the
    // terminal ("XDG_RUNTIME_DIR is invalid"), hiding the real cause: X is the one to try.
    if ((!requested || !*requested) && (!wayland || !*wayland))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    const char* driver = nullptr;
    for (int attempt = 0;; ++attempt)
    {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        {
            WindowProblem() = DescribeNoDisplay(display, wayland, SDL_GetError());
            return false;
        }
        driver = SDL_GetCurrentVideoDriver();
        if (driver && ((strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0) || (requested && *requested)))
            break;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (attempt == 4 || !display || !*display)
        {
            WindowProblem() = "no display (" + DisplayNames(display, wayland) + "): SDL found only its \"" + driver +
                              "\" driver, whose windows nobody sees";
            return false;
        }
        SDL_Delay(100);
    }
    if (strcmp(driver, "x11") == 0)
    {
        EnsureMotifHintsAtom();
        XSetIOErrorHandler(OnDisplayConnectionLost);
    }
    FWindowClass& windowClass = Classes()[className];
    windowClass.Proc = windowProc;
    windowClass.Registrations++;
    return true;
}

void PlatformSetDisplayLostHandler(FDisplayLostHandler handler)
{
    GDisplayLost = handler;
}

const char* PlatformGetWindowProblem()
{
    return WindowProblem().c_str();
}

void PlatformUnregisterWindowClass(const char* className)
{
    if (!className)
        return;
    auto found = Classes().find(className);
    if (found == Classes().end())
        return;
    if (--found->second.Registrations <= 0)
        Classes().erase(found);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

FNativeWindow* PlatformCreateWindow(const FNativeWindowDesc& desc)
{
    if (!desc.ClassName || desc.Width <= 0 || desc.Height <= 0)
        return nullptr;
    auto windowClass = Classes().find(desc.ClassName);
    if (windowClass == Classes().end())
        return nullptr;

    // Created hidden so the X11 class is in place before the window is mapped.
    uint32_t flags = SDL_WINDOW_HIDDEN;
    if (desc.Popup)
        flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* sdlWindow =
        SDL_CreateWindow(desc.Title ? desc.Title : "", desc.X, desc.Y, desc.Width, desc.Height, flags);
    if (!sdlWindow)
    {
        WindowProblem() = std::string("SDL_CreateWindow failed: ") + SDL_GetError();
        return nullptr;
    }
    SetX11Class(sdlWindow, desc.ClassName);

    FNativeWindow* window = new FNativeWindow;
    window->Window = sdlWindow;
    window->WindowId = SDL_GetWindowID(sdlWindow);
    window->Proc = windowClass->second.Proc;
    WindowsById()[window->WindowId] = window;

    SDL_ShowWindow(sdlWindow);
    return window;
}

void PlatformDestroyWindow(FNativeWindow* window)
{
    if (!window)
        return;
    WindowsById().erase(window->WindowId);
    SDL_DestroyWindow(window->Window);
    delete window;
}

void PlatformSetWindowUserData(FNativeWindow* window, void* userData)
{
    if (window)
        window->UserData = userData;
}

void* PlatformGetWindowUserData(FNativeWindow* window)
{
    return window ? window->UserData : nullptr;
}

void* PlatformGetWindowHandle(FNativeWindow* window)
{
    return window ? window->Window : nullptr;
}

void PlatformGetClientSize(FNativeWindow* window, int32_t* width, int32_t* height)
{
    int w = 0;
    int h = 0;
    if (window)
        SDL_GetWindowSize(window->Window, &w, &h);
    if (width)
        *width = w;
    if (height)
        *height = h;
}

void PlatformSetWindowPlacement(FNativeWindow* window, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!window || width <= 0 || height <= 0)
        return;
    SDL_SetWindowSize(window->Window, width, height);
    SDL_SetWindowPosition(window->Window, x, y);
}

void PlatformActivateWindow(FNativeWindow* window)
{
    if (!window)
        return;
    SDL_RaiseWindow(window->Window);
    SDL_SetWindowInputFocus(window->Window);
}

void PlatformShowCursor(bool show)
{
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void PlatformPumpWindowMessages(FNativeWindow* window)
{
    if (!window)
        return;
    RouteEvents();
    while (!window->Pending.empty())
    {
        SDL_Event event = window->Pending.front();
        window->Pending.pop_front();

        FNativeWindowEvent message{};
        if ((event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) || event.type == SDL_QUIT)
            message.Type = FNWE_Close;
        else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
            message = {FNWE_Activate, 0, true};
        else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            message = {FNWE_Activate, 0, false};
        else if (event.type == SDL_KEYDOWN)
            message = {FNWE_KeyDown, int32_t(event.key.keysym.sym == SDLK_ESCAPE ? NativeKeyEscape : event.key.keysym.sym), false};
        else
            continue;
        // A window is destroyed only by its owner, never from inside its own pump.
        window->Proc(window, message, window->UserData);
    }
}
