// libFuzzer target: the input is read as a composition. What loads must save, load and save
// to the same bytes; a refused composition leaves the player empty.

#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffect.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstdlib>

namespace
{
class FFuzzClock : public IDemoTimeProvider
{
public:
    float GetTime() override { return 0.0f; }
    bool IsPreroll(float) override { return false; }
};

std::vector<uint8_t> Save(const FDemoPlayer& player)
{
    return WriteToBytes([&](FArchiveWrite& archive) { player.SaveComposition(archive); });
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FFuzzClock clock;
        FDemoPlayer first(&clock, 0);
        first.LoadComposition(*MakeReader(std::vector<uint8_t>(data, data + size)));
        if (first.Effects.size() != first.EffectsToPrepare.size())
            std::abort();
        for (const auto& effect : first.Effects)
            effect->ComputeOpacity(float(effect->StartFrame));
        const std::vector<uint8_t> saved = Save(first);
        FDemoPlayer second(&clock, 0);
        second.LoadComposition(*MakeReader(saved));
        if (second.Effects.size() != first.Effects.size() || Save(second) != saved)
            std::abort();
        // A reload of the same bytes keeps the list of types.
        if (second.ReloadComposition(*MakeReader(saved)))
            std::abort();
    });
}
