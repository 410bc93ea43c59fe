#include "RHI/RHIImageDecoder.h"

#include "Core/Memory.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace
{
struct FPNGSource
{
    const uint8_t* Bytes;
    size_t Size;
    size_t Offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    FPNGSource* source = static_cast<FPNGSource*>(png_get_io_ptr(png));
    if (count > source->Size - source->Offset)
        png_error(png, "read past the end of the file");
    memcpy(out, source->Bytes + source->Offset, count);
    source->Offset += count;
}

png_voidp AllocateForPNG(png_structp, png_alloc_size_t size)
{
    return AlignedAlloc(size, 16);
}

void FreeForPNG(png_structp, png_voidp block)
{
    AlignedFree(block);
}

void IgnoreWarning(png_structp, png_const_charp)
{
}

void FailPNG(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

uint32_t ReadBigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Deflate never packs more than 1032 bytes into one; image data that could not unpack to the
// rows the header claims is refused before anything is allocated for them.
bool IDATCanHoldRows(const uint8_t* bytes, size_t size, uint64_t rawBytes)
{
    uint64_t idat = 0;
    for (size_t offset = 8; offset + 12 <= size;)
    {
        const uint32_t length = ReadBigEndian32(bytes + offset);
        if (length > size - offset - 12)
            break;
        if (memcmp(bytes + offset + 4, "IDAT", 4) == 0)
            idat += length;
        offset += 12 + size_t(length);
    }
    return idat * 1032 + 64 >= rawBytes;
}

// The image's rows into pixels; everything that can fail runs here, under the jump buffer.
// Only plain values live in this frame, so a jump out of libpng skips no destructor.
bool ReadRows(png_structp png, png_infop info, png_bytep* rows, uint32_t height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

bool ReadHeader(png_structp png, png_infop info, FPNGSource* source, png_uint_32* width, png_uint_32* height, int* colourType,
    int* bitDepth, int* interlace, bool* hasTransparency)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, source, ReadFromMemory);
    png_set_user_limits(png, MaxImageSide, MaxImageSide);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Checksums would stop nearly every mutated input before the decoder proper.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
    png_read_info(png, info);
    png_get_IHDR(png, info, width, height, bitDepth, colourType, interlace, nullptr, nullptr);
    *hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // Every layout becomes 8-bit RGBA: palettes and low bit depths expand, 16-bit samples keep
    // their high byte, grey spreads over R, G and B, and opaque layouts get A = 255.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == size_t(*width) * 4;
}
} // namespace

bool IsPNGImage(const uint8_t* bytes, size_t size)
{
    return bytes && size >= 8 && png_sig_cmp(bytes, 0, 8) == 0;
}

bool DecodePNGRGBA8(const uint8_t* bytes, size_t size, std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height,
    bool& hasAlpha)
{
    if (!IsPNGImage(bytes, size))
        return false;
    png_structp png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, FailPNG, IgnoreWarning, nullptr, AllocateForPNG, FreeForPNG);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    FPNGSource source{bytes, size, 0};
    png_uint_32 w = 0, h = 0;
    int colourType = 0, bitDepth = 0, interlace = 0;
    bool hasTransparency = false;
    bool ok = ReadHeader(png, info, &source, &w, &h, &colourType, &bitDepth, &interlace, &hasTransparency) && w > 0 && h > 0 &&
              w <= MaxImageSide && h <= MaxImageSide;
    if (ok)
    {
        // The rows as stored: one filter byte and the samples of each row (every pass together
        // holds as much for interlaced images, give or take a filter byte per pass row).
        const int channels = (colourType & PNG_COLOR_MASK_PALETTE) ? 1 : ((colourType & PNG_COLOR_MASK_COLOR) ? 3 : 1) +
                                                                             ((colourType & PNG_COLOR_MASK_ALPHA) ? 1 : 0);
        const uint64_t rawBytes = (uint64_t(w) * channels * bitDepth + 7) / 8 * h;
        ok = IDATCanHoldRows(bytes, size, rawBytes);
    }
    std::vector<uint32_t> decoded;
    std::vector<png_bytep> rows;
    if (ok)
    {
        decoded.resize(size_t(w) * h);
        rows.resize(h);
        for (uint32_t y = 0; y < h; ++y)
            rows[y] = reinterpret_cast<png_bytep>(decoded.data() + size_t(y) * w);
        ok = ReadRows(png, info, rows.data(), h);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok)
        return false;
    pixels.swap(decoded);
    width = w;
    height = h;
    // Four channels: RGBA, or a palette with transparency entries.
    hasAlpha = colourType == PNG_COLOR_TYPE_RGB_ALPHA || (colourType == PNG_COLOR_TYPE_PALETTE && hasTransparency);
    return true;
}
