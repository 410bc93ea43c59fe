/*
 * Checks text drawing and measuring through the device context. Each FTextTest adds a shared
 * DirectWrite factory and a 24 px DejaVu Sans format to the base fixture. It draws onto the
 * cleared 320x160 target and judges the result by ink boxes, pixel counts, byte-for-byte
 * comparison of two renderings, or layout metrics. Format settings changed inside a test last only
 * for that test, since SetUp makes a fresh format each time. Every reference a test takes must be
 * dropped before the base TearDown, which fails the test if either factory still has objects
 * alive.
 */
#include "Text2D/Tests/Text2DTestFixture.h"

#include <cmath>
#include <functional>
#include <cstring>
#include <string>

namespace
{
class FTextTest : public FText2DTest
{
protected:
    void SetUp() override
    {
        FText2DTest::SetUp();
        // The factory is stored in the base fixture's WriteFactory, so the base TearDown both
        // releases it and checks that nothing made from it outlived the test.
        ASSERT_EQ(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, &WriteFactory), S_OK);
        // MakeFormat hands back a pointer carrying its own reference; storing it in Format.p gives
        // that reference to the TRef, which drops it in TearDown.
        Format.p = MakeFormat(L"DejaVu Sans", 24.0f);
        ASSERT_NE(Format.p, nullptr);
    }

    void TearDown() override
    {
        // Format must go first: the base TearDown expects to drop the DirectWrite factory's last
        // reference, and a live format would count as a leak.
        Format.Reset();
        FText2DTest::TearDown();
    }

    std::vector<FPixel> Draw(const std::wstring& text, const D2D1_RECT_F& rect,
                             D2D1_DRAW_TEXT_OPTIONS options = D2D1_DRAW_TEXT_OPTIONS_NONE, IDWriteTextFormat* format = nullptr)
    {
        // Clearing first means the returned pixels hold only this call's ink, which lets callers
        // compare two Draw results byte for byte.
        Clear();
        Context->BeginDraw();
        // A null format falls back to the fixture's Format; the length is the string's unit count,
        // so no terminator is drawn.
        Context->DrawText(text.data(), static_cast<UINT32>(text.size()), format ? format : Format.p, &rect, Brush, options);
        EXPECT_EQ(Context->EndDraw(), S_OK);
        return Read();
    }

    DWRITE_TEXT_METRICS Measure(const std::wstring& text, float maxWidth = 1000.0f, float maxHeight = 1000.0f)
    {
        // The layout lives only for this call; metrics are copied out before the TRef releases it.
        // The 1000 px defaults are wide enough that the short test strings never wrap.
        TRef<IDWriteTextLayout> layout;
        EXPECT_EQ(WriteFactory->CreateTextLayout(text.data(), static_cast<UINT32>(text.size()), Format, maxWidth, maxHeight,
                                                 &layout),
                  S_OK);
        DWRITE_TEXT_METRICS metrics{};
        EXPECT_EQ(layout->GetMetrics(&metrics), S_OK);
        return metrics;
    }

    TRef<IDWriteTextFormat> Format;
};

TEST_F(FTextTest, HelloLeavesInkInsideTheLayoutRectangleOnly)
{
    const auto pixels = Draw(L"Hello", D2D1::RectF(20.0f, 30.0f, 220.0f, 90.0f));
    const FInkBox ink = Ink(pixels);
    ASSERT_GT(ink.count, 150);
    EXPECT_EQ(InkOutside(pixels, 20, 30, 220, 90), 0);
    // Leading, near: the text starts at the rectangle's top-left corner, one line high.
    EXPECT_LE(ink.left, 26);
    EXPECT_LE(ink.top, 40);
    // A bottom above 60, which is 30 px below the rectangle's top, keeps the ink to a single 24 px
    // line.
    EXPECT_LT(ink.bottom, 30 + 30);
    EXPECT_GT(ink.right - ink.left, 40);
    // Full coverage inside the strokes: white text at full alpha.
    int opaque = 0;
    // The brush is white, so a pixel at full coverage reads 255 in both alpha and red in the
    // premultiplied readback; counting them shows the strokes are solid and not only antialiased
    // edges.
    for (const FPixel& p : pixels)
        opaque += p.a == 255 && p.r == 255;
    EXPECT_GT(opaque, 50);
}

