// Seeds for ImageDecoderFuzz: small images in every format the decoder takes, written by
// stb_image_write (PNG, JPEG, BMP, TGA, HDR) and by hand (PNM, GIF).

#include "Core/Tests/FuzzTarget.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace
{
// Callback for the stb_image_write functions: each call appends one chunk of encoded bytes to the
// vector given as context, so a writer that emits an image in several chunks still builds one
// whole file.
void Sink(void* context, void* bytes, int size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
}
} // namespace

int main(int argc, char** argv)
{
    // The seed directory must be the first argument; without it nothing is written and the exit
    // code is 1.
    if (argc < 2)
        return 1;
    const std::string directory = argv[1];
    const int w = 8, h = 8;
    std::vector<uint8_t> rgba(w * h * 4);
    // Fills 8 x 8 RGBA bytes with a varied pattern, wrapped to a byte; for example i = 33 gives
    // 429 + 7 = 436, stored as 180.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t(i * 13 + (i / 32) * 7);
    std::vector<float> hdr(w * h * 3);
    // Three floats per pixel for the HDR writer, stepping 0, 0.25, ... 4.0 as i % 17 runs from 0
    // to 16.
    for (size_t i = 0; i < hdr.size(); ++i)
        hdr[i] = float(i % 17) / 4.0f;
    bool ok = true;
    // ok only drops: an empty encoding or a failed write makes main return 1, but every later seed
    // is still attempted.
    auto save = [&](const char* name, const std::vector<uint8_t>& bytes) { ok &= !bytes.empty() && WriteFuzzSeed(directory, name, bytes); };
    std::vector<uint8_t> out;
    stbi_write_png_to_func(Sink, &out, w, h, 4, rgba.data(), w * 4);
    save("rgba.png", out);
    // Sink only appends, so out must be emptied before the next writer or seeds would run
    // together.
    out.clear();
    // One channel, stride w: the grey image reads the first 64 bytes of rgba.
    stbi_write_png_to_func(Sink, &out, w, h, 1, rgba.data(), w);
    save("grey.png", out);
    out.clear();
    stbi_write_jpg_to_func(Sink, &out, w, h, 3, rgba.data(), 90);
    save("rgb.jpg", out);
    out.clear();
    stbi_write_jpg_to_func(Sink, &out, w, h, 1, rgba.data(), 50);
    save("grey.jpg", out);
    out.clear();
    stbi_write_bmp_to_func(Sink, &out, w, h, 4, rgba.data());
    save("rgba.bmp", out);
    out.clear();
    stbi_write_tga_to_func(Sink, &out, w, h, 3, rgba.data());
    save("rle.tga", out);
    out.clear();
    // stbi_write_tga_with_rle is a global of stb_image_write that is on by default, so the TGA
    // above is RLE and this one is written raw.
    stbi_write_tga_with_rle = 0;
    stbi_write_tga_to_func(Sink, &out, w, h, 4, rgba.data());
    save("raw.tga", out);
    out.clear();
    stbi_write_hdr_to_func(Sink, &out, w, h, 3, hdr.data());
    save("rgb.hdr", out);
    // Binary PPM header for a 4 x 2 image at 255 levels; the 4 * 2 * 3 = 24 bytes after it are raw
    // RGB.
    const std::string ppm = "P6\n4 2\n255\n";
    std::vector<uint8_t> pnm(ppm.begin(), ppm.end());
    pnm.insert(pnm.end(), rgba.begin(), rgba.begin() + 4 * 2 * 3);
    save("rgb.ppm", pnm);
    // A 2 x 2 GIF: global palette of two colours, one image of LZW codes clear, 0, 1, 1, 0, end.
    const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0, 2, 0, 2, 0,
        0, 2, 3, 0x44, 0x02, 0x05, 0, 0x3B};
    save("bw.gif", std::vector<uint8_t>(gif, gif + sizeof(gif)));
    return ok ? 0 : 1;
}
