// libFuzzer target: the input is a set and a binding (two little-endian words, which also pick
// the storage-format edit's options and formats) followed by a SPIR-V module, as effect
// bytecode hands it to the pipeline builders. Every edit runs on it; a module the edits refuse
// must come back unchanged.

#include "Core/Tests/FuzzTarget.h"
#include "D3D12/D3D12SpirvRewrite.h"

#include <algorithm>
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
        // Every image listed takes a format of its element type: R32, or with bit 2 of the
        // first word any, picked by the second word's bits (SPIR-V's float formats are 1-20,
        // int 21-29, uint 30-39). An edited module holds StorageImageExtendedFormats once at most.
        std::vector<FSpirvStorageImage> images;
        const bool read = target[0] & 1, write = target[0] & 2, any = target[0] & 4;
        if (FindUnformattedStorageImages(spirv, read, write, images))
        {
            std::vector<uint32_t> formats;
            for (size_t k = 0; k < images.size(); ++k)
            {
                const uint32_t pick = target[1] >> (k % 8 * 4);
                const char element = images[k].Element;
                formats.push_back(!any ? R32FormatOf(element) : element == 'f' ? 1 + pick % 20 : element == 'i' ? 21 + pick % 9 : 30 + pick % 10);
            }
            const std::vector<uint32_t> before = spirv;
            if (!DeclareStorageFormats(spirv, images, formats.data(), read, write))
            {
                if (spirv != before)
                    abort();
            }
            else
            {
                // Both well-formed here: OpCapability (17) has its operand.
                auto extended = [](const std::vector<uint32_t>& module) {
                    int count = 0;
                    for (size_t word = 5; word < module.size(); word += module[word] >> 16)
                        count += (module[word] & 0xFFFF) == 17 && module[word + 1] == 49;
                    return count;
                };
                if (!IsWellFormedSpirv(spirv) || extended(spirv) < extended(before) || extended(spirv) > std::max(extended(before), 1))
                    abort();
            }
        }
        if (!wellFormed && spirv != original)
            abort();
    });
}
