// Seeds for PostprocessingSettingsFuzz, written by the record's own writer: the default
// record, one with every switch on and another lookup path, and one with an empty path.

#include "Core/Tests/FuzzTarget.h"
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "Renderer/PostprocessingSettings.h"

namespace
{
bool WriteSeed(const char* directory, const char* name, const FPostprocessingSettings& settings)
{
    std::vector<uint8_t> bytes;
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemoryWrite(&bytes));
    FArchiveWrite archive(stream);
    settings.Save(archive);
    return WriteFuzzSeed(directory, name, bytes);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    FPostprocessingSettings defaults;
    FPostprocessingSettings busy;
    busy.PassThruOnly = 1;
    busy.Tonemapper = 5;
    busy.FFTBloom = 1;
    busy.DOFHexaBlur = 1;
    busy.DOFScale = 0.8f;
    busy.DirectionalBloomIntensity = 0.5f;
    busy.ColorLUT = "Textures/Grades/Warm.dds";
    FPostprocessingSettings empty;
    empty.ColorLUT.clear();
    const bool ok = WriteSeed(argv[1], "default.bin", defaults) && WriteSeed(argv[1], "busy.bin", busy) &&
        WriteSeed(argv[1], "empty-path.bin", empty);
    return ok ? 0 : 1;
}
