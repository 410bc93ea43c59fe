// libFuzzer target: the input is a DXC-style container; its library parts and the shader
// containers of their functions are parsed as the shader-library loader does.

#include "Core/Tests/FuzzTarget.h"
#include "ShaderCompiler/DxcApi.h"
#include "ShaderCompiler/DxcContainer.h"
#include "ShaderCompiler/ShaderContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        std::vector<FDxcContainerPart> parts;
        if (!ParseDxcContainer(data, size, parts))
            return;
        for (const FDxcContainerPart& part : parts)
        {
            if (part.Kind != DXC_PART_DXIL)
                continue;
            std::vector<FDxcLibraryFunction> functions;
            if (!ParseDxcLibraryPart(part.Data, part.Size, functions))
                continue;
            for (const FDxcLibraryFunction& function : functions)
            {
                FShaderContainer container;
                if (!function.Shader.empty())
                    ParseShaderContainer(function.Shader.data(), function.Shader.size(), container);
            }
        }
    });
}
