// Links the same archive object as the demo executable and reads it through "Data.exe".
#include "Filesystem/FilesystemManager.h"
#include "Filesystem/Tests/FilesystemTestSupport.h"
#include "System/EmbeddedArchive.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
std::string ExecutableDirectory()
{
    // /proc/self/exe resolves to the running test binary, so the returned directory is where
    // "Data.exe" is looked up.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

TEST(EmbeddedArchiveTest, DataExeServesThePackedDataDirectory)
{
    const void* block = nullptr;
    size_t size = 0;
    // The archive linked into this binary must be found and be larger than 30 bytes before
    // anything is mounted.
    ASSERT_TRUE(PlatformGetEmbeddedArchive(&block, &size));
    ASSERT_GT(size, 30u);

    FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
    // Mounting Data.exe beside the executable must serve the linked block itself: the manager's
    // block pointer and size equal those reported above, and the root becomes the executable's
    // directory, normalised.
    ASSERT_TRUE(manager->Mount((ExecutableDirectory() + "/Data.exe").c_str()));
    EXPECT_EQ(manager->GetArchiveBlock(), block);
    EXPECT_EQ(manager->GetArchiveBlockSize(), size);
    EXPECT_EQ(manager->GetRootDirectory(), FFileSystemManager::NormalizePath(ExecutableDirectory().c_str()));

    for (const char* name : {"System/Placeholder.txt", "System/Placeholder.bin"})
    {
        std::vector<uint8_t> data;
        ASSERT_TRUE(manager->ReadWholeFile(name, data)) << name;
        // Each packed file must equal, byte for byte, its source file under FWS_DATA_SOURCE_DIR.
        EXPECT_EQ(data, ReadHostFile(std::string(FWS_DATA_SOURCE_DIR) + "/" + name)) << name;
    }
}

// Incompressible data is stored, and a stored entry of the archive in memory is read in
// place: its bytes are the archive's own.
TEST(EmbeddedArchiveTest, StoredEntriesAreReadFromTheBlockItself)
{
    FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
    // The key is built from the lower-case name, while the open at the next step uses upper case
    // and a backslash, so both the lookup and the open must fold case and separators to the same
    // entry.
    ASSERT_TRUE(manager->Mount("Data.EXE"));
    const auto& entry = manager->GetArchiveMap().at(ComputePathKey("system/placeholder.bin"));
    ASSERT_TRUE(entry.CompressedSizeAndFlags & FFileSystemManager::EntryStored);

    FComPointer<FStreamBase> stream = manager->Open("SYSTEM\\PLACEHOLDER.BIN");
    ASSERT_TRUE(stream);
    std::vector<uint8_t> data(size_t(stream->GetSize()));
    ASSERT_EQ(stream->Read(data.data(), int64_t(data.size())), int64_t(data.size()));
    // The expected bytes are copied from DataOffset inside the block.
    const uint8_t* inPlace = manager->GetArchiveBlock() + entry.DataOffset;
    EXPECT_EQ(data, std::vector<uint8_t>(inPlace, inPlace + data.size()));
}
} // namespace
