/*
 * Declares the Pango-backed classes that implement the DWrite.h interfaces and the settings they
 * share. The factory owns the cairo font map and makes contexts with DirectWrite-like measuring;
 * the collection, formats and layouts are built from it. Text formats and layouts both derive from
 * TTextFormatBase, which answers the format queries from a copied FTextFormatSettings and keeps
 * the factory referenced through FTextFormatHolder. A layout turns its settings and text into a
 * Pango layout, re-lays it out through OnSettingsChanged, and draws with cairo.
 */
#pragma once

// DirectWrite objects over Pango: the classes behind the DWrite.h interfaces.

#include "Text2D/Text2DInternal.h"

#include <pango/pangocairo.h>

class FDWriteFontCollection;

class FDWriteFactory final : public TText2DObject<IDWriteFactory1>
{
public:
    FDWriteFactory();
    ~FDWriteFactory() override;

    HRESULT GetSystemFontCollection(IDWriteFontCollection** fontCollection, BOOL checkForUpdates) override;
    HRESULT CreateTextFormat(const WCHAR* fontFamilyName, IDWriteFontCollection* fontCollection,
                             DWRITE_FONT_WEIGHT fontWeight, DWRITE_FONT_STYLE fontStyle, DWRITE_FONT_STRETCH fontStretch,
                             FLOAT fontSize, const WCHAR* localeName, IDWriteTextFormat** textFormat) override;
    HRESULT CreateTextLayout(const WCHAR* string, UINT32 stringLength, IDWriteTextFormat* textFormat, FLOAT maxWidth,
                             FLOAT maxHeight, IDWriteTextLayout** textLayout) override;

    // A fresh Pango context with DirectWrite's natural measuring: unhinted outlines and
    // metrics, fractional glyph positions, grey antialiasing, left-to-right reading.
    PangoContext* CreateContext();
    PangoFontMap* GetFontMap() const { return FontMap; }

private:
    // The single font map that every context made by this factory draws its fonts from.
    PangoFontMap* FontMap = nullptr;
    // Null until GetSystemFontCollection is first called; released in the destructor.
    FDWriteFontCollection* SystemCollection = nullptr;
};

class FDWriteFontCollection final : public TText2DObject<IDWriteFontCollection>
{
public:
    explicit FDWriteFontCollection(FDWriteFactory* factory);
    ~FDWriteFontCollection() override;

    UINT32 GetFontFamilyCount() override;
    HRESULT GetFontFamily(UINT32 index, IDWriteFontFamily** fontFamily) override;
    HRESULT FindFamilyName(const WCHAR* familyName, UINT32* index, BOOL* exists) override;

    PangoContext* GetContext() const { return Context; }
    PangoFontMap* GetFontMap() const { return FontMap; }

private:
    // Referenced by the collection itself, so it stays valid whatever the factory's lifetime.
    PangoFontMap* FontMap = nullptr;
    PangoContext* Context = nullptr;
    std::vector<PangoFontFamily*> Families;
    // Case-folded UTF-8 names, one per entry of Families at the same index.
    std::vector<std::string> FoldedNames;
};

// The format's settings, shared by text formats and text layouts.
struct FTextFormatSettings
{
    std::wstring FamilyName;
    // Must match FamilyName; it is what Pango receives as the family.
    std::string FamilyNameUtf8;
    DWRITE_FONT_WEIGHT Weight = DWRITE_FONT_WEIGHT_NORMAL;
    DWRITE_FONT_STYLE Style = DWRITE_FONT_STYLE_NORMAL;
    // May hold UNDEFINED as passed in; CreateFontDescription and font matching read it as normal.
    DWRITE_FONT_STRETCH Stretch = DWRITE_FONT_STRETCH_NORMAL;
    // Greater than zero and finite once CreateTextFormat has accepted it.
    FLOAT Size = 0.0f;
    DWRITE_TEXT_ALIGNMENT TextAlignment = DWRITE_TEXT_ALIGNMENT_LEADING;
    DWRITE_PARAGRAPH_ALIGNMENT ParagraphAlignment = DWRITE_PARAGRAPH_ALIGNMENT_NEAR;

    PangoFontDescription* CreateFontDescription() const;
};

// What text formats and layouts carry; reached from an IDWriteTextFormat by FromFormat.
class FTextFormatHolder
{
public:
    // The factory reference taken here keeps the factory and its font map alive as long as any
    // format or layout exists.
    FTextFormatHolder(FDWriteFactory* factory, const FTextFormatSettings& settings) : Factory(factory), Settings(settings)
    {
        Factory->AddRef();
    }
    virtual ~FTextFormatHolder() { Factory->Release(); }

    // Null for objects that this layer did not make.
    static FTextFormatHolder* FromFormat(IDWriteTextFormat* format) { return dynamic_cast<FTextFormatHolder*>(format); }

    FDWriteFactory* GetFactory() const { return Factory; }
    const FTextFormatSettings& GetSettings() const { return Settings; }

protected:
    FDWriteFactory* Factory;
    // A copy owned by this object, so changes to one format or layout never reach another.
    FTextFormatSettings Settings;
};

// The dynamic_cast in FromFormat works because this class derives from both the interface and
// FTextFormatHolder.
template <class Interface>
class TTextFormatBase : public TText2DObject<Interface>, public FTextFormatHolder
{
public:
    TTextFormatBase(FDWriteFactory* factory, const FTextFormatSettings& settings) : FTextFormatHolder(factory, settings) {}

