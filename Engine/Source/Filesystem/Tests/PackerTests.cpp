// Runs the project's packer over a directory and reads the result back through the mount.
#include "Filesystem/FilesystemManager.h"
#include "Filesystem/Tests/FilesystemTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// One file of the source tree: its path under Data and the bytes written there, compared again
// after mounting.
struct FPackedFile
{
    const char* Name;
    std::vector<uint8_t> Bytes;
};

class PackerTest : public testing::TestWithParam<const char*>
{
};

TEST_P(PackerTest, PackedDirectoryReadsBackThroughTheMount)
{
    FTestDirectory directory;
    const std::vector<FPackedFile> files = {
        {"Compositions/Demo.zvp", MakeTestBytes(40000, 3)},
        {"Music/Startup.raw", MakeTestBytes(5000, 4)},
        {"Shaders/Deep/Nested/Name With Spaces.efo.dx11", std::vector<uint8_t>(3000, 'x')},
        // Random bytes do not shrink: packed stored whatever the method.
        {"Textures/Noise.bin", [] {
             std::vector<uint8_t> noise(4096);
             uint32_t state = 12345;
             for (uint8_t& byte : noise)
                 byte = uint8_t((state = state * 1103515245u + 12345u) >> 23);
             return noise;
         }()},
    };
    for (const FPackedFile& file : files)
        WriteHostFile(directory / ("Data/" + std::string(file.Name)), file.Bytes);
    // The empty file is written but not listed, and the entry count check expects only the four
    // listed files, so an empty file must produce no archive entry.
    WriteHostFile(directory / "Data/Empty.txt", std::vector<uint8_t>());

    const std::string archive = directory / "Out/Data.zva";
    std::filesystem::create_directories(directory / "Out");
    // Every path is single-quoted for the shell; GetParam supplies the method name.
    const std::string command = std::string("'") + FWS_ZIP_PACKER + "' --method " + GetParam() + " '" +
                                (directory / "Data") + "' '" + archive + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
    ASSERT_TRUE(manager->Mount(archive.c_str()));
    EXPECT_EQ(manager->GetArchiveMap().size(), files.size());
    for (const FPackedFile& file : files)
    {
        std::vector<uint8_t> data;
        EXPECT_TRUE(manager->ReadWholeFile(file.Name, data)) << file.Name;
        EXPECT_EQ(data, file.Bytes) << file.Name;
    }
    const auto& noise = manager->GetArchiveMap().at(ComputePathKey("Textures/Noise.bin"));
    // Noise must end up stored even when the method is deflate or lzma.
    EXPECT_TRUE(noise.CompressedSizeAndFlags & FFileSystemManager::EntryStored);

    // Packing twice gives the same bytes: nothing in the archive depends on when it was made.
    const std::vector<uint8_t> first = ReadHostFile(archive);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadHostFile(archive), first);
}

// The test runs once per packing method.
INSTANTIATE_TEST_SUITE_P(Methods, PackerTest, testing::Values("stored", "deflate", "lzma"));

TEST(PackerCommandTest, RefusesBadArguments)
{
    FTestDirectory directory;
    const std::string packer = std::string("'") + FWS_ZIP_PACKER + "'";
    // Three calls must each exit non-zero, with their error output discarded: no arguments, the
    // unknown method "zip", and a source directory that does not exist.
    EXPECT_NE(std::system((packer + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((packer + " --method zip '" + directory.Get() + "' '" + (directory / "a.zva") + "' 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((packer + " '" + (directory / "missing") + "' '" + (directory / "a.zva") + "' 2>/dev/null").c_str()), 0);
    // None of the refused runs may leave an output archive behind.
    EXPECT_FALSE(std::filesystem::exists(directory / "a.zva"));
}
} // namespace
