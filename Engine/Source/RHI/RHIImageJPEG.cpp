#include "RHI/RHIImageDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace
{
struct FJPEGErrors
{
    jpeg_error_mgr Manager;
    jmp_buf Jump;
};

// Errors and warnings alike end the decoding: a warning means corrupt or missing data, and
// libjpeg would otherwise fill the gap with grey.
[[noreturn]] void FailJPEG(j_common_ptr info)
{
    longjmp(reinterpret_cast<FJPEGErrors*>(info->err)->Jump, 1);
}

void OnJPEGMessage(j_common_ptr info, int level)
{
    if (level < 0)
        FailJPEG(info);
}

// Progressive files may repeat scans without end; no real image needs this many.
constexpr int MaxScans = 1000;

void WatchScans(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > MaxScans)
        FailJPEG(info);
}

// Adobe CMYK (and YCCK, which libjpeg turns into CMYK) is stored inverted: the colour is
// each ink value scaled by the key.
uint32_t CMYKToRGBA(const uint8_t* cmyk)
{
    const uint32_t k = cmyk[3];
    const uint32_t r = (cmyk[0] * k + 127) / 255, g = (cmyk[1] * k + 127) / 255, b = (cmyk[2] * k + 127) / 255;
    return r | g << 8 | b << 16 | 0xFF000000u;
}

// Everything that can fail runs here under the jump buffer; this frame holds only plain
// values, so a jump out of libjpeg skips no destructor. Rows go straight into the caller's
// texels, which the header's size has been checked against.
bool ReadImage(jpeg_decompress_struct* info, FJPEGErrors* errors, const uint8_t* bytes, size_t size, uint32_t** texels,
    uint32_t* width, uint32_t* height, uint8_t* cmykRow, jpeg_progress_mgr* progress, uint32_t* (*allocate)(void*, uint32_t, uint32_t), void* context)
{
    if (setjmp(errors->Jump))
        return false;
    jpeg_create_decompress(info);
    info->progress = progress;
    jpeg_mem_src(info, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK)
        return false;
    if (info->image_width == 0 || info->image_height == 0 || info->image_width > MaxImageSide || info->image_height > MaxImageSide)
        return false;
    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(info);
    *width = info->output_width;
    *height = info->output_height;
    *texels = allocate(context, *width, *height);
    if (!*texels)
        return false;
    while (info->output_scanline < info->output_height)
    {
        uint32_t* row = *texels + size_t(info->output_scanline) * *width;
        JSAMPROW target = cmyk ? cmykRow : reinterpret_cast<JSAMPROW>(row);
        if (jpeg_read_scanlines(info, &target, 1) != 1)
            return false;
        if (cmyk)
            for (uint32_t x = 0; x < *width; ++x)
                row[x] = CMYKToRGBA(cmykRow + size_t(x) * 4);
    }
    jpeg_finish_decompress(info);
    return true;
}
} // namespace

bool IsJPEGImage(const uint8_t* bytes, size_t size)
{
    return bytes && size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

bool DecodeJPEGRGBA8(const uint8_t* bytes, size_t size, std::vector<uint32_t>& pixels, uint32_t& width, uint32_t& height)
{
    if (!IsJPEGImage(bytes, size) || size > 0xFFFFFFFFu)
        return false;
    // Cleared so that destroying it is safe even when creating it failed.
    jpeg_decompress_struct info;
    memset(&info, 0, sizeof(info));
    FJPEGErrors errors;
    info.err = jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = FailJPEG;
    errors.Manager.emit_message = OnJPEGMessage;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = WatchScans;
    std::vector<uint32_t> decoded;
    std::vector<uint8_t> cmykRow(size_t(MaxImageSide) * 4);
    struct FTarget
    {
        std::vector<uint32_t>* Texels;
    } target{&decoded};
    auto allocate = [](void* context, uint32_t w, uint32_t h) -> uint32_t* {
        std::vector<uint32_t>& texels = *static_cast<FTarget*>(context)->Texels;
        texels.resize(size_t(w) * h);
        return texels.data();
    };
    uint32_t* texels = nullptr;
    uint32_t w = 0, h = 0;
    const bool ok = ReadImage(&info, &errors, bytes, size, &texels, &w, &h, cmykRow.data(), &progress, allocate, &target);
    jpeg_destroy_decompress(&info);
    if (!ok)
        return false;
    pixels.swap(decoded);
    width = w;
    height = h;
    return true;
}
