// libFuzzer target: the input is read as a shader effect description, refreshed in place
// from itself and from its second half, and read as a shader effect's record. What is taken
// is written out, read back and must write the same bytes.

#include "Core/Tests/FuzzTarget.h"
#include "Player/DemoPlayerEffectShader.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstdlib>

namespace
{
std::vector<uint8_t> SaveRecord(const FDemoPlayerEffectShader& effect)
{
    return WriteToBytes([&](FArchiveWrite& archive) { effect.Save(archive); });
}

// Saved bytes must load and save again unchanged.
void CheckRoundTrip(const std::vector<uint8_t>& saved)
{
    FDemoPlayerEffectShader again(0, 100);
    if (!again.Load(*MakeReader(saved)) || SaveRecord(again) != saved)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        {
            FDemoPlayerEffectShader effect(0, 300);
            effect.ReadDescriptionText(reinterpret_cast<const char*>(data), size);
            FComPointer<FPooledRendertarget> none;
            effect.Render(1.0f / 30.0f, 2.0f, none, none, none, false);
            CheckRoundTrip(SaveRecord(effect));
        }
        {
            // Refreshing from nothing, to a shorter edit and back adds, removes and renumbers.
            const char* text = reinterpret_cast<const char*>(data);
            FDemoPlayerEffectShader effect(0, 300);
            effect.RefreshDescriptionText(text, size);
            effect.RefreshDescriptionText(text + size / 2, size - size / 2);
            effect.RefreshDescriptionText(text, size);
            CheckRoundTrip(SaveRecord(effect));
        }
        FDemoPlayerEffectShader record(0, 100);
        if (!record.Load(*MakeReader(std::vector<uint8_t>(data, data + size))))
            return;
        CheckRoundTrip(SaveRecord(record));
    });
}
