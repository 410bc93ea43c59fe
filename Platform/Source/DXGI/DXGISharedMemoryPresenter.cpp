/*
 * Copies finished frames into a MIT-SHM segment shared with the X server and puts them into an X
 * window from a background thread. Create connects with xcb, refuses servers without MIT-SHM or
 * with DRI3, checks that the window's pixels can be written directly, attaches a first segment and
 * a graphics context, and only then starts the thread. Show queues a frame and marks its slot
 * busy. Run takes frames one at a time under Lock, calls ShowNow without the lock, then clears the
 * slot, counts failures and wakes waiters. WaitForSlot and Drain block on that same condition
 * variable, and the segment grows on demand.
 */
#include "DXGI/DXGISharedMemoryPresenter.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

// xcb_connect returns a connection object even when it fails, and that object must still be
// disconnected.
struct FDXGISharedMemoryPresenter::FConnection
{
    xcb_connection_t* Handle = nullptr;
    ~FConnection()
    {
        if (Handle)
            xcb_disconnect(Handle);
    }
};

namespace
{
// The reply is null on a connection error; in that case the extension counts as absent.
bool HasExtension(xcb_connection_t* connection, const char* name)
{
    xcb_query_extension_reply_t* reply =
        xcb_query_extension_reply(connection, xcb_query_extension(connection, uint16_t(std::strlen(name)), name), nullptr);
    const bool present = reply && reply->present;
    std::free(reply);
    return present;
}

// A channel's place in a pixel word, from its mask: the lowest bit and the bit count.
bool ReadChannel(uint32_t mask, uint8_t& shift, uint8_t& bits)
{
    if (!mask)
        return false;
    shift = 0;
    while (!(mask & 1u))
    {
        mask >>= 1;
        ++shift;
    }
    bits = 0;
    while (mask & 1u)
    {
        mask >>= 1;
        ++bits;
    }
    // One run of bits, at most eight: a channel of the frame's bytes cut down, never widened.
    return mask == 0 && bits <= 8;
}

// Whether the window's pixels are little-endian words the presenter can write: 32-bit words
// with red, green and blue in bytes 2, 1 and 0 (BGRX in memory), or 16-bit true-colour words
// (a 16-bit display: 5-6-5 or 5-5-5), which each frame is converted into.
bool ReadPixelLayout(xcb_connection_t* connection, uint32_t window, FDXGISharedMemoryPresenter::FPixelLayout& layout)
{
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    bool suitable = false;
    if (geometry && attributes)
    {
        layout.Depth = geometry->depth;
        const xcb_setup_t* setup = xcb_get_setup(connection);
        layout.BitsPerPixel = 0;
        // The last pixmap format of the window's depth wins; with none, BitsPerPixel stays 0 and
        // neither accepted layout can match.
        for (xcb_format_iterator_t format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format))
            if (format.data->depth == layout.Depth)
            {
                layout.BitsPerPixel = format.data->bits_per_pixel;
                layout.ScanlinePad = format.data->scanline_pad;
            }
        bool trueColour = false;
        uint32_t masks[3] = {};
        for (xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen))
            for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen.data); depths.rem; xcb_depth_next(&depths))
                for (xcb_visualtype_iterator_t visual = xcb_depth_visuals_iterator(depths.data); visual.rem; xcb_visualtype_next(&visual))
                    if (visual.data->visual_id == attributes->visual)
                    {
                        trueColour = visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || visual.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
                        masks[0] = visual.data->red_mask;
                        masks[1] = visual.data->green_mask;
                        masks[2] = visual.data->blue_mask;
                    }
        bool channels = true;
        for (int c = 0; c < 3; ++c)
            channels = channels && ReadChannel(masks[c], layout.Shift[c], layout.Bits[c]);
        const bool bgrx = layout.BitsPerPixel == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
            (layout.Depth == 24 || layout.Depth == 32);
        const bool sixteen = layout.BitsPerPixel == 16 && channels && layout.Depth <= 16;
        // ShowNow divides by ScanlinePad / 8, so a pad of these sizes is needed before any row
        // size is computed.
        const bool padded = layout.ScanlinePad == 8 || layout.ScanlinePad == 16 || layout.ScanlinePad == 32;
        // ShowNow writes the low byte of each word first, so only LSB-first servers are taken.
        suitable = trueColour && padded && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && (bgrx || sixteen);
    }
    std::free(geometry);
    std::free(attributes);
    return suitable;
}
} // namespace

