#pragma once

#include <cstdint>

// The value of a character of the standard Base64 alphabet; -1 for any other character,
// the padding '=' included.
inline int32_t Base64Value(char c)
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
