// 2D drawing of the primary context onto textures shared with Direct2D.

#include "RHI/RHIContext.h"

#include "Core/Log.h"
#include "RHI/RHI2DText.h"
#include "RHI/RHIBitmap.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFont.h"
#include "RHI/RHITextLayout.h"
#include "RHI/RHITexture.h"

// Returns false without side effects unless this is the recording primary context, the device has
// a Direct2D context, the texture can be drawn in 2D and no 2D target is already open. The steps
// run in order: optional clear, transition to render target, submission, then Direct2D takes the
// texture, so the 2D drawing follows all work recorded before it. Each success must be closed by
// End2D or Drop2DTarget.
bool FRHIContext::Begin2D(FRHITexture2D* texture, bool clear, const D2D1_COLOR_F& color)
{
    ID2D1DeviceContext2* context = Device ? Device->GetD2DDeviceContext() : nullptr;
    if (!IsRecording() || !context || !texture || !texture->CanDraw2D() || !IsPrimary() || Target2D)
        return false;
    // Holding the texture in Target2D marks the 2D pass as open: every draw method below does
    // nothing without it, and a second Begin2D fails until it is released.
    Target2D = FComPointer<FRHITexture2D>(texture);
    if (clear)
    {
        const float values[4] = {color.r, color.g, color.b, color.a};
        // The clear is recorded on the Direct3D 12 list, so it is part of the submission below and
        // lands before any 2D drawing.
        ClearRenderTarget(texture, values);
    }
    TransitionResource(texture->GetResource(), -1, D3D12_RESOURCE_STATE_RENDER_TARGET);
    // The transition alone records nothing on the list; counting it makes the submission
    // below carry it even when the list is otherwise empty, so the texture is a render
    // target before the 2D side draws.
    CommandList->AddCommand();
    CommandList->KeepAlive(texture);
    // The 2D side reads the texture on the same queue, after everything recorded so far.
    Submit();
    // This follows Submit so the texture passes to the 2D side only after its transition and clear
    // are queued.
    texture->AcquireFor2D();
    context->SetTarget(texture->Get2DTarget());
    context->BeginDraw();
    return true;
}

// Does nothing when no 2D pass is open. Otherwise it closes the Direct2D draw, detaches the
// target, returns the texture, flushes the Direct3D 11 context so the 2D work is sent, and resets
// this context's state.
void FRHIContext::End2D()
{
    if (!Target2D)
        return;
    if (ID2D1DeviceContext2* context = Device->GetD2DDeviceContext())
    {
        context->EndDraw();
        context->SetTarget(nullptr);
    }
    Target2D->ReleaseFor2D();
    Target2D.Reset();
    if (ID3D11DeviceContext* context11 = Device->GetD3D11Context())
        context11->Flush();
    ClearState();
}

// Releases the texture and clears Target2D like End2D, but skips EndDraw, detaching the target,
// the Direct3D 11 flush and ClearState.
void FRHIContext::Drop2DTarget()
{
    if (!Target2D)
        return;
    Target2D->ReleaseFor2D();
    Target2D.Reset();
}

// Every brush-based draw starts here. It returns null when no 2D pass is open or the device lacks
// a context or brush. The transform is reset so coordinates are target pixels, and the one shared
// solid brush takes this call's color.
ID2D1DeviceContext2* FRHIContext::Prepare2DDraw(const D2D1_COLOR_F& color)
{
    if (!Target2D)
        return nullptr;
    ID2D1DeviceContext2* context = Device->GetD2DDeviceContext();
    ID2D1SolidColorBrush* brush = Device->GetSolidBrush();
    if (!context || !brush)
        return nullptr;
    context->SetTransform(D2D1::IdentityMatrix());
    brush->SetColor(&color);
    return context;
}

void FRHIContext::DrawTextW(const std::wstring& text, FRHIFont* font, const D2D1_COLOR_F& color, const D2D1_RECT_F* rect,
    uint32_t textAlignment, uint32_t paragraphAlignment, uint32_t decorationFlags)
{
    ID2D1DeviceContext2* context = Prepare2DDraw(color);
    IDWriteTextFormat* format = font ? font->GetTextFormat() : nullptr;
    if (!context || !format)
        return;
    // Decoration bits 1, 2 and 4 are only logged. The text is still drawn, without any decoration.
    if (decorationFlags & 1)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo - Text decoration - underline !");
    if (decorationFlags & 2)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo - Text decoration - line through !");
    if (decorationFlags & 4)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "@todo - Text decoration - overline !");
    // The alignments are cast straight to the DirectWrite enums and set on the font's own format,
    // so they stay in effect for later draws with that font.
    format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT(textAlignment));
    format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT(paragraphAlignment));
    // With no rect the text is laid out over the whole target, e.g. 0,0 to 1920,1080 for a
    // 1920x1080 texture.
    const D2D1_RECT_F whole = D2D1::RectF(0.0f, 0.0f, float(Target2D->Width), float(Target2D->Height));
    context->DrawText(text.c_str(), UINT32(text.size()), format, rect ? rect : &whole, Device->GetSolidBrush(),
        D2D1_DRAW_TEXT_OPTIONS_NONE, DWRITE_MEASURING_MODE_NATURAL);
}

