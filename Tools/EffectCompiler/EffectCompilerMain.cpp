// Compiles a shader description (see EffectCompiler.h) into the engine's ".efo.dx11" file:
//
//   ToolEffectCompiler <description> <output.efo.dx11>
//
// Errors go to standard error and leave no output file.

#include "EffectCompiler/EffectCompiler.h"
#include "ToolCommandLine.h"

#include <cstdio>
#include <string>

namespace
{
const char* const Usage = "usage: ToolEffectCompiler <description (.effect or .compute)> <output.efo.dx11>\n"
                          "Compiles a shader description and its HLSL into the engine's compiled effect.\n";
} // namespace

int main(int argc, char** argv)
{
    if (const int status = CheckToolCommandLine(argc, argv, "ToolEffectCompiler", Usage); status >= 0)
        return status;
    if (argc != 3)
    {
        fputs(Usage, stderr);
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
