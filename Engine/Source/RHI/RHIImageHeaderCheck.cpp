// Header checks for the image formats that stb_image decodes. stb_image trusts the numbers a
// header gives; each format's check here reads the same header the same way and refuses a
// file whose dimensions are out of range or whose data cannot hold what the header claims.
// A file is checked as the first format whose signature it carries, in stb_image's order
// (BMP, GIF, PSD, PIC, PNM, HDR, then TGA for anything else), so the library never decodes it
// as a format that was not checked.

#include "RHI/RHIImageDecoder.h"

#include <cstring>

namespace
{
// The most texels a decoded image may have: the largest 2D texture the system makes.
constexpr uint64_t MaxImageTexels = uint64_t(8192) * 8192;

struct FHeaderReader
{
    const uint8_t* Bytes;
    size_t Size;
    size_t Offset = 0;

    bool Has(size_t count) const { return count <= Size - Offset; }
    size_t Remaining() const { return Size - Offset; }
    bool Skip(size_t count)
    {
        if (!Has(count))
            return false;
        Offset += count;
        return true;
    }
    uint32_t U8() { return Has(1) ? Bytes[Offset++] : 0; }
    uint32_t U16LE()
    {
        const uint32_t low = U8();
        return low | U8() << 8;
    }
    uint32_t U32LE()
    {
        const uint32_t low = U16LE();
        return low | U16LE() << 16;
    }
    uint32_t U16BE()
    {
        const uint32_t high = U8();
        return high << 8 | U8();
    }
    uint32_t U32BE()
    {
        const uint32_t high = U16BE();
        return high << 16 | U16BE();
    }
};

bool SidesFit(uint64_t width, uint64_t height)
{
    return width > 0 && height > 0 && width <= MaxImageSide && height <= MaxImageSide && width * height <= MaxImageTexels;
}

bool StartsWith(const uint8_t* bytes, size_t size, const char* text)
{
    const size_t length = strlen(text);
    return size >= length && memcmp(bytes, text, length) == 0;
}

bool CheckBMP(FHeaderReader r)
{
    r.Skip(2 + 4 + 4);
    const uint32_t offset = r.U32LE();
    const uint32_t headerSize = r.U32LE();
    if (headerSize != 12 && headerSize != 40 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        return false;
    int64_t width = 0, height = 0;
    if (headerSize == 12)
    {
        width = r.U16LE();
        height = r.U16LE();
    }
    else
    {
        width = int32_t(r.U32LE());
        height = int32_t(r.U32LE());
    }
    if (height < 0)
        height = -height; // rows stored top-down
    const uint32_t planes = r.U16LE();
    const uint32_t bits = r.U16LE();
    const uint32_t compression = headerSize == 12 ? 0 : r.U32LE();
    if (!r.Has(0) || planes != 1 || !SidesFit(uint64_t(width), uint64_t(height)) || compression > 3 || compression == 1 || compression == 2)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    // Uncompressed rows, each padded to four bytes, must all be there after the data offset.
    const uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
    return offset >= 14 + headerSize && offset <= r.Size && rowBytes * uint64_t(height) <= r.Size - offset;
}

bool CheckGIF(FHeaderReader r)
{
    if (!StartsWith(r.Bytes, r.Size, "GIF87a") && !StartsWith(r.Bytes, r.Size, "GIF89a"))
        return false;
    r.Skip(6);
    const uint32_t width = r.U16LE(), height = r.U16LE();
    // A 12-bit LZW code stands for at most 4096 texels: the canvas needs data to match.
    return r.Has(3) && SidesFit(width, height) && uint64_t(width) * height <= uint64_t(r.Remaining()) * 4096;
}

bool CheckPSD(FHeaderReader r)
{
    r.Skip(4);
    const uint32_t version = r.U16BE();
    r.Skip(6);
    const uint32_t channels = r.U16BE();
    const uint32_t height = r.U32BE(), width = r.U32BE();
    const uint32_t depth = r.U16BE(), mode = r.U16BE();
    if (!r.Has(4) || version != 1 || channels > 16 || (depth != 8 && depth != 16) || mode != 3 || !SidesFit(width, height))
        return false;
    for (int section = 0; section < 3; ++section) // mode data, image resources, layer and mask
        if (!r.Skip(r.Has(4) ? r.U32BE() : r.Size))
            return false;
    const uint32_t compression = r.U16BE();
    if (!r.Has(0) || compression > 1)
        return false;
    const uint64_t planes = channels < 4 ? channels : 4;
    const uint64_t texels = uint64_t(width) * height;
    if (compression == 0)
        return texels * planes * (depth / 8) <= r.Remaining();
    // Run-length rows: a two-byte length per row and channel, and a run packs at most 128 bytes into 2.
    return uint64_t(height) * channels * 2 + texels * planes / 64 <= r.Remaining();
}

bool CheckPIC(FHeaderReader r)
{
    if (r.Size < 104 || memcmp(r.Bytes + 88, "PICT", 4) != 0)
        return false;
    r.Skip(92);
    const uint32_t width = r.U16BE(), height = r.U16BE();
    // Every row needs at least one packet header and one value.
    return SidesFit(width, height) && uint64_t(height) * 2 <= r.Remaining();
}

bool IsPNMSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// PNM numbers are read as stb_image reads them, one character always taken ahead: the
// character after the last digit is consumed, and the pixel data start right after it.
struct FPNMReader
{
    FHeaderReader& R;
    int Current = 0; // -1 at the end of the file

    void Next() { Current = R.Has(1) ? int(R.U8()) : -1; }
    void SkipSpaceAndComments()
    {
        for (;;)
        {
            while (Current >= 0 && IsPNMSpace(uint8_t(Current)))
                Next();
            if (Current != '#')
                return;
            while (Current >= 0 && Current != '\n' && Current != '\r')
                Next();
        }
    }
    // Numbers beyond limit are refused before they can grow further.
    bool Number(uint32_t limit, uint32_t& value)
    {
        value = 0;
        if (Current < '0' || Current > '9')
            return false;
        while (Current >= '0' && Current <= '9')
        {
            value = value * 10 + uint32_t(Current - '0');
            if (value > limit)
                return false;
            Next();
        }
        return true;
    }
};

bool CheckPNM(FHeaderReader r)
{
    const uint8_t kind = r.Bytes[1];
    r.Skip(2);
    FPNMReader pnm{r};
    pnm.Next();
    uint32_t width = 0, height = 0, maximum = 0;
    pnm.SkipSpaceAndComments();
    if (!pnm.Number(MaxImageSide, width))
        return false;
    pnm.SkipSpaceAndComments();
    if (!pnm.Number(MaxImageSide, height))
        return false;
    pnm.SkipSpaceAndComments();
    if (!pnm.Number(65535, maximum))
        return false;
    // stb_image does not scale samples to the maximum, and reads 16-bit samples in the wrong
    // byte order: only the full 8-bit range decodes to the right values.
    if (maximum != 255 || !SidesFit(width, height) || pnm.Current < 0 || !IsPNMSpace(uint8_t(pnm.Current)))
        return false;
    const uint64_t channels = kind == '6' ? 3 : 1;
    return uint64_t(width) * height * channels <= r.Remaining();
}

bool CheckHDR(FHeaderReader r)
{
    // Header lines up to the empty one, then "-Y <height> +X <width>".
    bool format = false;
    size_t line = 0;
    for (;;)
    {
        size_t end = line;
        while (end < r.Size && r.Bytes[end] != '\n')
            ++end;
        if (end >= r.Size)
            return false;
        if (end == line)
        {
            line = end + 1;
            break;
        }
        const char rgbe[] = "FORMAT=32-bit_rle_rgbe";
        if (end - line == sizeof(rgbe) - 1 && memcmp(r.Bytes + line, rgbe, sizeof(rgbe) - 1) == 0)
            format = true;
        line = end + 1;
    }
    if (!format)
        return false;
    r.Offset = line;
    auto number = [&r](uint32_t& value) {
        value = 0;
        if (!r.Has(1) || r.Bytes[r.Offset] < '0' || r.Bytes[r.Offset] > '9')
            return false;
        while (r.Has(1) && r.Bytes[r.Offset] >= '0' && r.Bytes[r.Offset] <= '9')
        {
            value = value * 10 + uint32_t(r.Bytes[r.Offset++] - '0');
            if (value > MaxImageSide)
                return false;
        }
        return true;
    };
    auto literal = [&r](const char* text) {
        const size_t length = strlen(text);
        if (!r.Has(length) || memcmp(r.Bytes + r.Offset, text, length) != 0)
            return false;
        r.Offset += length;
        return true;
    };
    uint32_t width = 0, height = 0;
    if (!literal("-Y ") || !number(height) || !literal(" +X ") || !number(width) || !literal("\n"))
        return false;
    if (!SidesFit(width, height))
        return false;
    // Flat data: four bytes a texel.
    const uint64_t flatBytes = uint64_t(width) * height * 4;
    if (width < 8 || width >= 32768)
        return flatBytes <= r.Remaining();
    // Run-length rows are walked as stb_image decodes them: it loops for ever on a zero count,
    // and a row whose first bytes are not a run-length start turns the rest of the file flat.
    for (uint32_t row = 0; row < height; ++row)
    {
        if (!r.Has(4))
            return false;
        const uint32_t c1 = r.U8(), c2 = r.U8(), high = r.U8(), low = r.U8();
        if (c1 != 2 || c2 != 2 || (high & 0x80))
            return flatBytes - 4 <= r.Remaining();
        if ((high << 8 | low) != width)
            return false;
        for (int channel = 0; channel < 4; ++channel)
            for (uint32_t x = 0; x < width;)
            {
                if (!r.Has(1))
                    return false;
                uint32_t count = r.U8();
                const bool run = count > 128;
                if (run)
                    count -= 128;
                if (count == 0 || count > width - x || !r.Skip(run ? 1 : count))
                    return false;
                x += count;
            }
    }
    return true;
}

bool CheckTGA(FHeaderReader r)
{
    const uint32_t idLength = r.U8();
    const uint32_t mapType = r.U8();
    const uint32_t type = r.U8();
    r.U16LE(); // first palette entry
    const uint32_t mapLength = r.U16LE();
    const uint32_t mapBits = r.U8();
    r.Skip(4); // origin
    const uint32_t width = r.U16LE(), height = r.U16LE();
    const uint32_t bits = r.U8();
    r.U8(); // descriptor
    if (!r.Has(0) || mapType > 1 || !SidesFit(width, height))
        return false;
    if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32)
        return false;
    if (mapType == 1)
    {
        if ((type != 1 && type != 9) || (bits != 8 && bits != 16) || mapLength == 0)
            return false;
        if (mapBits != 8 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
            return false;
    }
    else if (type != 2 && type != 3 && type != 10 && type != 11)
        return false;
    const uint64_t paletteBytes = mapType == 1 ? uint64_t(mapLength) * ((mapBits + 7) / 8) : 0;
    if (!r.Skip(idLength) || !r.Skip(size_t(paletteBytes)))
        return false;
    const uint64_t texelBytes = (bits + 7) / 8;
    const uint64_t texels = uint64_t(width) * height;
    if (type < 8)
        return texels * texelBytes <= r.Remaining();
    // A run packet stands for at most 128 texels with one header byte and one texel.
    return (texels + 127) / 128 * (1 + texelBytes) <= r.Remaining();
}
} // namespace

bool CheckStbImageHeader(const uint8_t* bytes, size_t size)
{
    if (!bytes || size < 2)
        return false;
    const FHeaderReader reader{bytes, size};
    if (StartsWith(bytes, size, "BM"))
        return CheckBMP(reader);
    if (StartsWith(bytes, size, "GIF8"))
        return CheckGIF(reader);
    if (StartsWith(bytes, size, "8BPS"))
        return CheckPSD(reader);
    if (StartsWith(bytes, size, "\x53\x80\xF6\x34"))
        return CheckPIC(reader);
    if (bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6'))
        return CheckPNM(reader);
    if (StartsWith(bytes, size, "#?RADIANCE\n") || StartsWith(bytes, size, "#?RGBE\n"))
        return CheckHDR(reader);
    return CheckTGA(reader);
}
