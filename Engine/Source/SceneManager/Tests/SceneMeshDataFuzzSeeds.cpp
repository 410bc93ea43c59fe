// Seeds for SceneMeshDataFuzz: records as the writer makes them.

#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneMeshDataRecordSupport.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    bool ok = true;
    for (bool blendShaped : {false, true})
    {
        const FSceneMeshDataRecord record = MakeSampleMeshRecord(blendShaped);
        ok = ok && WriteFuzzSeed(argv[1], blendShaped ? "BlendShaped" : "Rigid",
                       WriteToBytes([&](FArchiveWrite& archive) { record.Write(archive); }));
    }
    const FSceneMeshDataRecord skinned = MakeSkinnedMeshRecord();
    ok = ok && WriteFuzzSeed(argv[1], "Skinned", WriteToBytes([&](FArchiveWrite& archive) { skinned.Write(archive); }));
    const FSceneMeshDataRecord empty;
    ok = ok && WriteFuzzSeed(argv[1], "Empty", WriteToBytes([&](FArchiveWrite& archive) { empty.Write(archive); }));
    return ok ? 0 : 1;
}
