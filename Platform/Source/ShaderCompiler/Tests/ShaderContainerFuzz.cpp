// libFuzzer target: the input is one of our shader containers; a parsed one is matched as the
// consumer of itself, as linking a pipeline's stages does.

#include "Core/Tests/FuzzTarget.h"
#include "ShaderCompiler/ShaderContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        if (!IsShaderContainer(data, size))
            return;
        FShaderContainer container;
        if (!ParseShaderContainer(data, size, container))
            return;
        FShaderContainer consumer = container;
        MatchInputLocations(container, consumer);
        WriteShaderContainer(consumer);
    });
}