TEST_F(FTextTest, ClipOptionCutsTextAtTheRectangle)
{
    // 24 px text in a box 12 px high and 30 px wide overflows it.
    const D2D1_RECT_F rect = D2D1::RectF(40.0f, 40.0f, 70.0f, 52.0f);
    // The unclipped draw must spill past the box; otherwise the clipped check below would pass
    // without showing anything.
    const auto unclipped = Draw(L"Hello World", rect);
    EXPECT_GT(InkOutside(unclipped, 40, 40, 70, 52), 0);
    const auto clipped = Draw(L"Hello World", rect, D2D1_DRAW_TEXT_OPTIONS_CLIP);
    EXPECT_EQ(InkOutside(clipped, 40, 40, 70, 52), 0);
    // Some ink must survive the clip, so an option that erased everything would fail.
    EXPECT_GT(Ink(clipped).count, 20);
}

TEST_F(FTextTest, TextAlignmentMovesTheText)
{
    const D2D1_RECT_F rect = D2D1::RectF(0.0f, 0.0f, 300.0f, 150.0f);
    // Alignment is changed on the shared Format between draws; each Draw clears first, so each ink
    // box belongs to one alignment.
    ASSERT_EQ(Format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_LEADING), S_OK);
    const FInkBox leading = Ink(Draw(L"Hi", rect));
    ASSERT_EQ(Format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER), S_OK);
    const FInkBox center = Ink(Draw(L"Hi", rect));
    ASSERT_EQ(Format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_TRAILING), S_OK);
    const FInkBox trailing = Ink(Draw(L"Hi", rect));
    EXPECT_LT(leading.left, 10);
    // The rectangle is 300 px wide, so centred ink should straddle x = 150, and trailing ink
    // should end within the last 10 px but still inside the box.
    EXPECT_NEAR((center.left + center.right) / 2.0, 150.0, 6.0);
    EXPECT_GT(trailing.right, 290);
    EXPECT_LE(trailing.right, 299);
    const int width = leading.right - leading.left;
    // Equal widths within 1 px show that alignment only shifts the text and does not reshape it.
    EXPECT_NEAR(center.right - center.left, width, 1);
    EXPECT_NEAR(trailing.right - trailing.left, width, 1);

    // Horizontal alignment goes back to leading so that only the paragraph alignment differs in
    // the next two draws.
    ASSERT_EQ(Format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_LEADING), S_OK);
    ASSERT_EQ(Format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER), S_OK);
    const FInkBox middle = Ink(Draw(L"Hi", rect));
    ASSERT_EQ(Format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_FAR), S_OK);
    const FInkBox bottom = Ink(Draw(L"Hi", rect));
    // Half the 150 px height is 75, where vertically centred ink should sit.
    EXPECT_NEAR((middle.top + middle.bottom) / 2.0, 75.0, 6.0);
    EXPECT_GT(bottom.bottom, 135);
    EXPECT_LT(bottom.bottom, 150);
    // The cast value is not one of the alignment enum's values, so the format must refuse it.
    EXPECT_EQ(Format->SetTextAlignment(static_cast<DWRITE_TEXT_ALIGNMENT>(7)), E_INVALIDARG);
}

