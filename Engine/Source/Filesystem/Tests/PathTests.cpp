/*
 * Tests FFileSystemManager's static path helpers and a manager mounted on a plain directory.
 * Normalising lower-cases ASCII letters, turns either slash into a single backslash and trims
 * separators at both ends; the part getters, comparison and lookups work on that form. Refused
 * paths raise "Path is to long !" through the fatal hook, which FFatalCapture records so each call
 * can still return its empty result. DiskMountTest gives every test a fresh temporary Root
 * directory, mounted before the test body runs.
 */
#include "Filesystem/FilesystemManager.h"
#include "Filesystem/Tests/FilesystemTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using FFS = FFileSystemManager;

TEST(PathTest, SpellingsOfOnePathNormaliseAlike)
{
    // Case is folded, runs of separators collapse into one backslash, and leading and trailing
    // separators are dropped.
    EXPECT_EQ(FFS::NormalizePath("/Textures//Sky/CLOUDS.dds/"), "textures\\sky\\clouds.dds");
    EXPECT_EQ(FFS::NormalizePath("textures\\sky\\clouds.dds"), "textures\\sky\\clouds.dds");
    EXPECT_EQ(FFS::NormalizePath("\\\\A\\/b"), "a\\b");
    // The byte 0xC4 passes through unchanged while the ASCII letters around it are lower-cased.
    EXPECT_EQ(FFS::NormalizePath("Zz\xC4.txt"), "zz\xC4.txt");
    EXPECT_EQ(FFS::NormalizePath(""), "");
    EXPECT_EQ(FFS::NormalizePath(nullptr), "");

    // The buffer starts with 'x' bytes, so the string check proves a terminator was written after
    // the 3 characters returned.
    char buffer[8] = {'x', 'x'};
    EXPECT_EQ(FFS::NormalizePathToBuffer("A/B", buffer, 7), 3);
    EXPECT_STREQ(buffer, "a\\b");
    // A capacity of 0 writes nothing and returns 0.
    EXPECT_EQ(FFS::NormalizePathToBuffer("A/B", buffer, 0), 0);
}

TEST(PathTest, TheLimitIs256Characters)
{
    // A leading "/" plus 256 characters passes, because the leading separator is dropped.
    const std::string limit(256, 'a');
    EXPECT_EQ(FFS::NormalizePath(("/" + limit).c_str()), limit);

    FFatalCapture capture;
    // Each of these is refused: 257 characters; 256 plus a trailing "/" (so a trailing separator
    // counts toward the limit where a leading one did not); and "//", which trims to nothing.
    for (const std::string& path : {limit + "b", limit + "/", std::string("//")})
    {
        EXPECT_EQ(FFS::NormalizePath(path.c_str()), "") << path.size();
        EXPECT_EQ(FFS::GetFileName(path.c_str()), "");
        EXPECT_FALSE(FFS::HasExtension(path.c_str(), "a"));
    }
    // Every utility other than the normaliser also refuses an empty path.
    const size_t before = FFatalCapture::Messages().size();
    EXPECT_EQ(FFS::GetParentPath(""), "");
    EXPECT_EQ(FFS::GetExtension(nullptr), "");
    // Each of the two empty inputs adds exactly one message.
    EXPECT_EQ(FFatalCapture::Messages().size(), before + 2);
    // Every recorded message, including those from the loop above, has this one text.
    for (const std::string& message : FFatalCapture::Messages())
        EXPECT_EQ(message, "Path is to long !");
}

TEST(PathTest, PartsAreFoundFromTheEnd)
{
    struct FCase
    {
        const char* Path;
        const char* Parent;
        const char* FileName;
        const char* Extension;
    };
    // The extension comes from the last dot in the whole normalised path, not in the file name
    // alone: "Scenes.v2/Level" yields "v2\\level". A file name that starts with its only dot, as
    // in ".ogg", has no extension. "/x/" trims to "x", which has no parent.
    const FCase cases[] = {
        {"Music/Music.OGG", "music", "music.ogg", "ogg"},
        {"Readme", "", "readme", ""},
        {"Scenes.v2/Level", "scenes.v2", "level", "v2\\level"},
        {".ogg", "", ".ogg", ""},
        {"a/b/c.tar.gz", "a\\b", "c.tar.gz", "gz"},
        {"/x/", "", "x", ""},
    };
    for (const FCase& c : cases)
    {
        EXPECT_EQ(FFS::GetParentPath(c.Path), c.Parent) << c.Path;
        EXPECT_EQ(FFS::GetFileName(c.Path), c.FileName) << c.Path;
        EXPECT_EQ(FFS::GetExtension(c.Path), c.Extension) << c.Path;
    }
    EXPECT_TRUE(FFS::HasExtension("Music/Theme.OGG", "ogg"));
    EXPECT_TRUE(FFS::HasExtension("theme.ogg", "OGG"));
    EXPECT_FALSE(FFS::HasExtension(".ogg", "ogg"));
    EXPECT_FALSE(FFS::HasExtension("theme", "ogg"));
    // The whole extension must match, ignoring case; a prefix or a longer extension does not
    // count.
    EXPECT_FALSE(FFS::HasExtension("theme.ogg", "og"));
    EXPECT_FALSE(FFS::HasExtension("theme.og", "ogg"));
}

