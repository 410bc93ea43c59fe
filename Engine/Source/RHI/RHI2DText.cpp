/*
 * Walks the bytes once: an ASCII byte passes through, a lead byte fixes how many continuation
 * bytes must follow and the smallest value they may form, and the gathered value is checked before
 * it becomes one code point.
 */
#include "RHI/RHI2DText.h"

#include <cstdint>

std::wstring DecodeUTF8(const char* text, size_t length)
{
    std::wstring result;
    if (!text)
        return result;
    // Each input byte yields at most one output character, so the byte length bounds the result.
    result.reserve(length);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < length)
    {
        const uint8_t lead = bytes[i];
        if (lead < 0x80)
        {
            result.push_back(wchar_t(lead));
            ++i;
            continue;
        }
        uint32_t count = 0;
        uint32_t value = 0;
        uint32_t minimum = 0;
        // The minimum rejects overlong forms: C0 80 gathers value 0, below 0x80, and becomes
        // U+FFFD.
        if ((lead & 0xE0) == 0xC0)
            count = 1, value = lead & 0x1F, minimum = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            count = 2, value = lead & 0x0F, minimum = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            count = 3, value = lead & 0x07, minimum = 0x10000;
        else
        {
            result.push_back(wchar_t(0xFFFD));
            ++i;
            continue;
        }
        uint32_t taken = 0;
        // Gathering stops at the first byte that is not a continuation byte, which then starts the
        // next sequence: E2 82 41 takes one byte, emits U+FFFD, advances by 2 and then decodes the
        // A.
        while (taken < count && i + 1 + taken < length && (bytes[i + 1 + taken] & 0xC0) == 0x80)
        {
            value = (value << 6) | (bytes[i + 1 + taken] & 0x3F);
            ++taken;
        }
        if (taken < count || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        {
            // The lead and the continuation bytes it took count as one malformed sequence.
            result.push_back(wchar_t(0xFFFD));
            i += 1 + taken;
            continue;
        }
        result.push_back(wchar_t(value));
        i += 1 + count;
    }
    return result;
}
