// Image decoding against files from another writer (ImageMagick): PNG and the stb_image
// formats must give the writer's texels exactly, JPEG the texels of a double-precision model
// of the file's own quantisation; malformed files are refused.

#include "Core/Tests/ProgramOutput.h"
#include "Core/Tests/TestDirectory.h"
#include "RHI/RHIImageDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const char* Convert()
{
    return access("/usr/bin/convert", X_OK) == 0 ? "/usr/bin/convert" : "convert";
}

// Runs ImageMagick on raw samples ("rgba", "rgb" or "gray", 8 bits each) and returns the file
// it writes to standard output. The samples lie in a folder whose name holds a space, a quote
// and a non-ASCII letter, as a checkout's may: the path must reach ImageMagick whole.
std::vector<uint8_t> ConvertRaw(const std::vector<uint8_t>& samples, const char* layout, int w, int h,
    const std::vector<std::string>& options, const std::string& output)
{
    const FTestDirectory directory("image samples, Jürgen's");
    if (!directory.Write("Samples.raw", samples.data(), samples.size()))
        return {};
    std::vector<std::string> command = {Convert(), "-size", std::to_string(w) + "x" + std::to_string(h), "-depth", "8",
        std::string(layout) + ":" + (directory / "Samples.raw")};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(output + ":-");
    std::vector<uint8_t> file;
    if (RunProgramForOutput(command, file) != 0)
        file.clear();
    return file;
}

struct FDecoded
{
    bool Ok = false;
    std::vector<uint32_t> Pixels;
    uint32_t Width = 0, Height = 0;
    bool Alpha = false;
};

FDecoded Decode(const std::vector<uint8_t>& file)
{
    FDecoded d;
    d.Ok = DecodeImageRGBA8(file.data(), file.size(), d.Pixels, d.Width, d.Height, d.Alpha);
    return d;
}

uint32_t Pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | g << 8 | b << 16 | a << 24;
}

// 8 x 4 texels: every channel different, alpha either 0 or 255 (palettes keep it exactly),
// or opaque.
std::vector<uint8_t> SourceRGBA(bool opaque)
{
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 32; ++i)
    {
        rgba.push_back(uint8_t(i * 8));
        rgba.push_back(uint8_t(255 - i * 7));
        rgba.push_back(uint8_t((i * 37) & 0xFF));
        rgba.push_back(opaque || i % 3 ? 255 : 0);
    }
    return rgba;
}
} // namespace

