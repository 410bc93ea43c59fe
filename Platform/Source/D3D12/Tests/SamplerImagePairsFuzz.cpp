// libFuzzer target: the input is two little-endian words (the first picks the reductions of
// the gather sites, two bits a site) followed by a SPIR-V module, as effect bytecode hands it
// to the pipeline builders. The sampler/image tracing and the gather sites read it; the
// rewrite either refuses it, leaving it unchanged, or gives a module whose instructions all
// fit.

#include "Core/Tests/FuzzTarget.h"
#include "D3D12/D3D12MinMaxGather.h"
#include "D3D12/D3D12SamplerImagePairs.h"
#include "D3D12/D3D12SpirvRewrite.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        if (size < 8)
            return;
        uint32_t prefix[2];
        memcpy(prefix, data, sizeof(prefix));
        std::vector<uint32_t> spirv((size - 8) / 4);
        if (!spirv.empty())
            memcpy(spirv.data(), data + 8, spirv.size() * 4);
        FindSamplerImageSlots(spirv);
        const FGatherSites sites = FindGatherSites(spirv);
        std::vector<EGatherReduction> reductions;
        for (size_t i = 0; i < sites.Sites.size() && i < 16; ++i)
            reductions.push_back(EGatherReduction((prefix[0] >> (2 * i) & 3) % 3));
        const std::vector<uint32_t> original = spirv;
        if (!RewriteSitesAsGathers(spirv, reductions))
        {
            if (spirv != original)
                abort();
        }
        else if (!IsWellFormedSpirv(spirv) || FindGatherSites(spirv).Sites.size() > sites.Sites.size())
            abort();
    });
}
