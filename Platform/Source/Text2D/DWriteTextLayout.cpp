/*
 * Implements a DirectWrite-style text layout on top of Pango. The constructor converts the UTF-16
 * text to UTF-8, recording for each UTF-16 unit its byte offset and whether it starts a character,
 * and then builds the Pango layout. Update sends the font, wrap width and alignment to the layout,
 * then rebuilds the underline and strikethrough attributes from the per-unit Decorations bitmask.
 * GetPlacement works out the offset for the alignment Pango does not apply itself, and GetMetrics,
 * Draw and GetInkBox each add that offset to Pango's extents. MaxHeight never reaches the Pango
 * layout; it only affects placement and the reported metrics.
 */
#include "Text2D/DWriteObjects.h"

#include <algorithm>
#include <cmath>

namespace
{
// Widths beyond this do not fit Pango's integer units; such layouts are laid out unwrapped
// and aligned here.
constexpr double MaxPangoWidth = 1.0e6;

// Gives the share of the spare width that goes before the text. Trailing alignment gives 1, centre
// gives 0.5, and leading, justified or any other value gives 0. Example: a 100-point box holding
// 40 points of centred text gets x = 60 * 0.5 = 30.
double AlignmentFactor(DWRITE_TEXT_ALIGNMENT alignment)
{
    switch (alignment)
    {
    case DWRITE_TEXT_ALIGNMENT_TRAILING:
        return 1.0;
    case DWRITE_TEXT_ALIGNMENT_CENTER:
        return 0.5;
    default:
        return 0.0;
    }
}

// Does the same vertically: far puts all the spare height above the text and centre puts half of
// it there. Example: MaxHeight 50 with 20 points of text aligned far gives y = 30.
double ParagraphFactor(DWRITE_PARAGRAPH_ALIGNMENT alignment)
{
    switch (alignment)
    {
    case DWRITE_PARAGRAPH_ALIGNMENT_FAR:
        return 1.0;
    case DWRITE_PARAGRAPH_ALIGNMENT_CENTER:
        return 0.5;
    default:
        return 0.0;
    }
}
} // namespace

// The order matters: UnitOffsets and UnitStarts must be filled before Update, because Update calls
// UpdateAttributes, which indexes them. Decorations holds one byte per UTF-16 unit, and every unit
// starts with no decoration.
FDWriteTextLayout::FDWriteTextLayout(FDWriteFactory* factory, const FTextFormatSettings& settings, const WCHAR* text,
                                     UINT32 length, FLOAT maxWidth, FLOAT maxHeight)
    : TTextFormatBase(factory, settings), MaxWidth(maxWidth), MaxHeight(maxHeight)
{
    // UpdateAttributes reads UnitOffsets at indices 0 through length inclusive. Index length is
    // used when a decorated run reaches the end of the text.
    Text = Text2D::WideToUtf8(text, length, &UnitOffsets, &UnitStarts);
    Decorations.assign(length, 0);
    Context = factory->CreateContext();
    Layout = pango_layout_new(Context);
    // With auto direction on, Pango picks the base direction from the text and mirrors left and
    // right alignment for right-to-left paragraphs. Turning it off keeps the alignment exactly as
    // Update sets it.
    pango_layout_set_auto_dir(Layout, FALSE);
    // The byte length is passed explicitly, so Pango does not look for a terminating NUL.
    pango_layout_set_text(Layout, Text.data(), static_cast<int>(Text.size()));
    Update();
}

FDWriteTextLayout::~FDWriteTextLayout()
{
    g_object_unref(Layout);
    g_object_unref(Context);
}

void FDWriteTextLayout::OnSettingsChanged() { Update(); }

void FDWriteTextLayout::Update()
{
    // Pango copies the description when it is set, so the local copy is freed straight away.
    PangoFontDescription* description = Settings.CreateFontDescription();
    pango_layout_set_font_description(Layout, description);
    pango_font_description_free(description);

    // Very large widths, such as an unbounded maximum, are left unwrapped. GetPlacement then
    // applies the horizontal alignment itself.
    WidthSetOnLayout = MaxWidth < MaxPangoWidth;
    if (WidthSetOnLayout)
    {
        // Pango counts in units of 1/PANGO_SCALE (1024 per point), so a width of 200.5 becomes
        // 205312.
        pango_layout_set_width(Layout, static_cast<int>(std::lround(static_cast<double>(MaxWidth) * PANGO_SCALE)));
        // Breaks lines at word boundaries, and falls back to breaking between characters when a
        // single word is wider than the line.
        pango_layout_set_wrap(Layout, PANGO_WRAP_WORD_CHAR);
    }
    else
        pango_layout_set_width(Layout, -1);

    PangoAlignment alignment = PANGO_ALIGN_LEFT;
    if (Settings.TextAlignment == DWRITE_TEXT_ALIGNMENT_TRAILING)
        alignment = PANGO_ALIGN_RIGHT;
    else if (Settings.TextAlignment == DWRITE_TEXT_ALIGNMENT_CENTER)
        alignment = PANGO_ALIGN_CENTER;
    pango_layout_set_alignment(Layout, alignment);
    // Justified text keeps left alignment and turns justify on, so Pango stretches the wrapped
    // lines.
    pango_layout_set_justify(Layout, Settings.TextAlignment == DWRITE_TEXT_ALIGNMENT_JUSTIFIED);
    UpdateAttributes();
}

