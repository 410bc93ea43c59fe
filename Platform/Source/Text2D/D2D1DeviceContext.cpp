/*
 * Implements a Direct2D device context on top of Cairo. It creates brushes and bitmaps, holds one
 * target bitmap, and turns drawing calls into Cairo paths painted on the target's surface.
 * BeginDraw attaches the target by acquiring it and creating a cairo_t on its surface. EndDraw
 * destroys that context, flushes and releases the target, and returns the first error recorded
 * since the previous EndDraw. Each drawing call runs between BeginPrimitive, which saves Cairo
 * state and installs the transform and brush colour, and EndPrimitive, which restores it. On a
 * layered target, each call first reports through MarkDirty the device-space box it may touch.
 */
#include "Text2D/D2D1Objects.h"
#include "Text2D/DWriteObjects.h"

#include <algorithm>
#include <cmath>

namespace
{
// Direct2D's largest bitmap edge.
constexpr UINT32 MaxBitmapSize = 16384;
// Box edges beyond this (an "unbounded" layout width, say) are clamped before Cairo sees them.
constexpr double MaxCoordinate = 1.0e7;

// Keeps huge or infinite edges finite, so a layout width such as FLT_MAX becomes 1e7.
double ClampCoordinate(double value) { return std::clamp(value, -MaxCoordinate, MaxCoordinate); }

// Validates and completes the properties of a bitmap made from pixels or a surface.
HRESULT CompleteProperties(const D2D1_BITMAP_PROPERTIES1* given, DXGI_FORMAT defaultFormat,
                           D2D1_BITMAP_PROPERTIES1* properties)
{
    *properties = given ? *given : D2D1_BITMAP_PROPERTIES1{{DXGI_FORMAT_UNKNOWN, D2D1_ALPHA_MODE_UNKNOWN}, 96.0f, 96.0f,
                                                            D2D1_BITMAP_OPTIONS_NONE, nullptr};
    // The fallback format is B8G8R8A8 for CreateBitmap and the surface's own format for
    // CreateBitmapFromSurface.
    if (properties->pixelFormat.format == DXGI_FORMAT_UNKNOWN)
        properties->pixelFormat.format = defaultFormat;
    // Only premultiplied and ignore survive the check below, so an unknown alpha mode becomes
    // premultiplied first.
    if (properties->pixelFormat.alphaMode == D2D1_ALPHA_MODE_UNKNOWN)
        properties->pixelFormat.alphaMode = D2D1_ALPHA_MODE_PREMULTIPLIED;
    bool bgra = false;
    // A format is accepted only when GetByteOrder can map it to a byte order.
    if (!Text2D::GetByteOrder(properties->pixelFormat.format, &bgra) ||
        (properties->pixelFormat.alphaMode != D2D1_ALPHA_MODE_PREMULTIPLIED &&
         properties->pixelFormat.alphaMode != D2D1_ALPHA_MODE_IGNORE))
        return D2DERR_UNSUPPORTED_PIXEL_FORMAT;
    // A bitmap that cannot be drawn from is only allowed as a target.
    if ((properties->bitmapOptions & D2D1_BITMAP_OPTIONS_CANNOT_DRAW) &&
        !(properties->bitmapOptions & D2D1_BITMAP_OPTIONS_TARGET))
        return E_INVALIDARG;
    // Colour contexts are rejected outright, as are negative dpi values.
    if (properties->colorContext || properties->dpiX < 0.0f || properties->dpiY < 0.0f)
        return E_INVALIDARG;
    // Two zeros mean the default of 96. A single zero falls to the check below and fails; for
    // example, dpiX 0 with dpiY 120 gives E_INVALIDARG. The negated comparison also rejects NaN.
    if (properties->dpiX == 0.0f && properties->dpiY == 0.0f)
        properties->dpiX = properties->dpiY = 96.0f;
    if (!(properties->dpiX > 0.0f) || !(properties->dpiY > 0.0f))
        return E_INVALIDARG;
    return S_OK;
}

// Builds the arc on a unit circle under a scaled matrix. Cairo keeps path points in device space,
// so restoring the matrix afterwards leaves the shape elliptic while the later stroke width stays
// unscaled.
void AddEllipticArc(cairo_t* cr, double centerX, double centerY, double radiusX, double radiusY, double angle0,
                    double angle1)
{
    cairo_save(cr);
    cairo_translate(cr, centerX, centerY);
    cairo_scale(cr, radiusX, radiusY);
    cairo_arc(cr, 0.0, 0.0, 1.0, angle0, angle1);
    cairo_restore(cr);
}
} // namespace

