// Seeds for TextureSamplerFuzz: sampler records saved by the sampler itself.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "RHI/RHITextureSampler.h"

int main(int argc, char** argv)
{
    // argv[1] names where WriteFuzzSeed puts the files. Without it the program exits with 1 and
    // writes nothing.
    if (argc < 2)
        return 1;
    FComPointer<FRHITextureSampler> sampler;
    sampler.Attach(new FRHITextureSampler(nullptr));
    bool ok = true;
    // One sampler serves all three variants, so settings build up: sampler0.bin is the default
    // record, sampler1.bin adds filter, address, comparison and LOD settings, and sampler2.bin
    // keeps those and adds anisotropy and border colour.
    for (int variant = 0; variant < 3; ++variant)
    {
        if (variant == 1)
        {
            sampler->SetFilter(1, 2, 2);
            sampler->SetAddressMode(1, 2, 3);
            sampler->SetComparisonFunction(4);
            sampler->SetLOD(0.5f, 0.0f, 8.0f);
        }
        if (variant == 2)
        {
            sampler->SetMaxAnisotropy(8);
            sampler->SetAutoAnisotropy(true);
            sampler->SetBorderColor(1.0f, 0.5f, 0.25f, 1.0f);
        }
        std::vector<uint8_t> bytes;
        FComPointer<FStreamBase> stream;
        stream.Attach(new FStreamMemoryWrite(&bytes));
        FArchiveWrite archive(stream);
        sampler->Save(archive);
        ok &= WriteFuzzSeed(argv[1], "sampler" + std::to_string(variant) + ".bin", bytes);
    }
    return ok ? 0 : 1;
}
