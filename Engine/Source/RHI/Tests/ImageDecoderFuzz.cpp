// libFuzzer target: the input is an image file of any format the texture loader decodes.

#include "Core/Tests/FuzzTarget.h"
#include "RHI/RHIImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        std::vector<uint32_t> pixels;
        uint32_t width = 0, height = 0;
        bool hasAlpha = false;
        if (DecodeImageRGBA8(data, size, pixels, width, height, hasAlpha) && size_t(width) * height != pixels.size())
            __builtin_trap(); // the texels must be exactly width x height
    });
}
