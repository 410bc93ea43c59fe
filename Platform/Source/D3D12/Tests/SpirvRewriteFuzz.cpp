// libFuzzer target: the input is a set and a binding (two little-endian words) followed by a
// SPIR-V module, as effect bytecode hands it to the pipeline builders. Every edit runs on it;
// a module the edits refuse must come back unchanged.

#include "Core/Tests/FuzzTarget.h"
#include "D3D12/D3D12SpirvRewrite.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        if (size < 8)
            return;
        uint32_t target[2];
        memcpy(target, data, sizeof(target));
        std::vector<uint32_t> spirv((size - 8) / 4);
        if (!spirv.empty())
            memcpy(spirv.data(), data + 8, spirv.size() * 4);
        const std::vector<uint32_t> original = spirv;
        const bool wellFormed = IsWellFormedSpirv(spirv);
        if (!MoveUniformBlockToPushConstants(spirv, target[0], target[1]) && spirv != original)
            abort();
        if (!wellFormed && spirv != original)
            abort();
        RemapDescriptorSets(spirv, [&](uint32_t set, uint32_t binding) { return (set + binding + target[0]) & 7; });
        if (!wellFormed && spirv != original)
            abort();
        // Every image listed takes a format of its element type.
        std::vector<FSpirvStorageImage> images;
        const bool read = target[0] & 1, write = target[0] & 2;
        if (FindUnformattedStorageImages(spirv, read, write, images))
        {
            std::vector<uint32_t> formats;
            for (const FSpirvStorageImage& image : images)
                formats.push_back(R32FormatOf(image.Element));
            const std::vector<uint32_t> before = spirv;
            if (!DeclareStorageFormats(spirv, images, formats.data(), read, write) && spirv != before)
                abort();
        }
        if (!wellFormed && spirv != original)
            abort();
    });
}