void FRHIContext::DrawText(const std::string& text, FRHIFont* font, const D2D1_COLOR_F& color, const D2D1_RECT_F* rect,
    uint32_t textAlignment, uint32_t paragraphAlignment, uint32_t decorationFlags)
{
    DrawTextW(DecodeUTF8(text), font, color, rect, textAlignment, paragraphAlignment, decorationFlags);
}

void FRHIContext::DrawTextLayout(FRHITextLayout* layout, D2D1_POINT_2F origin, const D2D1_COLOR_F& color, bool clip, bool snap,
    bool underline, bool strikethrough)
{
    ID2D1DeviceContext2* context = Prepare2DDraw(color);
    IDWriteTextLayout* textLayout = layout ? layout->GetTextLayout() : nullptr;
    if (!context || !textLayout)
        return;
    // Underline and strikethrough are set over the layout's text range on the layout itself, so
    // they remain after this draw.
    textLayout->SetUnderline(underline ? TRUE : FALSE, layout->GetTextRange());
    textLayout->SetStrikethrough(strikethrough ? TRUE : FALSE, layout->GetTextRange());
    D2D1_DRAW_TEXT_OPTIONS options = D2D1_DRAW_TEXT_OPTIONS_NONE;
    if (clip)
        options = options | D2D1_DRAW_TEXT_OPTIONS_CLIP;
    // With snap false, NO_SNAP turns off Direct2D's pixel snapping of the text.
    if (!snap)
        options = options | D2D1_DRAW_TEXT_OPTIONS_NO_SNAP;
    context->DrawTextLayout(origin, textLayout, Device->GetSolidBrush(), options);
}

void FRHIContext::DrawLine(D2D1_POINT_2F from, D2D1_POINT_2F to, const D2D1_COLOR_F& color, float strokeWidth)
{
    if (ID2D1DeviceContext2* context = Prepare2DDraw(color))
        context->DrawLine(from, to, Device->GetSolidBrush(), strokeWidth, nullptr);
}

void FRHIContext::DrawEllipse(D2D1_POINT_2F center, D2D1_POINT_2F radii, const D2D1_COLOR_F& color, float strokeWidth)
{
    if (ID2D1DeviceContext2* context = Prepare2DDraw(color))
    {
        const D2D1_ELLIPSE ellipse = D2D1::Ellipse(center, radii.x, radii.y);
        context->DrawEllipse(&ellipse, Device->GetSolidBrush(), strokeWidth, nullptr);
    }
}

void FRHIContext::DrawRectangle(const D2D1_RECT_F& rect, const D2D1_COLOR_F& color, float strokeWidth, bool fill)
{
    ID2D1DeviceContext2* context = Prepare2DDraw(color);
    if (!context)
        return;
    // A filled rectangle ignores strokeWidth.
    if (fill)
        context->FillRectangle(&rect, Device->GetSolidBrush());
    else
        context->DrawRectangle(&rect, Device->GetSolidBrush(), strokeWidth, nullptr);
}

void FRHIContext::DrawRoundedRectangle(const D2D1_RECT_F& rect, D2D1_POINT_2F radii, const D2D1_COLOR_F& color, float strokeWidth,
    bool thin)
{
    if (ID2D1DeviceContext2* context = Prepare2DDraw(color))
    {
        const D2D1_ROUNDED_RECT rounded = D2D1::RoundedRect(rect, radii.x, radii.y);
        // When thin is set, the stroke is 1 regardless of strokeWidth.
        context->DrawRoundedRectangle(&rounded, Device->GetSolidBrush(), thin ? 1.0f : strokeWidth, nullptr);
    }
}

// Needs no brush, so it skips Prepare2DDraw but applies the same identity transform. A null source
// draws the whole bitmap, linearly scaled into destination.
void FRHIContext::DrawBitmap(FRHIBitmap* bitmap, const D2D1_RECT_F& destination, const D2D1_RECT_F* source, float opacity)
{
    if (!Target2D || !bitmap || !bitmap->GetBitmap())
        return;
    ID2D1DeviceContext2* context = Device->GetD2DDeviceContext();
    if (!context)
        return;
    context->SetTransform(D2D1::IdentityMatrix());
    context->DrawBitmap(bitmap->GetBitmap(), &destination, opacity, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, source);
}
