// UTF-8 decoding of engine text for the 2D services.

#include "RHI/RHI2DText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{
TEST(FRHI2DTextTest, Utf8DecodingReplacesEachMalformedSequence)
{
    const std::pair<std::string, std::wstring> cases[] = {
        {"Hello", L"Hello"},
        {"Gr\xC3\xBC\xC3\x9F" "e", L"Gr\u00FC\u00DFe"},
        {"\xE2\x82\xAC", L"\u20AC"},
        {"\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
        {"\xE9t\xE9", L"\uFFFDt\uFFFD"},             // Latin-1 bytes
        {"a\x80" "b", L"a\uFFFDb"},                   // stray continuation byte
        {"\xE2\x82", L"\uFFFD"},                      // truncated at the end
        {"\xE2\x82X", L"\uFFFDX"},                    // truncated before a plain character
        {"\xC0\xAF", L"\uFFFD"},                      // overlong
        {"\xED\xA0\x80", L"\uFFFD"},                  // surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD"},              // past U+10FFFF
        {"\xFF", L"\uFFFD"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"", L""},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(DecodeUTF8(bytes), expected) << bytes;
}
} // namespace
