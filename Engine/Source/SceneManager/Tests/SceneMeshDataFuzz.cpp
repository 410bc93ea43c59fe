// libFuzzer target: the input is read as a mesh-data record. A record read without damage
// must write a form that reads back into the same form.

#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/SceneMeshDataRecord.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FSceneMeshDataRecord record;
        if (!record.Read(*MakeReader(std::vector<uint8_t>(data, data + size))))
            return;
        const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { record.Write(archive); });
        FSceneMeshDataRecord again;
        if (!again.Read(*MakeReader(saved)))
            std::abort();
        if (WriteToBytes([&](FArchiveWrite& archive) { again.Write(archive); }) != saved)
            std::abort();
    });
}
