#pragma once

#include "Application/Application.h"
#include "Application/WindowInterface.h"

#include <cstdint>

struct FNativeWindow;
struct FNativeWindowEvent;

// The demo's one output window, class "QUIBWindow", titled "Fernwaystone". Windowed it has
// a fixed-size frame; full screen it is a frameless popup of exactly the chosen size with
// the cursor hidden. Each further live window stands 320 pixels right of the previous one.
class FQUIBWindow : public FWindowInterface
{
public:
    // width and height are the wanted client size.
    FQUIBWindow(FInstanceHandle instance, bool fullscreen, int32_t width, int32_t height);
    ~FQUIBWindow() override;

    FWindowHandle GetHandle() override;
    FWindowRect GetClientRect() override;
    FWindowRect Resize(const FWindowRect& rect) override;
    // Handles this window's pending messages; false once a close has been requested.
    bool PumpMessages() override;
    bool UseSequentialFlip() override { return false; }
    void RequestClose() override { CloseRequested = 1; }

    bool IsCloseRequested() const { return CloseRequested != 0; }
    bool IsFullscreen() const { return Fullscreen != 0; }

    // Number of live windows (the window class stays registered while it is above 0).
    static int32_t GetLiveWindowCount();

    static void WindowProc(FNativeWindow* window, const FNativeWindowEvent& event, void* userData);

private:
    FNativeWindow* Window = nullptr;
    // 1: frameless popup, 0: fixed-size framed window; the window system keeps the style itself.
    [[maybe_unused]] int32_t Style;
    uint8_t CloseRequested = 0;
    uint8_t Fullscreen;
};
