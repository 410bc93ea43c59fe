#pragma once

// DirectWrite stand-in: text formats, text layouts and the system font collection, with the
// operations and meanings of the originals. Implemented over Pango and fontconfig; nothing of
// those libraries shows through this header.
//
// Strings are WCHAR (wchar_t, one code point per unit on Linux). Text positions and lengths
// count WCHAR units, as DirectWrite counts UTF-16 units. Units in the range -128..-1 are taken
// as the bytes of UTF-8 text widened one signed byte at a time, so engine text that is UTF-8
// and widened byte by byte still draws its characters.

#include <wsl/winadapter.h>

enum DWRITE_FACTORY_TYPE
{
    DWRITE_FACTORY_TYPE_SHARED = 0,
    DWRITE_FACTORY_TYPE_ISOLATED = 1,
};

enum DWRITE_FONT_WEIGHT
{
    DWRITE_FONT_WEIGHT_THIN = 100,
    DWRITE_FONT_WEIGHT_EXTRA_LIGHT = 200,
    DWRITE_FONT_WEIGHT_ULTRA_LIGHT = 200,
    DWRITE_FONT_WEIGHT_LIGHT = 300,
    DWRITE_FONT_WEIGHT_SEMI_LIGHT = 350,
    DWRITE_FONT_WEIGHT_NORMAL = 400,
    DWRITE_FONT_WEIGHT_REGULAR = 400,
    DWRITE_FONT_WEIGHT_MEDIUM = 500,
    DWRITE_FONT_WEIGHT_DEMI_BOLD = 600,
    DWRITE_FONT_WEIGHT_SEMI_BOLD = 600,
    DWRITE_FONT_WEIGHT_BOLD = 700,
    DWRITE_FONT_WEIGHT_EXTRA_BOLD = 800,
    DWRITE_FONT_WEIGHT_ULTRA_BOLD = 800,
    DWRITE_FONT_WEIGHT_BLACK = 900,
    DWRITE_FONT_WEIGHT_HEAVY = 900,
    DWRITE_FONT_WEIGHT_EXTRA_BLACK = 950,
    DWRITE_FONT_WEIGHT_ULTRA_BLACK = 950,
};

enum DWRITE_FONT_STYLE
{
    DWRITE_FONT_STYLE_NORMAL = 0,
    DWRITE_FONT_STYLE_OBLIQUE = 1,
    DWRITE_FONT_STYLE_ITALIC = 2,
};

enum DWRITE_FONT_STRETCH
{
    DWRITE_FONT_STRETCH_UNDEFINED = 0,
    DWRITE_FONT_STRETCH_ULTRA_CONDENSED = 1,
    DWRITE_FONT_STRETCH_EXTRA_CONDENSED = 2,
    DWRITE_FONT_STRETCH_CONDENSED = 3,
    DWRITE_FONT_STRETCH_SEMI_CONDENSED = 4,
    DWRITE_FONT_STRETCH_NORMAL = 5,
    DWRITE_FONT_STRETCH_MEDIUM = 5,
    DWRITE_FONT_STRETCH_SEMI_EXPANDED = 6,
    DWRITE_FONT_STRETCH_EXPANDED = 7,
    DWRITE_FONT_STRETCH_EXTRA_EXPANDED = 8,
    DWRITE_FONT_STRETCH_ULTRA_EXPANDED = 9,
};

enum DWRITE_TEXT_ALIGNMENT
{
    DWRITE_TEXT_ALIGNMENT_LEADING = 0,
    DWRITE_TEXT_ALIGNMENT_TRAILING = 1,
    DWRITE_TEXT_ALIGNMENT_CENTER = 2,
    DWRITE_TEXT_ALIGNMENT_JUSTIFIED = 3,
};

enum DWRITE_PARAGRAPH_ALIGNMENT
{
    DWRITE_PARAGRAPH_ALIGNMENT_NEAR = 0,
    DWRITE_PARAGRAPH_ALIGNMENT_FAR = 1,
    DWRITE_PARAGRAPH_ALIGNMENT_CENTER = 2,
};

enum DWRITE_MEASURING_MODE
{
    DWRITE_MEASURING_MODE_NATURAL = 0,
    DWRITE_MEASURING_MODE_GDI_CLASSIC = 1,
    DWRITE_MEASURING_MODE_GDI_NATURAL = 2,
};

struct DWRITE_TEXT_RANGE
{
    UINT32 startPosition;
    UINT32 length;
};

// Metrics of a laid-out text, in device-independent pixels relative to the layout box.
struct DWRITE_TEXT_METRICS
{
    FLOAT left;
    FLOAT top;
    FLOAT width;                            // widest line without its trailing white space
    FLOAT widthIncludingTrailingWhitespace;
    FLOAT height;                           // all lines
    FLOAT layoutWidth;                      // the maximum width given
    FLOAT layoutHeight;                     // the maximum height given
    UINT32 maxBidiReorderingDepth;
    UINT32 lineCount;
};

// Design metrics of a font face, in font design units.
struct DWRITE_FONT_METRICS
{
    UINT16 designUnitsPerEm;
    UINT16 ascent;
    UINT16 descent;
    INT16 lineGap;
    UINT16 capHeight;
    UINT16 xHeight;
    INT16 underlinePosition;   // negative below the baseline
    UINT16 underlineThickness;
    INT16 strikethroughPosition;
    UINT16 strikethroughThickness;
};

