#pragma once

// Direct2D stand-in: a factory, a device, a device context that draws shapes, text and
// bitmaps onto a target bitmap, a solid-colour brush and bitmaps, with the operations and
// meanings of the originals. Drawing runs on the CPU (Cairo, premultiplied alpha); a target
// bitmap either owns its pixels or wraps an IText2DSurface. Over a surface that blends, what is
// drawn between BeginDraw and EndDraw collects on a transparent layer and only the rectangle it
// covers is blended onto the texture at EndDraw (or SetTarget while drawing); over any other
// surface the whole texture is read at BeginDraw and written back at EndDraw.

#include "Text2D/DWrite.h"

#include <directx/dxgiformat.h>

struct D2D1_COLOR_F
{
    FLOAT r, g, b, a;
};

struct D2D1_POINT_2F
{
    FLOAT x, y;
};

struct D2D1_SIZE_U
{
    UINT32 width, height;
};

struct D2D1_SIZE_F
{
    FLOAT width, height;
};

struct D2D1_RECT_F
{
    FLOAT left, top, right, bottom;
};

struct D2D1_RECT_U
{
    UINT32 left, top, right, bottom;
};

// Row-vector convention: x' = x * _11 + y * _21 + _31, y' = x * _12 + y * _22 + _32.
struct D2D1_MATRIX_3X2_F
{
    FLOAT _11, _12;
    FLOAT _21, _22;
    FLOAT _31, _32;
};

struct D2D1_ELLIPSE
{
    D2D1_POINT_2F point;
    FLOAT radiusX, radiusY;
};

struct D2D1_ROUNDED_RECT
{
    D2D1_RECT_F rect;
    FLOAT radiusX, radiusY;
};

enum D2D1_ALPHA_MODE
{
    D2D1_ALPHA_MODE_UNKNOWN = 0,
    D2D1_ALPHA_MODE_PREMULTIPLIED = 1,
    D2D1_ALPHA_MODE_STRAIGHT = 2,
    D2D1_ALPHA_MODE_IGNORE = 3,
};

struct D2D1_PIXEL_FORMAT
{
    DXGI_FORMAT format;
    D2D1_ALPHA_MODE alphaMode;
};

enum D2D1_BITMAP_OPTIONS
{
    D2D1_BITMAP_OPTIONS_NONE = 0,
    D2D1_BITMAP_OPTIONS_TARGET = 1,
    D2D1_BITMAP_OPTIONS_CANNOT_DRAW = 2,
    D2D1_BITMAP_OPTIONS_CPU_READ = 4,
    D2D1_BITMAP_OPTIONS_GDI_COMPATIBLE = 8,
};

class ID2D1ColorContext; // not provided: bitmaps take a null colour context
class ID2D1StrokeStyle;  // not provided: strokes take a null style (solid, flat caps, miter joins)

struct D2D1_BITMAP_PROPERTIES1
{
    D2D1_PIXEL_FORMAT pixelFormat;
    FLOAT dpiX, dpiY;
    D2D1_BITMAP_OPTIONS bitmapOptions;
    ID2D1ColorContext* colorContext;
};

struct D2D1_BRUSH_PROPERTIES
{
    FLOAT opacity;
    D2D1_MATRIX_3X2_F transform;
};

enum D2D1_BITMAP_INTERPOLATION_MODE
{
    D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR = 0,
    D2D1_BITMAP_INTERPOLATION_MODE_LINEAR = 1,
};

enum D2D1_DRAW_TEXT_OPTIONS
{
    D2D1_DRAW_TEXT_OPTIONS_NONE = 0,
    D2D1_DRAW_TEXT_OPTIONS_NO_SNAP = 1,
    D2D1_DRAW_TEXT_OPTIONS_CLIP = 2,
    D2D1_DRAW_TEXT_OPTIONS_ENABLE_COLOR_FONT = 4,
};

inline D2D1_DRAW_TEXT_OPTIONS operator|(D2D1_DRAW_TEXT_OPTIONS a, D2D1_DRAW_TEXT_OPTIONS b)
{
    return static_cast<D2D1_DRAW_TEXT_OPTIONS>(static_cast<int>(a) | static_cast<int>(b));
}

inline D2D1_BITMAP_OPTIONS operator|(D2D1_BITMAP_OPTIONS a, D2D1_BITMAP_OPTIONS b)
{
    return static_cast<D2D1_BITMAP_OPTIONS>(static_cast<int>(a) | static_cast<int>(b));
}

