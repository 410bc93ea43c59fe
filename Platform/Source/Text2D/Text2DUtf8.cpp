/*
 * Turns WCHAR text into UTF-8 for the shaper, one unit or group of units at a time. Units in
 * -128..-1 are taken as bytes of UTF-8 widened through signed char and are decoded back together.
 * A valid high-low surrogate pair becomes one code point. Zero, a lone surrogate or a value past
 * Unicode becomes U+FFFD. Optional side tables map every unit to the byte offset of its character,
 * so positions given in units can be found in the UTF-8 output.
 */
#include "Text2D/Text2DInternal.h"

namespace Text2D
{
// Picks 1 to 4 bytes by the code point's size. For U+00E9 the two-byte branch gives 0xC0 | 0x03 =
// 0xC3, then 0x80 | 0x29 = 0xA9. Callers pass at most 0x10FFFF.
static void AppendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80)
        out += static_cast<char>(codePoint);
    else if (codePoint < 0x800)
    {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

static constexpr uint32_t ReplacementCharacter = 0xFFFD;

// A unit in -128..-1 is a byte of UTF-8 text widened as a signed char.
static inline bool IsWidenedByte(WCHAR unit) { return unit < 0 && unit >= -128; }

// Decodes one UTF-8 sequence of widened bytes starting at text[i]; returns its unit count
// (1 and U+FFFD for a malformed sequence).
static size_t DecodeWidenedUtf8(const WCHAR* text, size_t length, size_t i, uint32_t* codePoint)
{
    // The uint8_t cast turns the negative unit back into its original byte.
    const uint32_t lead = static_cast<uint8_t>(text[i]);
    size_t count;
    uint32_t value;
    uint32_t minimum;
    // Lead ranges start at 0xC2 because 0xC0 and 0xC1 could only encode values below 0x80;
    // continuation bytes and leads above 0xF4 fall through as malformed.
    if (lead >= 0xC2 && lead <= 0xDF)
        count = 2, value = lead & 0x1F, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        count = 3, value = lead & 0x0F, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        count = 4, value = lead & 0x07, minimum = 0x10000;
    else
    {
        *codePoint = ReplacementCharacter;
        return 1;
    }
    // A sequence cut off by the end of the text fails here, one unit at a time, so x followed by a
    // truncated three-byte sequence yields x and then one U+FFFD per remaining unit.
    if (length - i < count)
    {
        *codePoint = ReplacementCharacter;
        return 1;
    }
    for (size_t k = 1; k < count; ++k)
    {
        // Each follower must itself be a widened byte of the form 10xxxxxx; an ordinary character
        // in between makes the sequence malformed.
        if (!IsWidenedByte(text[i + k]) || (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80)
        {
            *codePoint = ReplacementCharacter;
            return 1;
        }
        value = (value << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    }
    // Rejects overlong encodings, values past Unicode and encoded surrogates. Only the lead unit
    // is consumed on failure, so the next unit gets its own attempt.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    {
        *codePoint = ReplacementCharacter;
        return 1;
    }
    *codePoint = value;
    return count;
}

std::string WideToUtf8(const WCHAR* text, size_t length, std::vector<uint32_t>* unitOffsets,
                       std::vector<uint8_t>* unitStarts)
{
    std::string out;
    // ASCII-only text needs exactly length bytes; longer output simply grows.
    out.reserve(length);
    if (unitOffsets)
        unitOffsets->assign(length + 1, 0);
    if (unitStarts)
        unitStarts->assign(length + 1, 1);
    size_t i = 0;
    while (i < length)
    {
        const uint32_t start = static_cast<uint32_t>(out.size());
        uint32_t codePoint;
        size_t units = 1;
        const WCHAR unit = text[i];
        if (IsWidenedByte(unit))
            units = DecodeWidenedUtf8(text, length, i, &codePoint);
        else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            // For 0xD835 followed by 0xDC00: 0x10000 + (0x35 << 10) + 0 = 0x1D400.
            codePoint = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            units = 2;
        }
        else if (unit <= 0 || unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF))
            codePoint = ReplacementCharacter; // NUL is refused by the shaper's UTF-8 check
        else
            codePoint = static_cast<uint32_t>(unit);
        AppendUtf8(out, codePoint);
        // Every unit of a multi-unit character maps to the character's first byte, and only the
        // first unit is marked as a start, so a position that falls mid-character can be detected.
        for (size_t k = 0; k < units; ++k)
        {
            if (unitOffsets)
                (*unitOffsets)[i + k] = start;
            if (unitStarts)
                (*unitStarts)[i + k] = k == 0 ? 1 : 0;
        }
        i += units;
    }
    if (unitOffsets)
        (*unitOffsets)[length] = static_cast<uint32_t>(out.size());
    return out;
}
} // namespace Text2D
