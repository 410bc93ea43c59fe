/*
 * Checks that name keys are the first eight bytes of an MD5 digest, read little-endian.
 * ComputeDataKey, ComputeNameKey and ComputePathKey are compared against reference digests and
 * against one another. FMD5Context is driven the way callers use it. Begin resets a context or
 * yields a new one. Any number of Update calls then feed bytes, C strings, normalised paths or
 * UTF-16 text in any split, and FinishKey or Final ends the context. Null and empty inputs of
 * every form give the same empty key. Paths that cannot be normalised log a fatal message, which
 * FLogCapture records.
 */
#include "Core/NameKey.h"

#include "Core/Tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The keys the tests below expect for empty or null input and for "abc".
constexpr FNameKey EmptyKey = 0x04B2008FD98C1DD4ull;
constexpr FNameKey AbcKey = 0xB04FD23C98500190ull;

// Key of a full MD5 digest written as hex: its first 8 bytes, little-endian.
FNameKey KeyFromHex(const char* hex)
{
    // Reads the first 16 hex characters as eight bytes and puts byte i in bits 8i to 8i+7; a
    // digest starting "0cc1" gives low byte 0x0c, then 0xc1. The rest of the digest is ignored.
    FNameKey key = 0;
    for (int i = 0; i < 8; ++i)
    {
        unsigned byte = 0;
        sscanf(hex + 2 * i, "%2x", &byte);
        key |= FNameKey(byte) << (8 * i);
    }
    return key;
}

struct FDigestCase
{
    std::string Message;
    const char* Digest;
};
} // namespace

TEST(NameKey, ReferenceDigests)
{
    // 55 bytes, plus the 0x80 marker and the 8-byte length, fill one 64-byte block exactly; from
    // 56 bytes the length spills into a second block. The 119/120 pair repeats that edge one block
    // later.
    const FDigestCase cases[] = {
        // RFC 1321 test suite.
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Lengths around the padding boundaries (one or two final blocks).
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
        {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const FDigestCase& test : cases)
    {
        SCOPED_TRACE(test.Message.size());
        const FNameKey expected = KeyFromHex(test.Digest);
        EXPECT_EQ(ComputeDataKey(test.Message.data(), test.Message.size()), expected);
        // The name form reads up to the terminating NUL, so for these messages without an embedded
        // NUL it must match the byte form.
        if (!test.Message.empty())
        {
            EXPECT_EQ(ComputeNameKey(test.Message.c_str()), expected);
        }
    }
}

TEST(NameKey, EmptyAndNullNames)
{
    // A null pointer, or a zero length, yields the empty key whatever the other argument is.
    EXPECT_EQ(ComputeNameKey(nullptr), EmptyKey);
    EXPECT_EQ(ComputeNameKey(nullptr, 12), EmptyKey);
    EXPECT_EQ(ComputeNameKey(""), EmptyKey);
    EXPECT_EQ(ComputeNameKey("", 5), EmptyKey);
    EXPECT_EQ(ComputeDataKey(nullptr, 10), EmptyKey);
    EXPECT_EQ(ComputeDataKey("abc", 0), EmptyKey);
    EXPECT_EQ(ComputePathKey(nullptr), EmptyKey);
    EXPECT_EQ(ComputePathKey(""), EmptyKey);

    EXPECT_EQ(ComputeNameKey("abc"), AbcKey);
    // An explicit length cuts the name short, so "abcdef" with 3 keys as "abc".
    EXPECT_EQ(ComputeNameKey("abcdef", 3), AbcKey);
    EXPECT_EQ(ComputeDataKey("abc", 3), AbcKey);
}

TEST(NameKey, ExplicitLengthKeysPastEmbeddedNul)
{
    const char name[] = {'a', 0, 'b'};
    // With an explicit length the NUL is hashed as an ordinary byte, so the result differs from
    // the C string "a", which stops there.
    EXPECT_EQ(ComputeNameKey(name, 3), ComputeDataKey(name, 3));
    EXPECT_NE(ComputeNameKey(name, 3), ComputeNameKey("a"));
}

TEST(NameKey, PathKeysFollowNormalisation)
{
    const FNameKey expected = KeyFromHex("f7daa9af521d1e4616bfc5d3a7797410"); // "shaders\a.xml"
    // Slashes of either kind collapse into one backslash, leading and trailing ones drop, and
    // letters are lowercased, so all four spellings reduce to the same text; the name and
    // extension still count.
    for (const char* path : {"/Shaders/A.xml", "shaders\\a.xml", "Shaders//A.xml\\", "\\SHADERS\\/a.XML//"})
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(ComputePathKey(path), expected);
    }
    EXPECT_NE(ComputePathKey("shaders\\b.xml"), expected);
    EXPECT_NE(ComputePathKey("shaders\\a.xml.bak"), expected);
}