TEST(RHIImageDecoder, LosslessFilesFromAnotherWriterDecodeExactly)
{
    const std::vector<uint8_t> rgba = SourceRGBA(false), opaque = SourceRGBA(true);
    std::vector<uint8_t> rgb, grey, greyAlpha;
    for (size_t i = 0; i < opaque.size(); i += 4)
        rgb.insert(rgb.end(), {opaque[i], opaque[i + 1], opaque[i + 2]});
    for (int i = 0; i < 32; ++i)
        grey.push_back(uint8_t(i * 8 + 3));
    for (int i = 0; i < 32; ++i)
        greyAlpha.insert(greyAlpha.end(), {grey[i], grey[i], grey[i], uint8_t(i * 5)});
    std::vector<uint32_t> expectRGBA, expectOpaque, expectGrey, expectGreyAlpha;
    for (size_t i = 0; i < rgba.size(); i += 4)
    {
        expectRGBA.push_back(Pack(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]));
        expectOpaque.push_back(Pack(opaque[i], opaque[i + 1], opaque[i + 2], 255));
    }
    for (int i = 0; i < 32; ++i)
    {
        expectGrey.push_back(Pack(grey[i], grey[i], grey[i], 255));
        expectGreyAlpha.push_back(Pack(grey[i], grey[i], grey[i], greyAlpha[i * 4 + 3]));
    }
    struct FCase
    {
        const char* Name;
        const std::vector<uint8_t>& Source;
        const char* Layout;
        std::vector<std::string> Options;
        std::string Output;
        int ColourType, BitDepth; // expected PNG header values (-1 for other formats)
        const std::vector<uint32_t>& Expected;
        bool Alpha;
    } cases[] = {
        {"PNG RGBA", rgba, "rgba", {}, "PNG32", 6, 8, expectRGBA, true},
        {"PNG RGBA interlaced", rgba, "rgba", {"-interlace", "PNG"}, "PNG32", 6, 8, expectRGBA, true},
        {"PNG RGBA 16-bit", rgba, "rgba", {}, "PNG64", 6, 16, expectRGBA, true},
        {"PNG RGB", rgb, "rgb", {}, "PNG24", 2, 8, expectOpaque, false},
        {"PNG palette with transparency", rgba, "rgba", {}, "PNG8", 3, 8, expectRGBA, true},
        {"PNG palette", rgb, "rgb", {}, "PNG8", 3, 8, expectOpaque, false},
        {"PNG grey", grey, "gray", {"-define", "png:color-type=0"}, "PNG", 0, 8, expectGrey, false},
        {"PNG grey 16-bit", grey, "gray", {"-define", "png:color-type=0", "-define", "png:bit-depth=16"}, "PNG", 0, 16, expectGrey, false},
        // Grey plus alpha is two channels: it keeps its alpha but counts as opaque.
        {"PNG grey and alpha", greyAlpha, "rgba", {"-define", "png:color-type=4"}, "PNG", 4, 8, expectGreyAlpha, false},
        {"BMP", rgb, "rgb", {}, "BMP3", -1, -1, expectOpaque, false},
        {"BMP with alpha", rgba, "rgba", {}, "BMP", -1, -1, expectRGBA, true},
        // ImageMagick writes its rows top first; the orientation makes the header say so.
        {"TGA", rgba, "rgba", {"-orient", "TopLeft"}, "TGA", -1, -1, expectRGBA, true},
        {"TGA run-length", rgb, "rgb", {"-orient", "TopLeft", "-compress", "RLE"}, "TGA", -1, -1, expectOpaque, false},
        {"PPM", rgb, "rgb", {}, "PPM", -1, -1, expectOpaque, false},
        {"PGM", grey, "gray", {}, "PGM", -1, -1, expectGrey, false},
        {"PSD", rgba, "rgba", {}, "PSD", -1, -1, expectRGBA, true},
        {"GIF", rgb, "rgb", {}, "GIF", -1, -1, expectOpaque, true}, // GIF always decodes to four channels
    };
    for (const FCase& c : cases)
    {
        const std::vector<uint8_t> file = ConvertRaw(c.Source, c.Layout, 8, 4, c.Options, c.Output);
        ASSERT_FALSE(file.empty()) << c.Name;
        if (c.ColourType >= 0)
        {
            ASSERT_GT(file.size(), 26u);
            ASSERT_EQ(file[25], c.ColourType) << c.Name;
            ASSERT_EQ(file[24], c.BitDepth) << c.Name;
        }
        const FDecoded d = Decode(file);
        ASSERT_TRUE(d.Ok) << c.Name;
        EXPECT_EQ(d.Width, 8u) << c.Name;
        EXPECT_EQ(d.Height, 4u) << c.Name;
        EXPECT_EQ(d.Alpha, c.Alpha) << c.Name;
        // A fully transparent texel's colour is the writer's choice; only its alpha counts.
        ASSERT_EQ(d.Pixels.size(), c.Expected.size()) << c.Name;
        for (size_t i = 0; i < c.Expected.size(); ++i)
        {
            const uint32_t mask = (c.Expected[i] >> 24) == 0 ? 0xFF000000u : 0xFFFFFFFFu;
            EXPECT_EQ(d.Pixels[i] & mask, c.Expected[i] & mask) << c.Name << " texel " << i;
        }
    }
}

