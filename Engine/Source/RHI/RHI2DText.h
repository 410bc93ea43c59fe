#pragma once

#include <string>

// Engine text is UTF-8; the 2D services take wide strings of code points. Malformed bytes
// (stray continuation bytes, truncated or overlong sequences, surrogates, values past
// U+10FFFF) become U+FFFD each, so no input loses the text after it.
std::wstring DecodeUTF8(const char* text, size_t length);
inline std::wstring DecodeUTF8(const std::string& text) { return DecodeUTF8(text.data(), text.size()); }
