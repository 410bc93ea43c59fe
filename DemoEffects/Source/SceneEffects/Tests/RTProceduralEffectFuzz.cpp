// libFuzzer target: the input is read as a ray-traced procedural effect's record. What reads
// must save into a form that reads back and saves the same.

#include "Core/Tests/FuzzTarget.h"
#include "SceneEffects/RTProceduralEffect.h"
#include "SceneEffects/Tests/SceneEffectRecordSupport.h"

#include <cstdlib>

namespace
{
FComPointer<FRTProceduralEffect> Load(const std::vector<uint8_t>& bytes)
{
    const FComPointer<FArchiveRead> reader = MakeReader(bytes);
    FComPointer<FRTProceduralEffect> effect;
    effect.Attach(new FRTProceduralEffect(nullptr, *reader, std::string(), false));
    return effect;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&]() {
        const FComPointer<FRTProceduralEffect> effect = Load(std::vector<uint8_t>(data, data + size));
        if (effect->IsDamaged())
            return;
        effect->ResolveReferences(nullptr);
        const std::vector<uint8_t> saved = SaveObject(*effect);
        const FComPointer<FRTProceduralEffect> again = Load(saved);
        if (again->IsDamaged() || SaveObject(*again) != saved)
            std::abort();
    });
}
