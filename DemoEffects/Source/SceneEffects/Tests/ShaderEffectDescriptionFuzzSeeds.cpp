// Seeds for ShaderEffectDescriptionFuzz: the project's own parameter descriptions named on the
// command line (the sample object's ".efs" and the materials' descriptions, which share the
// form), and one description declaring a parameter of every type.

#include "Core/Tests/FuzzTarget.h"

#include <fstream>
#include <iterator>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    bool ok = true;
    for (int i = 2; i < argc; ++i)
    {
        std::ifstream description(argv[i], std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(description), {}};
        const std::string path = argv[i];
        ok = !bytes.empty() && WriteFuzzSeed(argv[1], path.substr(path.find_last_of('/') + 1), bytes) && ok;
    }
    std::string every = "<Effect>\n";
    const char* types[] = {"Bool", "Float", "Int", "UInt", "Color3", "Color4", "Direction", "Float4", "Texture2D", "Texture2DsRGB",
        "Texture3D", "Texture3DsRGB", "TextureCube", "TextureCubesRGB"};
    int index = 0;
    for (const char* type : types)
        every += "  <Parameter Name=\"IN_P" + std::to_string(index++) + "\" UIName=\"" + type + "\" Type=\"" + type +
                 "\" VMin=\"1\" VMax=\"2\" Default=\"1,2,3,4\"/>\n";
    every += "</Effect>\n";
    ok = WriteFuzzSeed(argv[1], "every-type.efs", std::vector<uint8_t>(every.begin(), every.end())) && ok;
    return ok ? 0 : 1;
}
