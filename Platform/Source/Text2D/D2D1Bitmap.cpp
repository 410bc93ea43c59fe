/*
 * Backs a Direct2D-style bitmap with a Cairo ARGB32 image surface, optionally tied to an
 * IText2DSurface texture. In the plain mode the Cairo surface holds the bitmap's pixels, and
 * Refresh and Commit move them from and to the texture unless a device context holds the bitmap as
 * target (TargetUses above zero); in that case AcquireAsTarget and ReleaseAsTarget do the moving
 * once. In the layered mode the Cairo surface is only a transparent layer: AddDirty grows one
 * bounding rectangle, and FlushLayer blends just that rectangle onto the texture and clears it.
 * The pixel calls go through LoadPixels and StorePixels, which hide which mode is in use.
 */
#include "Text2D/D2D1Objects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Cairo reports a failed creation through the surface's status rather than a null pointer, so
// LoadPixels checks cairo_surface_status.
cairo_surface_t* CreatePixels(D2D1_SIZE_U size)
{
    return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width), static_cast<int>(size.height));
}
} // namespace

// Takes over the caller's reference to the Cairo surface, which the destructor destroys, and adds
// its own reference on the texture.
FD2D1Bitmap::FD2D1Bitmap(ID2D1Factory* factory, cairo_surface_t* surface, const D2D1_BITMAP_PROPERTIES1& properties,
                         IText2DSurface* external)
    : TD2D1Resource(factory), Surface(surface), Properties(properties), External(external)
{
    if (External)
        External->AddRef();
    // A target nothing draws from never needs the texture's pixels on this side: what is
    // drawn on it can be blended onto the texture, so the texture stays where it is.
    Layered = External && External->CanBlendPixels() && IsTarget() && !CanDraw() &&
              StoredAlphaMode() == D2D1_ALPHA_MODE_PREMULTIPLIED;
    // Cairo takes other paths onto a surface it knows to be clear, which can round a pixel
    // differently; the layer is drawn on as the same surface every time.
    if (Layered)
        cairo_surface_mark_dirty(Surface);
}

FD2D1Bitmap::~FD2D1Bitmap()
{
    cairo_surface_destroy(Surface);
    Text2DSafeRelease(External);
}

D2D1_SIZE_U FD2D1Bitmap::GetPixelSize()
{
    return {static_cast<UINT32>(cairo_image_surface_get_width(Surface)),
            static_cast<UINT32>(cairo_image_surface_get_height(Surface))};
}

D2D1_SIZE_F FD2D1Bitmap::GetSize()
{
    const D2D1_SIZE_U pixels = GetPixelSize();
    // Converts pixels to device-independent units: 192 pixels at 192 dpi give 96.
    return {pixels.width * 96.0f / Properties.dpiX, pixels.height * 96.0f / Properties.dpiY};
}

void FD2D1Bitmap::GetDpi(FLOAT* dpiX, FLOAT* dpiY)
{
    if (dpiX)
        *dpiX = Properties.dpiX;
    if (dpiY)
        *dpiY = Properties.dpiY;
}

D2D1_ALPHA_MODE FD2D1Bitmap::StoredAlphaMode() const
{
    // Every mode other than IGNORE, STRAIGHT and UNKNOWN included, is kept premultiplied, the form
    // Cairo's ARGB32 stores.
    return Properties.pixelFormat.alphaMode == D2D1_ALPHA_MODE_IGNORE ? D2D1_ALPHA_MODE_IGNORE
                                                                       : D2D1_ALPHA_MODE_PREMULTIPLIED;
}

// While a context holds the bitmap as target, its Cairo pixels are the current ones and
// ReleaseAsTarget writes them, so reading or writing the texture is skipped here.
bool FD2D1Bitmap::Refresh() { return TargetUses > 0 || ReadExternal(); }

bool FD2D1Bitmap::Commit() { return TargetUses > 0 || WriteExternal(); }

