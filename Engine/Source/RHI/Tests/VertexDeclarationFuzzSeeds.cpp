// Seeds for VertexDeclarationFuzz: declarations saved by the declaration itself.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHIVertexDeclaration.h"

int main(int argc, char** argv)
{
    // Exits with 1, writing nothing, when no argument names where WriteFuzzSeed puts the seeds.
    if (argc < 2)
        return 1;
    FComPointer<FRHIVertexDeclaration> declaration;
    declaration.Attach(new FRHIVertexDeclaration(nullptr));
    bool ok = true;
    // Elements accumulate on one declaration. declaration0.bin holds none, and declaration1.bin
    // holds a position at offset 0 and a texture coordinate at offset 12 in slot 0.
    // declaration2.bin adds a colour at offset -1 in slot 1, with a slot-1 stride of 16 that has
    // its top bit set.
    for (int variant = 0; variant < 3; ++variant)
    {
        if (variant == 1)
        {
            declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
            declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 12, 0, false, 0);
        }
        if (variant == 2)
        {
            declaration->AddElement("COLOR", 1, FRHIPF_R8G8B8A8UNorm, -1, 1, true, 1);
            declaration->SetStride(1, int32_t(0x80000000u | 16));
        }
        declaration->Build();
        std::vector<uint8_t> bytes;
        FComPointer<FStreamBase> stream;
        stream.Attach(new FStreamMemoryWrite(&bytes));
        FArchiveWrite archive(stream);
        declaration->Save(archive);
        ok &= WriteFuzzSeed(argv[1], "declaration" + std::to_string(variant) + ".bin", bytes);
    }
    return ok ? 0 : 1;
}