TEST_F(FTextTest, LayoutMetricsGrowWithTextAndLines)
{
    const DWRITE_TEXT_METRICS shortText = Measure(L"Hi");
    const DWRITE_TEXT_METRICS longText = Measure(L"Hi there, friend");
    const DWRITE_TEXT_METRICS threeLines = Measure(L"Hi\nthere\nfriend");
    EXPECT_EQ(shortText.lineCount, 1u);
    EXPECT_GT(shortText.width, 10.0f);
    // The longer string has many more glyphs, so it should exceed three times the two-letter width
    // while staying one line of the same height.
    EXPECT_GT(longText.width, shortText.width * 3.0f);
    EXPECT_NEAR(longText.height, shortText.height, 0.5f);
    EXPECT_EQ(threeLines.lineCount, 3u);
    EXPECT_NEAR(threeLines.height, shortText.height * 3.0f, 1.0f);
    // The line height exceeds the 24 px font size but stays under 36 px.
    EXPECT_GT(shortText.height, 24.0f);
    EXPECT_LT(shortText.height, 36.0f);
    // The metrics echo the maximum size given to CreateTextLayout, here the 1000 px defaults of
    // Measure.
    EXPECT_EQ(shortText.layoutWidth, 1000.0f);
    EXPECT_EQ(shortText.layoutHeight, 1000.0f);

    // Lines wrap at the maximum width.
    const DWRITE_TEXT_METRICS wrapped = Measure(L"Hi there, friend", 80.0f);
    // 80 px cannot hold the whole string on one line, so it wraps, and no line may exceed the
    // maximum.
    EXPECT_GE(wrapped.lineCount, 2u);
    EXPECT_LE(wrapped.width, 80.0f);

    // Trailing white space counts only in the second width.
    const DWRITE_TEXT_METRICS spaced = Measure(L"Hi    ");
    EXPECT_NEAR(spaced.width, shortText.width, 0.01f);
    // The four trailing spaces add more than 10 px to the second width.
    EXPECT_GT(spaced.widthIncludingTrailingWhitespace, spaced.width + 10.0f);

    const DWRITE_TEXT_METRICS empty = Measure(L"");
    // Empty text still yields one line, of zero width.
    EXPECT_EQ(empty.width, 0.0f);
    EXPECT_EQ(empty.lineCount, 1u);

    // Alignment moves the text inside the box.
    ASSERT_EQ(Format->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_TRAILING), S_OK);
    ASSERT_EQ(Format->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_FAR), S_OK);
    // With trailing and far alignment in a 200x100 box, the text's right edge including white
    // space sits at 200 and its bottom at 100.
    const DWRITE_TEXT_METRICS aligned = Measure(L"Hi", 200.0f, 100.0f);
    EXPECT_NEAR(aligned.left + aligned.widthIncludingTrailingWhitespace, 200.0f, 0.5f);
    EXPECT_NEAR(aligned.top + aligned.height, 100.0f, 0.5f);
}

TEST_F(FTextTest, LayoutDrawsAtItsOriginWithDecorationsAndClip)
{
    const std::wstring text = L"Hello";
    TRef<IDWriteTextLayout> layout;
    // The layout's 200x40 maximum is changed later on this same object, so the clip case at the
    // end sees the reduced size.
    ASSERT_EQ(WriteFactory->CreateTextLayout(text.data(), 5, Format, 200.0f, 40.0f, &layout), S_OK);
    // Each call clears, draws the layout at the origin and reads back, so results from different
    // calls can be compared byte for byte.
    auto draw = [&](D2D1_POINT_2F origin, D2D1_DRAW_TEXT_OPTIONS options) {
        Clear();
        Context->BeginDraw();
        Context->DrawTextLayout(origin, layout, Brush, options);
        EXPECT_EQ(Context->EndDraw(), S_OK);
        return Read();
    };
    const auto plain = draw({50.0f, 50.0f}, D2D1_DRAW_TEXT_OPTIONS_NONE);
    const FInkBox plainInk = Ink(plain);
    // The layout's origin is its top-left, so no ink lies above or left of 50,50, and one 24 px
    // line ends before y = 80.
    EXPECT_GE(plainInk.left, 50);
    EXPECT_GE(plainInk.top, 50);
    EXPECT_LT(plainInk.bottom, 80);

    // Snapping puts the origin on whole pixels; without it the text moves by the fraction.
    EXPECT_EQ(std::memcmp(draw({50.3f, 50.2f}, D2D1_DRAW_TEXT_OPTIONS_NONE).data(), plain.data(), plain.size() * 4), 0);
    // With NO_SNAP the fractional 0.3, 0.2 offset reaches the rasteriser, so at least one pixel
    // must differ from the whole-pixel drawing.
    EXPECT_NE(std::memcmp(draw({50.3f, 50.2f}, D2D1_DRAW_TEXT_OPTIONS_NO_SNAP).data(), plain.data(), plain.size() * 4),
              0);

    // An underline adds a bar under the glyphs, a strikethrough one through them.
    ASSERT_EQ(layout->SetUnderline(TRUE, {0, 5}), S_OK);
    const FInkBox underlined = Ink(draw({50.0f, 50.0f}, D2D1_DRAW_TEXT_OPTIONS_NONE));
    // The underline bar lies below the glyphs, which lowers the ink box, and adds more than 40
    // inked pixels across the five letters.
    EXPECT_GT(underlined.bottom, plainInk.bottom);
    EXPECT_GT(underlined.count, plainInk.count + 40);
    ASSERT_EQ(layout->SetUnderline(FALSE, {0, 5}), S_OK);
    ASSERT_EQ(layout->SetStrikethrough(TRUE, {0, 5}), S_OK);
    const auto struck = draw({50.0f, 50.0f}, D2D1_DRAW_TEXT_OPTIONS_NONE);
    // A strikethrough lies within the glyphs' height, so the bottom is unchanged while the count
    // still grows.
    EXPECT_EQ(Ink(struck).bottom, plainInk.bottom);
    EXPECT_GT(Ink(struck).count, plainInk.count + 40);
    ASSERT_EQ(layout->SetStrikethrough(FALSE, {0, 5}), S_OK);
    // Once both decorations are off, the ink returns to exactly the plain count, so turning them
    // off leaves nothing behind.
    EXPECT_EQ(Ink(draw({50.0f, 50.0f}, D2D1_DRAW_TEXT_OPTIONS_NONE)).count, plainInk.count);

    // The clip box is the origin plus the maximum width and height.
    ASSERT_EQ(layout->SetMaxWidth(20.0f), S_OK);
    ASSERT_EQ(layout->SetMaxHeight(10.0f), S_OK);
    // The negative width is refused and must leave 20 in place; the clip check below relies on
    // this, expecting ink only inside 50..70 by 50..60.
    EXPECT_EQ(layout->SetMaxWidth(-1.0f), E_INVALIDARG);
    const auto clipped = draw({50.0f, 50.0f}, D2D1_DRAW_TEXT_OPTIONS_CLIP | D2D1_DRAW_TEXT_OPTIONS_NO_SNAP);
    // Ink must remain, so a clip that removed everything would fail.
    EXPECT_GT(Ink(clipped).count, 0);
    EXPECT_EQ(InkOutside(clipped, 50, 50, 70, 60), 0);
}

