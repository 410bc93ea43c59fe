// Archives made at test time by writers that share no code with the project's packer
// (Info-ZIP's zip for stored and deflated entries, Python's zipfile for LZMA entries), read
// back byte for byte through the mount.
#include "Filesystem/FilesystemManager.h"
#include "Filesystem/Tests/FilesystemTestSupport.h"
#include "ZipPacker/ZipWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
struct FSourceFile
{
    const char* Name;
    std::vector<uint8_t> Bytes;
};

// Every file of the source tree lies under "data/", the prefix the mount drops.
const std::vector<FSourceFile>& SourceFiles()
{
    static const std::vector<FSourceFile> files = {
        {"Text/Lorem.txt",
         [] {
             std::string text;
             for (int i = 0; text.size() < 30000; ++i)
                 text += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.\n";
             return std::vector<uint8_t>(text.begin(), text.end());
         }()},
        // Compresses to more than 64 KiB: deflate input arrives in several chunks.
        {"Bin/Mixed.bin", MakeTestBytes(300000, 5)},
        {"One.txt", {'!'}},
        {"Deep/Er/Name With Spaces.dat", std::vector<uint8_t>(3000, 'x')},
    };
    return files;
}

// The single quotes keep the shell from reading the temporary paths.
std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

class ZipIndependentWriterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const FSourceFile& file : SourceFiles())
            WriteHostFile(Directory / ("src/data/" + std::string(file.Name)), file.Bytes);
        WriteHostFile(Directory / "src/data/Empty.txt", std::vector<uint8_t>());
    }

    std::string Archive() const { return Directory / "Data.zva"; }

    void Run(const std::string& command)
    {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_FALSE(ReadHostFile(Archive()).empty()) << command;
    }

    void RunZip(const char* level)
    {
        Run("cd " + Quoted(Directory / "src") + " && " FWS_ZIP_PROGRAM " -q -r " + level + " " + Quoted(Archive()) +
            " data");
    }

    // Expects every source file to read back exactly; returns the flag bits of each entry.
    std::vector<uint64_t> ExpectEveryFileReadsBack()
    {
        std::vector<uint64_t> flags;
        FFatalCapture capture;
        FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
        EXPECT_TRUE(manager->Mount(Archive().c_str()));
        EXPECT_EQ(manager->GetArchiveMap().size(), SourceFiles().size());
        for (const FSourceFile& file : SourceFiles())
        {
            std::vector<uint8_t> data;
            EXPECT_TRUE(manager->ReadWholeFile(file.Name, data)) << file.Name;
            EXPECT_TRUE(data == file.Bytes) << file.Name;
            EXPECT_EQ(manager->GetSize(file.Name), file.Bytes.size()) << file.Name;
            auto entry = manager->GetArchiveMap().find(ComputePathKey(file.Name));
            flags.push_back(entry == manager->GetArchiveMap().end()
                                ? ~uint64_t(0)
                                : entry->second.CompressedSizeAndFlags & ~FFileSystemManager::EntryCompressedSizeMask);
        }
        // Empty files and directories are not mounted.
        EXPECT_FALSE(manager->Open("Empty.txt"));
        EXPECT_FALSE(manager->Exists("Deep"));
        EXPECT_TRUE(FFatalCapture::Messages().empty());
        return flags;
    }

    FTestDirectory Directory;
};

TEST_F(ZipIndependentWriterTest, StoredEntriesFromInfoZip)
{
    ASSERT_NO_FATAL_FAILURE(RunZip("-0"));
    for (uint64_t flags : ExpectEveryFileReadsBack())
        EXPECT_EQ(flags, FFileSystemManager::EntryStored);
}

