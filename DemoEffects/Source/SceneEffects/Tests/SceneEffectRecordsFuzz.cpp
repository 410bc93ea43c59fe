// libFuzzer target: the first byte chooses a procedural scene object's type (its low three bits
// added to the first custom type id); the rest is read as that object's record through the
// scene-effect factory. What reads must save into a form that reads back and saves the same.

#include "Core/Tests/FuzzTarget.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/Tests/SceneEffectRecordSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&]() {
        if (size < 1)
            return;
        const uint32_t type = FSRT_Custom + (data[0] & 7);
        const std::vector<uint8_t> bytes(data + 1, data + size);
        const FComPointer<FSceneGizmo> object = LoadObject(bytes, type);
        if (!object)
            return;
        const std::vector<uint8_t> saved = SaveObject(*object);
        const FComPointer<FSceneGizmo> again = LoadObject(saved, type);
        if (!again || SaveObject(*again) != saved)
            std::abort();
    });
}
