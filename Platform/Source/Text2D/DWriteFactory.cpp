/*
 * Creates the factory, text formats and text layouts, and turns format settings into Pango font
 * descriptions. DWriteCreateFactory makes an FDWriteFactory that owns one Pango cairo font map,
 * from which every context, collection and layout is built. CreateTextFormat checks its arguments
 * and copies them into an FTextFormatSettings. CreateTextLayout copies the format's current
 * settings into the new layout, so later changes to the format do not reach layouts already made.
 * The system collection is built on first request and kept until the factory is destroyed.
 */
#include "Text2D/DWriteObjects.h"

#include <cmath>
#include <new>

PangoFontDescription* FTextFormatSettings::CreateFontDescription() const
{
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, FamilyNameUtf8.c_str());
    // DirectWrite sizes are em sizes in device-independent pixels, which are our pixels.
    pango_font_description_set_absolute_size(description, static_cast<double>(Size) * PANGO_SCALE);
    // Pango weights use the same 100..1000 numeric scale, so 700 stays bold without a table.
    pango_font_description_set_weight(description, static_cast<PangoWeight>(Weight));
    // Both enumerations order normal, oblique, italic alike.
    pango_font_description_set_style(description, static_cast<PangoStyle>(Style));
    const int stretch = Stretch == DWRITE_FONT_STRETCH_UNDEFINED ? DWRITE_FONT_STRETCH_NORMAL : Stretch;
    // DirectWrite counts stretch 1..9 and Pango 0..8 in the same order, so NORMAL 5 becomes Pango
    // 4; UNDEFINED is mapped to normal first so it never becomes -1.
    pango_font_description_set_stretch(description, static_cast<PangoStretch>(stretch - 1));
    return description;
}

// The new font map is owned by the factory and dropped in the destructor.
FDWriteFactory::FDWriteFactory() : FontMap(pango_cairo_font_map_new()) {}

FDWriteFactory::~FDWriteFactory()
{
    // The collection holds its own reference on the font map, so it may be released before or
    // after it.
    Text2DSafeRelease(SystemCollection);
    g_object_unref(FontMap);
}

PangoContext* FDWriteFactory::CreateContext()
{
    PangoContext* context = pango_font_map_create_context(FontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    // At 96 dots per inch one point is 96/72 pixels, the ratio DirectWrite's device-independent
    // pixels use.
    pango_cairo_context_set_resolution(context, 96.0);
    pango_context_set_round_glyph_positions(context, FALSE);
    pango_context_set_base_dir(context, PANGO_DIRECTION_LTR);
    return context;
}

HRESULT FDWriteFactory::GetSystemFontCollection(IDWriteFontCollection** fontCollection, BOOL checkForUpdates)
{
    if (!fontCollection)
        return E_INVALIDARG;
    // Built lazily on the first call; every later call hands out the same object with one more
    // reference for the caller.
    if (!SystemCollection)
        SystemCollection = new FDWriteFontCollection(this);
    SystemCollection->AddRef();
    *fontCollection = SystemCollection;
    return S_OK;
}

HRESULT FDWriteFactory::CreateTextFormat(const WCHAR* fontFamilyName, IDWriteFontCollection* fontCollection,
                                         DWRITE_FONT_WEIGHT fontWeight, DWRITE_FONT_STYLE fontStyle,
                                         DWRITE_FONT_STRETCH fontStretch, FLOAT fontSize, const WCHAR* localeName,
                                         IDWriteTextFormat** textFormat)
{
    if (!textFormat)
        return E_INVALIDARG;
    *textFormat = nullptr;
    // Written as !(fontSize > 0) so that NaN fails along with zero and negative sizes; isfinite
    // also rejects infinity.
    if (!fontFamilyName || !localeName || !(fontSize > 0.0f) || !std::isfinite(fontSize))
        return E_INVALIDARG;
    // DirectWrite weights run 1..999, so 950 passes and 1000 is refused.
    if (fontWeight < 1 || fontWeight > 999 || fontStyle < DWRITE_FONT_STYLE_NORMAL ||
        fontStyle > DWRITE_FONT_STYLE_ITALIC || fontStretch < DWRITE_FONT_STRETCH_UNDEFINED ||
        fontStretch > DWRITE_FONT_STRETCH_ULTRA_EXPANDED)
        return E_INVALIDARG;
    FTextFormatSettings settings;
    settings.FamilyName = fontFamilyName;
    // The UTF-8 copy is made once here so font descriptions need no conversion later.
    settings.FamilyNameUtf8 = Text2D::WideToUtf8(settings.FamilyName.data(), settings.FamilyName.size());
    settings.Weight = fontWeight;
    settings.Style = fontStyle;
    settings.Stretch = fontStretch;
    settings.Size = fontSize;
    *textFormat = new FDWriteTextFormat(this, settings);
    return S_OK;
}

HRESULT FDWriteFactory::CreateTextLayout(const WCHAR* string, UINT32 stringLength, IDWriteTextFormat* textFormat,
                                         FLOAT maxWidth, FLOAT maxHeight, IDWriteTextLayout** textLayout)
{
    if (!textLayout)
        return E_INVALIDARG;
    *textLayout = nullptr;
    // A null string is accepted only with length 0; NaN widths or heights fail the >= test, while
    // infinity passes.
    if (!textFormat || (!string && stringLength > 0) || !(maxWidth >= 0.0f) || !(maxHeight >= 0.0f))
        return E_INVALIDARG;
    // Formats not made by this layer give null here and are refused.
    FTextFormatHolder* format = FTextFormatHolder::FromFormat(textFormat);
    if (!format)
        return E_INVALIDARG;
    *textLayout = new FDWriteTextLayout(this, format->GetSettings(), string, stringLength, maxWidth, maxHeight);
    return S_OK;
}

HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE factoryType, IDWriteFactory1** factory)
{
    if (!factory)
        return E_INVALIDARG;
    *factory = nullptr;
    // Both factory types give an independent factory.
    if (factoryType != DWRITE_FACTORY_TYPE_SHARED && factoryType != DWRITE_FACTORY_TYPE_ISOLATED)
        return E_INVALIDARG;
    *factory = new FDWriteFactory();
    return S_OK;
}
