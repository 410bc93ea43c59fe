#pragma once

#include <cstring>
#include <new>
#include <string>
#include <string_view>

// The text of a script string argument ("const string &in"). The script engine keeps string
// values on its own stack, which is aligned to 4 bytes only, so the std::string found there is
// never used in place (that would be a misaligned object): its bytes are copied into aligned
// storage and read through the copy, whose pointer leads to the original's characters. The
// view is valid for the duration of the native call.
inline std::string_view ASReadScriptString(const void* value)
{
    alignas(std::string) unsigned char copy[sizeof(std::string)];
    memcpy(copy, value, sizeof(std::string));
    const std::string* text = std::launder(reinterpret_cast<const std::string*>(copy));
    return std::string_view(text->data(), text->size());
}