    HRESULT SetTextAlignment(DWRITE_TEXT_ALIGNMENT textAlignment) override
    {
        // Values outside the enumeration are refused and leave the settings unchanged.
        if (textAlignment < DWRITE_TEXT_ALIGNMENT_LEADING || textAlignment > DWRITE_TEXT_ALIGNMENT_JUSTIFIED)
            return E_INVALIDARG;
        Settings.TextAlignment = textAlignment;
        // Lets a layout react to the change; formats do nothing.
        OnSettingsChanged();
        return S_OK;
    }
    HRESULT SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT paragraphAlignment) override
    {
        if (paragraphAlignment < DWRITE_PARAGRAPH_ALIGNMENT_NEAR || paragraphAlignment > DWRITE_PARAGRAPH_ALIGNMENT_CENTER)
            return E_INVALIDARG;
        Settings.ParagraphAlignment = paragraphAlignment;
        OnSettingsChanged();
        return S_OK;
    }
    DWRITE_TEXT_ALIGNMENT GetTextAlignment() override { return Settings.TextAlignment; }
    DWRITE_PARAGRAPH_ALIGNMENT GetParagraphAlignment() override { return Settings.ParagraphAlignment; }
    HRESULT GetFontCollection(IDWriteFontCollection** fontCollection) override
    {
        // Every format reports the system collection.
        return Factory->GetSystemFontCollection(fontCollection, FALSE);
    }
    UINT32 GetFontFamilyNameLength() override { return static_cast<UINT32>(Settings.FamilyName.size()); }
    HRESULT GetFontFamilyName(WCHAR* fontFamilyName, UINT32 nameSize) override
    {
        if (!fontFamilyName)
            return E_INVALIDARG;
        // nameSize counts the terminator, so "Arial" needs 6.
        if (nameSize < Settings.FamilyName.size() + 1)
        {
            // A buffer too small but not empty is left holding an empty string.
            if (nameSize > 0)
                fontFamilyName[0] = 0;
            return E_NOT_SUFFICIENT_BUFFER;
        }
        // std::wstring::copy writes no terminator, so one is added after it.
        Settings.FamilyName.copy(fontFamilyName, Settings.FamilyName.size());
        fontFamilyName[Settings.FamilyName.size()] = 0;
        return S_OK;
    }
    DWRITE_FONT_WEIGHT GetFontWeight() override { return Settings.Weight; }
    DWRITE_FONT_STYLE GetFontStyle() override { return Settings.Style; }
    DWRITE_FONT_STRETCH GetFontStretch() override { return Settings.Stretch; }
    FLOAT GetFontSize() override { return Settings.Size; }

protected:
    virtual void OnSettingsChanged() {}
};

class FDWriteTextFormat final : public TTextFormatBase<IDWriteTextFormat>
{
public:
    using TTextFormatBase::TTextFormatBase;
};

class FDWriteTextLayout final : public TTextFormatBase<IDWriteTextLayout>
{
public:
    FDWriteTextLayout(FDWriteFactory* factory, const FTextFormatSettings& settings, const WCHAR* text, UINT32 length,
                      FLOAT maxWidth, FLOAT maxHeight);
    ~FDWriteTextLayout() override;

    HRESULT SetMaxWidth(FLOAT maxWidth) override;
    HRESULT SetMaxHeight(FLOAT maxHeight) override;
    FLOAT GetMaxWidth() override { return MaxWidth; }
    FLOAT GetMaxHeight() override { return MaxHeight; }
    HRESULT SetUnderline(BOOL hasUnderline, DWRITE_TEXT_RANGE textRange) override;
    HRESULT SetStrikethrough(BOOL hasStrikethrough, DWRITE_TEXT_RANGE textRange) override;
    HRESULT GetMetrics(DWRITE_TEXT_METRICS* textMetrics) override;

    // Draws with the current source of cr, the layout box's top-left corner at (x, y) in
    // user space.
    void Draw(cairo_t* cr, double x, double y);
    // A box in the same user space that holds every pixel Draw at (x, y) can touch.
    void GetInkBox(double x, double y, double* left, double* top, double* right, double* bottom);

private:
    void OnSettingsChanged() override;
    void Update();
    void UpdateAttributes();
    // Shared by SetUnderline and SetStrikethrough, which pass DecorationUnderline or
    // DecorationStrikethrough as the bit.
    HRESULT SetDecoration(uint8_t bit, BOOL enable, DWRITE_TEXT_RANGE textRange);
    // Offset of Pango's layout origin within the layout box.
    void GetPlacement(double* x, double* y);

    PangoContext* Context = nullptr;
    PangoLayout* Layout = nullptr;
    std::string Text;
    std::vector<uint32_t> UnitOffsets;
    std::vector<uint8_t> UnitStarts;
    std::vector<uint8_t> Decorations; // per unit: 1 underline, 2 strikethrough
    FLOAT MaxWidth;
    FLOAT MaxHeight;
    bool WidthSetOnLayout = false;
};

// Entries of Decorations combine these bits, so a unit marked 3 is both underlined and struck
// through.
static constexpr uint8_t DecorationUnderline = 1;
static constexpr uint8_t DecorationStrikethrough = 2;