TEST(NameKey, UnkeyablePathReportsAndKeysEmpty)
{
    FLogCapture capture;
    // A separator-only path and a 257-character path each log one fatal message and key as empty;
    // only the second message is checked here.
    EXPECT_EQ(ComputePathKey("//"), EmptyKey);
    EXPECT_EQ(ComputePathKey(std::string(257, 'p').c_str()), EmptyKey);
    ASSERT_EQ(FLogCapture::Fatals().size(), 2u);
    EXPECT_EQ(FLogCapture::Fatals()[1], "Path is to long !");

    FMD5Context context;
    FMD5Context::Begin(&context);
    context.UpdateString("x");
    // A path update that cannot be normalised contributes nothing, so the context still keys as
    // "x" alone.
    context.UpdatePath(std::string(300, 'p').c_str());
    EXPECT_EQ(context.FinishKey(), ComputeNameKey("x"));
}

TEST(NameKey, UpdatesConcatenate)
{
    FMD5Context context;
    // Begin on an existing context resets it, which is what lets one context be reused across
    // cases.
    FMD5Context::Begin(&context);
    context.UpdateString("ab");
    context.UpdateString("c");
    EXPECT_EQ(context.FinishKey(), AbcKey);

    // Null and empty updates feed nothing.
    FMD5Context::Begin(&context);
    context.UpdateString(nullptr);
    context.UpdateString("");
    context.UpdatePath(nullptr);
    context.UpdatePath("");
    context.UpdateWideString(static_cast<const char16_t*>(nullptr));
    context.UpdateWideString(u"");
    context.UpdateBytes(nullptr, 4);
    // The length 3 feeds only "abc", so with the ignored updates above the key is still AbcKey.
    context.UpdateString("abcz", 3);
    EXPECT_EQ(context.FinishKey(), AbcKey);

    std::vector<uint8_t> block(200);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7 + 3);
    const FNameKey whole = ComputeDataKey(block.data(), block.size());

    // Each split sums to 200 and lands differently on the 64-byte block: 1 then 63 completes a
    // block from buffered bytes, 136 spans two blocks and a remainder, 64+64 are exact blocks, and
    // 199+1 ends on a single byte.
    const std::vector<std::vector<size_t>> splits = {{1, 63, 136}, {63, 1, 136}, {136, 63, 1}, {64, 64, 72}, {199, 1}};
    for (const std::vector<size_t>& split : splits)
    {
        FMD5Context* pieces = FMD5Context::Begin(nullptr);
        size_t offset = 0;
        for (size_t size : split)
        {
            pieces->UpdateBytes(block.data() + offset, size);
            offset += size;
        }
        ASSERT_EQ(offset, block.size());
        EXPECT_EQ(pieces->FinishKey(true), whole);
    }

    FMD5Context bytewise;
    FMD5Context::Begin(&bytewise);
    // Feeding one byte at a time must give the same key as the whole buffer.
    for (uint8_t byte : block)
        bytewise.Update(&byte, 1);
    EXPECT_EQ(bytewise.FinishKey(), whole);
}

