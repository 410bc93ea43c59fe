// Numbers read and written in the C locale's form while the process has a decimal-comma locale
// (the program runs under de_DE.UTF-8, see DecimalCommaLocale.cpp).

#include "Core/NumberText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

TEST(NumberText, ScansNumbersWithADecimalPoint)
{
    float one = -1.0f;
    EXPECT_EQ(ScanNumbers("0.9", "%f", &one), 1);
    EXPECT_EQ(one, 0.9f);

    float three[3] = {};
    EXPECT_EQ(ScanNumbers(" 2.5, -1.25, 3e2", "%f, %f, %f", &three[0], &three[1], &three[2]), 3);
    EXPECT_EQ(three[0], 2.5f);
    EXPECT_EQ(three[1], -1.25f);
    EXPECT_EQ(three[2], 300.0f);

    // A comma is no decimal separator in the files: "0,9" is 0 followed by text.
    float comma = -1.0f;
    EXPECT_EQ(ScanNumbers("0,9", "%f", &comma), 1);
    EXPECT_EQ(comma, 0.0f);

    int integer = 0;
    unsigned hex = 0;
    EXPECT_EQ(ScanNumbers("-12", "%i", &integer), 1);
    EXPECT_EQ(integer, -12);
    EXPECT_EQ(ScanNumbers("0x1F", "0x%X", &hex), 1);
    EXPECT_EQ(hex, 0x1Fu);
    EXPECT_EQ(ScanNumbers("", "%f", &one), EOF);
    EXPECT_EQ(ScanNumbers("x", "%f", &one), 0);
}

TEST(NumberText, FormatsNumbersWithADecimalPoint)
{
    const struct
    {
        const char* Format;
        double Value;
        const char* Expected;
    } cases[] = {
        {"%.2f", 2.5, "2.50"},
        {"%g", 0.125, "0.125"},
        {"%05.1fs", 62.0, "062.0s"},
        {"%10.2f|", 1234.5, "   1234.50|"},
        {"%e", -1.5, "-1.500000e+00"},
    };
    for (const auto& c : cases)
    {
        char text[32];
        EXPECT_EQ(FormatNumbers(text, sizeof(text), c.Format, c.Value), int(std::string(c.Expected).size())) << c.Format;
        EXPECT_STREQ(text, c.Expected) << c.Format;
    }
    // Cut to the buffer, the length it wanted still returned.
    char small[4];
    EXPECT_EQ(FormatNumbers(small, sizeof(small), "%.3f", 1.0), 5);
    EXPECT_STREQ(small, "1.0");
}

// The C locale is the calling thread's for the call only: afterwards the thread, and a thread
// started then, format with the process's locale again.
TEST(NumberText, TheProcessKeepsItsLocale)
{
    float value = 0.0f;
    char text[16];
    ScanNumbers("1.5", "%f", &value);
    FormatNumbers(text, sizeof(text), "%.1f", 1.5);
    std::snprintf(text, sizeof(text), "%.1f", 1.5);
    EXPECT_STREQ(text, "1,5");
    std::thread other([&] { std::snprintf(text, sizeof(text), "%.1f", 2.5); });
    other.join();
    EXPECT_STREQ(text, "2,5");
}
