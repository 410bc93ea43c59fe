/*
 * Puts a real platform window behind the window interface so an RHI device can build a swap chain
 * on it and tests can resize it. The constructor registers a window class and then creates the
 * window. The destructor undoes both in reverse order. Client size, placement and message pumping
 * each go straight to the platform call on the held window.
 */
#pragma once

#include "Application/WindowInterface.h"
#include "System/NativeWindow.h"

// A real window of the platform layer, as the application's window presents it.
class FNativeTestWindow : public FWindowInterface
{
public:
    FNativeTestWindow(int32_t width, int32_t height)
    {
        PlatformRegisterWindowClass("RHIPresentTest", &WindowProc);
        FNativeWindowDesc desc{"RHIPresentTest", "RHI present test", 0, 0, width, height, false};
        Window = PlatformCreateWindow(desc);
    }
    ~FNativeTestWindow() override
    {
        if (Window)
            PlatformDestroyWindow(Window);
        PlatformUnregisterWindowClass("RHIPresentTest");
    }
    // If creation failed, Window is null, and the handle is null rather than a platform call on a
    // null window.
    FWindowHandle GetHandle() override { return Window ? PlatformGetWindowHandle(Window) : nullptr; }
    FWindowRect GetClientRect() override
    {
        int32_t width = 0, height = 0;
        PlatformGetClientSize(Window, &width, &height);
        return {0, width, 0, height};
    }
    FWindowRect Resize(const FWindowRect& rect) override
    {
        PlatformSetWindowPlacement(Window, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top);
        return rect;
    }
    bool PumpMessages() override
    {
        PlatformPumpWindowMessages(Window);
        return true;
    }
    // Resizing is followed by a message pump so that the platform's client size has settled before
    // the device next reads it.
    void SetClientSize(int32_t width, int32_t height)
    {
        PlatformSetWindowPlacement(Window, 0, 0, width, height);
        PumpMessages();
    }

    FNativeWindow* Window = nullptr;

private:
    static void WindowProc(FNativeWindow*, const FNativeWindowEvent&, void*) {}
};