// Rebuilds the whole attribute list on each call. For each decoration bit separately, every
// maximal run of units with that bit set becomes one attribute. Example: if only unit 3 is
// underlined and units 3 and 4 form a surrogate pair, then end is 4, UnitStarts[4] is false,
// endUnit becomes 5, and the underline covers the whole four-byte character.
void FDWriteTextLayout::UpdateAttributes()
{
    PangoAttrList* attributes = pango_attr_list_new();
    const size_t count = Decorations.size();
    for (uint8_t bit : {DecorationUnderline, DecorationStrikethrough})
    {
        size_t i = 0;
        while (i < count)
        {
            if (!(Decorations[i] & bit))
            {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < count && (Decorations[end] & bit))
                ++end;
            // A range ending inside a character covers that whole character.
            size_t endUnit = end;
            while (endUnit < count && !UnitStarts[endUnit])
                ++endUnit;
            PangoAttribute* attribute = bit == DecorationUnderline ? pango_attr_underline_new(PANGO_UNDERLINE_SINGLE)
                                                                   : pango_attr_strikethrough_new(TRUE);
            attribute->start_index = UnitOffsets[i];
            attribute->end_index = UnitOffsets[endUnit];
            pango_attr_list_insert(attributes, attribute);
            i = end;
        }
    }
    // The layout keeps its own reference to the list, so the local reference is dropped.
    pango_layout_set_attributes(Layout, attributes);
    pango_attr_list_unref(attributes);
}

HRESULT FDWriteTextLayout::SetMaxWidth(FLOAT maxWidth)
{
    // The negated comparison rejects NaN as well as negative widths.
    if (!(maxWidth >= 0.0f))
        return E_INVALIDARG;
    MaxWidth = maxWidth;
    // Update must run again because the wrap width and the wrapping mode both depend on MaxWidth.
    Update();
    return S_OK;
}

HRESULT FDWriteTextLayout::SetMaxHeight(FLOAT maxHeight)
{
    // No Update here: height is used only by GetPlacement and GetMetrics.
    if (!(maxHeight >= 0.0f))
        return E_INVALIDARG;
    MaxHeight = maxHeight;
    return S_OK;
}

// Clamps the range to the text instead of failing, and always returns S_OK. Example: with 10
// units, start 8 and length 5 changes units 8 and 9 only, and a start past the end changes
// nothing.
HRESULT FDWriteTextLayout::SetDecoration(uint8_t bit, BOOL enable, DWRITE_TEXT_RANGE textRange)
{
    const size_t count = Decorations.size();
    const size_t start = std::min<size_t>(textRange.startPosition, count);
    const size_t end = std::min<size_t>(start + textRange.length, count);
    for (size_t i = start; i < end; ++i)
        Decorations[i] = enable ? (Decorations[i] | bit) : (Decorations[i] & ~bit);
    UpdateAttributes();
    return S_OK;
}

HRESULT FDWriteTextLayout::SetUnderline(BOOL hasUnderline, DWRITE_TEXT_RANGE textRange)
{
    return SetDecoration(DecorationUnderline, hasUnderline, textRange);
}

HRESULT FDWriteTextLayout::SetStrikethrough(BOOL hasStrikethrough, DWRITE_TEXT_RANGE textRange)
{
    return SetDecoration(DecorationStrikethrough, hasStrikethrough, textRange);
}

