/*
 * Builds texture files in memory for the loader tests. WriteImage encodes pixels with
 * stb_image_write into a byte vector. FDDSBuilder fills a DDS header, an optional DX10 extension
 * and a pixel format, then joins them with a payload the caller supplies. Pattern and Slice give
 * repeatable payload bytes and sub-ranges of them.
 */
#pragma once

// Texture files made by the tests themselves: DDS files of any layout and stb-written images.

#include "RHILooseFilesApplication.h"
#include "RHITestSupport.h"

#include "RHI/RHITextureLoader.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// kind: 0 PNG, 1 TGA, 2 JPEG, 3 Radiance HDR (float data), 4 BMP.
inline std::vector<uint8_t> WriteImage(int kind, int w, int h, int comp, const void* data)
{
    std::vector<uint8_t> out;
    // stb hands the encoded file over in chunks; each chunk is appended to the vector passed as
    // context, so out holds the whole file in order.
    auto sink = [](void* context, void* bytes, int size) {
        auto* vec = static_cast<std::vector<uint8_t>*>(context);
        vec->insert(vec->end(), static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    };
    // A kind outside 0 to 4 writes nothing and returns an empty vector.
    switch (kind)
    {
    // The stride is w * comp, so the rows of data must be tightly packed.
    case 0: stbi_write_png_to_func(sink, &out, w, h, comp, data, w * comp); break;
    case 1: stbi_write_tga_to_func(sink, &out, w, h, comp, data); break;
    // Quality 100 is the highest stb takes, which keeps the loss as small as the format allows.
    case 2: stbi_write_jpg_to_func(sink, &out, w, h, comp, data, 100); break;
    // HDR is the one kind that reads data as floats; every other kind reads bytes.
    case 3: stbi_write_hdr_to_func(sink, &out, w, h, comp, static_cast<const float*>(data)); break;
    case 4: stbi_write_bmp_to_func(sink, &out, w, h, comp, data); break;
    }
    return out;
}

constexpr uint32_t FourCC(const char* s)
{
    // The first character goes in the lowest byte, so the code matches the four characters as they
    // lie in a little-endian file. s must hold at least four characters.
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24;
}

// A DDS file: magic, header, optional DX10 extension, then the payload.
struct FDDSBuilder
{
    FDDSHeader Header{};
    bool DX10 = false;
    FDDSHeaderDX10 Ext{};

    // Sets size, flags, dimensions and mip count only; a pixel format must follow through RGBA8,
    // FourCCFormat or Extension.
    FDDSBuilder(uint32_t w, uint32_t h, uint32_t mips)
    {
        Header.Size = 124;
        Header.Flags = 0x1 | DDSD_HEIGHT | 0x4 | 0x1000;
        Header.Width = w;
        Header.Height = h;
        Header.MipMapCount = mips;
        Header.PixelFormat.Size = 32;
    }
    void RGBA8()
    {
        Header.PixelFormat.Flags = DDPF_RGB | 0x1;
        Header.PixelFormat.RGBBitCount = 32;
        // Red in the lowest byte through alpha in the highest, so payload bytes run R, G, B, A per
        // pixel.
        Header.PixelFormat.RBitMask = 0xFF;
        Header.PixelFormat.GBitMask = 0xFF00;
        Header.PixelFormat.BBitMask = 0xFF0000;
        Header.PixelFormat.ABitMask = 0xFF000000;
    }
    void FourCCFormat(uint32_t code)
    {
        Header.PixelFormat.Flags = DDPF_FOURCC;
        Header.PixelFormat.FourCC = code;
    }
    // The "DX10" code tells a reader that the extension follows the header; the last extension
    // field is always 0.
    void Extension(uint32_t format, uint32_t dimension, uint32_t misc, uint32_t arraySize)
    {
        FourCCFormat(FourCC("DX10"));
        DX10 = true;
        Ext = {format, dimension, misc, arraySize, 0};
    }
    std::vector<uint8_t> Build(const std::vector<uint8_t>& payload) const
    {
        // The magic takes 4 bytes, then the header and the extension are copied as they lie in
        // memory, and the payload is appended unchanged.
        std::vector<uint8_t> file(4 + sizeof(Header) + (DX10 ? sizeof(Ext) : 0));
        memcpy(file.data(), "DDS ", 4);
        memcpy(file.data() + 4, &Header, sizeof(Header));
        if (DX10)
            memcpy(file.data() + 4 + sizeof(Header), &Ext, sizeof(Ext));
        file.insert(file.end(), payload.begin(), payload.end());
        return file;
    }
};

// The same size and seed always give the same bytes, so a test can rebuild the expected data. Each
// byte is the top 8 bits of a linear congruential state advanced once per byte.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes)
    {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return bytes;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t begin, size_t end)
{
    // Half-open range from begin up to end; the caller must keep begin ≤ end ≤ size.
    return std::vector<uint8_t>(bytes.begin() + begin, bytes.begin() + end);
}
