/*
 * Converts bytes to standard base64 text with '=' padding and back. Encoding packs each three
 * bytes into a 24-bit group and emits it as four 6-bit alphabet indices; decoding rebuilds each
 * group from Base64Value and accepts '=' only in the final quartet.
 */
#include "EffectCompiler/Base64.h"

#include "Core/Base64.h"

namespace
{
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
} // namespace

std::string Base64Encode(const uint8_t* bytes, size_t count)
{
    std::string text;
    // Four characters for each started group of three bytes, e.g. 4 bytes reserve 8.
    text.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= count; i += 3)
    {
        const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += kAlphabet[group >> 6 & 63];
        text += kAlphabet[group & 63];
    }
    const size_t rest = count - i;
    if (rest > 0)
    {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (rest == 2)
            group |= uint32_t(bytes[i + 1]) << 8;
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        // One leftover byte gives two characters and "==", two leftover bytes give three
        // characters and one '='.
        text += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4)
    {
        const bool last = i + 4 == text.size();
        int padding = 0;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k)
        {
            const char c = text[i + k];
            // A '=' counts as padding only in the last quartet, at position 3 alone or at
            // positions 2 and 3 together; any other character after padding gets -1 below and
            // fails.
            if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '='))
            {
                ++padding;
                group <<= 6;
                continue;
            }
            const int value = padding == 0 ? Base64Value(c) : -1;
            if (value < 0)
                return false;
            group = group << 6 | uint32_t(value);
        }
        // Each padding character drops one trailing byte: "QQ==" yields one byte, "QUI=" two.
        out.push_back(uint8_t(group >> 16));
        if (padding < 2)
            out.push_back(uint8_t(group >> 8));
        if (padding < 1)
            out.push_back(uint8_t(group));
    }
    return true;
}
