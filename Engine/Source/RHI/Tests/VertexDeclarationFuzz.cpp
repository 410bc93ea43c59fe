// libFuzzer target: the input is a stored vertex declaration, loaded and built into its
// input layout and key as a pipeline state would use it.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "RHI/RHIVertexDeclaration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FComPointer<FStreamBase> stream;
        stream.Attach(new FStreamMemory(int64_t(size), data, false, false));
        FArchiveRead archive(stream);
        FComPointer<FRHIVertexDeclaration> declaration;
        declaration.Attach(new FRHIVertexDeclaration(nullptr));
        if (declaration->Load(archive))
        {
            declaration->Build();
            for (const FRHIVertexElement& element : declaration->GetVertexElements())
                declaration->GetElementOffset(element.SemanticName, element.SemanticIndex, element.InputSlot);
        }
    });
}
