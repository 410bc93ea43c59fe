// libFuzzer target: the input is read as a scene-player record and as a compute description.
// A record that is taken is rendered (without a host), written out again and must read back
// to the same bytes; a description's passes and tweakables must survive a record round trip.

#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayerEffectPlayScene.h"
#include "Renderer/PooledRendertarget.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstdlib>

namespace
{
std::vector<uint8_t> SaveRecord(const FDemoPlayerEffectPlayScene& effect)
{
    return WriteToBytes([&](FArchiveWrite& archive) { effect.Save(archive); });
}

// Saved bytes must load and save to themselves.
void ExpectStableRecord(const std::vector<uint8_t>& saved)
{
    FDemoPlayerEffectPlayScene again(0, 100);
    if (!again.Load(*MakeReader(saved)) || SaveRecord(again) != saved)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        const std::vector<uint8_t> input(data, data + size);
        FComPointer<FPooledRendertarget> none;

        FDemoPlayerEffectPlayScene described(0, 100);
        described.ImportComputeDescriptionText(reinterpret_cast<const char*>(data), size);
        described.RebuildTweakableParameters(true);
        ExpectStableRecord(SaveRecord(described));

        FDemoPlayerEffectPlayScene record(0, 100);
        if (!record.Load(*MakeReader(input)))
            return;
        record.Render(0.0f, 1.5f, none, none, none, false);
        record.ApplyTweakableParameters();
        ExpectStableRecord(SaveRecord(record));
    });
}
