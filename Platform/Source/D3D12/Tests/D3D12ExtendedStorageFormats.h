#pragma once

// The view formats whose SPIR-V image formats need the StorageImageExtendedFormats capability,
// each with one texel and what a shader reads from it, worked out here from the format's own
// layout (channels packed from bit 0 up, little-endian): a storage image or typed buffer read
// without a format through a view of the format must return exactly that.

#include <directx/dxgiformat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ExtendedStorageFormats
{
enum class EChannel
{
    Unorm,
    Snorm,
    Float, // IEEE: 32 and 16 bits signed; 11 and 10 bits unsigned with 5 exponent bits
    Sint,
    Uint,
};

struct FCase
{
    DXGI_FORMAT Format;
    const char* Name;
    uint32_t Spirv;    // SPIR-V's image format
    EChannel Kind;
    uint32_t Bits[4];  // per channel, 0 where the format has none
    uint64_t Raw[4];   // the channels' bits
};

// Values at the formats' edges: unorm 0, 1 and fractions no float holds; snorm -1 twice over
// (its two smallest codes, the smaller clamped), 1 and fractions; halves of 1/3 and -2.5 and
// the largest half; the largest 11-bit float beside 1 and 0.75; integers at both ends of
// their ranges.
inline const std::vector<FCase>& Cases()
{
    static const std::vector<FCase> cases = {
        {DXGI_FORMAT_R32G32_FLOAT, "R32G32_FLOAT", 6, EChannel::Float, {32, 32}, {0x3EAAAAABu, 0xC7C35000u}},
        {DXGI_FORMAT_R16G16_FLOAT, "R16G16_FLOAT", 7, EChannel::Float, {16, 16}, {0x3555, 0xC100}},
        {DXGI_FORMAT_R11G11B10_FLOAT, "R11G11B10_FLOAT", 8, EChannel::Float, {11, 11, 10}, {0x3C0, 0x7BF, 0x1D0}},
        {DXGI_FORMAT_R16_FLOAT, "R16_FLOAT", 9, EChannel::Float, {16}, {0x7BFF}},
        {DXGI_FORMAT_R16G16B16A16_UNORM, "R16G16B16A16_UNORM", 10, EChannel::Unorm, {16, 16, 16, 16}, {0, 0xFFFF, 0x5555, 0x0001}},
        {DXGI_FORMAT_R10G10B10A2_UNORM, "R10G10B10A2_UNORM", 11, EChannel::Unorm, {10, 10, 10, 2}, {0x3FF, 0x155, 0, 1}},
        {DXGI_FORMAT_R16G16_UNORM, "R16G16_UNORM", 12, EChannel::Unorm, {16, 16}, {0x8000, 0xFFFF}},
        {DXGI_FORMAT_R8G8_UNORM, "R8G8_UNORM", 13, EChannel::Unorm, {8, 8}, {0x55, 0xFF}},
        {DXGI_FORMAT_R16_UNORM, "R16_UNORM", 14, EChannel::Unorm, {16}, {0x1234}},
        {DXGI_FORMAT_R8_UNORM, "R8_UNORM", 15, EChannel::Unorm, {8}, {0x80}},
        {DXGI_FORMAT_R16G16B16A16_SNORM, "R16G16B16A16_SNORM", 16, EChannel::Snorm, {16, 16, 16, 16}, {0x8000, 0x8001, 0x7FFF, 0xD556}},
        {DXGI_FORMAT_R16G16_SNORM, "R16G16_SNORM", 17, EChannel::Snorm, {16, 16}, {0x2AAB, 0x8000}},
        {DXGI_FORMAT_R8G8_SNORM, "R8G8_SNORM", 18, EChannel::Snorm, {8, 8}, {0x80, 0x81}},
        {DXGI_FORMAT_R16_SNORM, "R16_SNORM", 19, EChannel::Snorm, {16}, {0xFFFF}},
        {DXGI_FORMAT_R8_SNORM, "R8_SNORM", 20, EChannel::Snorm, {8}, {0x7F}},
        {DXGI_FORMAT_R32G32_SINT, "R32G32_SINT", 25, EChannel::Sint, {32, 32}, {0x80000000u, 0x7FFFFFFFu}},
        {DXGI_FORMAT_R16G16_SINT, "R16G16_SINT", 26, EChannel::Sint, {16, 16}, {0x8000, 0x7FFF}},
        {DXGI_FORMAT_R8G8_SINT, "R8G8_SINT", 27, EChannel::Sint, {8, 8}, {0xFF, 0x80}},
        {DXGI_FORMAT_R16_SINT, "R16_SINT", 28, EChannel::Sint, {16}, {0xFFFE}},
        {DXGI_FORMAT_R8_SINT, "R8_SINT", 29, EChannel::Sint, {8}, {0x81}},
        {DXGI_FORMAT_R10G10B10A2_UINT, "R10G10B10A2_UINT", 34, EChannel::Uint, {10, 10, 10, 2}, {0x3FF, 0x200, 1, 3}},
        {DXGI_FORMAT_R32G32_UINT, "R32G32_UINT", 35, EChannel::Uint, {32, 32}, {0xFFFFFFFFu, 0x80000001u}},
        {DXGI_FORMAT_R16G16_UINT, "R16G16_UINT", 36, EChannel::Uint, {16, 16}, {0xFFFF, 0x8001}},
        {DXGI_FORMAT_R8G8_UINT, "R8G8_UINT", 37, EChannel::Uint, {8, 8}, {0xFF, 0x7F}},
        {DXGI_FORMAT_R16_UINT, "R16_UINT", 38, EChannel::Uint, {16}, {0xFEDC}},
        {DXGI_FORMAT_R8_UINT, "R8_UINT", 39, EChannel::Uint, {8}, {0xA5}},
    };
    return cases;
}

// The element type of the shader's image: 'f', 'i' or 'u'.
inline char ElementOf(const FCase& test)
{
    return test.Kind == EChannel::Sint ? 'i' : test.Kind == EChannel::Uint ? 'u' : 'f';
}

inline const char* HlslTypeOf(char element) { return element == 'f' ? "float4" : element == 'i' ? "int4" : "uint4"; }

// The texel's bytes.
inline std::vector<uint8_t> PackTexel(const FCase& test)
{
    uint32_t total = 0;
    for (uint32_t bits : test.Bits)
        total += bits;
    std::vector<uint8_t> bytes(total / 8, 0);
    uint32_t offset = 0;
    for (int c = 0; c < 4 && test.Bits[c]; ++c)
    {
        for (uint32_t bit = 0; bit < test.Bits[c]; ++bit)
            if (test.Raw[c] >> bit & 1)
                bytes[(offset + bit) / 8] |= uint8_t(1u << ((offset + bit) % 8));
        offset += test.Bits[c];
    }
    return bytes;
}

// A small float of the given exponent and mantissa widths (bias 2^(e-1) - 1), its sign bit
// above them when it has one.
inline double DecodeFloat(uint64_t raw, uint32_t bits)
{
    if (bits == 32)
    {
        const uint32_t word = uint32_t(raw);
        float value;
        std::memcpy(&value, &word, 4);
        return value;
    }
    const uint32_t exponentBits = 5, mantissaBits = bits == 16 ? 10 : bits - 5;
    const bool negative = bits == 16 && (raw >> 15 & 1);
    const int exponent = int(raw >> mantissaBits & ((1u << exponentBits) - 1));
    const double mantissa = double(raw & ((1u << mantissaBits) - 1)) / double(1u << mantissaBits);
    const double magnitude = exponent == 0 ? std::ldexp(mantissa, -14) : std::ldexp(1.0 + mantissa, exponent - 15);
    return negative ? -magnitude : magnitude;
}

inline int64_t SignExtend(uint64_t raw, uint32_t bits) { return raw >> (bits - 1) & 1 ? int64_t(raw) - (int64_t(1) << bits) : int64_t(raw); }

// What a shader reads: the channels decoded, absent ones 0 but alpha 1.
inline void Expected(const FCase& test, double values[4])
{
    for (int c = 0; c < 4; ++c)
    {
        const uint32_t bits = test.Bits[c];
        if (!bits)
        {
            values[c] = c == 3 ? 1.0 : 0.0;
            continue;
        }
        const uint64_t raw = test.Raw[c];
        switch (test.Kind)
        {
        case EChannel::Unorm: values[c] = double(raw) / double((uint64_t(1) << bits) - 1); break;
        case EChannel::Snorm: values[c] = std::fmax(double(SignExtend(raw, bits)) / double((uint64_t(1) << (bits - 1)) - 1), -1.0); break;
        case EChannel::Float: values[c] = DecodeFloat(raw, bits); break;
        case EChannel::Sint: values[c] = double(SignExtend(raw, bits)); break;
        case EChannel::Uint: values[c] = double(raw); break;
        }
    }
}

// Whether the four 32-bit words a shader stored (asuint of what it read) are the texel's
// values; otherwise a description of the difference. Floats within a few units of the last
// place of the nearest float, integers exactly.
inline std::string CompareRead(const FCase& test, const uint32_t words[4])
{
    double expected[4];
    Expected(test, expected);
    std::string differences;
    for (int c = 0; c < 4; ++c)
    {
        double read = 0;
        if (ElementOf(test) == 'f')
        {
            float value;
            std::memcpy(&value, &words[c], 4);
            read = value;
        }
        else
            read = ElementOf(test) == 'i' ? double(int32_t(words[c])) : double(words[c]);
        const double tolerance = ElementOf(test) == 'f' ? std::fabs(expected[c]) * 4e-7 : 0.0;
        if (!(std::fabs(read - expected[c]) <= tolerance))
            differences += " channel " + std::to_string(c) + " read " + std::to_string(read) + ", expected " + std::to_string(expected[c]) + ";";
    }
    return differences;
}

// HLSL reading texel (0, 0) of a storage image and element 0 of a typed buffer, both without
// a format, and storing them (as bits) into a raw buffer: the image's at 0, the buffer's at 16.
inline std::string ReadingShader(char element, bool pixel)
{
    const std::string type = HlslTypeOf(element);
    std::string source = "RWTexture2D<" + type + "> Image : register(u0);\nRWBuffer<" + type +
        "> Texels : register(u1);\nRWByteAddressBuffer Output : register(u2);\n";
    const std::string body = "    Output.Store4(0, asuint(Image[uint2(0, 0)]));\n    Output.Store4(16, asuint(Texels[0]));\n";
    if (pixel)
        return source + "float4 main(float4 position : SV_Position) : SV_Target\n{\n" + body + "    return float4(0, 1, 0, 1);\n}\n";
    return source + "[numthreads(1, 1, 1)]\nvoid main()\n{\n" + body + "}\n";
}
} // namespace ExtendedStorageFormats
