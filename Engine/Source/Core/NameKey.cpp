/*
 * Computes MD5 over names, paths, text and bytes and folds the first eight digest bytes into a
 * 64-bit key. Begin sets up an FMD5Context, any number of Update calls feed it while Block buffers
 * a partial 64-byte block and BitCount totals the bits, and FinishKey pads through Final and reads
 * the key. The Compute functions run that sequence on a context on the stack, and wide text is fed
 * as little-endian UTF-16.
 */
#include "Core/NameKey.h"

#include "Core/PathNormalize.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace
{
constexpr uint32_t RotateLeft(uint32_t value, int shift)
{
    return (value << shift) | (value >> (32 - shift));
}

uint32_t ReadLE32(const uint8_t* bytes)
{
    return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

void WriteLE32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = uint8_t(value);
    bytes[1] = uint8_t(value >> 8);
    bytes[2] = uint8_t(value >> 16);
    bytes[3] = uint8_t(value >> 24);
}

// Round constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t SineTable[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts by round, then by step within the round (step & 3).
constexpr int Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

const FNameKey EmptyMessageKey = 0x04B2008FD98C1DD4ull;

// UTF-16 code units as little-endian byte pairs, whatever the host's byte order.
void FeedCodeUnits(FMD5Context& context, const char16_t* units, size_t count)
{
    // 128 bytes hold 64 code units; the buffer is flushed each time it fills and once at the end,
    // where an empty flush feeds nothing.
    uint8_t bytes[128];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i)
    {
        bytes[used++] = uint8_t(units[i]);
        bytes[used++] = uint8_t(units[i] >> 8);
        if (used == sizeof(bytes))
        {
            context.Update(bytes, used);
            used = 0;
        }
    }
    context.Update(bytes, used);
}

FNameKey KeyFromDigest(const uint8_t digest[8])
{
    // Bytes 0..3 form the low word and bytes 4..7 the high word, the same as reading all eight as
    // one little-endian integer.
    return FNameKey(ReadLE32(digest)) | (FNameKey(ReadLE32(digest + 4)) << 32);
}
} // namespace

FMD5Context* FMD5Context::Begin(FMD5Context* context)
{
    // A context made here must be freed, as by FinishKey(true).
    if (!context)
        context = new FMD5Context;
    context->State[0] = 0x67452301;
    context->State[1] = 0xEFCDAB89;
    context->State[2] = 0x98BADCFE;
    context->State[3] = 0x10325476;
    context->BitCount[0] = 0;
    context->BitCount[1] = 0;
    memset(context->Block, 0, sizeof(context->Block));
    return context;
}

void FMD5Context::Update(const void* data, size_t count)
{
    if (!data || count == 0)
        return;
    const uint8_t* input = static_cast<const uint8_t*>(data);

    // Bytes already waiting in Block: the byte count modulo 64.
    size_t used = (BitCount[0] >> 3) & 63;
    // The 64-bit bit count is kept as two words: the low word takes count * 8 with a carry into
    // the high word, which also gets the bits of count * 8 above bit 32.
    const uint32_t low = BitCount[0] + uint32_t(count << 3);
    if (low < BitCount[0])
        ++BitCount[1];
    BitCount[0] = low;
    BitCount[1] += uint32_t(uint64_t(count) >> 29);

    if (used > 0)
    {
        // Example: with 60 bytes waiting and 10 arriving, 4 complete the block, the block is
        // transformed, and the other 6 start the next one.
        const size_t room = 64 - used;
        if (count < room)
        {
            memcpy(Block + used, input, count);
            return;
        }
        memcpy(Block + used, input, room);
        Transform(Block);
        input += room;
        count -= room;
    }
    // Whole blocks straight from the input.
    for (; count >= 64; input += 64, count -= 64)
        Transform(input);
    memcpy(Block, input, count);
}

