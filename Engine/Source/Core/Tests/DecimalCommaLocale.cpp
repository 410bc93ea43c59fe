// Linked into a test program (fws_test_decimal_comma), it runs the program's tests under
// de_DE.UTF-8, whose numbers have a decimal comma, set as the setup dialog's toolkit sets the
// desktop's locale when it starts: named in the environment, then setlocale(LC_ALL, "").
// The locale is the one the tree makes (LOCPATH), so the machine need not have it.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace
{
class FDecimalCommaLocale : public testing::Environment
{
public:
    void SetUp() override
    {
        setenv("LOCPATH", FWS_TEST_LOCALES_DIR, 1);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        ASSERT_NE(setlocale(LC_ALL, ""), nullptr)
            << "no locale de_DE.UTF-8 in " FWS_TEST_LOCALES_DIR " (the build makes it: target fws_test_locales)";
        // What the tests rely on: the C library's own numbers now have a decimal comma.
        char text[16];
        std::snprintf(text, sizeof(text), "%.1f", 2.5);
        ASSERT_STREQ(text, "2,5") << "de_DE.UTF-8 has no decimal comma";
    }
};

[[maybe_unused]] testing::Environment* const GDecimalCommaLocale = testing::AddGlobalTestEnvironment(new FDecimalCommaLocale);
} // namespace