// Cairo takes non-premultiplied colour here. Opacity scales only alpha: an alpha of 0.5 with an
// opacity of 0.5 paints at 0.25.
void FD2D1SolidColorBrush::Apply(cairo_t* cr) const
{
    auto unit = [](FLOAT value) { return std::clamp(static_cast<double>(value), 0.0, 1.0); };
    cairo_set_source_rgba(cr, unit(Color.r), unit(Color.g), unit(Color.b), unit(Color.a) * unit(Opacity));
}

FD2D1DeviceContext::FD2D1DeviceContext(ID2D1Factory* factory, ID2D1Device* device) : TD2D1Resource(factory), Device(device)
{
    // The context keeps its device alive for its whole lifetime.
    Device->AddRef();
}

FD2D1DeviceContext::~FD2D1DeviceContext()
{
    // A context destroyed in the middle of a drawing still hands the target back through
    // ReleaseAsTarget, and it does so before its reference to the target is dropped.
    if (Drawing)
        DetachTarget();
    if (Target)
        Target->Release();
    Device->Release();
}

HRESULT FD2D1DeviceContext::CreateSolidColorBrush(const D2D1_COLOR_F* color, const D2D1_BRUSH_PROPERTIES* brushProperties,
                                                  ID2D1SolidColorBrush** solidColorBrush)
{
    // The out pointer is cleared before the other checks, so every failure leaves it null.
    if (!solidColorBrush)
        return E_INVALIDARG;
    *solidColorBrush = nullptr;
    if (!color)
        return E_INVALIDARG;
    *solidColorBrush = new FD2D1SolidColorBrush(Factory, *color, brushProperties ? brushProperties->opacity : 1.0f);
    return S_OK;
}

HRESULT FD2D1DeviceContext::CreateBitmap(D2D1_SIZE_U size, const void* srcData, UINT32 pitch,
                                         const D2D1_BITMAP_PROPERTIES1* bitmapProperties, ID2D1Bitmap1** bitmap)
{
    if (!bitmap)
        return E_INVALIDARG;
    *bitmap = nullptr;
    D2D1_BITMAP_PROPERTIES1 properties;
    const HRESULT result = CompleteProperties(bitmapProperties, DXGI_FORMAT_B8G8R8A8_UNORM, &properties);
    if (FAILED(result))
        return result;
    // The limit applies to each edge on its own. Since 16384 * 4 fits in UINT32, the pitch product
    // below cannot overflow.
    if (size.width > MaxBitmapSize || size.height > MaxBitmapSize)
        return D2DERR_MAX_TEXTURE_SIZE_EXCEEDED;
    // Each source row must hold at least width * 4 bytes; a width of 100 needs a pitch of at least
    // 400. An empty bitmap or one without data skips the check.
    if (srcData && size.height > 0 && pitch < size.width * 4)
        return E_INVALIDARG;
    // Storage is always Cairo's premultiplied ARGB32, whatever format was requested.
    // BytesToSurface converts byte order and alpha mode on the way in.
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width), static_cast<int>(size.height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        // A failed Cairo surface is still an object that must be destroyed.
        cairo_surface_destroy(surface);
        return E_OUTOFMEMORY;
    }
    bool bgra = false;
    // CompleteProperties has already validated the format, so the result is not checked again.
    Text2D::GetByteOrder(properties.pixelFormat.format, &bgra);
    // Cairo requires a flush before its pixel data is written directly, and mark_dirty afterwards.
    cairo_surface_flush(surface);
    if (srcData)
        Text2D::BytesToSurface(static_cast<const uint8_t*>(srcData), pitch, size.width, size.height, bgra,
                               properties.pixelFormat.alphaMode, cairo_image_surface_get_data(surface),
                               cairo_image_surface_get_stride(surface));
    else if (properties.pixelFormat.alphaMode == D2D1_ALPHA_MODE_IGNORE)
    {
        // An opaque bitmap of zeros is opaque black.
        cairo_t* cr = cairo_create(surface);
        // SOURCE replaces the transparent zeros Cairo starts with instead of blending over them.
        cairo_set_source_rgb(cr, 0.0, 0.0, 0.0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cairo_surface_mark_dirty(surface);
    *bitmap = new FD2D1Bitmap(Factory, surface, properties, nullptr);
    return S_OK;
}

HRESULT FD2D1DeviceContext::CreateBitmapFromSurface(IText2DSurface* surface, const D2D1_BITMAP_PROPERTIES1* bitmapProperties,
                                                    ID2D1Bitmap1** bitmap)
{
    if (!bitmap)
        return E_INVALIDARG;
    *bitmap = nullptr;
    if (!surface)
        return E_INVALIDARG;
    const DXGI_FORMAT surfaceFormat = surface->GetFormat();
    bool surfaceBgra = false;
    // The external surface's own format must be mappable even when the caller asks for a different
    // one.
    if (!Text2D::GetByteOrder(surfaceFormat, &surfaceBgra))
        return D2DERR_UNSUPPORTED_PIXEL_FORMAT;
    D2D1_BITMAP_PROPERTIES1 properties;
    const HRESULT result = CompleteProperties(bitmapProperties, surfaceFormat, &properties);
    if (FAILED(result))
        return result;
    bool bgra = false;
    Text2D::GetByteOrder(properties.pixelFormat.format, &bgra);
    // A requested format may differ from the surface's only if it keeps the same byte order.
    if (bgra != surfaceBgra)
        return D2DERR_UNSUPPORTED_PIXEL_FORMAT;
    const D2D1_SIZE_U size = surface->GetPixelSize();
    if (size.width > MaxBitmapSize || size.height > MaxBitmapSize)
        return D2DERR_MAX_TEXTURE_SIZE_EXCEEDED;
    // The pixels start empty; the bitmap loads them from the external surface when it is
    // refreshed.
    cairo_surface_t* pixels =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(size.width), static_cast<int>(size.height));
    if (cairo_surface_status(pixels) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(pixels);
        return E_OUTOFMEMORY;
    }
    *bitmap = new FD2D1Bitmap(Factory, pixels, properties, surface);
    return S_OK;
}

