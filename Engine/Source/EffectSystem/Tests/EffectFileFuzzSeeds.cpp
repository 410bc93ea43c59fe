// Seeds for EffectFileFuzz: every effect description of the demo's shader sources (directory
// given as the second argument), compiled by the project's effect compiler.

#include "Core/Tests/FuzzTarget.h"
#include "EffectCompiler/EffectCompiler.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 1;
    int written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2]))
    {
        if (entry.path().extension() != ".effect")
            continue;
        std::vector<uint8_t> output;
        std::string error;
        if (!CompileShaderDescription(entry.path(), output, error))
        {
            fprintf(stderr, "EffectFile_seeds: %s does not compile: %s\n", entry.path().c_str(), error.c_str());
            return 1;
        }
        if (!WriteFuzzSeed(argv[1], entry.path().stem().string() + ".efo", output))
        {
            fprintf(stderr, "EffectFile_seeds: cannot write a seed to %s\n", argv[1]);
            return 1;
        }
        ++written;
    }
    return written > 0 ? 0 : 1;
}
