/*
 * Creates a DirectWrite text format for a family, size, weight, style and stretch, then reads the
 * design metrics of the font it matches. Without a device or factory the object keeps a null
 * format and zeroed metrics. The destructor releases the format, and ComputeKey gives the cache
 * key of the same parameters.
 */
#include "RHI/RHIFont.h"

#include "Core/Log.h"
#include "Core/NameKey.h"
#include "RHI/RHI2DText.h"
#include "RHI/RHIDevice.h"

#include <vector>

FRHIFont::FRHIFont(FRHIDevice* device, const std::string& familyName, float size, uint32_t weight, uint32_t style,
    uint32_t stretch)
    : FRHIResource(FRHIRT_Font, device), FamilyName(familyName), Weight(weight), Style(style), Stretch(stretch), Size(size)
{
    IDWriteFactory1* factory = device ? device->GetDWriteFactory() : nullptr;
    if (!factory)
        return;
    // The name is UTF-8 of any length.
    const std::wstring wideName = DecodeUTF8(familyName);
    // The raw weight, style and stretch values are cast straight to DirectWrite's enumerations,
    // and the locale is fixed to en-us.
    if (FAILED(factory->CreateTextFormat(wideName.c_str(), nullptr, DWRITE_FONT_WEIGHT(weight), DWRITE_FONT_STYLE(style),
            DWRITE_FONT_STRETCH(stretch), size, L"en-us", &TextFormat)) ||
        !TextFormat)
    {
        // Nulled so the destructor skips Release after a failed creation.
        TextFormat = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create font !");
        return;
    }
    ReadMetrics();
}

FRHIFont::~FRHIFont()
{
    if (TextFormat)
        TextFormat->Release();
    TextFormat = nullptr;
}

void FRHIFont::ReadMetrics()
{
    IDWriteFontCollection* collection = nullptr;
    // Every step must succeed for Metrics to be filled; on any failure Metrics keeps its zeroed
    // value, and each interface obtained is released before returning.
    if (FAILED(TextFormat->GetFontCollection(&collection)) || !collection)
        return;
    WCHAR name[128] = {};
    UINT32 index = 0;
    BOOL exists = FALSE;
    IDWriteFontFamily* family = nullptr;
    IDWriteFont* font = nullptr;
    if (SUCCEEDED(TextFormat->GetFontFamilyName(name, 128)) && SUCCEEDED(collection->FindFamilyName(name, &index, &exists)) &&
        exists && SUCCEEDED(collection->GetFontFamily(index, &family)) && family &&
        SUCCEEDED(family->GetFirstMatchingFont(TextFormat->GetFontWeight(), TextFormat->GetFontStretch(),
            TextFormat->GetFontStyle(), &font)) &&
        font)
        font->GetMetrics(&Metrics);
    if (font)
        font->Release();
    if (family)
        family->Release();
    collection->Release();
}

uint64_t FRHIFont::ComputeKey(const std::string& familyName, float size, int32_t weight, int32_t style, int32_t stretch)
{
    FMD5Context context;
    FMD5Context::Begin(&context);
    context.UpdateBytes(familyName.data(), familyName.size());
    // The float size is hashed by its four bytes, so the key follows its bit pattern; weight,
    // style and stretch add four bytes each.
    context.UpdateBytes(&size, 4);
    context.UpdateBytes(&weight, 4);
    context.UpdateBytes(&style, 4);
    context.UpdateBytes(&stretch, 4);
    return context.FinishKey();
}
