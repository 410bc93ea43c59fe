/*
 * Draws a string with the 2D text context into a texture the size of the renderer output and
 * composites it as a quad tinted by the colour parameter onto the 1600 by 900 canvas. Prepare
 * creates the texture and the font, and OnResize recreates the texture at the new output size.
 * Render evaluates the parameters, redraws the texture only when the text, font or position
 * changed, and queues a quad clipped to the measured text plus a margin. Load and SetFont only
 * mark the font dirty, and UpdateFont recreates it lazily on the next draw.
 */
#include "Player/DemoPlayerEffectText.h"

#include "Application/Application.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIFont.h"
#include "RHI/RHITextLayout.h"
#include "Renderer/Renderer.h"

#include <algorithm>
#include <cmath>

namespace
{
// Render draws nothing when the tint's alpha is at or below this.
constexpr float TextVisibleAlpha = 1.0f / 16384.0f;
const float TextColorRange[2] = {0.0f, 1.0f};
const float TextSignedRange[2] = {-1.0f, 1.0f};
const float TextWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
}

FDemoPlayerEffectText::FDemoPlayerEffectText(int32_t startFrame, int32_t endFrame)
    : FDemoPlayerEffect(startFrame, endFrame, FDPET_Text)
{
    // Render and Warmup look these up by index, so the indices 0, 1 and 2 must stay as they are.
    CreateColorParameter(0, "Color", TextColorRange, TextWhite, 1, false);
    CreateScalarParameter(1, "PositionX", TextSignedRange, 0.5f, 1, false);
    CreateScalarParameter(2, "PositionY", TextSignedRange, 0.5f, 1, false);
}

FDemoPlayerEffectText::~FDemoPlayerEffectText() = default;

FDemoPlayerEffect* FDemoPlayerEffectText::Create()
{
    return new FDemoPlayerEffectText(0, 100);
}

void FDemoPlayerEffectText::Register()
{
    RegisterEffectType(FDPET_Text, "Display text", 0xFFAA8080u, &Create);
}

void FDemoPlayerEffectText::Save(FArchiveWrite& archive) const
{
    FDemoPlayerEffect::Save(archive);
    // Load reads these fields back in this exact order.
    archive.WriteString(Text).WriteString(FontFamily).WriteValue(FontSize).WriteValue(Italic).WriteValue(Bold);
}

bool FDemoPlayerEffectText::Load(FArchiveRead& archive)
{
    // The int32 size and two bytes come to 6 bytes; checking they remain lets the unchecked
    // ReadValue calls below stay inside the archive.
    constexpr int64_t FontBytes = sizeof(FontSize) + sizeof(Italic) + sizeof(Bold);
    if (!FDemoPlayerEffect::Load(archive) || archive.ReadString(Text).ReadString(FontFamily).IsDamaged() ||
        archive.GetRemaining() < FontBytes)
        return false;
    archive.ReadValue(FontSize).ReadValue(Italic).ReadValue(Bold);
    // Forces UpdateFont to rebuild even when a font from earlier settings exists.
    FontDirty = 1;
    return true;
}

void FDemoPlayerEffectText::Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    Prepared = 1;
    CreateTextTexture();
    UpdateFont();
}

void FDemoPlayerEffectText::OnResize(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    CreateTextTexture();
}

void FDemoPlayerEffectText::CreateTextTexture()
{
    FRenderer* renderer = FApplication::Get()->GetRenderer();
    TextTexture = FApplication::Get()->GetDevice()->CreateTexture2D(renderer->GetOutputWidth(), renderer->GetOutputHeight(),
                                                                   FRHIPF_R8G8B8A8UNorm, 1, false, true, false, false, false,
                                                                   false, false, false, 0, true);
    // The new texture holds no text, so the next UpdateTextTexture redraws it.
    TextureCurrent = false;
}

void FDemoPlayerEffectText::UpdateFont()
{
    // A failed CreateFont keeps the previous Font; with none at all, creation is retried on every
    // call.
    if (!FontDirty && Font)
        return;
    FontDirty = 0;
    FComPointer<FRHIFont> font = FApplication::Get()->GetDevice()->CreateFont(FontFamily, float(FontSize), Bold ? 700 : 400,
                                                                             Italic ? 2 : 0, 5);
    if (font)
        Font = font;
}

void FDemoPlayerEffectText::ReleaseResources()
{
    TextTexture.Reset();
    // Without this, a texture recreated later would be taken to hold text already.
    TextureCurrent = false;
}

