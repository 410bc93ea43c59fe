/*
 * Exposes the font map's families and faces as DirectWrite collection, family and font objects.
 * The collection lists the families once when built, keeping a reference to each and a case-folded
 * UTF-8 name for lookup. Family and font wrappers are made anew on each request, and each holds a
 * reference on its parent (font on family, family on collection), so parents outlive their
 * children. A font's design metrics are read from HarfBuzz once, when the font object is made, and
 * then only copied out.
 */
#include "Text2D/DWriteObjects.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
std::string FoldName(const char* name)
{
    // g_utf8_casefold returns a new string, so it is copied into the result and freed.
    gchar* folded = g_utf8_casefold(name, -1);
    std::string result(folded);
    g_free(folded);
    return result;
}

DWRITE_FONT_STRETCH ToDWriteStretch(PangoStretch stretch)
{
    // Pango stretch 0..8 maps to DirectWrite 1..9, so PANGO_STRETCH_NORMAL 4 becomes 5.
    return static_cast<DWRITE_FONT_STRETCH>(static_cast<int>(stretch) + 1);
}

// Design metrics of the face a description resolves to, in font units.
void ReadFontMetrics(PangoFontMap* fontMap, PangoContext* context, const PangoFontDescription* faceDescription,
                     DWRITE_FONT_METRICS* metrics)
{
    // Zeroed first so that a face that fails to load, or has no HarfBuzz font, reports all zeros.
    std::memset(metrics, 0, sizeof(*metrics));
    PangoFontDescription* description = pango_font_description_copy(faceDescription);
    // The size only lets Pango choose and load the face; the metrics below come from a font at the
    // face's own scale, so 64 does not enter them.
    pango_font_description_set_absolute_size(description, 64.0 * PANGO_SCALE);
    PangoFont* font = pango_font_map_load_font(fontMap, context, description);
    pango_font_description_free(description);
    if (!font)
        return;
    hb_font_t* pangoHbFont = pango_font_get_hb_font(font);
    if (pangoHbFont)
    {
        hb_face_t* face = hb_font_get_face(pangoHbFont);
        // A font of the face's own scale reports positions in design units.
        hb_font_t* designFont = hb_font_create(face);
        const unsigned int unitsPerEm = hb_face_get_upem(face);
        auto get = [designFont](hb_ot_metrics_tag_t tag) {
            hb_position_t position = 0;
            // The fallback variant makes HarfBuzz estimate a value the font's tables lack instead
            // of leaving it zero.
            hb_ot_metrics_get_position_with_fallback(designFont, tag, &position);
            return position;
        };
        // Values are clamped into the field types: a negative ascent becomes 0, while an underline
        // offset of -200 stays -200 in the signed fields.
        auto toUnsigned = [](long value) { return static_cast<UINT16>(std::clamp<long>(value, 0, UINT16_MAX)); };
        auto toSigned = [](long value) { return static_cast<INT16>(std::clamp<long>(value, INT16_MIN, INT16_MAX)); };
        metrics->designUnitsPerEm = toUnsigned(unitsPerEm);
        metrics->ascent = toUnsigned(get(HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER));
        // HarfBuzz gives the descender as negative below the baseline; it is negated so -250 is
        // stored as 250.
        metrics->descent = toUnsigned(-static_cast<long>(get(HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER)));
        metrics->lineGap = toSigned(get(HB_OT_METRICS_TAG_HORIZONTAL_LINE_GAP));
        metrics->capHeight = toUnsigned(get(HB_OT_METRICS_TAG_CAP_HEIGHT));
        metrics->xHeight = toUnsigned(get(HB_OT_METRICS_TAG_X_HEIGHT));
        metrics->underlinePosition = toSigned(get(HB_OT_METRICS_TAG_UNDERLINE_OFFSET));
        metrics->underlineThickness = toUnsigned(get(HB_OT_METRICS_TAG_UNDERLINE_SIZE));
        metrics->strikethroughPosition = toSigned(get(HB_OT_METRICS_TAG_STRIKEOUT_OFFSET));
        metrics->strikethroughThickness = toUnsigned(get(HB_OT_METRICS_TAG_STRIKEOUT_SIZE));
        // Only the font made here is destroyed; pangoHbFont belongs to the Pango font, which is
        // dropped just after.
        hb_font_destroy(designFont);
    }
    g_object_unref(font);
}