TEST(NameKey, PathUpdateFeedsNormalisedText)
{
    FMD5Context context;
    FMD5Context::Begin(&context);
    context.UpdatePath("/Effects//Glow.XML/");
    EXPECT_EQ(context.FinishKey(), ComputeNameKey("effects\\glow.xml"));
    EXPECT_EQ(ComputePathKey("/Effects//Glow.XML/"), ComputeNameKey("effects\\glow.xml"));
}

TEST(NameKey, WideStringsFeedUtf16LittleEndian)
{
    // UTF-16 little-endian: each code unit is fed low byte first, so 'H' becomes 'H',0.
    const uint8_t hello[10] = {'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0};
    const FNameKey expected = ComputeDataKey(hello, sizeof(hello));

    FMD5Context context;
    FMD5Context::Begin(&context);
    context.UpdateWideString(u"Hello");
    EXPECT_EQ(context.FinishKey(), expected);

    FMD5Context::Begin(&context);
    // wchar_t text must produce the same UTF-16 bytes as char16_t text.
    context.UpdateWideString(L"Hello");
    EXPECT_EQ(context.FinishKey(), expected);

    FMD5Context::Begin(&context);
    // The length counts code units, so 5 feeds only "Hello".
    context.UpdateWideString(u"Hello world", 5);
    EXPECT_EQ(context.FinishKey(), expected);

    // Code units above 0xFF keep both bytes; an explicit length runs past a NUL.
    const char16_t units[] = {0x20AC, 0, 0x0141};
    // 0x20AC gives AC 20, the NUL unit gives 00 00, and 0x0141 gives 41 01.
    const uint8_t unitBytes[] = {0xAC, 0x20, 0x00, 0x00, 0x41, 0x01};
    FMD5Context::Begin(&context);
    context.UpdateWideString(units, 3);
    EXPECT_EQ(context.FinishKey(), ComputeDataKey(unitBytes, sizeof(unitBytes)));

    // A character beyond the basic plane is its surrogate pair, as in UTF-16 text.
    FMD5Context::Begin(&context);
    context.UpdateWideString(L"x\U0001F600");
    const FNameKey wide = context.FinishKey();
    FMD5Context::Begin(&context);
    context.UpdateWideString(u"x\U0001F600");
    EXPECT_EQ(context.FinishKey(), wide);
    // U+1F600 is the surrogate pair D83D DE00, fed as 3D D8 00 DE.
    const uint8_t pairBytes[] = {'x', 0, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(wide, ComputeDataKey(pairBytes, sizeof(pairBytes)));

    // Long wide strings go through the internal staging in pieces.
    std::u16string longText(1000, u'\x4E2D');
    std::wstring longWide(1000, L'\x4E2D');
    std::vector<uint8_t> longBytes;
    // 1000 units of 0x4E2D become 2000 bytes, alternating 2D and 4E.
    for (int i = 0; i < 1000; ++i)
    {
        longBytes.push_back(0x2D);
        longBytes.push_back(0x4E);
    }
    FMD5Context::Begin(&context);
    context.UpdateWideString(longText.c_str());
    EXPECT_EQ(context.FinishKey(), ComputeDataKey(longBytes.data(), longBytes.size()));
    FMD5Context::Begin(&context);
    context.UpdateWideString(longWide.c_str());
    EXPECT_EQ(context.FinishKey(), ComputeDataKey(longBytes.data(), longBytes.size()));
}

TEST(NameKey, FinalPadsAndWritesEightBytes)
{
    FMD5Context context;
    FMD5Context::Begin(&context);
    context.Update("abc", 3);
    uint8_t digest[9];
    memset(digest, 0xEE, sizeof(digest));
    // Final must write exactly eight bytes, so the 0xEE sentinel in digest[8] survives. The
    // expected bytes are the first eight of the "abc" digest listed in ReferenceDigests.
    context.Final(digest);
    const uint8_t expected[8] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0};
    EXPECT_EQ(memcmp(digest, expected, 8), 0);
    EXPECT_EQ(digest[8], 0xEE);
}
