// libFuzzer target: the input is read as a post-processing settings record. A record that is
// taken must save to bytes that read back to the same record, and give a finite tonemapper curve.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "Renderer/PostprocessingSettings.h"

#include <cmath>
#include <cstdlib>

namespace
{
std::vector<uint8_t> SaveBytes(const FPostprocessingSettings& settings)
{
    std::vector<uint8_t> bytes;
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemoryWrite(&bytes));
    FArchiveWrite archive(stream);
    settings.Save(archive);
    return bytes;
}

bool LoadBytes(FPostprocessingSettings& settings, const uint8_t* data, size_t size)
{
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemory(int64_t(size), data, false, false));
    FArchiveRead archive(stream);
    return settings.Load(archive);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FPostprocessingSettings settings;
        if (!LoadBytes(settings, data, size))
            return;
        // Whatever the fields hold, the parametric curve's block is finite.
        FPostprocessingSettings curve = settings;
        curve.Tonemapper = 5;
        curve.PrepareTonemapperCurve();
        for (const FVector4DFloat& row : curve.TonemapperCurve)
            if (!std::isfinite(row.x) || !std::isfinite(row.y) || !std::isfinite(row.z) || !std::isfinite(row.w))
                abort();
        const std::vector<uint8_t> saved = SaveBytes(settings);
        FPostprocessingSettings again;
        if (!LoadBytes(again, saved.data(), saved.size()) || SaveBytes(again) != saved)
            abort();
    });
}