// Only the first failure is kept. Later errors are dropped until EndDraw returns it and resets
// Error.
void FD2D1DeviceContext::RecordError(HRESULT error)
{
    if (SUCCEEDED(Error))
        Error = error;
}

void FD2D1DeviceContext::AttachTarget()
{
    if (!Target)
        return;
    // A failed acquisition is recorded, but drawing still proceeds on the surface.
    if (!Target->AcquireAsTarget())
        RecordError(E_FAIL);
    // Without a target Cairo stays null, so BeginPrimitive refuses every drawing call.
    Cairo = cairo_create(Target->GetSurface());
}

void FD2D1DeviceContext::DetachTarget()
{
    if (!Target)
        return;
    // Destroying the context and flushing come before the release, so every stroke has reached the
    // surface when the target writes it back.
    cairo_destroy(Cairo);
    Cairo = nullptr;
    cairo_surface_flush(Target->GetSurface());
    if (!Target->ReleaseAsTarget())
        RecordError(E_FAIL);
}

void FD2D1DeviceContext::SetTarget(ID2D1Image* image)
{
    // An image that is not a target bitmap is held as no target, and InvalidTarget makes the next
    // EndDraw report D2DERR_INVALID_TARGET.
    FD2D1Bitmap* bitmap = image ? dynamic_cast<FD2D1Bitmap*>(image) : nullptr;
    InvalidTarget = image && (!bitmap || !bitmap->IsTarget());
    if (InvalidTarget)
        bitmap = nullptr;
    if (bitmap == Target)
        return;
    // Mid-drawing, the old target is handed back before the swap and the new one is attached after
    // it. The new target is AddRef'd before the old one is released.
    if (Drawing)
        DetachTarget();
    if (bitmap)
        bitmap->AddRef();
    if (Target)
        Target->Release();
    Target = bitmap;
    if (Drawing)
        AttachTarget();
}

void FD2D1DeviceContext::GetTarget(ID2D1Image** image)
{
    // The caller receives its own reference, or null when there is no target or it was invalid.
    if (!image)
        return;
    *image = Target;
    if (Target)
        Target->AddRef();
}

void FD2D1DeviceContext::BeginDraw()
{
    if (Drawing)
    {
        // A nested BeginDraw leaves the current drawing running and only records the error.
        RecordError(D2DERR_WRONG_STATE);
        return;
    }
    Drawing = true;
    AttachTarget();
}

