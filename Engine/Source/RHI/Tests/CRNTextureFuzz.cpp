// libFuzzer target: the input is a CRN file, decoded to BC blocks as the texture loader does.

#include "Core/Tests/FuzzTarget.h"
#include "RHI/CRNTexture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        uint32_t width = 0, height = 0, levels = 0;
        bool isBC3 = false;
        std::vector<uint8_t> blocks;
        DecodeCRNTexture(data, uint32_t(size), width, height, levels, isBC3, blocks);
    });
}