std::unique_ptr<FDXGISharedMemoryPresenter> FDXGISharedMemoryPresenter::Create(const char* displayName, uint32_t window)
{
    std::unique_ptr<FDXGISharedMemoryPresenter> presenter(new FDXGISharedMemoryPresenter());
    // X is set before anything is checked, so every early return below disconnects when the
    // presenter is destroyed.
    presenter->X = std::make_unique<FConnection>();
    xcb_connection_t* connection = xcb_connect(displayName, nullptr);
    presenter->X->Handle = connection;
    if (!connection || xcb_connection_has_error(connection))
        return nullptr;
    // A server with DRI3 lets the driver's own path share memory with it.
    if (!HasExtension(connection, "MIT-SHM") || HasExtension(connection, "DRI3"))
        return nullptr;
    xcb_shm_query_version_reply_t* version = xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
    const bool shared = version != nullptr;
    std::free(version);
    // Every nullptr return destroys the presenter; its destructor copes because no thread has
    // started yet and Context is still 0.
    if (!shared || !ReadPixelLayout(connection, window, presenter->Layout))
        return nullptr;
    presenter->Window = window;
    // A server on another machine cannot attach the segment: that is found out here.
    if (!presenter->EnsureSegment(4096))
        return nullptr;
    presenter->Context = xcb_generate_id(connection);
    if (xcb_generic_error_t* error = xcb_request_check(connection, xcb_create_gc_checked(connection, presenter->Context, window, 0, nullptr)))
    {
        std::free(error);
        // Reset so the destructor does not free a context the server never made.
        presenter->Context = 0;
        return nullptr;
    }
    // Started last, with a raw pointer; the destructor joins the thread before any member goes
    // away.
    presenter->Thread = std::thread([raw = presenter.get()] { raw->Run(); });
    return presenter;
}

// Run only returns once the queue is empty, so frames already queued are still shown before the
// join completes.
FDXGISharedMemoryPresenter::~FDXGISharedMemoryPresenter()
{
    if (Thread.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            bStop = true;
        }
        Changed.notify_all();
        Thread.join();
    }
    if (X && X->Handle && Context)
        xcb_free_gc(X->Handle, Context);
    ReleaseSegment();
}

// Never shrinks. A 4096-byte segment followed by a 1920 by 1080 frame at 4 bytes per pixel is
// replaced by one of 8294400 bytes. The old segment is released first, so after a failure there is
// none and the next call tries again.
bool FDXGISharedMemoryPresenter::EnsureSegment(uint64_t size)
{
    if (SegmentMemory && SegmentSize >= size)
        return true;
    ReleaseSegment();
    xcb_connection_t* connection = X->Handle;
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1))
    {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const uint32_t segment = xcb_generate_id(connection);
    // The last argument attaches the segment read-only for the server, which only reads from it.
    xcb_generic_error_t* error = xcb_request_check(connection, xcb_shm_attach_checked(connection, segment, uint32_t(id), 1));
    // Once both sides are attached the segment goes when the last detaches.
    shmctl(id, IPC_RMID, nullptr);
    if (error)
    {
        std::free(error);
        shmdt(memory);
        return false;
    }
    Segment = segment;
    SegmentId = id;
    SegmentMemory = static_cast<uint8_t*>(memory);
    SegmentSize = size;
    return true;
}

// The server is told to detach, and the request is flushed so it is sent before the local mapping
// goes. SegmentId -1 marks that there is no segment.
void FDXGISharedMemoryPresenter::ReleaseSegment()
{
    if (!SegmentMemory)
        return;
    if (X && X->Handle)
    {
        xcb_shm_detach(X->Handle, Segment);
        xcb_flush(X->Handle);
    }
    shmdt(SegmentMemory);
    SegmentMemory = nullptr;
    SegmentSize = 0;
    SegmentId = -1;
}

// Returns once the frame queued for that slot has been shown or has failed. Slots MaxSlots apart
// share one flag.
void FDXGISharedMemoryPresenter::WaitForSlot(uint32_t slot)
{
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [&] { return !Busy[slot % MaxSlots]; });
}

void FDXGISharedMemoryPresenter::Drain()
{
    std::unique_lock<std::mutex> lock(Lock);
    // bShowing is needed because Run pops a frame before copying it, so the queue is empty while
    // the last frame is still being sent.
    Changed.wait(lock, [&] { return Queue.empty() && !bShowing; });
}

