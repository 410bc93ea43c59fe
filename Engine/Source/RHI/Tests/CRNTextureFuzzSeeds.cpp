// Seeds for CRNTextureFuzz: CRN files from the decoder tests' writer in the block formats and
// level counts the decoder takes.

#include "Core/Tests/FuzzTarget.h"
#include "CRNTestWriter.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const std::string directory = argv[1];
    const struct
    {
        uint16_t Width, Height;
        uint8_t Format;
        uint32_t Levels;
    } cases[] = {{8, 8, 0, 2}, {16, 8, 2, 3}, {12, 4, 0, 1}, {40, 12, 2, 3}};
    bool ok = true;
    uint32_t seed = 1;
    for (const auto& c : cases)
    {
        const CRNTest::Texture texture = CRNTest::RandomTexture(seed, c.Width, c.Height, c.Format, c.Levels);
        ok &= WriteFuzzSeed(directory, "texture" + std::to_string(seed++) + ".crn", CRNTest::Write(texture));
    }
    return ok ? 0 : 1;
}
