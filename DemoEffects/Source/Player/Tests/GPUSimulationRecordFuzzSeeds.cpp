// Seeds for GPUSimulationRecordFuzz: records written by the simulations' own saves, behind
// the byte that picks the reader.

#include "Core/Tests/FuzzTarget.h"
#include "Player/AttractorSystem3D.h"
#include "Player/FluidSim3D.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

// Writes the two seed files into the directory given as the first argument. Each record comes from
// the simulation's own Save, so the seeds follow whatever layout the readers expect.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    // Paths, sizes and values other than the defaults, so that the seed records carry non-empty
    // strings and varied size fields.
    FFluidSim3D fluid("Shaders/MyInit.efo.dx11", nullptr, 64, 33, 128, 8);
    fluid.SurfaceTension = 0.75f;
    FAttractorSystem3D attractor(nullptr, "Shaders/MyStep.efo.dx11", 100, 50, 8, true);
    attractor.Gravity[1] = -9.81f;
    // The fuzz target reads a leading byte with its low bit clear as the fluid record, and a set
    // bit as the attractor record.
    std::vector<uint8_t> fluidBytes = {0};
    const std::vector<uint8_t> fluidRecord = WriteToBytes([&](FArchiveWrite& archive) { fluid.Save(archive); });
    fluidBytes.insert(fluidBytes.end(), fluidRecord.begin(), fluidRecord.end());
    std::vector<uint8_t> attractorBytes = {1};
    const std::vector<uint8_t> attractorRecord = WriteToBytes([&](FArchiveWrite& archive) { attractor.Save(archive); });
    attractorBytes.insert(attractorBytes.end(), attractorRecord.begin(), attractorRecord.end());
    // Exits with 0 only when both files were written.
    return WriteFuzzSeed(argv[1], "fluid.bin", fluidBytes) && WriteFuzzSeed(argv[1], "attractor.bin", attractorBytes) ? 0 : 1;
}