bool FD2D1Bitmap::AcquireAsTarget()
{
    // The layer is transparent whenever no drawing is pending on it.
    const bool loaded = Layered ? ExternalSizeMatches() : ReadExternal();
    // Counted even when loading failed, so each AcquireAsTarget must be matched by exactly one
    // ReleaseAsTarget.
    ++TargetUses;
    return loaded;
}

bool FD2D1Bitmap::ReleaseAsTarget()
{
    --TargetUses;
    // Layered: only the dirty rectangle is blended onto the texture; plain: the whole surface is
    // written back.
    return Layered ? FlushLayer() : WriteExternal();
}

void FD2D1Bitmap::AddDirty(double left, double top, double right, double bottom)
{
    // Only a layered bitmap tracks what is drawn, because a plain one writes back every pixel
    // anyway.
    if (!Layered)
        return;
    const D2D1_SIZE_U size = GetPixelSize();
    // Clamped as doubles first: coordinates far outside (or NaN) never reach the conversion.
    auto clampTo = [](double value, UINT32 limit) {
        return static_cast<UINT32>(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, static_cast<double>(limit)));
    };
    // Rounding outward covers partly touched pixels: left 2.3 and right 5.1 give columns 2 up to 6
    // exclusive, and a right of 900 on a 640-wide bitmap becomes 640.
    const UINT32 x0 = clampTo(std::floor(left), size.width), x1 = clampTo(std::ceil(right), size.width);
    const UINT32 y0 = clampTo(std::floor(top), size.height), y1 = clampTo(std::ceil(bottom), size.height);
    // A box that is empty after clamping, such as one wholly left of the bitmap, adds nothing.
    if (x0 >= x1 || y0 >= y1)
        return;
    // An empty Dirty is replaced rather than merged, so its zero corner never stretches the union
    // to the origin.
    if (Dirty.left >= Dirty.right || Dirty.top >= Dirty.bottom)
        Dirty = {x0, y0, x1, y1};
    else
        Dirty = {std::min(Dirty.left, x0), std::min(Dirty.top, y0), std::max(Dirty.right, x1), std::max(Dirty.bottom, y1)};
}

bool FD2D1Bitmap::FlushLayer()
{
    // Dirty is cleared before anything can fail, so a failed blend is not tried again with the
    // same rectangle.
    const D2D1_RECT_U rect = Dirty;
    Dirty = {0, 0, 0, 0};
    // Nothing pending counts as success.
    if (rect.left >= rect.right || rect.top >= rect.bottom)
        return true;
    const UINT32 width = rect.right - rect.left;
    const UINT32 height = rect.bottom - rect.top;
    // Cairo must finish its pending drawing before its memory is read directly.
    cairo_surface_flush(Surface);
    const int stride = cairo_image_surface_get_stride(Surface);
    // Points at the dirty rectangle's top-left pixel: four bytes a pixel, rows stride bytes apart.
    uint8_t* origin = cairo_image_surface_get_data(Surface) + static_cast<size_t>(rect.top) * stride + rect.left * 4;
    // A texture that changed size is not blended onto, yet the layer below is cleared all the
    // same.
    bool blended = ExternalSizeMatches();
    if (blended)
    {
        bool bgra = false;
        Text2D::GetByteOrder(Properties.pixelFormat.format, &bgra);
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        // Packs the rectangle into rows of width*4 bytes in the texture's byte order,
        // premultiplied as BlendPixels expects.
        Text2D::SurfaceToBytes(origin, stride, width, height, bgra, D2D1_ALPHA_MODE_PREMULTIPLIED, pixels.data(), width * 4);
        blended = External->BlendPixels(rect, pixels.data(), width * 4);
    }
    // Zero bytes are transparent, which keeps the layer clear wherever nothing is pending.
    for (UINT32 y = 0; y < height; ++y)
        std::memset(origin + static_cast<size_t>(y) * stride, 0, static_cast<size_t>(width) * 4);
    // Tells Cairo its memory changed outside it, so any state it cached for that region is
    // dropped.
    cairo_surface_mark_dirty_rectangle(Surface, static_cast<int>(rect.left), static_cast<int>(rect.top),
                                       static_cast<int>(width), static_cast<int>(height));
    return blended;
}

