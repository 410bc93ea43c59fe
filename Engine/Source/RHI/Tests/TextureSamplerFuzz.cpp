// libFuzzer target: the input is a stored sampler record, loaded and saved again.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "RHI/RHITextureSampler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FComPointer<FStreamBase> stream;
        stream.Attach(new FStreamMemory(int64_t(size), data, false, false));
        FArchiveRead archive(stream);
        FComPointer<FRHITextureSampler> sampler;
        sampler.Attach(new FRHITextureSampler(nullptr));
        // The outcome of Load is not checked, so Save below runs on whatever state the sampler
        // holds after any input, well formed or not, and the saving path is fuzzed along with the
        // loading one.
        sampler->Load(archive);
        std::vector<uint8_t> saved;
        FComPointer<FStreamBase> out;
        out.Attach(new FStreamMemoryWrite(&saved));
        FArchiveWrite writer(out);
        sampler->Save(writer);
    });
}