TEST(PathTest, ComparePathsNormalisesBoth)
{
    const char* same = "A/b";
    EXPECT_TRUE(FFS::ComparePaths(same, same));
    // A null pointer and "" both normalise to the empty path, so they are equal, while "a" matches
    // neither.
    EXPECT_TRUE(FFS::ComparePaths(nullptr, ""));
    EXPECT_FALSE(FFS::ComparePaths("a", ""));
    EXPECT_FALSE(FFS::ComparePaths(nullptr, "a"));
    EXPECT_TRUE(FFS::ComparePaths("Data/Music\\X.ogg", "data\\music/x.OGG/"));
    EXPECT_FALSE(FFS::ComparePaths("data/a", "data/b"));
}

TEST(PathTest, AbsolutePathOfEmptyIsEmpty)
{
    EXPECT_EQ(FFS::GetAbsolutePath(""), "");
    // A relative path is joined to the current working directory as it stands, without being
    // normalised.
    EXPECT_EQ(FFS::GetAbsolutePath("x.txt"), (std::filesystem::current_path() / "x.txt").string());
}

class DiskMountTest : public testing::Test
{
protected:
    FTestDirectory Directory;
    FComPointer<FFileSystemManager> Manager = MakeComPointer<FFileSystemManager>();
    std::string Root() const { return Directory / "Root"; }

    void SetUp() override
    {
        std::filesystem::create_directories(Root());
        // The trailing "/" still mounts a directory: the archive map stays empty and there is no
        // archive path.
        ASSERT_TRUE(Manager->Mount((Root() + "/").c_str()));
    }
};