void FDemoPlayerEffectText::Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                                   FComPointer<FPooledRendertarget>& auxiliary0,
                                   FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    // Cleared first so that GetChangedRect reports an empty rect on every early return.
    DrawnQuad = FRendererRect{0.0f, 0.0f, 0.0f, 0.0f};
    EvaluateParameters(time);
    const float* color = FindParameter(0)->Value;
    const float px = FindParameter(1)->Value[0];
    const float py = FindParameter(2)->Value[0];
    if (!(color[3] > TextVisibleAlpha) || Text.empty() || !TextTexture)
        return;

    if (!UpdateTextTexture(px, py))
        return;
    const float width = float(TextTexture->Width);
    const float height = float(TextTexture->Height);

    // The texture is transparent outside the text, which blends to what is below exactly: the
    // quad covers the canvas from two font sizes before the text's top-left corner to two
    // font sizes past its laid-out box (glyphs that reach out of it: accents, italics), and
    // nothing when the text starts beyond the far edges.
    const float margin = 2.0f * float(std::max<int32_t>(FontSize, 0));
    // Example: width 1920, px 0.5 and FontSize 24 give a margin of 48, so (960 - 48) / 1920 * 1600
    // = 760; DrawnRight 1200 gives right = ceil(1248 / 1920 * 1600) = 1040.
    const float left = std::max(0.0f, std::floor((width * px - margin) / width * 1600.0f));
    const float top = std::max(0.0f, std::floor((height * py - margin) / height * 900.0f));
    const float right = std::min(1600.0f, std::ceil((DrawnRight + margin) / width * 1600.0f));
    const float bottom = std::min(900.0f, std::ceil((DrawnBottom + margin) / height * 900.0f));
    // The texture spans the whole canvas, so its UV rect is the canvas rect divided by the canvas
    // size.
    FDemoPlayerEffectImage::DrawOrQueue(FRendererRect{left, right, top, bottom}, TextTexture.Get(),
                                        FRendererRect{left / 1600.0f, right / 1600.0f, top / 900.0f, bottom / 900.0f}, color,
                                        target);
    DrawnQuad = FRendererRect{left, right, top, bottom};
}

bool FDemoPlayerEffectText::GetChangedRect(FRendererRect& rect) const
{
    rect = DrawnQuad;
    return true;
}

bool FDemoPlayerEffectText::WritesAuxiliaries() const
{
    return false;
}

bool FDemoPlayerEffectText::UpdateTextTexture(float px, float py)
{
    const float width = float(TextTexture->Width);
    const float height = float(TextTexture->Height);
    // Only px or py of 1 or more count as outside; negative positions stay inside and are drawn
    // partly off the texture.
    const bool inside = height * py < height && width * px < width;
    if (inside)
        UpdateFont();
    // A null font when outside makes a later move back inside differ from DrawnFont and forces a
    // redraw.
    const FRHIFont* font = inside ? Font.Get() : nullptr;
    // Comparing the font pointer means a recreated font also forces a redraw.
    const bool current = TextureCurrent && DrawnText == Text && DrawnFont == font && DrawnX == px && DrawnY == py;
    FRHIContextPrimary* context = FApplication::Get()->GetDevice()->GetPrimaryContext();
    // Begin2D clears to transparent black; when it fails nothing is marked current, so the next
    // call tries again.
    if (!current && context->Begin2D(TextTexture.Get(), true, D2D1_COLOR_F{0.0f, 0.0f, 0.0f, 0.0f}))
    {
        // The far edges are kept as the bound whenever measuring fails.
        DrawnRight = width;
        DrawnBottom = height;
        if (inside)
        {
            const D2D1_RECT_F layout{width * px, height * py, width, height};
            context->DrawText(Text, Font.Get(), D2D1_COLOR_F{1.0f, 1.0f, 1.0f, 1.0f}, &layout, 0, 0, 0);
            // The same layout, measured: the quad below need not reach the far edges.
            FRHIDevice* device = FApplication::Get()->GetDevice();
            if (FComPointer<FRHITextLayout> measured = device->CreateTextLayout(Text, Font, layout.right - layout.left,
                                                                                layout.bottom - layout.top))
            {
                const DWRITE_TEXT_METRICS& metrics = measured->GetMetrics();
                // Taking the larger width keeps trailing spaces inside the quad.
                const float right = layout.left + metrics.left + std::max(metrics.width, metrics.widthIncludingTrailingWhitespace);
                const float bottom = layout.top + metrics.top + metrics.height;
                // A layout that is missing, or whose edges fall before the origin, leaves the
                // far-edge bound in place.
                if (measured->GetTextLayout() && right >= layout.left && bottom >= layout.top)
                {
                    DrawnRight = right;
                    DrawnBottom = bottom;
                }
            }
        }
        context->End2D();
        TextureCurrent = true;
        DrawnText = Text;
        DrawnFont = font;
        DrawnX = px;
        DrawnY = py;
    }
    return inside;
}

void FDemoPlayerEffectText::Warmup(FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
                                   FComPointer<FPooledRendertarget>& auxiliary1)
{
    FDemoPlayerEffect::Warmup(target, auxiliary0, auxiliary1);
    // Uses the parameter values as they stand, without evaluating them at any time.
    if (!Text.empty() && TextTexture)
        UpdateTextTexture(FindParameter(1)->Value[0], FindParameter(2)->Value[0]);
}

void FDemoPlayerEffectText::SetText(const std::string& text)
{
    // Passing Text itself skips the copy; a changed text is noticed later by comparing it with
    // DrawnText.
    if (&text != &Text)
        Text = text;
}

void FDemoPlayerEffectText::SetFont(const std::string& family, int32_t size, uint8_t italic, uint8_t bold)
{
    // Only a value that really changes sets FontDirty, so repeating the same settings keeps the
    // current font.
    const auto store = [this](auto& field, const auto& value) {
        if (field != value)
        {
            field = value;
            FontDirty = 1;
        }
    };
    store(FontFamily, family);
    store(FontSize, size);
    store(Italic, italic);
    store(Bold, bold);
}

void FDemoPlayerEffectText::ReservedOperation2()
{
}