TEST_F(FTextTest, Utf8TextWidenedByteByByteDrawsItsCharacters)
{
    const char* utf8 = "Gr\xC3\xBC\xC3\x9F" "e";
    std::wstring widened;
    // Each byte goes through signed char, so bytes of 0x80 and above become negative units, the
    // form WideToUtf8 decodes as widened UTF-8.
    for (const char* p = utf8; *p; ++p)
        widened += static_cast<wchar_t>(static_cast<signed char>(*p));
    const D2D1_RECT_F rect = D2D1::RectF(10.0f, 10.0f, 300.0f, 100.0f);
    const auto fromBytes = Draw(widened, rect);
    const auto fromCodePoints = Draw(L"Gr\u00FC\u00DFe", rect);
    ASSERT_GT(Ink(fromBytes).count, 100);
    // The widened text must render pixel for pixel like the same word written as code points.
    EXPECT_EQ(std::memcmp(fromBytes.data(), fromCodePoints.data(), fromBytes.size() * 4), 0);

    // The font has the glyphs: u-diaeresis is a u with dots above it, not a box.
    const FInkBox u = Ink(Draw(L"u", rect));
    const FInkBox uDiaeresis = Ink(Draw(L"\u00FC", rect));
    // Same bottom and nearly the same width as a plain u, with the top raised by more than 2 px:
    // the marks above add height without changing the base letter.
    EXPECT_EQ(uDiaeresis.bottom, u.bottom);
    EXPECT_LT(uDiaeresis.top, u.top - 2);
    EXPECT_NEAR(uDiaeresis.right - uDiaeresis.left, u.right - u.left, 1);
    // The advances match too, so the marks add no width.
    EXPECT_NEAR(Measure(L"\u00FC").width, Measure(L"u").width, 0.01f);

    // Widened units count as positions: underlining the two-byte u-diaeresis covers it.
    TRef<IDWriteTextLayout> layout;
    // The layout gets the widened units, which outnumber the word's characters; its width must
    // still equal the code-point version's, so the extra units add nothing.
    ASSERT_EQ(WriteFactory->CreateTextLayout(widened.data(), static_cast<UINT32>(widened.size()), Format, 300.0f,
                                             100.0f, &layout),
              S_OK);
    DWRITE_TEXT_METRICS metrics{};
    ASSERT_EQ(layout->GetMetrics(&metrics), S_OK);
    EXPECT_NEAR(metrics.width, Measure(L"Gr\u00FC\u00DFe").width, 0.01f);
}

