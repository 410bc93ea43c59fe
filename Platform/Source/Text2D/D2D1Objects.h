#pragma once

// Direct2D objects over Cairo: the classes behind the D2D1.h interfaces.

#include "Text2D/Text2DInternal.h"

// Resources remember the factory that made them (GetFactory).
template <class Interface>
class TD2D1Resource : public TText2DObject<Interface>
{
public:
    explicit TD2D1Resource(ID2D1Factory* factory) : Factory(factory) { Factory->AddRef(); }
    ~TD2D1Resource() override { Factory->Release(); }

    void GetFactory(ID2D1Factory** factory) override
    {
        if (!factory)
            return;
        Factory->AddRef();
        *factory = Factory;
    }

protected:
    ID2D1Factory* Factory;
};

class FD2D1SolidColorBrush final : public TD2D1Resource<ID2D1SolidColorBrush>
{
public:
    FD2D1SolidColorBrush(ID2D1Factory* factory, const D2D1_COLOR_F& color, FLOAT opacity)
        : TD2D1Resource(factory), Color(color), Opacity(opacity)
    {
    }

    void SetOpacity(FLOAT opacity) override { Opacity = opacity; }
    FLOAT GetOpacity() override { return Opacity; }
    void SetColor(const D2D1_COLOR_F* color) override
    {
        if (color)
            Color = *color;
    }
    D2D1_COLOR_F GetColor() override { return Color; }

    void Apply(cairo_t* cr) const;

private:
    D2D1_COLOR_F Color;
    FLOAT Opacity;
};

// Pixels live in a Cairo image surface (premultiplied ARGB32). A bitmap over an
// IText2DSurface refreshes them from the surface before use and writes them back after
// drawing; a layered one (a target that cannot be drawn from, premultiplied, over a surface
// that blends) holds only what was drawn since drawing began, on transparent, and blends the
// rectangle that drawing touched onto the surface when it ends.
class FD2D1Bitmap final : public TD2D1Resource<ID2D1Bitmap1>
{
public:
    FD2D1Bitmap(ID2D1Factory* factory, cairo_surface_t* surface, const D2D1_BITMAP_PROPERTIES1& properties,
                IText2DSurface* external);
    ~FD2D1Bitmap() override;

    D2D1_SIZE_F GetSize() override;
    D2D1_SIZE_U GetPixelSize() override;
    D2D1_PIXEL_FORMAT GetPixelFormat() override { return Properties.pixelFormat; }
    void GetDpi(FLOAT* dpiX, FLOAT* dpiY) override;
    HRESULT CopyFromMemory(const D2D1_RECT_U* dstRect, const void* srcData, UINT32 pitch) override;
    D2D1_BITMAP_OPTIONS GetOptions() override { return Properties.bitmapOptions; }
    HRESULT ReadPixels(DXGI_FORMAT format, D2D1_ALPHA_MODE alphaMode, void* destination, UINT32 rowPitch) override;
    HRESULT WritePixels(DXGI_FORMAT format, D2D1_ALPHA_MODE alphaMode, const void* source, UINT32 rowPitch) override;

    cairo_surface_t* GetSurface() const { return Surface; }
    bool IsTarget() const { return (Properties.bitmapOptions & D2D1_BITMAP_OPTIONS_TARGET) != 0; }
    bool CanDraw() const { return (Properties.bitmapOptions & D2D1_BITMAP_OPTIONS_CANNOT_DRAW) == 0; }
    bool IsLayered() const { return Layered; }
    // Load the external surface's pixels before use and write them back after a change
    // (nothing to do for bitmaps that own their pixels). While the bitmap is a target being
    // drawn on, its pixels are current and are written back when the drawing ends.
    bool Refresh();
    bool Commit();
    bool AcquireAsTarget();
    bool ReleaseAsTarget();
    // Drawing on a layered target may have changed the pixels of [left, right) x [top, bottom).
    void AddDirty(double left, double top, double right, double bottom);

private:
    bool ReadExternal() { return MoveExternalPixels(true, Surface); }
    bool WriteExternal() { return MoveExternalPixels(false, Surface); }
    // Copies the external surface's pixels into a surface of the bitmap's size (read) or back.
    bool MoveExternalPixels(bool read, cairo_surface_t* pixels);
    bool ExternalSizeMatches();
    // Blends the touched rectangle of the layer onto the external surface and clears it.
    bool FlushLayer();
    // A reference to the surface of the bitmap's pixels (read: as they are now), for a layered
    // bitmap a copy of the texture's; null on failure. StorePixels hands changed pixels on.
    cairo_surface_t* LoadPixels(bool read);
    bool StorePixels(cairo_surface_t* pixels);

