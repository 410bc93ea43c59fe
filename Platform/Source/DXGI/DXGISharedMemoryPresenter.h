#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Shows frames in an X11 window through MIT-SHM from a thread of its own, on a connection of
// its own. With a CPU Vulkan device and an X server without DRI3 (Xvfb), the driver's window
// system path sends every frame's pixels through the X socket inside vkQueuePresentKHR, after
// waiting for the frame: the queue, and so the next frame's rendering, stands still while the
// server reads them. Here the server copies them from shared memory, and the frame after is
// rendered meanwhile.
class FDXGISharedMemoryPresenter
{
public:
    static constexpr uint32_t MaxSlots = 4;

    // Null when the display cannot take shared-memory images from this process, or its
    // window holds neither 32-bit little-endian BGRX pixels nor 16-bit true-colour ones (a
    // 16-bit display, whose pixels each frame is converted into).
    static std::unique_ptr<FDXGISharedMemoryPresenter> Create(const char* displayName, uint32_t window);
    ~FDXGISharedMemoryPresenter();

    FDXGISharedMemoryPresenter(const FDXGISharedMemoryPresenter&) = delete;
    FDXGISharedMemoryPresenter& operator=(const FDXGISharedMemoryPresenter&) = delete;

    struct FFrame
    {
        uint32_t Slot = 0;
        // Rows of 32-bit pixels, BGRA in memory (RGBA when bSwapRedBlue), valid once WaitReady returns.
        const uint8_t* Pixels = nullptr;
        uint32_t Width = 0;
        uint32_t Height = 0;
        uint32_t RowPitch = 0;
        bool bSwapRedBlue = false;
        std::function<void()> WaitReady;
    };

    // Blocks until the slot's last frame has been shown (its pixels are no longer read).
    void WaitForSlot(uint32_t slot);
    // Blocks until every queued frame has been shown.
    void Drain();
    // Queues a frame; its slot stays in use until the X server has copied it.
    void Show(FFrame frame);

    // Frames the X server failed to take (the window went away, say).
    uint64_t GetFailedFrames() const;

    // How the window's pixels are laid out in the images sent to the server.
    struct FPixelLayout
    {
        uint8_t Depth = 24;
        uint8_t BitsPerPixel = 32;
        uint8_t ScanlinePad = 32;
        // Red, green and blue: the lowest bit and the bit count of each in a pixel word.
        uint8_t Shift[3] = {16, 8, 0};
        uint8_t Bits[3] = {8, 8, 8};
    };

private:
    FDXGISharedMemoryPresenter() = default;
    void Run();
    bool ShowNow(const FFrame& frame);
    bool EnsureSegment(uint64_t size);
    void ReleaseSegment();

    struct FConnection;
    std::unique_ptr<FConnection> X;
    uint32_t Window = 0;
    uint32_t Context = 0;
    FPixelLayout Layout;

    uint32_t Segment = 0;
    int SegmentId = -1;
    uint8_t* SegmentMemory = nullptr;
    uint64_t SegmentSize = 0;

    mutable std::mutex Lock;
    std::condition_variable Changed;
    std::deque<FFrame> Queue;
    bool Busy[MaxSlots] = {};
    bool bShowing = false;
    bool bStop = false;
    uint64_t FailedFrames = 0;
    std::thread Thread;
};