namespace
{
// A JPEG decoded the way the format defines it, in double precision: the quantisation tables
// are read from the file, the texels are the source's, converted to YCbCr, transformed,
// quantised, dequantised, transformed back and converted to RGB. Only for 4:4:4 files whose
// sides are multiples of 8.
struct FJPEGModel
{
    uint16_t Tables[4][64] = {};
    int TableOfComponent[3] = {};
    int Components = 0;

    bool Read(const std::vector<uint8_t>& file)
    {
        static const int zigzag[64] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20,
            13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53,
            60, 61, 54, 47, 55, 62, 63};
        for (size_t at = 2; at + 4 <= file.size();)
        {
            if (file[at] != 0xFF)
                return false;
            const int marker = file[at + 1];
            const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
            if (at + 2 + length > file.size())
                return false;
            const uint8_t* body = file.data() + at + 4;
            if (marker == 0xDB)
                for (size_t p = 0; p < length - 2;)
                {
                    const int precision = body[p] >> 4, id = body[p] & 3;
                    ++p;
                    for (int i = 0; i < 64; ++i, p += precision ? 2 : 1)
                        Tables[id][zigzag[i]] = precision ? uint16_t(body[p] << 8 | body[p + 1]) : body[p];
                }
            else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)
            {
                Components = body[5];
                for (int c = 0; c < Components && c < 3; ++c)
                {
                    if (body[6 + c * 3 + 1] != 0x11) // sampling other than 1 x 1
                        return false;
                    TableOfComponent[c] = body[6 + c * 3 + 2] & 3;
                }
            }
            else if (marker == 0xDA)
                return Components == 1 || Components == 3;
            at += 2 + length;
        }
        return false;
    }

    // One 8 x 8 block of one plane (samples minus 128) through the quantiser.
    void Block(double* plane, int stride, const uint16_t* table) const
    {
        const double pi = 3.14159265358979323846;
        double coefficients[64];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
            {
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += plane[y * stride + x] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
                const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                const double q = table[v * 8 + u];
                coefficients[v * 8 + u] = std::round(sum * cu * cv / 4 / q) * q;
            }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                double sum = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u)
                    {
                        const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                        sum += cu * cv * coefficients[v * 8 + u] * std::cos((2 * x + 1) * u * pi / 16) * std::cos((2 * y + 1) * v * pi / 16);
                    }
                plane[y * stride + x] = std::fmin(255, std::fmax(0, std::round(sum / 4 + 128)));
            }
    }

    std::vector<uint32_t> Expected(const std::vector<uint8_t>& rgb, int w, int h) const
    {
        std::vector<double> planes[3];
        for (auto& plane : planes)
            plane.resize(size_t(w) * h);
        for (size_t i = 0; i < size_t(w) * h; ++i)
        {
            const double r = rgb[i * 3], g = rgb[i * 3 + 1], b = rgb[i * 3 + 2];
            planes[0][i] = 0.299 * r + 0.587 * g + 0.114 * b - 128;
            planes[1][i] = -0.168736 * r - 0.331264 * g + 0.5 * b;
            planes[2][i] = 0.5 * r - 0.418688 * g - 0.081312 * b;
        }
        for (int c = 0; c < Components; ++c)
            for (int by = 0; by < h; by += 8)
                for (int bx = 0; bx < w; bx += 8)
                    Block(planes[c].data() + size_t(by) * w + bx, w, Tables[TableOfComponent[c]]);
        std::vector<uint32_t> texels(size_t(w) * h);
        auto clamp = [](double v) { return uint32_t(std::fmin(255, std::fmax(0, std::round(v)))); };
        for (size_t i = 0; i < texels.size(); ++i)
        {
            const double y = planes[0][i];
            if (Components == 1)
            {
                texels[i] = Pack(clamp(y), clamp(y), clamp(y), 255);
                continue;
            }
            const double cb = planes[1][i] - 128, cr = planes[2][i] - 128;
            texels[i] = Pack(clamp(y + 1.402 * cr), clamp(y - 0.344136 * cb - 0.714136 * cr), clamp(y + 1.772 * cb), 255);
        }
        return texels;
    }
};
} // namespace