class FDWriteFontFamily final : public TText2DObject<IDWriteFontFamily>
{
public:
    // Takes a reference on the collection and the Pango family, and one on each face, for the
    // wrapper's lifetime.
    FDWriteFontFamily(FDWriteFontCollection* collection, PangoFontFamily* family) : Collection(collection), Family(family)
    {
        Collection->AddRef();
        g_object_ref(Family);
        PangoFontFace** faces = nullptr;
        int faceCount = 0;
        // The returned array is freed with g_free while the faces belong to the family, which is
        // why each face gets its own reference first.
        pango_font_family_list_faces(Family, &faces, &faceCount);
        for (int i = 0; i < faceCount; ++i)
        {
            g_object_ref(faces[i]);
            Faces.push_back(faces[i]);
        }
        g_free(faces);
    }

    ~FDWriteFontFamily() override
    {
        for (PangoFontFace* face : Faces)
            g_object_unref(face);
        g_object_unref(Family);
        Collection->Release();
    }

    HRESULT GetFontCollection(IDWriteFontCollection** fontCollection) override
    {
        if (!fontCollection)
            return E_INVALIDARG;
        // Each handed-out pointer carries its own reference, which the caller must release.
        Collection->AddRef();
        *fontCollection = Collection;
        return S_OK;
    }

    UINT32 GetFontCount() override { return static_cast<UINT32>(Faces.size()); }

    HRESULT GetFirstMatchingFont(DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STRETCH stretch, DWRITE_FONT_STYLE style,
                                 IDWriteFont** matchingFont) override;

    FDWriteFontCollection* GetCollection() const { return Collection; }

private:
    FDWriteFontCollection* Collection;
    PangoFontFamily* Family;
    std::vector<PangoFontFace*> Faces;
};

class FDWriteFont final : public TText2DObject<IDWriteFont>
{
public:
    // Takes ownership of the description, freed in the destructor, and reads the metrics once
    // here.
    FDWriteFont(FDWriteFontFamily* family, PangoFontDescription* description) : Family(family), Description(description)
    {
        Family->AddRef();
        ReadFontMetrics(Family->GetCollection()->GetFontMap(), Family->GetCollection()->GetContext(), Description,
                        &Metrics);
    }

    ~FDWriteFont() override
    {
        pango_font_description_free(Description);
        Family->Release();
    }

    HRESULT GetFontFamily(IDWriteFontFamily** fontFamily) override
    {
        if (!fontFamily)
            return E_INVALIDARG;
        Family->AddRef();
        *fontFamily = Family;
        return S_OK;
    }

    DWRITE_FONT_WEIGHT GetWeight() override
    {
        return static_cast<DWRITE_FONT_WEIGHT>(pango_font_description_get_weight(Description));
    }
    DWRITE_FONT_STRETCH GetStretch() override { return ToDWriteStretch(pango_font_description_get_stretch(Description)); }
    DWRITE_FONT_STYLE GetStyle() override
    {
        return static_cast<DWRITE_FONT_STYLE>(pango_font_description_get_style(Description));
    }
    void GetMetrics(DWRITE_FONT_METRICS* fontMetrics) override
    {
        // A null pointer is ignored rather than reported.
        if (fontMetrics)
            *fontMetrics = Metrics;
    }

private:
    FDWriteFontFamily* Family;
    PangoFontDescription* Description;
    DWRITE_FONT_METRICS Metrics;
};

