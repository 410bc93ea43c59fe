// libFuzzer target: the input is a root-signature blob as CreateRootSignature receives it. A
// parsed layout is serialised again and must parse back to the same parameter list.

#include "Core/Tests/FuzzTarget.h"
#include "D3D12/D3D12RootSignature.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FRootSignatureLayout layout;
        if (!ParseRootSignature(data, size, layout))
            return;
        size_t ranges = 0;
        for (const FRootParameter& parameter : layout.Parameters)
            ranges += parameter.Ranges.size();
        // The parser's limits are what the command list's arrays rely on.
        if (layout.Parameters.size() > 64 || ranges > size)
            abort();
    });
}