TEST_F(FTextTest, TextUnitsDecodeToTheCharactersTheyStandFor)
{
    // This is the same widening as above: each byte of 0x80 or over becomes a negative unit.
    auto widen = [](const char* bytes) {
        std::wstring units;
        for (const char* p = bytes; *p; ++p)
            units += static_cast<wchar_t>(static_cast<signed char>(*p));
        return units;
    };
    struct FCase
    {
        const char* name;
        std::wstring units;
        std::wstring characters;
    };
    // Each pair must render identically. In the overlong case the first unit lies below the
    // two-byte lead range, so it and the orphan continuation each become U+FFFD. In the cut-off
    // case fewer units remain than the lead asks for, giving one U+FFFD per unit.
    const FCase cases[] = {
        {"two-byte sequence", widen("caf\xC3\xA9"), L"caf\u00E9"},
        {"three-byte sequence", widen("\xE2\x82\xAC 5"), L"\u20AC 5"},
        {"lone lead byte", widen("a\xC3" "b"), L"a\uFFFDb"},
        {"overlong form", widen("\xC0\x80"), L"\uFFFD\uFFFD"},
        {"cut-off sequence", widen("x\xE2\x82"), L"x\uFFFD\uFFFD"},
        {"UTF-16 surrogate pair", std::wstring{L'A', static_cast<wchar_t>(0xD835), static_cast<wchar_t>(0xDC00)},
         L"A\U0001D400"},
        {"lone surrogate", std::wstring{L'A', static_cast<wchar_t>(0xDC00)}, L"A\uFFFD"},
    };
    const D2D1_RECT_F rect = D2D1::RectF(10.0f, 10.0f, 300.0f, 100.0f);
    for (const FCase& test : cases)
    {
        // Names the case in any failure message from this iteration.
        SCOPED_TRACE(test.name);
        const auto fromUnits = Draw(test.units, rect);
        const auto fromCharacters = Draw(test.characters, rect);
        // Requiring ink keeps two blank renderings from passing the comparison.
        EXPECT_GT(Ink(fromUnits).count, 0);
        EXPECT_EQ(std::memcmp(fromUnits.data(), fromCharacters.data(), fromUnits.size() * 4), 0);
    }
}

TEST_F(FTextTest, FontCollectionFindsSystemFamilies)
{
    TRef<IDWriteFontCollection> collection;
    ASSERT_EQ(Format->GetFontCollection(&collection), S_OK);
    EXPECT_GT(collection->GetFontFamilyCount(), 0u);
    UINT32 index = 0;
    BOOL exists = FALSE;
    // The lookup ignores case: a mixed-case name still finds the family.
    ASSERT_EQ(collection->FindFamilyName(L"dejavu SANS", &index, &exists), S_OK);
    EXPECT_TRUE(exists);
    EXPECT_LT(index, collection->GetFontFamilyCount());
    ASSERT_EQ(collection->FindFamilyName(L"No Such Family Anywhere", &index, &exists), S_OK);
    EXPECT_FALSE(exists);
    // A missing family reports false with index UINT32_MAX, and that index is then refused by
    // GetFontFamily.
    EXPECT_EQ(index, UINT32_MAX);
    TRef<IDWriteFontFamily> missing;
    EXPECT_EQ(collection->GetFontFamily(UINT32_MAX, &missing), E_INVALIDARG);

    ASSERT_EQ(collection->FindFamilyName(L"DejaVu Sans", &index, &exists), S_OK);
    TRef<IDWriteFontFamily> family;
    ASSERT_EQ(collection->GetFontFamily(index, &family), S_OK);
    // The family needs at least a regular and a bold face, since both are looked up below.
    EXPECT_GE(family->GetFontCount(), 2u);
    TRef<IDWriteFont> regular, bold;
    ASSERT_EQ(family->GetFirstMatchingFont(DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STRETCH_NORMAL,
                                           DWRITE_FONT_STYLE_NORMAL, &regular),
              S_OK);
    ASSERT_EQ(family->GetFirstMatchingFont(DWRITE_FONT_WEIGHT_BOLD, DWRITE_FONT_STRETCH_NORMAL,
                                           DWRITE_FONT_STYLE_NORMAL, &bold),
              S_OK);
    // Each match must have exactly the requested weight, style and stretch, not a nearby face.
    EXPECT_EQ(regular->GetWeight(), DWRITE_FONT_WEIGHT_NORMAL);
    EXPECT_EQ(bold->GetWeight(), DWRITE_FONT_WEIGHT_BOLD);
    EXPECT_EQ(bold->GetStyle(), DWRITE_FONT_STYLE_NORMAL);
    EXPECT_EQ(bold->GetStretch(), DWRITE_FONT_STRETCH_NORMAL);

    // DejaVu Sans is drawn on a 2048-unit em.
    DWRITE_FONT_METRICS metrics{};
    regular->GetMetrics(&metrics);
    EXPECT_EQ(metrics.designUnitsPerEm, 2048);
    // The values are in design units of that em; the bounds expect the cap height to lie above the
    // x-height and below the ascent.
    EXPECT_GT(metrics.ascent, 1500);
    EXPECT_GT(metrics.descent, 300);
    EXPECT_GT(metrics.capHeight, 1000);
    EXPECT_LT(metrics.capHeight, metrics.ascent);
    EXPECT_GT(metrics.xHeight, 700);
    EXPECT_LT(metrics.xHeight, metrics.capHeight);
    // Under the test's sign convention, the underline sits below the baseline and the
    // strikethrough above it.
    EXPECT_LT(metrics.underlinePosition, 0);
    EXPECT_GT(metrics.underlineThickness, 0);
    EXPECT_GT(metrics.strikethroughPosition, 0);
}

