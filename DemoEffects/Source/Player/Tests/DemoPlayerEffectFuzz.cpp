// libFuzzer target: the input is read as a player effect's base record. A record that loads
// is evaluated, faded and range-edited, and its saved form must load and save to the same
// bytes.

#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayerEffect.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FDemoPlayerEffect first(0, 100, 1);
        if (!first.Load(*MakeReader(std::vector<uint8_t>(data, data + size))))
            return;
        for (float seconds : {-1.0f, 0.0f, 0.5f, 3.3f, 1e6f, std::numeric_limits<float>::quiet_NaN()})
        {
            first.EvaluateParameters(seconds);
            first.ComputeOpacity(seconds * 30.0f);
        }
        first.BeginRangeEdit();
        first.StartFrame = first.StartFrame / 2 + 1;
        first.EndRangeEdit();
        for (const auto& entry : first.Parameters)
            entry.second->TrimCurve(first.StartFrame, first.EndFrame);

        const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { first.Save(archive); });
        FDemoPlayerEffect second(0, 100, 1);
        if (!second.Load(*MakeReader(saved)))
            std::abort();
        if (WriteToBytes([&](FArchiveWrite& archive) { second.Save(archive); }) != saved)
            std::abort();
    });
}
