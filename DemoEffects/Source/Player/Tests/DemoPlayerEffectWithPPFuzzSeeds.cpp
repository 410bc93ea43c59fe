// Seeds for DemoPlayerEffectWithPPFuzz: both preset kinds and an effect record, written by
// the effect's own writers from an effect with keyed settings.

#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/DemoPlayerEffectWithPP.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

// Writes three seed files into the directory given as the first argument, from one depth-of-field
// effect with keys on three parameters. Returns 1 when the directory is missing or any write
// fails.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    FDemoPlayerEffectWithPP effect(0, 300, FDPET_Shader, true);
    const float exposure0[4] = {1, 0, 0, 0}, exposure1[4] = {4, 0, 0, 0};
    // Exposure keys at frames 0 and 150 of the 0..300 range, so the preset's curve block holds two
    // keys to remap.
    effect.FindParameter(0xFFF01)->SetKey(0, exposure0);
    effect.FindParameter(0xFFF01)->SetKey(150, exposure1);
    const float tint[4] = {0.9f, 0.7f, 0.5f, 1};
    effect.FindParameter(0xFFF03)->SetKey(60, tint);
    const float focus[4] = {12, 0, 0, 0};
    effect.FindParameter(0xFFFA2)->SetKey(30, focus);
    // A non-default lookup path puts a longer string into the settings record than the default
    // does.
    effect.PostprocessingSettings.ColorLUT = "Grading/Warm.dds";

    const auto preset = [&](bool depthOfField) {
        return WriteToBytes([&](FArchiveWrite& archive) { effect.WritePreset(archive, depthOfField); });
    };
    const std::vector<uint8_t> record = WriteToBytes([&](FArchiveWrite& archive) { effect.Save(archive); });
    // The && chain stops at the first failed write, so no later file is written after it.
    return WriteFuzzSeed(argv[1], "postprocess.pp", preset(false)) && WriteFuzzSeed(argv[1], "dof.pp", preset(true)) &&
                   WriteFuzzSeed(argv[1], "record.bin", record)
               ? 0
               : 1;
}
