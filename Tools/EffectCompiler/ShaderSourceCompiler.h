#pragma once

// Compiles one entry point of an HLSL file under Data/ into our bytecode container, the way
// the engine compiles its own stages (macros PLATFORM_HLSL_DX11 and PLATFORM_HLSL_DX12,
// flags 0x8408), and checks the result against the engine's fixed register layout.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

// True when a relative path written in a source (an include or a description's "Source")
// stays below the directory it is resolved from: not empty, not absolute, no ".." part.
bool IsContainedRelativePath(const std::string& path);

class FShaderSourceCompiler
{
public:
    // Includes resolve relative to the including file, starting from the directory of the
    // compiled source; none may leave that directory.
    // On failure 'error' holds the compiler's messages, naming the source file.
    bool Compile(const std::filesystem::path& source, const std::string& entryPoint, const std::string& profile,
        std::vector<uint8_t>& bytecode, std::string& error);

private:
    // The same entry point of the same file is compiled once per run.
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<uint8_t>> Compiled;
};

// Checks a container against what the engine's reflection accepts: at most three
// constant-buffer records, b0-b3, t0-t63, u0-u7, s0-s15, register space 0, single
// bindings (textures may be unbounded), no tbuffers. Describes the first fault in 'error'.
bool CheckEngineRegisterLayout(const std::vector<uint8_t>& bytecode, std::string& error);