TEST_F(FTextTest, UnknownFamilyStillDrawsThroughTheFallbackFont)
{
    TRef<IDWriteTextFormat> unknown;
    // Creating a format for a missing family succeeds; drawing with it must still leave as much
    // ink as Hello in a real font.
    unknown.p = MakeFormat(L"No Such Family Anywhere", 24.0f);
    ASSERT_NE(unknown.p, nullptr);
    const auto pixels = Draw(L"Hello", D2D1::RectF(10.0f, 10.0f, 300.0f, 100.0f), D2D1_DRAW_TEXT_OPTIONS_NONE, unknown);
    EXPECT_GT(Ink(pixels).count, 150);
}

TEST_F(FTextTest, TextFormatKeepsItsSettings)
{
    // A 70-character tail after the family name makes an 81-unit name.
    std::wstring longName(70, L'x');
    longName = L"DejaVu Sans" + longName;
    TRef<IDWriteTextFormat> format;
    ASSERT_EQ(WriteFactory->CreateTextFormat(longName.c_str(), nullptr, DWRITE_FONT_WEIGHT_BOLD,
                                             DWRITE_FONT_STYLE_ITALIC, DWRITE_FONT_STRETCH_CONDENSED, 13.5f, L"en-us",
                                             &format),
              S_OK);
    // The length excludes the terminator, so a buffer of exactly that many units is one short and
    // is refused; one more unit succeeds.
    EXPECT_EQ(format->GetFontFamilyNameLength(), longName.size());
    std::vector<WCHAR> name(longName.size() + 1);
    EXPECT_EQ(format->GetFontFamilyName(name.data(), static_cast<UINT32>(longName.size())), E_NOT_SUFFICIENT_BUFFER);
    ASSERT_EQ(format->GetFontFamilyName(name.data(), static_cast<UINT32>(name.size())), S_OK);
    EXPECT_EQ(std::wstring(name.data()), longName);
    EXPECT_EQ(format->GetFontWeight(), DWRITE_FONT_WEIGHT_BOLD);
    EXPECT_EQ(format->GetFontStyle(), DWRITE_FONT_STYLE_ITALIC);
    EXPECT_EQ(format->GetFontStretch(), DWRITE_FONT_STRETCH_CONDENSED);
    EXPECT_EQ(format->GetFontSize(), 13.5f);

    TRef<IDWriteTextFormat> bad;
    // Size 0 is refused, and the out pointer stays null, so the TRef holds nothing to release.
    EXPECT_EQ(WriteFactory->CreateTextFormat(L"DejaVu Sans", nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                             DWRITE_FONT_STRETCH_NORMAL, 0.0f, L"en-us", &bad),
              E_INVALIDARG);
    EXPECT_EQ(bad.p, nullptr);

    // Bold text is heavier than regular text of the same family and size.
    TRef<IDWriteTextFormat> boldFormat;
    boldFormat.p = MakeFormat(L"DejaVu Sans", 24.0f, DWRITE_FONT_WEIGHT_BOLD);
    const D2D1_RECT_F rect = D2D1::RectF(10.0f, 10.0f, 300.0f, 100.0f);
    const int regularInk = Ink(Draw(L"Hello", rect)).count;
    const int boldInk = Ink(Draw(L"Hello", rect, D2D1_DRAW_TEXT_OPTIONS_NONE, boldFormat)).count;
    // Bold must ink over 20% more pixels than regular: with 500 regular pixels, bold needs more
    // than 600.
    EXPECT_GT(boldInk, regularInk + regularInk / 5);
}

