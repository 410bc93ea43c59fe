// libFuzzer target: the input is read as both preset kinds and as the record of an effect
// with post-processing. What is taken is rendered, written out again and must read back to
// the same bytes.

#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayerEffectWithPP.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Renderer/PooledRendertarget.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstdlib>

namespace
{
std::vector<uint8_t> SavePreset(const FDemoPlayerEffectWithPP& effect, bool depthOfField)
{
    return WriteToBytes([&](FArchiveWrite& archive) { effect.WritePreset(archive, depthOfField); });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        const std::vector<uint8_t> input(data, data + size);
        FComPointer<FPooledRendertarget> none;
        for (bool depthOfField : {false, true})
        {
            FDemoPlayerEffectWithPP effect(100, 400, FDPET_Shader, true);
            if (!effect.ReadPreset(*MakeReader(input), depthOfField))
                continue;
            effect.Render(0.0f, 5.0f, none, none, none, false);
            const std::vector<uint8_t> saved = SavePreset(effect, depthOfField);
            FDemoPlayerEffectWithPP again(100, 400, FDPET_Shader, true);
            again.PostprocessingSettings = effect.PostprocessingSettings; // fields a preset leaves out
            if (!again.ReadPreset(*MakeReader(saved), depthOfField) || SavePreset(again, depthOfField) != saved)
                std::abort();
        }

        FDemoPlayerEffectWithPP record(0, 100, FDPET_GlobalPP, false);
        if (!record.Load(*MakeReader(input)))
            return;
        record.Render(0.0f, 1.5f, none, none, none, false);
        const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { record.Save(archive); });
        FDemoPlayerEffectWithPP second(0, 100, FDPET_GlobalPP, false);
        if (!second.Load(*MakeReader(saved)))
            std::abort();
        if (WriteToBytes([&](FArchiveWrite& archive) { second.Save(archive); }) != saved)
            std::abort();
    });
}
