#include "Text2D/D2D1Objects.h"

#include <vector>

FD2D1Bitmap::FD2D1Bitmap(ID2D1Factory* factory, cairo_surface_t* surface, const D2D1_BITMAP_PROPERTIES1& properties,
                         IText2DSurface* external)
    : TD2D1Resource(factory), Surface(surface), Properties(properties), External(external)
{
    if (External)
        External->AddRef();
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
    return Properties.pixelFormat.alphaMode == D2D1_ALPHA_MODE_IGNORE ? D2D1_ALPHA_MODE_IGNORE
                                                                       : D2D1_ALPHA_MODE_PREMULTIPLIED;
}

bool FD2D1Bitmap::Refresh() { return TargetUses > 0 || ReadExternal(); }

bool FD2D1Bitmap::Commit() { return TargetUses > 0 || WriteExternal(); }

bool FD2D1Bitmap::AcquireAsTarget()
{
    const bool loaded = ReadExternal();
    ++TargetUses;
    return loaded;
}

bool FD2D1Bitmap::ReleaseAsTarget()
{
    --TargetUses;
    return WriteExternal();
}

bool FD2D1Bitmap::MoveExternalPixels(bool read)
{
    if (!External)
        return true;
    const D2D1_SIZE_U size = GetPixelSize();
    // The surface fills rows of its own size: one that changed size no longer fits.
    const D2D1_SIZE_U surfaceSize = External->GetPixelSize();
    if (surfaceSize.width != size.width || surfaceSize.height != size.height)
        return false;
    bool bgra = false;
    Text2D::GetByteOrder(Properties.pixelFormat.format, &bgra);
    std::vector<uint8_t> pixels(static_cast<size_t>(size.width) * size.height * 4);
    if (read)
    {
        if (!External->ReadPixels(pixels.data(), size.width * 4))
            return false;
        cairo_surface_flush(Surface);
        Text2D::BytesToSurface(pixels.data(), size.width * 4, size.width, size.height, bgra, StoredAlphaMode(),
                               cairo_image_surface_get_data(Surface), cairo_image_surface_get_stride(Surface));
        cairo_surface_mark_dirty(Surface);
        return true;
    }
    cairo_surface_flush(Surface);
    Text2D::SurfaceToBytes(cairo_image_surface_get_data(Surface), cairo_image_surface_get_stride(Surface), size.width,
                           size.height, bgra, StoredAlphaMode(), pixels.data(), size.width * 4);
    return External->WritePixels(pixels.data(), size.width * 4);
}

HRESULT FD2D1Bitmap::CopyFromMemory(const D2D1_RECT_U* dstRect, const void* srcData, UINT32 pitch)
{
    const D2D1_SIZE_U size = GetPixelSize();
    const D2D1_RECT_U rect = dstRect ? *dstRect : D2D1_RECT_U{0, 0, size.width, size.height};
    if (!srcData || rect.left > rect.right || rect.top > rect.bottom || rect.right > size.width ||
        rect.bottom > size.height)
        return E_INVALIDARG;
    const UINT32 width = rect.right - rect.left;
    const UINT32 height = rect.bottom - rect.top;
    if (height > 0 && pitch < width * 4)
        return E_INVALIDARG;
    if (!Refresh())
        return E_FAIL;
    bool bgra = false;
    Text2D::GetByteOrder(Properties.pixelFormat.format, &bgra);
    cairo_surface_flush(Surface);
    const int stride = cairo_image_surface_get_stride(Surface);
    uint8_t* origin = cairo_image_surface_get_data(Surface) + static_cast<size_t>(rect.top) * stride + rect.left * 4;
    Text2D::BytesToSurface(static_cast<const uint8_t*>(srcData), pitch, width, height, bgra, StoredAlphaMode(), origin,
                           stride);
    cairo_surface_mark_dirty(Surface);
    return Commit() ? S_OK : E_FAIL;
}

HRESULT FD2D1Bitmap::ReadPixels(DXGI_FORMAT format, D2D1_ALPHA_MODE alphaMode, void* destination, UINT32 rowPitch)
{
    const D2D1_SIZE_U size = GetPixelSize();
    bool bgra = false;
    if (!Text2D::GetByteOrder(format, &bgra) || alphaMode == D2D1_ALPHA_MODE_UNKNOWN || !destination ||
        rowPitch < size.width * 4)
        return E_INVALIDARG;
    if (!Refresh())
        return E_FAIL;
    cairo_surface_flush(Surface);
    Text2D::SurfaceToBytes(cairo_image_surface_get_data(Surface), cairo_image_surface_get_stride(Surface), size.width,
                           size.height, bgra, alphaMode, static_cast<uint8_t*>(destination), rowPitch);
    return S_OK;
}

HRESULT FD2D1Bitmap::WritePixels(DXGI_FORMAT format, D2D1_ALPHA_MODE alphaMode, const void* source, UINT32 rowPitch)
{
    const D2D1_SIZE_U size = GetPixelSize();
    bool bgra = false;
    if (!Text2D::GetByteOrder(format, &bgra) || alphaMode == D2D1_ALPHA_MODE_UNKNOWN || !source ||
        rowPitch < size.width * 4)
        return E_INVALIDARG;
    if (StoredAlphaMode() == D2D1_ALPHA_MODE_IGNORE)
        alphaMode = D2D1_ALPHA_MODE_IGNORE;
    cairo_surface_flush(Surface);
    Text2D::BytesToSurface(static_cast<const uint8_t*>(source), rowPitch, size.width, size.height, bgra, alphaMode,
                           cairo_image_surface_get_data(Surface), cairo_image_surface_get_stride(Surface));
    cairo_surface_mark_dirty(Surface);
    return Commit() ? S_OK : E_FAIL;
}
