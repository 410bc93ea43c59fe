/*
 * Builds a DirectWrite layout of a string with a font on construction and caches its metrics.
 * TextRange always spans the whole string, even when no layout is made.
 */
#include "RHI/RHITextLayout.h"

#include "Core/Log.h"
#include "RHI/RHIDevice.h"

FRHITextLayout::FRHITextLayout(FRHIDevice* device, const std::wstring& text, const FComPointer<FRHIFont>& font, float maxWidth,
    float maxHeight)
    : FRHIResource(FRHIRT_TextLayout, device)
{
    TextRange.startPosition = 0;
    TextRange.length = UINT32(text.size());
    IDWriteFactory1* factory = device ? device->GetDWriteFactory() : nullptr;
    IDWriteTextFormat* format = font ? font->GetTextFormat() : nullptr;
    // A missing factory or font format leaves the layout null and the metrics zero, without the
    // fatal log that a failed creation gets.
    if (!factory || !format)
        return;
    if (FAILED(factory->CreateTextLayout(text.c_str(), UINT32(text.size()), format, maxWidth, maxHeight, &TextLayout)) ||
        !TextLayout)
    {
        TextLayout = nullptr;
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create layout !");
        return;
    }
    // A failed metrics query gives zeroed metrics while keeping the layout.
    if (FAILED(TextLayout->GetMetrics(&Metrics)))
        Metrics = DWRITE_TEXT_METRICS{};
}

FRHITextLayout::~FRHITextLayout()
{
    if (TextLayout)
        TextLayout->Release();
    TextLayout = nullptr;
}