bool FD2D1Bitmap::ExternalSizeMatches()
{
    const D2D1_SIZE_U size = GetPixelSize();
    const D2D1_SIZE_U surfaceSize = External->GetPixelSize();
    return surfaceSize.width == size.width && surfaceSize.height == size.height;
}

bool FD2D1Bitmap::MoveExternalPixels(bool read, cairo_surface_t* pixels)
{
    // Without a texture the Cairo surface alone holds the pixels, so there is nothing to move.
    if (!External)
        return true;
    // The surface fills rows of its own size: one that changed size no longer fits.
    if (!ExternalSizeMatches())
        return false;
    const D2D1_SIZE_U size = GetPixelSize();
    bool bgra = false;
    Text2D::GetByteOrder(Properties.pixelFormat.format, &bgra);
    // A packed staging buffer in the texture's layout, width*4 bytes per row.
    std::vector<uint8_t> bytes(static_cast<size_t>(size.width) * size.height * 4);
    if (read)
    {
        if (!External->ReadPixels(bytes.data(), size.width * 4))
            return false;
        cairo_surface_flush(pixels);
        Text2D::BytesToSurface(bytes.data(), size.width * 4, size.width, size.height, bgra, StoredAlphaMode(),
                               cairo_image_surface_get_data(pixels), cairo_image_surface_get_stride(pixels));
        // The surface was written behind Cairo's back, so it must be marked dirty before Cairo
        // uses it again.
        cairo_surface_mark_dirty(pixels);
        return true;
    }
    cairo_surface_flush(pixels);
    Text2D::SurfaceToBytes(cairo_image_surface_get_data(pixels), cairo_image_surface_get_stride(pixels), size.width,
                           size.height, bgra, StoredAlphaMode(), bytes.data(), size.width * 4);
    return External->WritePixels(bytes.data(), size.width * 4);
}

// Returns a Cairo reference that the caller must destroy. Plain: the bitmap's own surface,
// refreshed first when read is set. Layered: a fresh image filled from the texture when read is
// set, since the layer holds only pending drawing.
cairo_surface_t* FD2D1Bitmap::LoadPixels(bool read)
{
    if (!Layered)
        return !read || Refresh() ? cairo_surface_reference(Surface) : nullptr;
    // Whatever is pending on the layer reaches the texture first.
    if (!FlushLayer())
        return nullptr;
    cairo_surface_t* pixels = CreatePixels(GetPixelSize());
    // A failed allocation or a failed read leaves nothing to hand back, so the image is destroyed.
    if (cairo_surface_status(pixels) != CAIRO_STATUS_SUCCESS || (read && !MoveExternalPixels(true, pixels)))
    {
        cairo_surface_destroy(pixels);
        return nullptr;
    }
    return pixels;
}

// Layered: the whole image goes to the texture in one write. Plain: the changes already sit in
// Surface, and Commit writes them unless a context holds the bitmap as target.
bool FD2D1Bitmap::StorePixels(cairo_surface_t* pixels) { return Layered ? MoveExternalPixels(false, pixels) : Commit(); }