enum D2D1_FACTORY_TYPE
{
    D2D1_FACTORY_TYPE_SINGLE_THREADED = 0,
    D2D1_FACTORY_TYPE_MULTI_THREADED = 1,
};

enum D2D1_DEBUG_LEVEL
{
    D2D1_DEBUG_LEVEL_NONE = 0,
    D2D1_DEBUG_LEVEL_ERROR = 1,
    D2D1_DEBUG_LEVEL_WARNING = 2,
    D2D1_DEBUG_LEVEL_INFORMATION = 3,
};

struct D2D1_FACTORY_OPTIONS
{
    D2D1_DEBUG_LEVEL debugLevel;
};

enum D2D1_DEVICE_CONTEXT_OPTIONS
{
    D2D1_DEVICE_CONTEXT_OPTIONS_NONE = 0,
    D2D1_DEVICE_CONTEXT_OPTIONS_ENABLE_MULTITHREADED_OPTIMIZATIONS = 1,
};

typedef UINT64 D2D1_TAG;

#define D2DERR_WRONG_STATE ((HRESULT)0x88990001L)
#define D2DERR_NOT_INITIALIZED ((HRESULT)0x88990002L)
#define D2DERR_INVALID_TARGET ((HRESULT)0x88990029L)
#define D2DERR_UNSUPPORTED_PIXEL_FORMAT ((HRESULT)0x88982F80L)
#define D2DERR_MAX_TEXTURE_SIZE_EXCEEDED ((HRESULT)0x8899001FL)

// Pixels of a texture that a target bitmap draws onto, provided by the texture's owner (the
// stand-in for the DXGI surface of a wrapped Direct3D texture). ReadPixels and WritePixels
// move GetPixelSize() rows of width x 4 bytes, rowPitch apart; the bytes are the texture's
// own: R8G8B8A8 or B8G8R8A8, premultiplied alpha (what Direct2D leaves in a texture). A
// surface whose size no longer matches the bitmap made over it is not read or written.
class IText2DSurface : public IUnknown
{
public:
    virtual D2D1_SIZE_U GetPixelSize() = 0;
    // DXGI_FORMAT_R8G8B8A8_UNORM(_SRGB) or DXGI_FORMAT_B8G8R8A8_UNORM(_SRGB).
    virtual DXGI_FORMAT GetFormat() = 0;
    virtual bool ReadPixels(void* destination, UINT32 rowPitch) = 0;
    virtual bool WritePixels(const void* source, UINT32 rowPitch) = 0;
    // Blends rows of premultiplied pixels (the texture's bytes, rect's width x 4 each, rowPitch
    // apart) source-over onto the rectangle of the texture; the rest of it is not touched.
    // Surfaces that cannot say false to CanBlendPixels.
    virtual bool CanBlendPixels() { return false; }
    virtual bool BlendPixels(const D2D1_RECT_U& rect, const void* source, UINT32 rowPitch) { return false; }
};
__CRT_UUID_DECL(IText2DSurface, 0xb523f3d6, 0xf37d, 0x42dd, 0x89, 0x34, 0xdb, 0x34, 0xd6, 0x83, 0x9b, 0x19)

class ID2D1Factory;

class ID2D1Resource : public IUnknown
{
public:
    virtual void GetFactory(ID2D1Factory** factory) = 0;
};

class ID2D1Image : public ID2D1Resource
{
};

class ID2D1Bitmap : public ID2D1Image
{
public:
    virtual D2D1_SIZE_F GetSize() = 0;
    virtual D2D1_SIZE_U GetPixelSize() = 0;
    virtual D2D1_PIXEL_FORMAT GetPixelFormat() = 0;
    virtual void GetDpi(FLOAT* dpiX, FLOAT* dpiY) = 0;
    // Copies rows in the bitmap's own format and alpha mode into the rectangle (null: all).
    virtual HRESULT CopyFromMemory(const D2D1_RECT_U* dstRect, const void* srcData, UINT32 pitch) = 0;
};

class ID2D1Bitmap1 : public ID2D1Bitmap
{
public:
    virtual D2D1_BITMAP_OPTIONS GetOptions() = 0;

