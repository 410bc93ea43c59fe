// libFuzzer target: the input is read as a mesh-data record. A record read without damage
// must write a form that reads back into the same form, and each of its blend-shape targets
// has a finite box of deltas that holds 0.

#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/SceneMeshData.h"
#include "SceneManager/SceneMeshDataRecord.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FSceneMeshDataRecord record;
        if (!record.Read(*MakeReader(std::vector<uint8_t>(data, data + size))))
            return;
        for (const std::vector<FSceneMeshDataRecord::FTarget>& channel : record.Channels)
            for (const FSceneMeshDataRecord::FTarget& target : channel)
            {
                float low[3], high[3];
                FSceneMeshData::GetBlendTargetReach(target.Data, low, high);
                for (int axis = 0; axis < 3; ++axis)
                    if (!std::isfinite(low[axis]) || !std::isfinite(high[axis]) || low[axis] > 0.0f || high[axis] < 0.0f)
                        std::abort();
            }
        const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { record.Write(archive); });
        FSceneMeshDataRecord again;
        if (!again.Read(*MakeReader(saved)))
            std::abort();
        if (WriteToBytes([&](FArchiveWrite& archive) { again.Write(archive); }) != saved)
            std::abort();
    });
}
