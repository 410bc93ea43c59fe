/*
 * Tests NormalizePathToBuffer, which lowercases ASCII letters and turns every run of slashes or
 * backslashes into one backslash. It drops leading and trailing separators and writes a
 * NUL-terminated result bounded by MaxNormalizedPathLength or a given capacity. Each case runs
 * through Normalize, which prefills the buffer with 'X' so a missing terminator shows, captures
 * fatal messages and checks the returned length against strlen. Paths that are too long or made
 * only of separators give an empty result and one fatal message when captured. Uncaptured, they
 * end the process with exit code 255.
 */
#include "Core/PathNormalize.h"

#include "Core/Tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
struct FNormalizeResult
{
    int32_t Length;
    std::string Text;
    size_t FatalCount;
};

FNormalizeResult Normalize(const char* path)
{
    // The capture covers this one call, so the fatal count returned belongs to this path alone.
    FLogCapture capture;
    // One byte beyond the maximum length for the terminator.
    char buffer[MaxNormalizedPathLength + 1];
    memset(buffer, 'X', sizeof(buffer));
    int32_t length = NormalizePathToBuffer(path, buffer);
    EXPECT_LE(strlen(buffer), size_t(MaxNormalizedPathLength));
    EXPECT_EQ(strlen(buffer), size_t(length));
    return {length, buffer, FLogCapture::Fatals().size()};
}

struct FNormalizeCase
{
    const char* Path;
    const char* Expected;
};

// Only A to Z change: neighbours such as '@', '[', '`' and '{' and non-ASCII bytes pass through
// unchanged, and "." and ".." are kept, not resolved.
const FNormalizeCase NormalizeCases[] = {
    {"/Shaders/A.xml", "shaders\\a.xml"},
    {"shaders\\a.xml", "shaders\\a.xml"},
    {"Shaders//A.xml\\", "shaders\\a.xml"},
    {"\\\\/Data\\/\\Textures//X.DDS//\\", "data\\textures\\x.dds"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"},
    {"@[`{~", "@[`{~"},
    {"Caf\xC3\x89/\xFF", "caf\xC3\x89\\\xFF"},
    {"a", "a"},
    {"a/", "a"},
    {"./a/../B", ".\\a\\..\\b"},
    {"", ""},
};
} // namespace

TEST(PathNormalize, SpellingsOfOnePathNormaliseAlike)
{
    for (const FNormalizeCase& test : NormalizeCases)
    {
        SCOPED_TRACE(test.Path);
        FNormalizeResult result = Normalize(test.Path);
        EXPECT_EQ(result.Text, test.Expected);
        EXPECT_EQ(result.Length, int32_t(strlen(test.Expected)));
        EXPECT_EQ(result.FatalCount, 0u);
    }
}

TEST(PathNormalize, NullPathIsEmptyWithoutError)
{
    FNormalizeResult result = Normalize(nullptr);
    EXPECT_EQ(result.Length, 0);
    EXPECT_EQ(result.Text, "");
    EXPECT_EQ(result.FatalCount, 0u);
}

TEST(PathNormalize, LengthLimit)
{
    const std::string full(256, 'b');
    struct FLimitCase
    {
        std::string Path;
        bool Accepted;
        size_t Length;
    };
    // Leading separators do not count ("//" plus 256 is accepted) and an inner "//" counts once
    // (128+1+127=256). Trailing ones count, so 256 plus "/" is refused while 255 plus "/" gives
    // 255.
    const FLimitCase cases[] = {
        {full, true, 256},
        {"//" + full, true, 256},
        {std::string(255, 'b') + "/", true, 255},
        {std::string(128, 'b') + "//" + std::string(127, 'b'), true, 256},
        {full + "c", false, 0},
        // The limit applies before trailing separators are dropped.
        {full + "/", false, 0},
        {std::string(255, 'b') + "//", false, 0},
        {std::string(4000, 'Q'), false, 0},
    };
    for (const FLimitCase& test : cases)
    {
        SCOPED_TRACE(test.Path.size());
        FNormalizeResult result = Normalize(test.Path.c_str());
        EXPECT_EQ(result.Length, int32_t(test.Length));
        EXPECT_EQ(result.Text.size(), test.Length);
        if (test.Accepted)
        {
            EXPECT_EQ(result.FatalCount, 0u);
        }
        else
        {
            ASSERT_EQ(result.FatalCount, 1u);
            EXPECT_EQ(FLogCapture::Fatals()[0], "Path is to long !");
        }
    }
}

TEST(PathNormalize, OnlySeparatorsIsFatal)
{
    // A path with nothing but separators is refused with the same length message and a length of
    // 0.
    for (const char* path : {"/", "//", "\\/\\"})
    {
        SCOPED_TRACE(path);
        FNormalizeResult result = Normalize(path);
        EXPECT_EQ(result.Length, 0);
        EXPECT_EQ(result.Text, "");
        ASSERT_EQ(result.FatalCount, 1u);
        EXPECT_EQ(FLogCapture::Fatals()[0], "Path is to long !");
    }
}

TEST(PathNormalize, CapacityBoundsTheOutput)
{
    FLogCapture capture;
    char buffer[8];

    memset(buffer, 'X', sizeof(buffer));
    // Capacity 0 writes nothing, not even a terminator.
    EXPECT_EQ(NormalizePathToBuffer("abc", buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'X');

    memset(buffer, 'X', sizeof(buffer));
    // The capacity counts characters without the NUL: "a\b" is 3, the terminator goes in
    // buffer[3], and buffer[4] stays untouched.
    EXPECT_EQ(NormalizePathToBuffer("/A//B", buffer, 3), 3);
    EXPECT_STREQ(buffer, "a\\b");
    EXPECT_EQ(buffer[4], 'X');
    EXPECT_TRUE(FLogCapture::Fatals().empty());

    memset(buffer, 'X', sizeof(buffer));
    // A result longer than the capacity leaves an empty string and logs one fatal message.
    EXPECT_EQ(NormalizePathToBuffer("abcd", buffer, 3), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(buffer[4], 'X');
    EXPECT_EQ(FLogCapture::Fatals().size(), 1u);
}

TEST(PathNormaliseDeathTest, TooLongEndsTheProcess)
{
    const std::string path(300, 'x');
    char buffer[MaxNormalizedPathLength + 1];
    // With no capture in scope, the fatal message ends the process; the regex escapes the pipe and
    // expects a trailing newline.
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            NormalizePathToBuffer(path.c_str(), buffer);
        },
        testing::ExitedWithCode(255), "\\|Fatal:Path is to long !\n");
}
