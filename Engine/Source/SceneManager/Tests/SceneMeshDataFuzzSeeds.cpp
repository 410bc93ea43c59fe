// Seeds for SceneMeshDataFuzz: records as the writer makes them.

#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneMeshDataRecordSupport.h"

#include <cmath>

int main(int argc, char** argv)
{
    // WriteFuzzSeed receives argv[1] on every call; without that argument the program returns 1
    // before writing any seed.
    if (argc < 2)
        return 1;
    bool ok = true;
    for (bool blendShaped : {false, true})
    {
        const FSceneMeshDataRecord record = MakeSampleMeshRecord(blendShaped);
        // Because of the short-circuit in ok && ..., once one seed fails to write, the later
        // WriteFuzzSeed calls are skipped and main returns 1.
        ok = ok && WriteFuzzSeed(argv[1], blendShaped ? "BlendShaped" : "Rigid",
                       WriteToBytes([&](FArchiveWrite& archive) { record.Write(archive); }));
    }
    const FSceneMeshDataRecord skinned = MakeSkinnedMeshRecord();
    ok = ok && WriteFuzzSeed(argv[1], "Skinned", WriteToBytes([&](FArchiveWrite& archive) { skinned.Write(archive); }));
    // Float deltas pulling both ways, one not a number and one near the largest float.
    const FSceneMeshDataRecord deltas = MakeBlendShapedRecord({0, 0, 0, 1, 0, 0, 0, 1, 0}, 0x3FF7FDFFu, {0, 1, 2},
        {{{0.0f, 1.0f, {-2, 0, 0, 0, 3, 0, 0, 0, -1}}}, {{0.5f, 1.5f, {NAN, 1e38f, 0, 0, -4, 0, 1, 1, 1}}}});
    // The NaN and 1e38f position deltas go into the corpus, where the fuzz target checks each
    // target's reach for finiteness and for holding 0.
    ok = ok && WriteFuzzSeed(argv[1], "BlendShapedDeltas", WriteToBytes([&](FArchiveWrite& archive) { deltas.Write(archive); }));
    const FSceneMeshDataRecord empty;
    // A default-constructed record gives the shortest input the writer can produce; the record
    // tests expect it to read back.
    ok = ok && WriteFuzzSeed(argv[1], "Empty", WriteToBytes([&](FArchiveWrite& archive) { empty.Write(archive); }));
    return ok ? 0 : 1;
}
