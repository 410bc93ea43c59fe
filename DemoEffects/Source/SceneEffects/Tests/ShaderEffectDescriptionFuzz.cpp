// libFuzzer target: the input is read as a shader-based object's ".efs" parameter description;
// the parameter set it gives must save into a record that reads back and saves the same.

#include "Core/Tests/FuzzTarget.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/ShaderBasedEffect.h"
#include "SceneEffects/Tests/SceneEffectRecordSupport.h"
#include "SceneManager/MaterialTweakables.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&]() {
        const FComPointer<FMaterialTweakables> tweakables =
            FShaderBasedEffect::ParseTweakablesDescription(reinterpret_cast<const char*>(data), size, nullptr);
        if (!tweakables)
            return;
        const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { tweakables->Save(archive); });
        const FComPointer<FArchiveRead> reader = MakeReader(saved);
        FComPointer<FMaterialTweakables> again;
        again.Attach(new FMaterialTweakables(*reader, nullptr, true, nullptr));
        if (again->IsDamaged() || WriteToBytes([&](FArchiveWrite& archive) { again->Save(archive); }) != saved)
            std::abort();
    });
}
