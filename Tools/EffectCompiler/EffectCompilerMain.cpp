// Compiles a shader description (see EffectCompiler.h) into the engine's ".efo.dx11" file:
//
//   ToolEffectCompiler <description> <output.efo.dx11>
//
// Errors go to standard error and leave no output file.

#include "EffectCompiler/EffectCompiler.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-')
    {
        fprintf(stderr, "usage: ToolEffectCompiler <description (.effect or .compute)> <output.efo.dx11>\n");
        return 2;
    }
    std::string error;
    if (!CompileShaderDescriptionToFile(argv[1], argv[2], error))
    {
        fputs(error.c_str(), stderr);
        return 1;
    }
    return 0;
}
