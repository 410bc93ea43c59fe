#pragma once

#include "RHI/RHIResource.h"
#include "Text2D/DWrite.h"

#include <string>

// A DirectWrite text format and the design metrics of the font it resolves to.
class FRHIFont : public FRHIResource
{
public:
    // familyName is UTF-8.
    FRHIFont(FRHIDevice* device, const std::string& familyName, float size, uint32_t weight, uint32_t style, uint32_t stretch);
    ~FRHIFont() override;

    IDWriteTextFormat* GetTextFormat() const { return TextFormat; }
    const DWRITE_FONT_METRICS& GetMetrics() const { return Metrics; }
    const std::string& GetFamilyName() const { return FamilyName; }
    uint32_t GetWeight() const { return Weight; }
    uint32_t GetStyle() const { return Style; }
    uint32_t GetStretch() const { return Stretch; }
    float GetSize() const { return Size; }

    // Key of the font cache: the family name's bytes, size, weight, style and stretch.
    static uint64_t ComputeKey(const std::string& familyName, float size, int32_t weight, int32_t style, int32_t stretch);

private:
    void ReadMetrics();

    IDWriteTextFormat* TextFormat = nullptr;
    DWRITE_FONT_METRICS Metrics{};
    std::string FamilyName;
    uint32_t Weight;
    uint32_t Style;
    uint32_t Stretch;
    float Size;
};
