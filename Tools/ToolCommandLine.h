#pragma once

// The first look every tool takes at its command line, before it reads, makes or removes
// anything: --help (or -h) anywhere prints the usage on stdout and ends the tool with status 0;
// an argument that starts with '-' and is none of the tool's options (nor the value of one)
// is refused in one line on stderr that names it, status 2.

#include <cstdio>
#include <cstring>
#include <initializer_list>

struct FToolOption
{
    const char* Name;
    bool bTakesValue;
};

// The status to end with, or -1 when the tool goes on to read its arguments itself.
inline int CheckToolCommandLine(int argc, char** argv, const char* tool, const char* usage,
                                std::initializer_list<FToolOption> options = {})
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
        {
            std::fputs(usage, stdout);
            return 0;
        }
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i][0] != '-')
            continue;
        const FToolOption* known = nullptr;
        for (const FToolOption& option : options)
            if (std::strcmp(argv[i], option.Name) == 0)
                known = &option;
        if (!known)
        {
            std::fprintf(stderr, "%s: unknown option %s (%s --help for the usage)\n", tool, argv[i], tool);
            return 2;
        }
        if (known->bTakesValue)
            ++i;
    }
    return -1;
}