HRESULT FD2D1DeviceContext::EndDraw(D2D1_TAG* tag1, D2D1_TAG* tag2)
{
    // Tags are always zeroed. A call outside a drawing returns its error directly and leaves Error
    // untouched.
    if (tag1)
        *tag1 = 0;
    if (tag2)
        *tag2 = 0;
    if (!Drawing)
        return D2DERR_WRONG_STATE;
    Drawing = false;
    DetachTarget();
    // These errors are recorded after the detach, so an earlier failure takes precedence over
    // them.
    if (InvalidTarget)
        RecordError(D2DERR_INVALID_TARGET);
    else if (!Target)
        RecordError(D2DERR_NOT_INITIALIZED);
    const HRESULT result = Error;
    Error = S_OK;
    return result;
}

void FD2D1DeviceContext::SetTransform(const D2D1_MATRIX_3X2_F* transform)
{
    if (transform)
        Transform = *transform;
}

void FD2D1DeviceContext::GetTransform(D2D1_MATRIX_3X2_F* transform)
{
    if (transform)
        *transform = Transform;
}

// A null brush is allowed: DrawBitmap sets its own source. Any other brush must be a solid colour
// brush, or nothing is drawn and no error is recorded.
bool FD2D1DeviceContext::BeginPrimitive(ID2D1Brush* brush)
{
    if (!Drawing)
    {
        RecordError(D2DERR_WRONG_STATE);
        return false;
    }
    // No Cairo context means there is no usable target; EndDraw reports that case.
    if (!Cairo)
        return false;
    const FD2D1SolidColorBrush* solid = nullptr;
    if (brush)
    {
        solid = dynamic_cast<FD2D1SolidColorBrush*>(brush);
        if (!solid)
            return false;
    }
    cairo_save(Cairo);
    cairo_matrix_t matrix;
    // Direct2D's row-vector 3x2 matrix maps element for element onto Cairo's xx, yx, xy, yy, x0,
    // y0. It replaces the device matrix outright.
    cairo_matrix_init(&matrix, Transform._11, Transform._12, Transform._21, Transform._22, Transform._31, Transform._32);
    cairo_set_matrix(Cairo, &matrix);
    cairo_set_operator(Cairo, CAIRO_OPERATOR_OVER);
    cairo_set_antialias(Cairo, CAIRO_ANTIALIAS_DEFAULT);
    if (solid)
        solid->Apply(Cairo);
    // Any path left from before is discarded so the primitive starts clean.
    cairo_new_path(Cairo);
    return true;
}

// The restore also drops any clip that DrawLayout or DrawBitmap set inside the primitive.
void FD2D1DeviceContext::EndPrimitive() { cairo_restore(Cairo); }

