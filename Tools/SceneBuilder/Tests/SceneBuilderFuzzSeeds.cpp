// Seeds for SceneBuilderFuzz: the demo's own scene descriptions.

#include "Core/Tests/FuzzTarget.h"

#include <filesystem>
#include <fstream>
#include <iterator>

// argv[1] is the seed directory and every later argument is a description file, so at least one
// file is required.
int main(int argc, char** argv)
{
    if (argc < 3)
        return 1;
    for (int index = 2; index < argc; ++index)
    {
        std::ifstream description(argv[index], std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(description), {}};
        // An unreadable file reads as no bytes and fails here too; each seed takes only its file
        // name.
        if (bytes.empty() || !WriteFuzzSeed(argv[1], std::filesystem::path(argv[index]).filename().string(), bytes))
            return 1;
    }
    return 0;
}