TEST_F(DiskMountTest, DirectoryMountServesLooseFiles)
{
    EXPECT_TRUE(Manager->GetArchiveMap().empty());
    EXPECT_EQ(Manager->GetArchivePath(), "");
    EXPECT_EQ(Manager->GetRootDirectory(), FFS::NormalizePath(Root().c_str()));
    // The disk path is the normalised root, a backslash, and then the name exactly as given,
    // keeping its case and slashes.
    EXPECT_EQ(Manager->MakeDiskPath("Sub/A.txt"), Manager->GetRootDirectory() + "\\Sub/A.txt");

    WriteHostFile(Root() + "/Sub/A.txt", std::string("alpha"));
    WriteHostFile(Root() + "/Empty.bin", std::vector<uint8_t>());
    std::vector<uint8_t> data;
    EXPECT_TRUE(Manager->ReadWholeFile("Sub\\A.txt", data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "alpha");
    // A doubled or trailing separator in the name still finds the file.
    EXPECT_TRUE(Manager->ReadWholeFile("Sub//A.txt/", data));
    EXPECT_TRUE(Manager->ReadWholeFile("Empty.bin", data));
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(Manager->Exists("Sub/A.txt"));
    // A directory does not count as an existing file.
    EXPECT_FALSE(Manager->Exists("Sub"));
    EXPECT_EQ(Manager->GetSize("Sub/A.txt"), 5u);
}

TEST_F(DiskMountTest, WritesArchivesAndDeletes)
{
    {
        FComPointer<FArchiveWrite> writer = Manager->OpenArchiveWrite("Saved.bin");
        ASSERT_TRUE(writer);
        writer->WriteString("abc").WriteValue(uint16_t(0x0102));
    }
    // The string is written as a 4-byte little-endian length of 3, its bytes and a zero byte; the
    // uint16_t follows low byte first.
    EXPECT_EQ(ReadHostFile(Root() + "/Saved.bin"), std::vector<uint8_t>({3, 0, 0, 0, 'a', 'b', 'c', 0, 2, 1}));
    FComPointer<FArchiveRead> reader = Manager->OpenArchiveRead("Saved.bin");
    ASSERT_TRUE(reader);
    std::string text;
    uint16_t value = 0;
    reader->ReadString(text).ReadValue(value);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(value, 0x0102);

    EXPECT_FALSE(Manager->OpenArchiveRead("Missing.bin"));
    EXPECT_FALSE(Manager->OpenArchiveWrite("NoSuchDirectory/Saved.bin"));
    EXPECT_TRUE(Manager->Delete("Saved.bin"));
    EXPECT_FALSE(Manager->Exists("Saved.bin"));
    EXPECT_FALSE(Manager->Delete("Saved.bin"));

    std::vector<uint8_t> memory;
    Manager->OpenArchiveWriteMemory(memory)->WriteVector(std::vector<uint8_t>({7, 8}));
    // A vector's count takes 8 bytes, unlike a string's 4, and is followed by its elements.
    EXPECT_EQ(memory, std::vector<uint8_t>({2, 0, 0, 0, 0, 0, 0, 0, 7, 8}));
    std::vector<uint8_t> values;
    Manager->OpenArchiveReadMemory(memory)->ReadVector(values);
    EXPECT_EQ(values, std::vector<uint8_t>({7, 8}));
    std::vector<uint8_t> none;
    // Empty memory gives no reader, and a null block with a size of 4 gives no stream, while two
    // bytes of real memory do.
    EXPECT_FALSE(Manager->OpenArchiveReadMemory(none));
    EXPECT_FALSE(Manager->OpenMemory(4, nullptr, false, false));
    EXPECT_TRUE(Manager->OpenMemory(2, memory.data(), false, true));
}

// Names come from data files and scripts: none may reach outside the root directory.
TEST_F(DiskMountTest, NamesThatCouldLeaveTheRootAreRefused)
{
    const std::string outside = Directory / "Outside.txt";
    WriteHostFile(outside, std::string("secret"));
    std::filesystem::create_directories(Root() + "/Sub");

    // These names climb out with either separator, give the outside file's absolute path (with or
    // without its leading slash), name a drive, or are a bare "..". Every one must be refused by
    // open, exists, size, write and delete.
    for (const std::string& name : {std::string("../Outside.txt"), std::string("Sub/../../Outside.txt"),
                                    std::string("..\\Outside.txt"), std::string("Sub\\..\\..\\Outside.txt"),
                                    std::string("/") + outside, outside.substr(1), std::string("C:/Outside.txt"),
                                    std::string("..")})
    {
        EXPECT_FALSE(Manager->Open(name.c_str())) << name;
        EXPECT_FALSE(Manager->Exists(name.c_str())) << name;
        EXPECT_EQ(Manager->GetSize(name.c_str()), 0u) << name;
        EXPECT_FALSE(Manager->OpenWrite(name.c_str())) << name;
        EXPECT_FALSE(Manager->Delete(name.c_str())) << name;
    }
    // The file outside the root must keep its original contents.
    EXPECT_EQ(ReadHostFile(outside), std::vector<uint8_t>({'s', 'e', 'c', 'r', 'e', 't'}));
    EXPECT_FALSE(std::filesystem::exists(Directory / "Written.txt"));
    EXPECT_FALSE(Manager->OpenWrite("../Written.txt"));
    EXPECT_FALSE(std::filesystem::exists(Directory / "Written.txt"));

    // Dots that do not climb are ordinary names.
    WriteHostFile(Root() + "/Sub/..data", std::string("ok"));
    // "./" and a name that merely starts with ".." resolve inside the root.
    EXPECT_TRUE(Manager->Exists("Sub/./..data"));
}

TEST_F(DiskMountTest, RelativePathsLookOnlyAtTheRootCharacters)
{
    const std::string root = Manager->GetRootDirectory();
    EXPECT_TRUE(Manager->IsUnderRoot((Root() + "/Music/A.ogg").c_str()));
    // The root's characters are cut off and the rest is normalised, leaving a leading backslash:
    // "/Music/A.ogg" becomes "\\music\\a.ogg".
    EXPECT_EQ(Manager->MakeRelativePath((Root() + "/Music/A.ogg").c_str()), "\\music\\a.ogg");
    // A longer directory name that starts with the root's text counts as under it.
    EXPECT_EQ(Manager->MakeRelativePath((Root() + "base/X").c_str()), "base\\x");
    EXPECT_FALSE(Manager->IsUnderRoot("elsewhere/x"));
    // A path outside the root gives an empty relative path.
    EXPECT_EQ(Manager->MakeRelativePath("elsewhere/x"), "");
}
} // namespace
