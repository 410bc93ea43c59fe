#include "EffectSystem/EffectFile.h"

#include <tinyxml2.h>

#include <cstdio>

namespace
{
int32_t Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

bool Base64Decode(const char* text, uint8_t* output, size_t capacity, size_t* count, uint32_t key)
{
    if (count)
        *count = 0;
    if (!text || !output)
        return false;
    size_t written = 0;
    uint32_t bits = 0;
    int32_t bitCount = 0;
    for (const char* p = text; written < capacity; ++p)
    {
        const int32_t value = Base64Value(*p);
        if (value < 0)
            break;
        bits = (bits << 6) | uint32_t(value);
        bitCount += 6;
        if (bitCount >= 8)
        {
            bitCount -= 8;
            uint8_t byte = uint8_t(bits >> bitCount);
            if (key)
                byte ^= uint8_t(key >> (8 * (written % 3)));
            output[written++] = byte;
        }
    }
    if (count)
        *count = written;
    return true;
}

bool ParseHex(const char* text, uint32_t* value)
{
    unsigned int parsed = 0;
    if (!text || !value || sscanf(text, "0x%X", &parsed) != 1)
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
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + "HS.efo.dx11";
}
