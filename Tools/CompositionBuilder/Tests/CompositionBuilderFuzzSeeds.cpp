// Seeds for CompositionBuilderFuzz: the demo's own description.

#include "Core/Tests/FuzzTarget.h"

#include <fstream>
#include <iterator>

// argv[1] goes to WriteFuzzSeed with the name demo.xml, and argv[2] is the description read whole.
int main(int argc, char** argv)
{
    if (argc < 3)
        return 1;
    std::ifstream description(argv[2], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(description), {}};
    // Returns 1 when that file is empty or unreadable, or when the seed cannot be written.
    return !bytes.empty() && WriteFuzzSeed(argv[1], "demo.xml", bytes) ? 0 : 1;
}