void FDXGISharedMemoryPresenter::Show(FFrame frame)
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        // Busy is set under the same lock as the push, so a WaitForSlot right after Show cannot
        // find the slot free before Run has handled the frame.
        Busy[frame.Slot % MaxSlots] = true;
        Queue.push_back(std::move(frame));
    }
    Changed.notify_all();
}

uint64_t FDXGISharedMemoryPresenter::GetFailedFrames() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return FailedFrames;
}

// ShowNow runs without the lock, so Show, WaitForSlot and GetFailedFrames do not wait for the copy
// to the server.
void FDXGISharedMemoryPresenter::Run()
{
    std::unique_lock<std::mutex> lock(Lock);
    for (;;)
    {
        Changed.wait(lock, [&] { return bStop || !Queue.empty(); });
        if (Queue.empty())
            return;
        FFrame frame = std::move(Queue.front());
        Queue.pop_front();
        bShowing = true;
        lock.unlock();
        const bool shown = ShowNow(frame);
        lock.lock();
        bShowing = false;
        Busy[frame.Slot % MaxSlots] = false;
        FailedFrames += shown ? 0 : 1;
        Changed.notify_all();
    }
}

bool FDXGISharedMemoryPresenter::ShowNow(const FFrame& frame)
{
    // WaitReady runs on this thread, before any pixel is read.
    if (frame.WaitReady)
        frame.WaitReady();
    // Rows of the server's pixel size, each padded to its scanline unit.
    const uint64_t padBytes = Layout.ScanlinePad / 8;
    // The source is read as 4 bytes per pixel. Example with 16-bit pixels and a 32-bit pad: width
    // 1365 gives 2730 bytes, rounded up to 2732; width 1366 is already 2732.
    const uint64_t rowBytes = (uint64_t(frame.Width) * (Layout.BitsPerPixel / 8) + padBytes - 1) / padBytes * padBytes;
    // 32767 keeps both sizes within the 16-bit fields that put_image takes.
    if (!frame.Width || !frame.Height || frame.Width > 32767 || frame.Height > 32767 || !EnsureSegment(rowBytes * frame.Height))
        return false;
    for (uint32_t y = 0; y < frame.Height; ++y)
    {
        const uint8_t* source = frame.Pixels + uint64_t(y) * frame.RowPitch;
        uint8_t* target = SegmentMemory + uint64_t(y) * rowBytes;
        if (Layout.BitsPerPixel == 16)
        {
            // Each channel cut to the bits the display has, as the X server itself would.
            const int red = frame.bSwapRedBlue ? 0 : 2;
            const int blue = 2 - red;
            for (uint32_t x = 0; x < frame.Width; ++x)
            {
                const uint8_t* pixel = source + uint64_t(x) * 4;
                const uint8_t channels[3] = {pixel[red], pixel[1], pixel[blue]};
                uint32_t word = 0;
                for (int c = 0; c < 3; ++c)
                    word |= uint32_t(channels[c] >> (8 - Layout.Bits[c])) << Layout.Shift[c];
                target[uint64_t(x) * 2] = uint8_t(word);
                target[uint64_t(x) * 2 + 1] = uint8_t(word >> 8);
            }
            continue;
        }
        if (!frame.bSwapRedBlue)
        {
            // With 32-bit pixels every accepted pad divides 4 bytes, so rowBytes is exactly Width
            // times 4.
            std::memcpy(target, source, rowBytes);
            continue;
        }
        for (uint32_t x = 0; x < frame.Width; ++x)
        {
            uint32_t pixel;
            std::memcpy(&pixel, source + uint64_t(x) * 4, 4);
            // Swaps bytes 0 and 2 and keeps 1 and 3: 0x11223344 becomes 0x11443322.
            pixel = (pixel & 0xFF00FF00u) | ((pixel & 0xFFu) << 16) | ((pixel >> 16) & 0xFFu);
            std::memcpy(target + uint64_t(x) * 4, &pixel, 4);
        }
    }
    // Checked: the reply to the check comes once the server has copied the pixels, so the
    // segment may be written again.
    xcb_connection_t* connection = X->Handle;
    // The whole frame goes to the window's top-left corner in Z-pixmap format, at the window's
    // depth; send_event 0 asks for no completion event.
    const xcb_void_cookie_t cookie = xcb_shm_put_image_checked(connection, Window, Context, uint16_t(frame.Width), uint16_t(frame.Height), 0, 0,
        uint16_t(frame.Width), uint16_t(frame.Height), 0, 0, Layout.Depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, Segment, 0);
    // Run counts a false return as a failed frame.
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie))
    {
        std::free(error);
        return false;
    }
    return true;
}
