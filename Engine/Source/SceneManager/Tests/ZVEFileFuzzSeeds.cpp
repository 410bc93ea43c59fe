// Seeds for ZVEFileFuzz: files of the tests' ZVE writer, each after the byte that chooses
// between the reader alone and the whole import.

#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/Tests/ZVETestWriter.h"

#include <cstdio>

namespace
{
// Writes the file twice, prefixed with mode byte 0 ("-read") and 1 ("-import"), so both branches
// of the fuzz target start from it.
bool WriteSeed(const char* directory, const std::string& name, const std::vector<uint8_t>& file)
{
    bool written = true;
    for (uint8_t mode = 0; mode < 2; ++mode)
    {
        std::vector<uint8_t> bytes = {mode};
        bytes.insert(bytes.end(), file.begin(), file.end());
        // Using &= keeps writing the remaining seeds after a failure while still reporting it.
        written &= WriteFuzzSeed(directory, name + (mode ? "-import" : "-read"), bytes);
    }
    return written;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 1;
    }
    const char* directory = argv[1];
    bool written = WriteSeed(directory, "empty", ZVETest::FWriter().Write());
    written &= WriteSeed(directory, "sample", ZVETest::SampleScene().Write());

    ZVETest::FWriter names;
    // This seed has an empty material name and two nodes that share the empty name, next to a
    // light and a camera with the given names, so the import meets empty and repeated names.
    names.Materials = {{"", 9, 0xFF, {2, -1, 0.5f, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, "", "", ""}};
    names.MeshData = {ZVETest::Triangle()};
    names.Nodes = {{"Root", 1, ZVETest::Identity(), 0, 0}, {"", 0, ZVETest::Identity(), 0, 0}, {"", 0, ZVETest::Identity(), 0, 0}};
    ZVETest::FLight light;
    light.Name = "DefaultFogVolume";
    light.Kind = 7;
    names.Lights = {light};
    names.Cameras = {{"DefaultPostProcessVolume", ZVETest::Identity(), 0}};
    written &= WriteSeed(directory, "names", names.Write());
    // The exit code is non-zero if any seed file failed to write.
    return written ? 0 : 1;
}
