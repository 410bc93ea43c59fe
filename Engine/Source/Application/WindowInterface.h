#pragma once

#include <cstdint>

// The native window handle the swap chain presents to (opaque to the engine).
using FWindowHandle = void*;

// A client rectangle in pixels, in the window system's order.
struct FWindowRect
{
    int32_t Left;
    int32_t Right;
    int32_t Top;
    int32_t Bottom;
};

// The output window as the application and the RHI device see it.
class FWindowInterface
{
public:
    virtual ~FWindowInterface() = default;

    virtual FWindowHandle GetHandle() = 0;
    virtual FWindowRect GetClientRect() = 0;
    // Resizes the window to the given client rectangle and returns that rectangle.
    virtual FWindowRect Resize(const FWindowRect& rect) = 0;
    // Handles pending window messages; false once a close has been requested.
    virtual bool PumpMessages() = 0;
    virtual bool UseSequentialFlip() { return false; }
    virtual void RequestClose() {}
    virtual void OnHook0() {}
    virtual void OnHook1() {}
    virtual void OnHook2() {}
    virtual void OnHook3() {}
};