void FMD5Context::Transform(const uint8_t block[64])
{
    uint32_t words[16];
    for (int i = 0; i < 16; ++i)
        words[i] = ReadLE32(block + 4 * i);

    uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
    for (int step = 0; step < 64; ++step)
    {
        // Steps 0..15 are round 0, steps 16..31 are round 1, and so on; each round has its own
        // mixing function and word order, so step 17 reads word (5 * 17 + 1) & 15 = 6.
        const int round = step >> 4;
        uint32_t mixed;
        int index;
        switch (round)
        {
        case 0:
            mixed = (b & c) | (~b & d);
            index = step;
            break;
        case 1:
            mixed = (b & d) | (c & ~d);
            index = (5 * step + 1) & 15;
            break;
        case 2:
            mixed = b ^ c ^ d;
            index = (3 * step + 5) & 15;
            break;
        default:
            mixed = c ^ (b | ~d);
            index = (7 * step) & 15;
            break;
        }
        // After each step the four words shift one place, and the new value goes to b.
        const uint32_t rotated = b + RotateLeft(a + mixed + words[index] + SineTable[step], Shifts[round][step & 3]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
}

void FMD5Context::Final(uint8_t digest[8])
{
    uint8_t length[8];
    // The length is taken before padding, because the padding's own Update calls raise BitCount.
    WriteLE32(length, BitCount[0]);
    WriteLE32(length + 4, BitCount[1]);

    static const uint8_t Padding[64] = {0x80};
    const size_t used = (BitCount[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64 with 0x80 and then zeros, so the 8 length bytes end a block: 60
    // waiting bytes get 60 bytes of padding, and 56 waiting bytes get a whole 64.
    Update(Padding, used < 56 ? 56 - used : 120 - used);
    Update(length, 8);

    WriteLE32(digest, State[0]);
    WriteLE32(digest + 4, State[1]);
}

void FMD5Context::UpdatePath(const char* path)
{
    if (!path || !*path)
        return;
    char normalized[MaxNormalizedPathLength + 1];
    const int32_t length = NormalizePathToBuffer(path, normalized);
    // A path the normaliser rejects has length 0, so it feeds nothing.
    Update(normalized, size_t(length));
}

void FMD5Context::UpdateString(const char* text, size_t length)
{
    // A first character of NUL feeds nothing, even when length is non-zero.
    if (!text || !*text)
        return;
    Update(text, length ? length : strlen(text));
}

void FMD5Context::UpdateWideString(const char16_t* text, size_t length)
{
    if (!text || !*text)
        return;
    if (length == 0)
        while (text[length])
            ++length;
    FeedCodeUnits(*this, text, length);
}

void FMD5Context::UpdateWideString(const wchar_t* text, size_t length)
{
    if (!text || !*text)
        return;
    if (length == 0)
        length = wcslen(text);
    char16_t units[64];
    size_t used = 0;
    for (size_t i = 0; i < length; ++i)
    {
        uint32_t code = uint32_t(text[i]);
        // Values above U+10FFFF become U+FFFD, and values above U+FFFF become a surrogate pair, so
        // 0x1F600 gives 0xD83D and then 0xDE00.
        if (code > 0x10FFFF)
            code = 0xFFFD;
        if (code > 0xFFFF)
        {
            code -= 0x10000;
            units[used++] = char16_t(0xD800 + (code >> 10));
            units[used++] = char16_t(0xDC00 + (code & 0x3FF));
        }
        else
        {
            units[used++] = char16_t(code);
        }
        // Flushing at 62 leaves room in the 64-unit buffer for a pair on the next character.
        if (used >= 62)
        {
            FeedCodeUnits(*this, units, used);
            used = 0;
        }
    }
    FeedCodeUnits(*this, units, used);
}

void FMD5Context::UpdateBytes(const void* data, size_t bytes)
{
    Update(data, bytes);
}

FNameKey FMD5Context::FinishKey(bool deleteContext)
{
    uint8_t digest[8];
    Final(digest);
    if (deleteContext)
        delete this;
    // The digest is on the stack, so the key is built after the context has been deleted.
    return KeyFromDigest(digest);
}

FNameKey ComputeNameKey(const char* name, size_t length)
{
    // The empty case returns the stored key without hashing.
    if (!name || !*name)
        return EmptyMessageKey;
    FMD5Context context;
    FMD5Context::Begin(&context);
    context.UpdateString(name, length);
    return context.FinishKey();
}

FNameKey ComputePathKey(const char* path)
{
    FMD5Context context;
    FMD5Context::Begin(&context);
    context.UpdatePath(path);
    return context.FinishKey();
}

FNameKey ComputeDataKey(const void* data, size_t bytes)
{
    FMD5Context context;
    FMD5Context::Begin(&context);
    context.UpdateBytes(data, bytes);
    return context.FinishKey();
}
