/*
 * Implements the text codecs declared beside it: Base64 decoding and encoding with a shared
 * optional XOR key, length helpers for both directions, the packing of six 6-bit values into one
 * word, "0x" hexadecimal masks with their tinyxml2 attribute query, and the mapping from an effect
 * name to its file. None of the functions keeps state, and QueryHexValue builds on ParseHex.
 */
#include "EffectSystem/EffectFile.h"

#include "Core/Base64.h"
#include "Core/NumberText.h"

#include <tinyxml2.h>

#include <cstdio>

bool Base64Decode(const char* text, uint8_t* output, size_t capacity, size_t* count, uint32_t key)
{
    if (count)
        *count = 0;
    if (!text || !output)
        return false;
    size_t written = 0;
    uint32_t bits = 0;
    int32_t bitCount = 0;
    // The loop ends at the first character Base64Value rejects or once capacity bytes are out, so
    // output is never overrun.
    for (const char* p = text; written < capacity; ++p)
    {
        const int32_t value = Base64Value(*p);
        if (value < 0)
            break;
        bits = (bits << 6) | uint32_t(value);
        bitCount += 6;
        // Each character adds six bits, and a byte is emitted once eight are pending. For "QU", 16
        // then 20 give bits 1044 with 12 pending, and 1044 >> 4 is 65 ('A'); the four leftover
        // bits are dropped.
        if (bitCount >= 8)
        {
            bitCount -= 8;
            uint8_t byte = uint8_t(bits >> bitCount);
            // The key byte follows the output position modulo 3. This matches Base64Encode's
            // per-group XOR because its groups start at multiples of three.
            if (key)
                byte ^= uint8_t(key >> (8 * (written % 3)));
            output[written++] = byte;
        }
    }
    if (count)
        *count = written;
    return true;
}

size_t Base64EncodedLength(size_t n)
{
    // This is four characters per started group of three bytes, plus the NUL. For n = 4: (16 - 0 +
    // 8) / 3 + 1 = 9. For n = 0 the subtraction wraps in unsigned arithmetic, the + 8 undoes it,
    // and the result is 1.
    return (4 * n - 4 * ((n + 2) % 3) + 8) / 3 + 1;
}

size_t Base64DecodedLength(size_t n, size_t padding)
{
    return padding >= n ? 0 : (3 * n - 3 * padding) / 4;
}

bool Base64Encode(const uint8_t* bytes, size_t count, char* output, size_t capacity, uint32_t key)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if ((!bytes && count) || !output || capacity < Base64EncodedLength(count))
        return false;
    char* out = output;
    for (size_t i = 0; i < count; i += 3)
    {
        // A final group of one or two bytes leaves the missing input bytes at zero, and their
        // characters become '='.
        const size_t group = count - i < 3 ? count - i : 3;
        uint8_t in[3] = {};
        for (size_t j = 0; j < group; ++j)
            in[j] = uint8_t(bytes[i + j] ^ uint8_t(key >> (8 * j)));
        const uint32_t bits = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        *out++ = alphabet[(bits >> 18) & 63];
        *out++ = alphabet[(bits >> 12) & 63];
        *out++ = group > 1 ? alphabet[(bits >> 6) & 63] : '=';
        *out++ = group > 2 ? alphabet[bits & 63] : '=';
    }
    *out = 0;
    return true;
}

uint32_t Base64DecodeWord(const uint8_t values[6], uint32_t key)
{
    const uint32_t b0 = uint32_t(values[0] & 63) << 2 | (values[1] & 63) >> 4;
    const uint32_t b1 = uint32_t(values[1] & 15) << 4 | (values[2] & 63) >> 2;
    const uint32_t b2 = uint32_t(values[2] & 3) << 6 | (values[3] & 63);
    const uint32_t b3 = uint32_t(values[4] & 63) << 2 | (values[5] & 63) >> 4;
    return (b0 | b1 << 8 | b2 << 16 | b3 << 24) ^ key;
}

bool ParseHex(const char* text, uint32_t* value)
{
    unsigned int parsed = 0;
    if (!text || !value || ScanNumbers(text, "0x%X", &parsed) != 1)
        return false;
    *value = parsed;
    return true;
}

int QueryHexValue(const tinyxml2::XMLElement* element, const char* name, uint32_t* value)
{
    const tinyxml2::XMLAttribute* attribute = element ? element->FindAttribute(name) : nullptr;
    if (!attribute)
        return tinyxml2::XML_NO_ATTRIBUTE;
    return ParseHex(attribute->Value(), value) ? tinyxml2::XML_SUCCESS : tinyxml2::XML_WRONG_ATTRIBUTE_TYPE;
}

std::string GetEffectFileName(const std::string& name, bool hsVariant)
{
    if (!hsVariant)
        return name + ".dx11";
    // Only the part after the last dot is replaced, so "Shaders/Water.efo" becomes
    // "Shaders/WaterHS.efo.dx11".
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + "HS.efo.dx11";
}