TEST(RHIImageDecoder, JPEGMatchesTheQuantisedModel)
{
    // A smooth gradient with a few sharp edges, 32 x 16.
    const int w = 32, h = 16;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const bool edge = (x / 8 + y / 4) % 3 == 0;
            rgb.insert(rgb.end(), {uint8_t(x * 7 + (edge ? 20 : 0)), uint8_t(y * 13 + 10), uint8_t(200 - x * 3 - y * 2)});
        }
    std::vector<uint8_t> greyRGB;
    for (size_t i = 0; i < rgb.size(); i += 3)
    {
        const uint8_t grey = uint8_t(std::lround(0.299 * rgb[i] + 0.587 * rgb[i + 1] + 0.114 * rgb[i + 2]));
        greyRGB.insert(greyRGB.end(), {grey, grey, grey});
    }
    struct FCase
    {
        const char* Name;
        const std::vector<uint8_t>& Source;
        std::vector<std::string> Options;
    } cases[] = {
        {"baseline", rgb, {"-quality", "95", "-sampling-factor", "1x1"}},
        {"progressive", rgb, {"-quality", "95", "-sampling-factor", "1x1", "-interlace", "JPEG"}},
        {"grey", greyRGB, {"-quality", "95", "-colorspace", "Gray"}},
    };
    for (const FCase& c : cases)
    {
        const std::vector<uint8_t> file = ConvertRaw(c.Source, "rgb", w, h, c.Options, "JPG");
        ASSERT_FALSE(file.empty()) << c.Name;
        FJPEGModel model;
        ASSERT_TRUE(model.Read(file)) << c.Name;
        const std::vector<uint32_t> expected = model.Expected(c.Source, w, h);
        const FDecoded d = Decode(file);
        ASSERT_TRUE(d.Ok) << c.Name;
        ASSERT_EQ(d.Width, uint32_t(w));
        ASSERT_EQ(d.Height, uint32_t(h));
        EXPECT_FALSE(d.Alpha);
        // The encoder and the decoder work in integers: a coefficient near the middle of two
        // quantiser steps may land on the other one, and each colour conversion rounds once.
        int worst = 0;
        double total = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            for (int shift = 0; shift < 32; shift += 8)
            {
                const int error = std::abs(int((d.Pixels[i] >> shift) & 0xFF) - int((expected[i] >> shift) & 0xFF));
                worst = std::max(worst, error);
                total += error;
            }
        EXPECT_LE(worst, 4) << c.Name;
        EXPECT_LE(total / (expected.size() * 3), 1.0) << c.Name;
    }
}

