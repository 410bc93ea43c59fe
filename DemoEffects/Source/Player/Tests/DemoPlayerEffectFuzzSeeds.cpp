// Seeds for DemoPlayerEffectFuzz: base records written by the effect's own save, with and
// without parameters of each curve type.

#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayerEffect.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

// Writes two seed records into the directory named by the first argument. It returns 1 if that
// argument is missing or if either write fails.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    // A record with no parameters: only the frames, the third constructor value and the two base
    // fields set below differ from a default effect.
    FDemoPlayerEffect bare(10, 200, 3);
    bare.FadeInEasing = 2;
    bare.EndFlag = 1;

    // A record holding one parameter of each kind, so the fuzzer starts from every curve type the
    // base record can save.
    FDemoPlayerEffect full(0, 300, 4);
    full.FadeOutEasing = 19;
    const float range[2] = {0.0f, 1.0f};
    // Three scalar keys at increasing times, one of them negative, so the curve holds more than
    // one segment.
    const std::vector<FDemoPlayerScalarKey> scalarKeys = {{0.0f, 0.0f}, {30.0f, 3.0f}, {45.0f, -1.0f}};
    full.CreateScalarParameter(4, "Speed", range, 0.5f, 2, true, &scalarKeys);
    const float white[4] = {1, 1, 1, 1};
    // Zero-initialised, so only the time and the second component differ from zero.
    FDemoPlayerVectorKey colorKey = {};
    colorKey.Time = 12.0f;
    colorKey.Values[1] = 0.5f;
    const std::vector<FDemoPlayerVectorKey> colorKeys = {colorKey};
    full.CreateColorParameter(9, "Tint", range, white, 8, true, &colorKeys);
    // A vector parameter with no range and no keys, which covers a parameter saved without either.
    full.CreateVectorParameter(2, "Direction", nullptr, white, 1, false);
    const int32_t intRange[2] = {0, 255};
    const std::vector<FDemoPlayerIntKey> intKeys = {{0.0f, 0}, {30.0f, 10}};
    // An int parameter with an empty name, so the seeds also cover saving an empty string.
    full.CreateIntParameter(12, "", intRange, 3, 256, true, &intKeys);

    const auto save = [](const FDemoPlayerEffect& effect) {
        return WriteToBytes([&](FArchiveWrite& archive) { effect.Save(archive); });
    };
    // The second seed is only written if the first one succeeded, because && stops at the first
    // false.
    return WriteFuzzSeed(argv[1], "bare.bin", save(bare)) && WriteFuzzSeed(argv[1], "parameters.bin", save(full)) ? 0 : 1;
}