class IDWriteFontFamily;
class IDWriteFont;

class IDWriteFontCollection : public IUnknown
{
public:
    virtual UINT32 GetFontFamilyCount() = 0;
    // E_INVALIDARG when the index is out of range.
    virtual HRESULT GetFontFamily(UINT32 index, IDWriteFontFamily** fontFamily) = 0;
    // Case-insensitive. A family that is not there gives S_OK, index UINT32_MAX and exists FALSE.
    virtual HRESULT FindFamilyName(const WCHAR* familyName, UINT32* index, BOOL* exists) = 0;
};

class IDWriteFontFamily : public IUnknown
{
public:
    virtual HRESULT GetFontCollection(IDWriteFontCollection** fontCollection) = 0;
    virtual UINT32 GetFontCount() = 0;
    // The face closest to the request: stretch first, then style, then weight.
    virtual HRESULT GetFirstMatchingFont(DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STRETCH stretch,
                                         DWRITE_FONT_STYLE style, IDWriteFont** matchingFont) = 0;
};

class IDWriteFont : public IUnknown
{
public:
    virtual HRESULT GetFontFamily(IDWriteFontFamily** fontFamily) = 0;
    virtual DWRITE_FONT_WEIGHT GetWeight() = 0;
    virtual DWRITE_FONT_STRETCH GetStretch() = 0;
    virtual DWRITE_FONT_STYLE GetStyle() = 0;
    virtual void GetMetrics(DWRITE_FONT_METRICS* fontMetrics) = 0;
};

class IDWriteTextFormat : public IUnknown
{
public:
    virtual HRESULT SetTextAlignment(DWRITE_TEXT_ALIGNMENT textAlignment) = 0;
    virtual HRESULT SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT paragraphAlignment) = 0;
    virtual DWRITE_TEXT_ALIGNMENT GetTextAlignment() = 0;
    virtual DWRITE_PARAGRAPH_ALIGNMENT GetParagraphAlignment() = 0;
    virtual HRESULT GetFontCollection(IDWriteFontCollection** fontCollection) = 0;
    // Length without the terminating zero.
    virtual UINT32 GetFontFamilyNameLength() = 0;
    // nameSize counts the terminating zero; E_NOT_SUFFICIENT_BUFFER when it does not fit.
    virtual HRESULT GetFontFamilyName(WCHAR* fontFamilyName, UINT32 nameSize) = 0;
    virtual DWRITE_FONT_WEIGHT GetFontWeight() = 0;
    virtual DWRITE_FONT_STYLE GetFontStyle() = 0;
    virtual DWRITE_FONT_STRETCH GetFontStretch() = 0;
    virtual FLOAT GetFontSize() = 0;
};

// A text laid out in a box of maximum width and height: lines wrap at the maximum width,
// the maximum height places the text by paragraph alignment but does not cut it.
class IDWriteTextLayout : public IDWriteTextFormat
{
public:
    virtual HRESULT SetMaxWidth(FLOAT maxWidth) = 0;
    virtual HRESULT SetMaxHeight(FLOAT maxHeight) = 0;
    virtual FLOAT GetMaxWidth() = 0;
    virtual FLOAT GetMaxHeight() = 0;
    virtual HRESULT SetUnderline(BOOL hasUnderline, DWRITE_TEXT_RANGE textRange) = 0;
    virtual HRESULT SetStrikethrough(BOOL hasStrikethrough, DWRITE_TEXT_RANGE textRange) = 0;
    virtual HRESULT GetMetrics(DWRITE_TEXT_METRICS* textMetrics) = 0;
};

class IDWriteFactory : public IUnknown
{
public:
    virtual HRESULT GetSystemFontCollection(IDWriteFontCollection** fontCollection, BOOL checkForUpdates = FALSE) = 0;
    // A null collection means the system collection. A family that is not installed is no
    // error: its text is drawn with the font the system substitutes, as DirectWrite's fallback.
    virtual HRESULT CreateTextFormat(const WCHAR* fontFamilyName, IDWriteFontCollection* fontCollection,
                                     DWRITE_FONT_WEIGHT fontWeight, DWRITE_FONT_STYLE fontStyle,
                                     DWRITE_FONT_STRETCH fontStretch, FLOAT fontSize, const WCHAR* localeName,
                                     IDWriteTextFormat** textFormat) = 0;
    virtual HRESULT CreateTextLayout(const WCHAR* string, UINT32 stringLength, IDWriteTextFormat* textFormat,
                                     FLOAT maxWidth, FLOAT maxHeight, IDWriteTextLayout** textLayout) = 0;
};

class IDWriteFactory1 : public IDWriteFactory
{
};

#ifndef E_NOT_SUFFICIENT_BUFFER
#define E_NOT_SUFFICIENT_BUFFER ((HRESULT)0x8007007AL)
#endif

// The interface is named by the output type rather than by an IID.
HRESULT DWriteCreateFactory(DWRITE_FACTORY_TYPE factoryType, IDWriteFactory1** factory);