    // The alpha mode of the pixels as stored: IGNORE bitmaps keep every pixel opaque.
    D2D1_ALPHA_MODE StoredAlphaMode() const;

    cairo_surface_t* Surface;
    D2D1_BITMAP_PROPERTIES1 Properties;
    IText2DSurface* External;
    bool Layered;
    int TargetUses = 0;
    D2D1_RECT_U Dirty{0, 0, 0, 0};
};

class FD2D1DeviceContext final : public TD2D1Resource<ID2D1DeviceContext2>
{
public:
    FD2D1DeviceContext(ID2D1Factory* factory, ID2D1Device* device);
    ~FD2D1DeviceContext() override;

    HRESULT CreateSolidColorBrush(const D2D1_COLOR_F* color, const D2D1_BRUSH_PROPERTIES* brushProperties,
                                  ID2D1SolidColorBrush** solidColorBrush) override;
    HRESULT CreateBitmap(D2D1_SIZE_U size, const void* srcData, UINT32 pitch,
                         const D2D1_BITMAP_PROPERTIES1* bitmapProperties, ID2D1Bitmap1** bitmap) override;
    HRESULT CreateBitmapFromSurface(IText2DSurface* surface, const D2D1_BITMAP_PROPERTIES1* bitmapProperties,
                                    ID2D1Bitmap1** bitmap) override;
    void SetTarget(ID2D1Image* image) override;
    void GetTarget(ID2D1Image** image) override;
    void BeginDraw() override;
    HRESULT EndDraw(D2D1_TAG* tag1, D2D1_TAG* tag2) override;
    void SetTransform(const D2D1_MATRIX_3X2_F* transform) override;
    void GetTransform(D2D1_MATRIX_3X2_F* transform) override;
    void DrawText(const WCHAR* string, UINT32 stringLength, IDWriteTextFormat* textFormat,
                  const D2D1_RECT_F* layoutRect, ID2D1Brush* defaultFillBrush, D2D1_DRAW_TEXT_OPTIONS options,
                  DWRITE_MEASURING_MODE measuringMode) override;
    void DrawTextLayout(D2D1_POINT_2F origin, IDWriteTextLayout* textLayout, ID2D1Brush* defaultFillBrush,
                        D2D1_DRAW_TEXT_OPTIONS options) override;
    void DrawLine(D2D1_POINT_2F point0, D2D1_POINT_2F point1, ID2D1Brush* brush, FLOAT strokeWidth,
                  ID2D1StrokeStyle* strokeStyle) override;
    void DrawRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush, FLOAT strokeWidth,
                       ID2D1StrokeStyle* strokeStyle) override;
    void FillRectangle(const D2D1_RECT_F* rect, ID2D1Brush* brush) override;
    void DrawRoundedRectangle(const D2D1_ROUNDED_RECT* roundedRect, ID2D1Brush* brush, FLOAT strokeWidth,
                              ID2D1StrokeStyle* strokeStyle) override;
    void DrawEllipse(const D2D1_ELLIPSE* ellipse, ID2D1Brush* brush, FLOAT strokeWidth,
                     ID2D1StrokeStyle* strokeStyle) override;
    void DrawBitmap(ID2D1Bitmap* bitmap, const D2D1_RECT_F* destinationRectangle, FLOAT opacity,
                    D2D1_BITMAP_INTERPOLATION_MODE interpolationMode, const D2D1_RECT_F* sourceRectangle) override;

private:
    // Starts a drawing call: false (recording the error where Direct2D would) when nothing
    // can be drawn; otherwise cr is saved, carries the transform and the brush's colour.
    bool BeginPrimitive(ID2D1Brush* brush);
    void EndPrimitive();
    void Stroke(FLOAT strokeWidth);
    void RecordError(HRESULT error);
    void AttachTarget();
    void DetachTarget();
    void DrawLayout(class FDWriteTextLayout* layout, double x, double y, bool clip, bool snap);
    // The box [x0, x1) x [y0, y1) in the current user space may receive ink.
    void MarkDirty(double x0, double y0, double x1, double y1);

    ID2D1Device* Device;
    FD2D1Bitmap* Target = nullptr;
    cairo_t* Cairo = nullptr;
    bool Drawing = false;
    bool InvalidTarget = false;
    HRESULT Error = S_OK;
    D2D1_MATRIX_3X2_F Transform{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
};