HRESULT FD2D1Bitmap::CopyFromMemory(const D2D1_RECT_U* dstRect, const void* srcData, UINT32 pitch)
{
    const D2D1_SIZE_U size = GetPixelSize();
    // A null rectangle means the whole bitmap; equal edges are allowed, so an empty rectangle
    // copies nothing but still loads and stores.
    const D2D1_RECT_U rect = dstRect ? *dstRect : D2D1_RECT_U{0, 0, size.width, size.height};
    if (!srcData || rect.left > rect.right || rect.top > rect.bottom || rect.right > size.width ||
        rect.bottom > size.height)
        return E_INVALIDARG;
    const UINT32 width = rect.right - rect.left;
    const UINT32 height = rect.bottom - rect.top;
    // Each source row needs width*4 bytes, for example a pitch of at least 40 for width 10; with
    // no rows the pitch is not checked.
    if (height > 0 && pitch < width * 4)
        return E_INVALIDARG;
    // Read first so that pixels outside the rectangle keep their values when the whole image is
    // stored back.
    cairo_surface_t* pixels = LoadPixels(true);
    if (!pixels)
        return E_FAIL;
    bool bgra = false;
    Text2D::GetByteOrder(Properties.pixelFormat.format, &bgra);
    cairo_surface_flush(pixels);
    const int stride = cairo_image_surface_get_stride(pixels);
    uint8_t* origin = cairo_image_surface_get_data(pixels) + static_cast<size_t>(rect.top) * stride + rect.left * 4;
    Text2D::BytesToSurface(static_cast<const uint8_t*>(srcData), pitch, width, height, bgra, StoredAlphaMode(), origin,
                           stride);
    cairo_surface_mark_dirty(pixels);
    const bool stored = StorePixels(pixels);
    cairo_surface_destroy(pixels);
    return stored ? S_OK : E_FAIL;
}

HRESULT FD2D1Bitmap::ReadPixels(DXGI_FORMAT format, D2D1_ALPHA_MODE alphaMode, void* destination, UINT32 rowPitch)
{
    const D2D1_SIZE_U size = GetPixelSize();
    bool bgra = false;
    // Unsupported formats, UNKNOWN alpha, a null buffer or rows shorter than width*4 are rejected
    // before any pixels are touched.
    if (!Text2D::GetByteOrder(format, &bgra) || alphaMode == D2D1_ALPHA_MODE_UNKNOWN || !destination ||
        rowPitch < size.width * 4)
        return E_INVALIDARG;
    cairo_surface_t* pixels = LoadPixels(true);
    if (!pixels)
        return E_FAIL;
    cairo_surface_flush(pixels);
    // Converts from the stored form into the requested byte order and alpha mode, rowPitch bytes
    // apart.
    Text2D::SurfaceToBytes(cairo_image_surface_get_data(pixels), cairo_image_surface_get_stride(pixels), size.width,
                           size.height, bgra, alphaMode, static_cast<uint8_t*>(destination), rowPitch);
    cairo_surface_destroy(pixels);
    return S_OK;
}

HRESULT FD2D1Bitmap::WritePixels(DXGI_FORMAT format, D2D1_ALPHA_MODE alphaMode, const void* source, UINT32 rowPitch)
{
    const D2D1_SIZE_U size = GetPixelSize();
    bool bgra = false;
    if (!Text2D::GetByteOrder(format, &bgra) || alphaMode == D2D1_ALPHA_MODE_UNKNOWN || !source ||
        rowPitch < size.width * 4)
        return E_INVALIDARG;
    // The caller's alpha mode is overridden, so a bitmap stored as IGNORE governs its own
    // conversion.
    if (StoredAlphaMode() == D2D1_ALPHA_MODE_IGNORE)
        alphaMode = D2D1_ALPHA_MODE_IGNORE;
    // Nothing is read, since every pixel is overwritten below.
    cairo_surface_t* pixels = LoadPixels(false);
    if (!pixels)
        return E_FAIL;
    cairo_surface_flush(pixels);
    Text2D::BytesToSurface(static_cast<const uint8_t*>(source), rowPitch, size.width, size.height, bgra, alphaMode,
                           cairo_image_surface_get_data(pixels), cairo_image_surface_get_stride(pixels));
    cairo_surface_mark_dirty(pixels);
    const bool stored = StorePixels(pixels);
    cairo_surface_destroy(pixels);
    return stored ? S_OK : E_FAIL;
}