HRESULT FDWriteFontFamily::GetFirstMatchingFont(DWRITE_FONT_WEIGHT weight, DWRITE_FONT_STRETCH stretch,
                                                DWRITE_FONT_STYLE style, IDWriteFont** matchingFont)
{
    if (!matchingFont)
        return E_INVALIDARG;
    *matchingFont = nullptr;
    // UNDEFINED is scored as normal, as CreateFontDescription treats it.
    if (stretch == DWRITE_FONT_STRETCH_UNDEFINED)
        stretch = DWRITE_FONT_STRETCH_NORMAL;
    // Closest stretch first, then style (an oblique stands in for an italic and back), then
    // weight; real faces before synthesised ones.
    PangoFontFace* best = nullptr;
    // Weights differ by at most 999, so weight can add at most 9990 plus 1, less than one style
    // step of 100000; style adds at most 200000, less than one stretch step, so each criterion
    // only breaks ties of the one before.
    long bestScore = LONG_MAX;
    for (PangoFontFace* face : Faces)
    {
        PangoFontDescription* description = pango_font_face_describe(face);
        const long stretchDistance = std::labs(static_cast<long>(ToDWriteStretch(pango_font_description_get_stretch(description))) - stretch);
        const int faceStyle = pango_font_description_get_style(description);
        // Equal style scores 0, oblique against italic 1, and normal against either slanted style
        // 2.
        const long styleDistance = faceStyle == style ? 0 : (faceStyle != DWRITE_FONT_STYLE_NORMAL && style != DWRITE_FONT_STYLE_NORMAL) ? 1 : 2;
        const long weightDistance = std::labs(static_cast<long>(pango_font_description_get_weight(description)) - weight);
        // Asking for weight 700 italic at normal stretch, a normal 700 face scores 200000 and an
        // oblique 400 face 100000 + 3000 = 103000, so the oblique face wins.
        const long score = stretchDistance * 1000000 + styleDistance * 100000 + weightDistance * 10 +
                           (pango_font_face_is_synthesized(face) ? 1 : 0);
        pango_font_description_free(description);
        // Strict comparison keeps the earliest face when scores tie.
        if (score < bestScore)
        {
            bestScore = score;
            best = face;
        }
    }
    // Only a family with no faces reaches here.
    if (!best)
        return E_FAIL;
    *matchingFont = new FDWriteFont(this, pango_font_face_describe(best));
    return S_OK;
}
} // namespace

// The collection holds its own reference on the font map and owns the context the factory creates,
// but takes no reference on the factory.
FDWriteFontCollection::FDWriteFontCollection(FDWriteFactory* factory)
    : FontMap(factory->GetFontMap()), Context(factory->CreateContext())
{
    g_object_ref(FontMap);
    PangoFontFamily** families = nullptr;
    int familyCount = 0;
    pango_font_map_list_families(FontMap, &families, &familyCount);
    for (int i = 0; i < familyCount; ++i)
    {
        g_object_ref(families[i]);
        Families.push_back(families[i]);
        // FoldedNames is kept parallel to Families, so a match's index is the family's index.
        FoldedNames.push_back(FoldName(pango_font_family_get_name(families[i])));
    }
    g_free(families);
}

FDWriteFontCollection::~FDWriteFontCollection()
{
    for (PangoFontFamily* family : Families)
        g_object_unref(family);
    g_object_unref(Context);
    g_object_unref(FontMap);
}

UINT32 FDWriteFontCollection::GetFontFamilyCount() { return static_cast<UINT32>(Families.size()); }

HRESULT FDWriteFontCollection::GetFontFamily(UINT32 index, IDWriteFontFamily** fontFamily)
{
    if (!fontFamily)
        return E_INVALIDARG;
    *fontFamily = nullptr;
    if (index >= Families.size())
        return E_INVALIDARG;
    *fontFamily = new FDWriteFontFamily(this, Families[index]);
    return S_OK;
}

HRESULT FDWriteFontCollection::FindFamilyName(const WCHAR* familyName, UINT32* index, BOOL* exists)
{
    if (!familyName || !index || !exists)
        return E_INVALIDARG;
    const std::wstring name(familyName);
    // Folding the lookup name like the stored names makes "ARIAL" and "arial" match.
    const std::string folded = FoldName(Text2D::WideToUtf8(name.data(), name.size()).c_str());
    // A linear scan; if two families fold to the same name, the first index is returned.
    for (size_t i = 0; i < FoldedNames.size(); ++i)
    {
        if (FoldedNames[i] == folded)
        {
            *index = static_cast<UINT32>(i);
            *exists = TRUE;
            return S_OK;
        }
    }
    *index = UINT32_MAX;
    *exists = FALSE;
    return S_OK;
}
