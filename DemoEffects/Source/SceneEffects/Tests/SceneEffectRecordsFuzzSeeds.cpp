// Seeds for SceneEffectRecordsFuzz: each procedural scene object's record as its writer makes
// it, after the byte that chooses its type.

#include "Core/Tests/FuzzTarget.h"
#include "SceneEffects/RTProceduralEffect.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/SceneSoftNoise.h"
#include "SceneEffects/Tests/SceneEffectRecordSupport.h"

namespace
{
bool Seed(const char* directory, const char* name, uint32_t type, const FSceneResource& object)
{
    std::vector<uint8_t> bytes = {uint8_t(type - FSRT_Custom)};
    const std::vector<uint8_t> record = SaveObject(object);
    bytes.insert(bytes.end(), record.begin(), record.end());
    return WriteFuzzSeed(directory, name, bytes);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    bool ok = true;
    FComPointer<FSceneSoftNoise> cloud;
    cloud.Attach(new FSceneSoftNoise(nullptr, "Cloud"));
    ok = Seed(argv[1], "soft-noise", FSRT_AerosolVolume, *cloud) && ok;
    cloud->GradientName.clear();
    ok = Seed(argv[1], "soft-noise-no-gradient", FSRT_AerosolVolume, *cloud) && ok;
    FComPointer<FRTProceduralEffect> orb;
    orb.Attach(new FRTProceduralEffect(nullptr, "Orb"));
    orb->AssignIntersectorName("Sphere");
    ok = Seed(argv[1], "rt-effect", FSRT_RTEffect, *orb) && ok;
    return ok ? 0 : 1;
}