    // Pixel access of this layer (Direct2D reaches texture memory through DXGI instead).
    // format: R8G8B8A8 or B8G8R8A8 (UNORM or SRGB); alphaMode: PREMULTIPLIED gives the bytes
    // Direct2D leaves in a texture, STRAIGHT divides the alpha out, IGNORE treats every pixel
    // as opaque. A surface-backed bitmap reads and writes its surface.
    virtual HRESULT ReadPixels(DXGI_FORMAT format, D2D1_ALPHA_MODE alphaMode, void* destination, UINT32 rowPitch) = 0;
    virtual HRESULT WritePixels(DXGI_FORMAT format, D2D1_ALPHA_MODE alphaMode, const void* source, UINT32 rowPitch) = 0;
};

class ID2D1Brush : public ID2D1Resource
{
public:
    virtual void SetOpacity(FLOAT opacity) = 0;
    virtual FLOAT GetOpacity() = 0;
};

class ID2D1SolidColorBrush : public ID2D1Brush
{
public:
    virtual void SetColor(const D2D1_COLOR_F* color) = 0;
    void SetColor(const D2D1_COLOR_F& color) { SetColor(&color); }
    virtual D2D1_COLOR_F GetColor() = 0;
};

// Drawing calls are recorded errors outside BeginDraw/EndDraw (EndDraw reports
// D2DERR_WRONG_STATE) and draw nothing without a target (EndDraw reports
// D2DERR_NOT_INITIALIZED). Every shape is antialiased and blended source-over.
class ID2D1DeviceContext : public ID2D1Resource
{
public:
    virtual HRESULT CreateSolidColorBrush(const D2D1_COLOR_F* color, const D2D1_BRUSH_PROPERTIES* brushProperties,
                                          ID2D1SolidColorBrush** solidColorBrush) = 0;
    // Formats R8G8B8A8 or B8G8R8A8 (UNORM or SRGB; UNKNOWN means B8G8R8A8) with alpha
    // PREMULTIPLIED (UNKNOWN means it) or IGNORE. Null data gives a bitmap of zeros.
    virtual HRESULT CreateBitmap(D2D1_SIZE_U size, const void* srcData, UINT32 pitch,
                                 const D2D1_BITMAP_PROPERTIES1* bitmapProperties, ID2D1Bitmap1** bitmap) = 0;
    // A bitmap over a texture's pixels. The format UNKNOWN in the properties takes the
    // surface's format; the alpha mode must be PREMULTIPLIED or IGNORE.
    virtual HRESULT CreateBitmapFromSurface(IText2DSurface* surface, const D2D1_BITMAP_PROPERTIES1* bitmapProperties,
                                            ID2D1Bitmap1** bitmap) = 0;

    virtual void SetTarget(ID2D1Image* image) = 0;
    virtual void GetTarget(ID2D1Image** image) = 0;
    virtual void BeginDraw() = 0;
    virtual HRESULT EndDraw(D2D1_TAG* tag1 = nullptr, D2D1_TAG* tag2 = nullptr) = 0;
    virtual void SetTransform(const D2D1_MATRIX_3X2_F* transform) = 0;
    void SetTransform(const D2D1_MATRIX_3X2_F& transform) { SetTransform(&transform); }
    virtual void GetTransform(D2D1_MATRIX_3X2_F* transform) = 0;

    // Lays the string out in the rectangle with the format's settings and draws it. CLIP cuts
    // at the rectangle; without NO_SNAP the text origin is snapped to whole device pixels.
    virtual void DrawText(const WCHAR* string, UINT32 stringLength, IDWriteTextFormat* textFormat,
                          const D2D1_RECT_F* layoutRect, ID2D1Brush* defaultFillBrush,
                          D2D1_DRAW_TEXT_OPTIONS options = D2D1_DRAW_TEXT_OPTIONS_NONE,
                          DWRITE_MEASURING_MODE measuringMode = DWRITE_MEASURING_MODE_NATURAL) = 0;
    // CLIP cuts at the layout box (origin, maximum width and height).
    virtual void DrawTextLayout(D2D1_POINT_2F origin, IDWriteTextLayout* textLayout, ID2D1Brush* defaultFillBrush,
                                D2D1_DRAW_TEXT_OPTIONS options = D2D1_DRAW_TEXT_OPTIONS_NONE) = 0;
    virtual void DrawLine(D2D1_POINT_2F point0, D2D1_POINT_2F point1, ID2D1Brush* brush, FLOAT strokeWidth = 1.0f,
                          ID2D1StrokeStyle* strokeStyle = nullptr) = 0;
    virtual void DrawRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush, FLOAT strokeWidth = 1.0f,
                               ID2D1StrokeStyle* strokeStyle = nullptr) = 0;
    virtual void FillRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush) = 0;
    virtual void DrawRoundedRectangle(const D2D1_ROUNDED_RECT* roundedRect, ID2D1Brush* brush,
                                      FLOAT strokeWidth = 1.0f, ID2D1StrokeStyle* strokeStyle = nullptr) = 0;
    virtual void DrawEllipse(const D2D1_ELLIPSE* ellipse, ID2D1Brush* brush, FLOAT strokeWidth = 1.0f,
                             ID2D1StrokeStyle* strokeStyle = nullptr) = 0;
    // Destination null: the bitmap's own size at the origin; source null: the whole bitmap.
    virtual void DrawBitmap(ID2D1Bitmap* bitmap, const D2D1_RECT_F* destinationRectangle = nullptr,
                            FLOAT opacity = 1.0f,
                            D2D1_BITMAP_INTERPOLATION_MODE interpolationMode = D2D1_BITMAP_INTERPOLATION_MODE_LINEAR,
                            const D2D1_RECT_F* sourceRectangle = nullptr) = 0;
};