// On a texture that takes blended rectangles, only what text can have touched moves, and the
// texture shows what the same drawing leaves on a bitmap.
TEST_F(FTextTest, BlendedRectanglesHoldAllTheTextInk)
{
    // Bold italic serif at 30 px; its alignment is set after the cases are built.
    TRef<IDWriteTextFormat> italic;
    ASSERT_EQ(WriteFactory->CreateTextFormat(L"DejaVu Serif", nullptr, DWRITE_FONT_WEIGHT_BOLD, DWRITE_FONT_STYLE_ITALIC,
                                             DWRITE_FONT_STRETCH_NORMAL, 30.0f, L"en-us", &italic),
              S_OK);
    const std::wstring text = L"Wafflej\u00c5";
    TRef<IDWriteTextLayout> layout;
    // The layout uses the 24 px Format in a 150x30 box. The underline covers units 0..2 and the
    // strikethrough units 3..7, which together span the whole eight-character text.
    ASSERT_EQ(WriteFactory->CreateTextLayout(text.data(), static_cast<UINT32>(text.size()), Format, 150.0f, 30.0f, &layout),
              S_OK);
    ASSERT_EQ(layout->SetUnderline(TRUE, {0, 3}), S_OK);
    ASSERT_EQ(layout->SetStrikethrough(TRUE, {3, 5}), S_OK);
    // Builds a draw callback that copies the format pointer, rectangle and options but refers to
    // text, which lives until the end of the test.
    auto drawText = [&](IDWriteTextFormat* format, D2D1_RECT_F rect, D2D1_DRAW_TEXT_OPTIONS options) {
        return [this, format, rect, options, &text] {
            Context->DrawText(text.data(), static_cast<UINT32>(text.size()), format, &rect, Brush, options);
        };
    };
    struct FCase
    {
        const char* Name;
        std::function<void()> Draw;
        D2D1_MATRIX_3X2_F Transform;
    };
    // The cases cover alignment, clipping, rotation, a decorated layout at a fractional origin,
    // and a rectangle running off the target whose ink is cut by the target's edges but must still
    // leave some inside.
    const std::vector<FCase> cases = {
        {"plain", drawText(Format, D2D1::RectF(20.0f, 30.0f, 300.0f, 150.0f), D2D1_DRAW_TEXT_OPTIONS_NONE),
         D2D1::IdentityMatrix()},
        {"italic, centred far", drawText(italic, D2D1::RectF(0.0f, 0.0f, 320.0f, 160.0f), D2D1_DRAW_TEXT_OPTIONS_NONE),
         D2D1::IdentityMatrix()},
        {"clipped", drawText(Format, D2D1::RectF(40.0f, 40.0f, 90.0f, 52.0f), D2D1_DRAW_TEXT_OPTIONS_CLIP),
         D2D1::IdentityMatrix()},
        {"rotated", drawText(Format, D2D1::RectF(0.0f, 0.0f, 200.0f, 40.0f), D2D1_DRAW_TEXT_OPTIONS_NO_SNAP),
         D2D1_MATRIX_3X2_F{0.866f, 0.5f, -0.5f, 0.866f, 120.0f, 10.0f}},
        {"decorated layout", [&] { Context->DrawTextLayout({60.3f, 90.6f}, layout, Brush); }, D2D1::IdentityMatrix()},
        {"past the edges", drawText(Format, D2D1::RectF(-30.0f, 150.0f, 400.0f, 200.0f), D2D1_DRAW_TEXT_OPTIONS_NONE),
         D2D1::IdentityMatrix()},
    };
    // The italic callback holds only a pointer, so these settings, made after the cases were
    // built, still apply when it runs.
    italic->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_CENTER);
    italic->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_FAR);
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        // The rotated case turns by about 30 degrees (0.866, 0.5) and shifts by 120, 10; the
        // others use identity. ExpectBlendedRectanglesHoldTheInk draws twice, and both drawings
        // use this transform.
        Context->SetTransform(test.Transform);
        ExpectBlendedRectanglesHoldTheInk(test.Draw);
    }
    // Resets the transform so that nothing drawn after the loop inherits the last case's.
    Context->SetTransform(D2D1::IdentityMatrix());
}
} // namespace