TEST(RHIImageDecoder, MalformedFilesAreRefused)
{
    auto text = [](const std::string& s, size_t extra = 0) {
        std::vector<uint8_t> bytes(s.begin(), s.end());
        bytes.resize(bytes.size() + extra, 0x55);
        return bytes;
    };
    const std::vector<uint8_t> rgb(8 * 4 * 3, 0x40);
    auto cut = [](std::vector<uint8_t> file, size_t drop) {
        file.resize(file.size() > drop ? file.size() - drop : 0);
        return file;
    };
    struct FCase
    {
        const char* Name;
        std::vector<uint8_t> File;
    } cases[] = {
        // Huffman table whose code counts add up to more than 256 entries.
        {"JPEG Huffman counts", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0xFF, 0x00, 0xFF, 0xFF}},
        {"JPEG cut short", cut(ConvertRaw(rgb, "rgb", 8, 4, {}, "JPG"), 40)},
        {"PNM maximum 256 without data", text("P5\n1 1\n256\n")},
        {"PNM maximum 0", text("P5\n1 1\n0\n", 4)},
        {"PNM maximum 100", text("P5\n1 1\n100\n", 4)},
        // stb_image takes 16-bit samples in the wrong byte order.
        {"PNM 16-bit", text("P5\n2 1\n65535\n", 4)},
        {"PNM huge width", text("P6\n99999999999999999999 1\n255\n", 64)},
        {"PNM huge maximum", text("P5\n1 1\n4294967297\n", 8)},
        {"PNM data short", text("P6\n4 4\n255\n", 47)},
        {"PPM cut", cut(ConvertRaw(rgb, "rgb", 8, 4, {}, "PPM"), 1)},
        {"BMP cut", cut(ConvertRaw(rgb, "rgb", 8, 4, {}, "BMP3"), 4)},
        {"TGA cut", cut(ConvertRaw(rgb, "rgb", 8, 4, {}, "TGA"), 30)},
        {"PSD cut", cut(ConvertRaw(rgb, "rgb", 8, 4, {"-compress", "None"}, "PSD"), 40)},
        {"PNG cut", cut(ConvertRaw(rgb, "rgb", 8, 4, {}, "PNG24"), 30)},
        {"GIF huge canvas", text(std::string("GIF89a\xFF\x3F\xFF\x3F\x00\x00\x00", 13), 16)},
        {"HDR without format", text("#?RADIANCE\n\n-Y 1 +X 1\n", 4)},
        {"HDR huge", text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 16384\n", 64)},
        // A run-length count of zero (and the end of the file, read as zeros) would never end a row.
        {"HDR zero count", text(std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n\x02\x02\x00\x08\x00", 50), 40)},
        {"HDR row cut", text(std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 8\n\x02\x02\x00\x08\x88\x01", 51))},
    };
    for (const FCase& c : cases)
    {
        ASSERT_FALSE(c.File.empty()) << c.Name;
        std::vector<uint32_t> pixels;
        uint32_t w = 7, h = 7;
        bool alpha = true;
        EXPECT_FALSE(DecodeImageRGBA8(c.File.data(), c.File.size(), pixels, w, h, alpha)) << c.Name;
        EXPECT_EQ(w, 0u) << c.Name;
        EXPECT_EQ(h, 0u) << c.Name;
        EXPECT_TRUE(pixels.empty()) << c.Name;
    }
}

// Inputs the fuzz target found (FuzzRegressions/ImageDecoder): each is refused, and in time.
TEST(RHIImageDecoder, FuzzFindingsAreRefused)
{
    const std::filesystem::path directory = std::filesystem::path(__FILE__).parent_path() / "FuzzRegressions" / "ImageDecoder";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
    {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(Decode(bytes).Ok) << entry.path();
        ++count;
    }
    EXPECT_GT(count, 0);
}

// Inputs the fuzz target found that are well-formed enough to decode
// (FuzzRegressions/ImageDecoderDecoded): each decodes with nothing undefined on the way, which
// the sanitizer builds check (a 1 x 1, 10-channel PSD whose white matte takes a pixel far below 0).
TEST(RHIImageDecoder, FuzzFindingsThatDecodeDoSoCleanly)
{
    const std::filesystem::path directory =
        std::filesystem::path(__FILE__).parent_path() / "FuzzRegressions" / "ImageDecoderDecoded";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
    {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<uint32_t> pixels;
        uint32_t w = 0, h = 0;
        bool alpha = true;
        EXPECT_TRUE(DecodeImageRGBA8(bytes.data(), bytes.size(), pixels, w, h, alpha)) << entry.path();
        EXPECT_EQ(w, 1u) << entry.path();
        EXPECT_EQ(h, 1u) << entry.path();
        EXPECT_EQ(pixels.size(), 1u) << entry.path();
        EXPECT_TRUE(alpha) << entry.path(); // the library reports a PSD of 4 or more channels as RGBA
        ++count;
    }
    EXPECT_GT(count, 0);
}
