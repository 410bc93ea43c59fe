#pragma once

#include "RHI/RHIFont.h"

#include <string>

// A wide string laid out with a font in a box of maximum width and height.
class FRHITextLayout : public FRHIResource
{
public:
    FRHITextLayout(FRHIDevice* device, const std::wstring& text, const FComPointer<FRHIFont>& font, float maxWidth, float maxHeight);
    ~FRHITextLayout() override;

    IDWriteTextLayout* GetTextLayout() const { return TextLayout; }
    const DWRITE_TEXT_RANGE& GetTextRange() const { return TextRange; }
    const DWRITE_TEXT_METRICS& GetMetrics() const { return Metrics; }

private:
    IDWriteTextLayout* TextLayout = nullptr;
    DWRITE_TEXT_RANGE TextRange{0, 0};
    DWRITE_TEXT_METRICS Metrics{};
};