// Horizontal offset is added only when no width was given to Pango, since Pango already aligns
// lines within a set width. A box smaller than the text gives a negative offset. Example:
// MaxHeight 10, 30 points of text, centred, gives y = -10, so the text spills out equally above
// and below.
void FDWriteTextLayout::GetPlacement(double* x, double* y)
{
    PangoRectangle logical;
    pango_layout_get_extents(Layout, nullptr, &logical);
    *x = 0.0;
    if (!WidthSetOnLayout)
        *x = (static_cast<double>(MaxWidth) - static_cast<double>(logical.width) / PANGO_SCALE) *
             AlignmentFactor(Settings.TextAlignment);
    *y = (static_cast<double>(MaxHeight) - static_cast<double>(logical.height) / PANGO_SCALE) *
         ParagraphFactor(Settings.ParagraphAlignment);
}

// Reports the width without trailing white space by measuring each line up to its last non-space
// character. The remaining fields come from the layout's logical extents plus the placement
// offset.
HRESULT FDWriteTextLayout::GetMetrics(DWRITE_TEXT_METRICS* textMetrics)
{
    if (!textMetrics)
        return E_INVALIDARG;
    PangoRectangle logical;
    pango_layout_get_extents(Layout, nullptr, &logical);
    double offsetX, offsetY;
    GetPlacement(&offsetX, &offsetY);

    // The width without trailing white space: the trailing edge of each line's last
    // non-space character.
    int widest = 0;
    for (GSList* item = pango_layout_get_lines_readonly(Layout); item; item = item->next)
    {
        PangoLayoutLine* line = static_cast<PangoLayoutLine*>(item->data);
        const char* lineStart = Text.data() + line->start_index;
        const char* end = lineStart + line->length;
        const char* lastVisible = nullptr;
        for (const char* p = lineStart; p < end; p = g_utf8_next_char(p))
            if (!g_unichar_isspace(g_utf8_get_char(p)))
                lastVisible = p;
        // Lines holding only white space do not count toward the width.
        if (!lastVisible)
            continue;
        int trailingEdge = 0;
        // With trailing set to TRUE, the x returned is the far edge of that character. Subtracting
        // the line's logical x measures from the left side of the line box.
        pango_layout_line_index_to_x(line, static_cast<int>(lastVisible - Text.data()), TRUE, &trailingEdge);
        PangoRectangle lineLogical;
        pango_layout_line_get_extents(line, nullptr, &lineLogical);
        widest = std::max(widest, trailingEdge - lineLogical.x);
    }

    // logical.x already includes any indent Pango applied for alignment within a set width.
    textMetrics->left = static_cast<FLOAT>(offsetX + static_cast<double>(logical.x) / PANGO_SCALE);
    textMetrics->top = static_cast<FLOAT>(offsetY + static_cast<double>(logical.y) / PANGO_SCALE);
    textMetrics->width = static_cast<FLOAT>(static_cast<double>(widest) / PANGO_SCALE);
    textMetrics->widthIncludingTrailingWhitespace = static_cast<FLOAT>(static_cast<double>(logical.width) / PANGO_SCALE);
    textMetrics->height = static_cast<FLOAT>(static_cast<double>(logical.height) / PANGO_SCALE);
    textMetrics->layoutWidth = MaxWidth;
    textMetrics->layoutHeight = MaxHeight;
    textMetrics->maxBidiReorderingDepth = 1;
    textMetrics->lineCount = static_cast<UINT32>(pango_layout_get_line_count(Layout));
    return S_OK;
}

void FDWriteTextLayout::Draw(cairo_t* cr, double x, double y)
{
    double offsetX, offsetY;
    GetPlacement(&offsetX, &offsetY);
    // pango_cairo_show_layout draws with the layout's top-left corner at cairo's current point, so
    // the placement offset is applied through cairo_move_to.
    cairo_move_to(cr, x + offsetX, y + offsetY);
    pango_cairo_show_layout(cr, Layout);
}

void FDWriteTextLayout::GetInkBox(double x, double y, double* left, double* top, double* right, double* bottom)
{
    double offsetX, offsetY;
    GetPlacement(&offsetX, &offsetY);
    // Glyph ink and the line boxes together: decorations lie within the lines, overhanging
    // glyphs (italics, accents) within the ink.
    PangoRectangle ink, logical;
    pango_layout_get_extents(Layout, &ink, &logical);
    const double scale = 1.0 / PANGO_SCALE;
    x += offsetX;
    y += offsetY;
    *left = x + std::min(ink.x, logical.x) * scale;
    *top = y + std::min(ink.y, logical.y) * scale;
    *right = x + std::max(static_cast<double>(ink.x) + ink.width, static_cast<double>(logical.x) + logical.width) * scale;
    *bottom = y + std::max(static_cast<double>(ink.y) + ink.height, static_cast<double>(logical.y) + logical.height) * scale;
}
