#pragma once

#include <cstdint>

// Top-level windows and their message pump, standing in for the user32 window class,
// CreateWindowExA, SetWindowPos, ShowCursor and PeekMessageA/DispatchMessageA.
// Used from the main thread only.

struct FNativeWindow;

enum FNativeWindowEventType : int32_t
{
    FNWE_Close = 0,     // the close box was pressed, the window manager asked to close, or the
                        // process was asked to quit (SIGINT, SIGTERM): every window gets it
    FNWE_KeyDown = 1,   // Key holds the virtual key code
    FNWE_Activate = 2,  // Active tells whether the window gained or lost activation
};

struct FNativeWindowEvent
{
    FNativeWindowEventType Type;
    int32_t Key;
    bool Active;
};

// Virtual key codes of the keys the engine looks at.
constexpr int32_t NativeKeyEscape = 27;

// The window procedure: receives each event of its window from PlatformPumpWindowMessages,
// with the user data stored by PlatformSetWindowUserData (null until then).
typedef void (*FNativeWindowProc)(FNativeWindow* window, const FNativeWindowEvent& event, void* userData);

// Makes windows of this class possible (brings up the video system). Several classes may be
// registered; each registration is undone by its own unregistration. False on failure.
bool PlatformRegisterWindowClass(const char* className, FNativeWindowProc windowProc);
// Why the last PlatformRegisterWindowClass or PlatformCreateWindow failed: which display was
// tried and what the window system said.
const char* PlatformGetWindowProblem();
void PlatformUnregisterWindowClass(const char* className);

// Called when the connection to the X server of the windows breaks (the server ended or was
// killed), from the thread that met it, with what happened, naming the display: the process
// cannot go on. When it returns, the process ends with status 255 after writing that line.
typedef void (*FDisplayLostHandler)(const char* description);
void PlatformSetDisplayLostHandler(FDisplayLostHandler handler);

struct FNativeWindowDesc
{
    const char* ClassName;  // a registered class; also the window's X11 class
    const char* Title;
    int32_t X;              // position of the client area on the desktop
    int32_t Y;
    int32_t Width;          // size of the client area
    int32_t Height;
    bool Popup;             // no frame at all (the full-screen style); otherwise a fixed-size frame
};

// Creates and shows the window, without activating it. Null on failure.
FNativeWindow* PlatformCreateWindow(const FNativeWindowDesc& desc);
void PlatformDestroyWindow(FNativeWindow* window);

void PlatformSetWindowUserData(FNativeWindow* window, void* userData);
void* PlatformGetWindowUserData(FNativeWindow* window);

// The handle a swap chain presents to (an SDL_Window*).
void* PlatformGetWindowHandle(FNativeWindow* window);

void PlatformGetClientSize(FNativeWindow* window, int32_t* width, int32_t* height);
// Places the client area at (x, y) with the given size.
void PlatformSetWindowPlacement(FNativeWindow* window, int32_t x, int32_t y, int32_t width, int32_t height);
// Raises the window and gives it the keyboard focus.
void PlatformActivateWindow(FNativeWindow* window);
void PlatformShowCursor(bool show);

// Hands every pending event of this window to its window procedure. Events of other
// windows stay queued for their own pump.
void PlatformPumpWindowMessages(FNativeWindow* window);
