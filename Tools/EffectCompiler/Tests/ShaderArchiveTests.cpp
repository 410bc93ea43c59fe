// Links the demo's data archive and reads the compiled shaders from it as the engine does.
#include "Filesystem/FilesystemManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(ShaderArchive, DataExeHoldsTheCompiledShaders)
{
    FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
    ASSERT_TRUE(manager->Mount("Data.exe"));
    for (const char* name : {"Shaders/SYSCopy.efo.dx11", "Shaders/SYSClear.efo.dx11"})
    {
        SCOPED_TRACE(name);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(manager->ReadWholeFile(name, bytes));
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, ReadBytes(std::filesystem::path(FWS_GENERATED_DATA_DIR) / name));
    }
    EXPECT_EQ(manager->GetArchiveMap().count(ComputePathKey("shaders/syscopy.efo.dx11")), 1u);
    // The descriptions and HLSL are sources of the build, not data of the demo.
    for (const char* source : {"sources/shaders/syscopy.effect", "sources/shaders/syscopy.hlsl", "sources/shaders/sysclear.compute"})
        EXPECT_EQ(manager->GetArchiveMap().count(ComputePathKey(source)), 0u) << source;
}
} // namespace