TEST_F(ZipIndependentWriterTest, DeflatedEntriesFromInfoZip)
{
    ASSERT_NO_FATAL_FAILURE(RunZip("-9"));
    const std::vector<uint64_t> flags = ExpectEveryFileReadsBack();
    // zip stores what deflate cannot shrink (the one-byte file); the others are deflated.
    ASSERT_EQ(flags.size(), 4u);
    EXPECT_EQ(flags[0], 0u);
    EXPECT_EQ(flags[1], 0u);
    EXPECT_EQ(flags[3], 0u);
}

TEST_F(ZipIndependentWriterTest, LZMAEntriesFromPythonZipfile)
{
    const char* script = "import os, sys, zipfile\n"
                         "src, out = sys.argv[1], sys.argv[2]\n"
                         "with zipfile.ZipFile(out, 'w', compression=zipfile.ZIP_LZMA) as archive:\n"
                         "    for root, dirs, files in sorted(os.walk(src)):\n"
                         "        for name in sorted(files):\n"
                         "            path = os.path.join(root, name)\n"
                         "            archive.write(path, os.path.relpath(path, os.path.dirname(src)))\n";
    WriteHostFile(Directory / "write_lzma_zip.py", std::string(script));
    ASSERT_NO_FATAL_FAILURE(Run(FWS_PYTHON3 " " + Quoted(Directory / "write_lzma_zip.py") + " " +
                                Quoted(Directory / "src/data") + " " + Quoted(Archive())));
    for (uint64_t flags : ExpectEveryFileReadsBack())
        EXPECT_EQ(flags, FFileSystemManager::EntryLZMA);
}

// Written from a pipe, an entry's sizes are only known after its data: the header holds
// zeros and a descriptor follows the data. The scan cannot step over such an entry.
TEST_F(ZipIndependentWriterTest, StreamedEntriesAreRefusedAsSuch)
{
    const std::string text = Quoted(Directory / "src/data/Text/Lorem.txt");
    const std::string pythonStream = "import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.stdout.buffer, 'w', compression=zipfile.ZIP_DEFLATED) as a:\n"
                                     "    a.writestr('data/Lorem.txt', open(sys.argv[1], 'rb').read())\n";
    WriteHostFile(Directory / "write_streamed_zip.py", pythonStream);
    const std::string commands[] = {
        "cat " + text + " | " FWS_ZIP_PROGRAM " -q -fd -fz- - - > " + Quoted(Archive()),
        FWS_PYTHON3 " " + Quoted(Directory / "write_streamed_zip.py") + " " + text + " | cat > " + Quoted(Archive()),
    };
    for (const std::string& command : commands)
    {
        SCOPED_TRACE(command);
        ASSERT_NO_FATAL_FAILURE(Run(command));
        const std::vector<uint8_t> bytes = ReadHostFile(Archive());
        ASSERT_GE(bytes.size(), 30u);
        ASSERT_EQ(bytes[6] & 0x8, 0x8) << "a data descriptor follows the entry";
        ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + 18, bytes.begin() + 26), std::vector<uint8_t>(8, 0));
        FFatalCapture capture;
        FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
        EXPECT_FALSE(manager->Mount(Archive().c_str()));
        EXPECT_EQ(FFatalCapture::Messages(), std::vector<std::string>({"Streamed archive entries are not supported !"}));
    }

    // An entry that is really empty has its descriptor right after the header and mounts.
    FZipWriter writer;
    FZipWriter::FOptions descriptor;
    descriptor.DataDescriptor = true;
    writer.AddEntry("data/Empty.txt", "", 0, FZM_Stored, descriptor);
    writer.AddEntry("data/After.txt", "after", 5, FZM_Stored);
    WriteHostFile(Archive(), writer.Finish());
    FFatalCapture capture;
    FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
    EXPECT_TRUE(manager->Mount(Archive().c_str()));
    std::vector<uint8_t> data;
    EXPECT_TRUE(manager->ReadWholeFile("After.txt", data));
    EXPECT_EQ(data, std::vector<uint8_t>({'a', 'f', 't', 'e', 'r'}));
    EXPECT_TRUE(FFatalCapture::Messages().empty());
}
} // namespace
