// libFuzzer target: the input is an effect file (XML with parameters, techniques and passes),
// loaded as the effect manager loads one. Without a device no shader or state object is
// made; the document, parameters and default values are read all the same.

#include "Core/Tests/FuzzTarget.h"
#include "EffectSystem/Effect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FEffectSources sources;
        sources.ReadFile = [data, size](const char*, std::vector<uint8_t>& bytes) {
            bytes.assign(data, data + size);
            return true;
        };
        FComPointer<FEffect> effect;
        effect.Attach(new FEffect("Fuzz", false, ComputeNameKey("Fuzz"), sources));
        effect->Load();
        for (const std::unique_ptr<FEffectParameter>& parameter : effect->GetParameters())
            effect->FindParameter(parameter->Key);
    });
}
