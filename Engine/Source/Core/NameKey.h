#pragma once

#include <cstddef>
#include <cstdint>

// 64-bit key of a name: the first 8 bytes of its MD5 digest read as a little-endian integer.
// Everything looked up by name is found by this key instead of by string comparison.
using FNameKey = uint64_t;

// Key of a string; length 0 means up to the terminating NUL. A null or empty name (first
// character NUL) gives the key of the empty message. An explicit length keys exactly that
// many bytes, embedded NULs included.
FNameKey ComputeNameKey(const char* name, size_t length = 0);
// Key of a virtual file name after normalisation, so every spelling of a path keys alike.
FNameKey ComputePathKey(const char* path);
// Key of a byte block; null or 0 bytes give the key of the empty message.
FNameKey ComputeDataKey(const void* data, size_t bytes);

// Incremental MD5 (RFC 1321) for keying compound descriptions field by field. Updates
// concatenate: feeding "ab" then "c" equals feeding "abc".
struct FMD5Context
{
    uint32_t State[4];
    uint32_t BitCount[2]; // low word, high word
    uint8_t Block[64];

    // Initialises the given context, or a new one from operator new when given null.
    static FMD5Context* Begin(FMD5Context* context = nullptr);

    // Feeds the normalised path as ComputePathKey does; null or empty: nothing.
    void UpdatePath(const char* path);
    // Length 0 means up to the NUL; null or empty: nothing.
    void UpdateString(const char* text, size_t length = 0);
    // Feeds UTF-16 code units, two bytes each, little-endian. Length in code units; 0 means
    // up to the NUL; null or empty: nothing.
    void UpdateWideString(const char16_t* text, size_t length = 0);
    // wchar_t holds UTF-32 here: each character is fed as its UTF-16 form, so a text keys
    // the same whichever width it was written in.
    void UpdateWideString(const wchar_t* text, size_t length = 0);
    void UpdateBytes(const void* data, size_t bytes);

    // Finalises and returns the key; deleteContext frees a context that Begin allocated.
    FNameKey FinishKey(bool deleteContext = false);

    // MD5 steps.
    void Update(const void* data, size_t count);
    void Transform(const uint8_t block[64]);
    // Pads, appends the bit length and writes the first 8 bytes of the digest.
    void Final(uint8_t digest[8]);
};