class ID2D1DeviceContext1 : public ID2D1DeviceContext
{
};

class ID2D1DeviceContext2 : public ID2D1DeviceContext1
{
};

class ID2D1Device : public ID2D1Resource
{
public:
    virtual HRESULT CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS options, ID2D1DeviceContext2** deviceContext) = 0;
};

class ID2D1Device1 : public ID2D1Device
{
};

class ID2D1Device2 : public ID2D1Device1
{
};

class ID2D1Factory : public IUnknown
{
public:
    // The graphics device is only recorded (drawing runs on the CPU); it may be null.
    virtual HRESULT CreateDevice(IUnknown* graphicsDevice, ID2D1Device2** d2dDevice) = 0;
};

class ID2D1Factory1 : public ID2D1Factory
{
};

class ID2D1Factory2 : public ID2D1Factory1
{
};

class ID2D1Factory3 : public ID2D1Factory2
{
};

// The interface is named by the output type rather than by an IID.
HRESULT D2D1CreateFactory(D2D1_FACTORY_TYPE factoryType, const D2D1_FACTORY_OPTIONS* factoryOptions,
                          ID2D1Factory3** factory);

// Helpers of the d2d1helper kind.
namespace D2D1
{
inline D2D1_COLOR_F ColorF(FLOAT r, FLOAT g, FLOAT b, FLOAT a = 1.0f) { return {r, g, b, a}; }
inline D2D1_POINT_2F Point2F(FLOAT x = 0.0f, FLOAT y = 0.0f) { return {x, y}; }
inline D2D1_SIZE_U SizeU(UINT32 width = 0, UINT32 height = 0) { return {width, height}; }
inline D2D1_RECT_F RectF(FLOAT left = 0.0f, FLOAT top = 0.0f, FLOAT right = 0.0f, FLOAT bottom = 0.0f)
{
    return {left, top, right, bottom};
}
inline D2D1_ELLIPSE Ellipse(D2D1_POINT_2F center, FLOAT radiusX, FLOAT radiusY) { return {center, radiusX, radiusY}; }
inline D2D1_ROUNDED_RECT RoundedRect(const D2D1_RECT_F& rect, FLOAT radiusX, FLOAT radiusY)
{
    return {rect, radiusX, radiusY};
}
inline D2D1_MATRIX_3X2_F IdentityMatrix() { return {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}; }
inline D2D1_MATRIX_3X2_F Translation(FLOAT x, FLOAT y) { return {1.0f, 0.0f, 0.0f, 1.0f, x, y}; }
inline D2D1_MATRIX_3X2_F Scale(FLOAT x, FLOAT y) { return {x, 0.0f, 0.0f, y, 0.0f, 0.0f}; }
inline D2D1_PIXEL_FORMAT PixelFormat(DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN,
                                     D2D1_ALPHA_MODE alphaMode = D2D1_ALPHA_MODE_UNKNOWN)
{
    return {format, alphaMode};
}
inline D2D1_BITMAP_PROPERTIES1 BitmapProperties1(D2D1_BITMAP_OPTIONS options = D2D1_BITMAP_OPTIONS_NONE,
                                                 D2D1_PIXEL_FORMAT pixelFormat = PixelFormat(), FLOAT dpiX = 96.0f,
                                                 FLOAT dpiY = 96.0f, ID2D1ColorContext* colorContext = nullptr)
{
    return {pixelFormat, dpiX, dpiY, options, colorContext};
}
} // namespace D2D1