void FD2D1DeviceContext::MarkDirty(double x0, double y0, double x1, double y1)
{
    // Only layered targets track a dirty rectangle.
    if (!Target || !Target->IsLayered())
        return;
    // Nothing lands outside the clip.
    double clipX0, clipY0, clipX1, clipY1;
    // The clip extents are in the same user space as the box, so they are intersected directly.
    // For example, a clip of 0..100 with a box of -5..50 leaves 0..50.
    cairo_clip_extents(Cairo, &clipX0, &clipY0, &clipX1, &clipY1);
    x0 = std::max(x0, clipX0);
    y0 = std::max(y0, clipY0);
    x1 = std::min(x1, clipX1);
    y1 = std::min(y1, clipY1);
    // The negated comparisons also end on NaN edges.
    if (!(x0 < x1) || !(y0 < y1))
        return;
    double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
    // Bit 0 of the corner index picks x1 and bit 1 picks y1, visiting all four corners. Their
    // device-space bounding box still covers the box when the transform rotates or skews it.
    for (int corner = 0; corner < 4; ++corner)
    {
        double x = ClampCoordinate((corner & 1) ? x1 : x0);
        double y = ClampCoordinate((corner & 2) ? y1 : y0);
        cairo_user_to_device(Cairo, &x, &y);
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    // Antialiasing reaches the pixels an edge crosses; one more on each side absorbs rounding.
    Target->AddDirty(left - 1.0, top - 1.0, right + 1.0, bottom + 1.0);
}

void FD2D1DeviceContext::Stroke(FLOAT strokeWidth)
{
    // Direct2D's default stroke: flat caps, miter joins with a limit of 10.
    cairo_set_line_width(Cairo, std::max(0.0, static_cast<double>(strokeWidth)));
    cairo_set_line_cap(Cairo, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(Cairo, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(Cairo, 10.0);
    if (Target && Target->IsLayered())
    {
        // The stroke's extents, and the path's for strokes too thin to have any.
        double x0, y0, x1, y1, pathX0, pathY0, pathX1, pathY1;
        // A zero-width stroke has empty stroke extents, so the path extents keep the dirty box
        // from vanishing. The extra unit on each side is in user space.
        cairo_stroke_extents(Cairo, &x0, &y0, &x1, &y1);
        cairo_path_extents(Cairo, &pathX0, &pathY0, &pathX1, &pathY1);
        MarkDirty(std::min(x0, pathX0) - 1.0, std::min(y0, pathY0) - 1.0, std::max(x1, pathX1) + 1.0,
                  std::max(y1, pathY1) + 1.0);
    }
    // The stroke consumes the path, so its extents are taken before this call.
    cairo_stroke(Cairo);
}

void FD2D1DeviceContext::DrawLayout(FDWriteTextLayout* layout, double x, double y, bool clip, bool snap)
{
    if (clip)
    {
        // Clamping lets an unbounded maximum width or height still form a usable clip. The clip
        // stays until EndPrimitive restores state.
        cairo_rectangle(Cairo, ClampCoordinate(x), ClampCoordinate(y), ClampCoordinate(layout->GetMaxWidth()),
                        ClampCoordinate(layout->GetMaxHeight()));
        cairo_clip(Cairo);
    }
    if (snap)
    {
        // The text origin lands on a whole device pixel.
        cairo_user_to_device(Cairo, &x, &y);
        x = std::round(x);
        y = std::round(y);
        cairo_device_to_user(Cairo, &x, &y);
    }
    if (Target && Target->IsLayered())
    {
        double x0, y0, x1, y1;
        // The ink box is measured at the snapped origin, so the dirty area matches what is drawn.
        layout->GetInkBox(x, y, &x0, &y0, &x1, &y1);
        // Hinting and antialiasing may reach a little past the ink Pango reports.
        MarkDirty(x0 - 2.0, y0 - 2.0, x1 + 2.0, y1 + 2.0);
    }
    layout->Draw(Cairo, x, y);
}

void FD2D1DeviceContext::DrawText(const WCHAR* string, UINT32 stringLength, IDWriteTextFormat* textFormat,
                                  const D2D1_RECT_F* layoutRect, ID2D1Brush* defaultFillBrush,
                                  D2D1_DRAW_TEXT_OPTIONS options, DWRITE_MEASURING_MODE measuringMode)
{
    FTextFormatHolder* format = textFormat ? FTextFormatHolder::FromFormat(textFormat) : nullptr;
    // Argument errors are recorded even outside a drawing, before BeginPrimitive checks the state.
    if (!format || !layoutRect || (!string && stringLength > 0))
    {
        RecordError(E_INVALIDARG);
        return;
    }
    if (!BeginPrimitive(defaultFillBrush))
        return;
    // An inverted layout rectangle yields a zero width or height rather than a negative one.
    const FLOAT width = std::max(0.0f, layoutRect->right - layoutRect->left);
    const FLOAT height = std::max(0.0f, layoutRect->bottom - layoutRect->top);
    // The temporary layout is released right after drawing.
    FDWriteTextLayout* layout =
        new FDWriteTextLayout(format->GetFactory(), format->GetSettings(), string, stringLength, width, height);
    DrawLayout(layout, layoutRect->left, layoutRect->top, (options & D2D1_DRAW_TEXT_OPTIONS_CLIP) != 0,
               (options & D2D1_DRAW_TEXT_OPTIONS_NO_SNAP) == 0);
    layout->Release();
    EndPrimitive();
}

void FD2D1DeviceContext::DrawTextLayout(D2D1_POINT_2F origin, IDWriteTextLayout* textLayout, ID2D1Brush* defaultFillBrush,
                                        D2D1_DRAW_TEXT_OPTIONS options)
{
    // Only this library's own layout objects can be drawn. The caller keeps its reference.
    FDWriteTextLayout* layout = textLayout ? dynamic_cast<FDWriteTextLayout*>(textLayout) : nullptr;
    if (!layout)
    {
        RecordError(E_INVALIDARG);
        return;
    }
    if (!BeginPrimitive(defaultFillBrush))
        return;
    DrawLayout(layout, origin.x, origin.y, (options & D2D1_DRAW_TEXT_OPTIONS_CLIP) != 0,
               (options & D2D1_DRAW_TEXT_OPTIONS_NO_SNAP) == 0);
    EndPrimitive();
}

void FD2D1DeviceContext::DrawLine(D2D1_POINT_2F point0, D2D1_POINT_2F point1, ID2D1Brush* brush, FLOAT strokeWidth,
                                  ID2D1StrokeStyle* strokeStyle)
{
    // A null brush returns silently, with no error recorded.
    if (!brush || !BeginPrimitive(brush))
        return;
    cairo_move_to(Cairo, point0.x, point0.y);
    cairo_line_to(Cairo, point1.x, point1.y);
    Stroke(strokeWidth);
    EndPrimitive();
}

void FD2D1DeviceContext::DrawRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush, FLOAT strokeWidth,
                                       ID2D1StrokeStyle* strokeStyle)
{
    if (!rect || !brush || !BeginPrimitive(brush))
        return;
    cairo_rectangle(Cairo, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    Stroke(strokeWidth);
    EndPrimitive();
}

void FD2D1DeviceContext::FillRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush)
{
    if (!rect || !brush || !BeginPrimitive(brush))
        return;
    // The rectangle keeps its signed width and height; Cairo accepts negative extents.
    cairo_rectangle(Cairo, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    double x0, y0, x1, y1;
    // Filling consumes the path, so its extents are read first.
    cairo_fill_extents(Cairo, &x0, &y0, &x1, &y1);
    MarkDirty(x0, y0, x1, y1);
    cairo_fill(Cairo);
    EndPrimitive();
}

void FD2D1DeviceContext::DrawRoundedRectangle(const D2D1_ROUNDED_RECT* roundedRect, ID2D1Brush* brush, FLOAT strokeWidth,
                                              ID2D1StrokeStyle* strokeStyle)
{
    if (!roundedRect || !brush || !BeginPrimitive(brush))
        return;
    // Edges are normalised so that the radius clamp below works on a positive size.
    const double left = std::min(roundedRect->rect.left, roundedRect->rect.right);
    const double right = std::max(roundedRect->rect.left, roundedRect->rect.right);
    const double top = std::min(roundedRect->rect.top, roundedRect->rect.bottom);
    const double bottom = std::max(roundedRect->rect.top, roundedRect->rect.bottom);
    // Radii larger than half the rectangle are clamped, as Direct2D does.
    const double radiusX = std::min(std::fabs(static_cast<double>(roundedRect->radiusX)), (right - left) * 0.5);
    const double radiusY = std::min(std::fabs(static_cast<double>(roundedRect->radiusY)), (bottom - top) * 0.5);
    // A zero radius on either axis degrades to a plain rectangle.
    if (radiusX <= 0.0 || radiusY <= 0.0)
        cairo_rectangle(Cairo, left, top, right - left, bottom - top);
    else
    {
        // The corners run clockwise from the top right. Cairo joins each arc to the previous one
        // with the straight edge between them.
        AddEllipticArc(Cairo, right - radiusX, top + radiusY, radiusX, radiusY, -M_PI / 2.0, 0.0);
        AddEllipticArc(Cairo, right - radiusX, bottom - radiusY, radiusX, radiusY, 0.0, M_PI / 2.0);
        AddEllipticArc(Cairo, left + radiusX, bottom - radiusY, radiusX, radiusY, M_PI / 2.0, M_PI);
        AddEllipticArc(Cairo, left + radiusX, top + radiusY, radiusX, radiusY, M_PI, 1.5 * M_PI);
        cairo_close_path(Cairo);
    }
    Stroke(strokeWidth);
    EndPrimitive();
}

void FD2D1DeviceContext::DrawEllipse(const D2D1_ELLIPSE* ellipse, ID2D1Brush* brush, FLOAT strokeWidth,
                                     ID2D1StrokeStyle* strokeStyle)
{
    if (!ellipse || !brush || !BeginPrimitive(brush))
        return;
    const double radiusX = std::fabs(static_cast<double>(ellipse->radiusX));
    const double radiusY = std::fabs(static_cast<double>(ellipse->radiusY));
    if (radiusX <= 0.0 || radiusY <= 0.0)
    {
        // A flat ellipse strokes as a line through its centre.
        cairo_move_to(Cairo, ellipse->point.x - radiusX, ellipse->point.y - radiusY);
        cairo_line_to(Cairo, ellipse->point.x + radiusX, ellipse->point.y + radiusY);
    }
    else
    {
        // A new sub-path keeps the arc from being joined to an earlier current point.
        cairo_new_sub_path(Cairo);
        AddEllipticArc(Cairo, ellipse->point.x, ellipse->point.y, radiusX, radiusY, 0.0, 2.0 * M_PI);
        cairo_close_path(Cairo);
    }
    Stroke(strokeWidth);
    EndPrimitive();
}

void FD2D1DeviceContext::DrawBitmap(ID2D1Bitmap* bitmap, const D2D1_RECT_F* destinationRectangle, FLOAT opacity,
                                    D2D1_BITMAP_INTERPOLATION_MODE interpolationMode, const D2D1_RECT_F* sourceRectangle)
{
    FD2D1Bitmap* source = bitmap ? dynamic_cast<FD2D1Bitmap*>(bitmap) : nullptr;
    // Drawing the target into itself, or drawing a bitmap marked CANNOT_DRAW, records
    // E_INVALIDARG.
    if (!source || !source->CanDraw() || source == Target)
    {
        RecordError(E_INVALIDARG);
        return;
    }
    if (!BeginPrimitive(nullptr))
        return;
    const D2D1_SIZE_F size = source->GetSize();
    const D2D1_SIZE_U pixels = source->GetPixelSize();
    // Both rectangles default to the whole bitmap in DIPs.
    const D2D1_RECT_F sourceRect = sourceRectangle ? *sourceRectangle : D2D1_RECT_F{0.0f, 0.0f, size.width, size.height};
    const D2D1_RECT_F destRect =
        destinationRectangle ? *destinationRectangle : D2D1_RECT_F{0.0f, 0.0f, size.width, size.height};
    const double sourceWidth = sourceRect.right - sourceRect.left;
    const double sourceHeight = sourceRect.bottom - sourceRect.top;
    const double destWidth = destRect.right - destRect.left;
    const double destHeight = destRect.bottom - destRect.top;
    // A degenerate rectangle, an empty bitmap or a failed Refresh draws nothing and records no
    // error.
    if (sourceWidth != 0.0 && sourceHeight != 0.0 && destWidth != 0.0 && destHeight != 0.0 && pixels.width > 0 &&
        pixels.height > 0 && source->Refresh())
    {
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source->GetSurface());
        // From destination space to the bitmap's pixels (its size in DIPs may differ at
        // another dpi).
        cairo_matrix_t matrix;
        // Cairo maps user space to pattern space, applying the steps from last to first. Example:
        // destination (10,10)-(110,60) and a 50x25 DIP bitmap of 100x50 pixels. The corner
        // (110,60) goes to (100,50), then scales by 0.5 to (50,25), gets the source offset of 0,
        // and is doubled to pixel (100,50).
        cairo_matrix_init_scale(&matrix, pixels.width / static_cast<double>(size.width),
                                pixels.height / static_cast<double>(size.height));
        cairo_matrix_translate(&matrix, sourceRect.left, sourceRect.top);
        cairo_matrix_scale(&matrix, sourceWidth / destWidth, sourceHeight / destHeight);
        cairo_matrix_translate(&matrix, -destRect.left, -destRect.top);
        cairo_pattern_set_matrix(pattern, &matrix);
        cairo_pattern_set_filter(pattern, interpolationMode == D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR
                                              ? CAIRO_FILTER_NEAREST
                                              : CAIRO_FILTER_BILINEAR);
        // PAD repeats the edge pixels, so bilinear sampling at the border does not fade into
        // transparency.
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
        cairo_set_source(Cairo, pattern);
        cairo_rectangle(Cairo, destRect.left, destRect.top, destWidth, destHeight);
        cairo_clip(Cairo);
        // Passing an infinite box lets MarkDirty's clip intersection reduce it to the destination
        // rectangle.
        MarkDirty(-HUGE_VAL, -HUGE_VAL, HUGE_VAL, HUGE_VAL); // the clip is the destination
        cairo_paint_with_alpha(Cairo, std::clamp(static_cast<double>(opacity), 0.0, 1.0));
        // Cairo keeps its own reference to the source until EndPrimitive restores state, so the
        // pattern can be released here.
        cairo_pattern_destroy(pattern);
    }
    EndPrimitive();
}
