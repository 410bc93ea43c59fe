/*
 * Tests how FFileSystemManager mounts ZIP-style archives and reads their entries. Each test builds
 * an archive in memory with FZipWriter, sometimes patches local header fields with
 * PatchU16/PatchU32 at the offsets declared below, writes it to a temporary directory and mounts
 * it. Lookups use the entry name without its first directory, ignore case and separator style, and
 * fall back to loose files beside the archive. Damage is checked through FFatalCapture and
 * FLogCapture, which collect the fatal message and the error line logged just before it, or
 * through death tests that expect exit code 255. ZipDamageTest runs each FDamage case both ways.
 */
#include "Core/Tests/LogCapture.h"
#include "Filesystem/FilesystemManager.h"
#include "Filesystem/StreamZIP.h"
#include "Filesystem/Tests/FilesystemTestSupport.h"
#include "ZipPacker/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <functional>
#include <zlib.h>

namespace
{
// Writes value little-endian, low byte first, as ZIP header fields are stored; the caller must
// leave room for two bytes at offset.
void PatchU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value)
{
    bytes[offset] = uint8_t(value);
    bytes[offset + 1] = uint8_t(value >> 8);
}

// Little-endian 32-bit write: byte i gets bits 8*i to 8*i+7, so 0x04034b50 becomes 50 4b 03 04.
void PatchU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

// Local header fields.
constexpr size_t MethodField = 8;
// Offsets inside a ZIP local file header, counted from its signature; HeaderSize is the fixed part
// before the file name.
constexpr size_t CompressedField = 18;
constexpr size_t UncompressedField = 22;
constexpr size_t NameLengthField = 26;
constexpr size_t HeaderSize = 30;

// Each test gets a fresh temporary directory and a fresh manager. Tests that mount several
// archives replace Manager, so one mount does not leak entries into the next.
class ZipMountTest : public testing::Test
{
protected:
    // Temporary host directory that holds the archive and any loose files; it is the root the
    // manager falls back to.
    FTestDirectory Directory;
    FComPointer<FFileSystemManager> Manager = MakeComPointer<FFileSystemManager>();

    // Every MountBytes call writes to this same path, so a later call overwrites the earlier
    // archive file.
    std::string ArchivePath() const { return Directory / "Data.zva"; }

    // Writes the bytes as the archive file, then mounts it. The result is Mount's own success
    // flag, which is false on damage found while scanning.
    bool MountBytes(const std::vector<uint8_t>& bytes)
    {
        WriteHostFile(ArchivePath(), bytes);
        return Manager->Mount(ArchivePath().c_str());
    }

    // Records a test failure, labelled with the name, when the read fails, but still returns
    // whatever data holds. Callers can therefore compare contents without checking the result
    // first.
    std::vector<uint8_t> Read(const char* name)
    {
        std::vector<uint8_t> data;
        EXPECT_TRUE(Manager->ReadWholeFile(name, data)) << name;
        return data;
    }
};

// One entry per method, size and descriptor choice; each must mount and read back equal to its
// source bytes.
TEST_F(ZipMountTest, EveryMethodReadsBackByteExact)
{
    // Descriptor asks the writer for a data descriptor after the data. EndMarker applies to LZMA,
    // and only the last entry turns it off.
    struct FEntry
    {
        const char* Name;
        size_t Size;
        FZipMethod Method;
        bool Descriptor;
        bool EndMarker = true;
    };
    // Sizes cross 64 KiB so that stored, deflate and LZMA data each take a path larger than a
    // single buffer.
    const FEntry entries[] = {
        {"data/Stored/One.bin", 1, FZM_Stored, false},
        {"data/Stored/Big.bin", 200000, FZM_Stored, true},
        {"data/Deflate/Small.txt", 777, FZM_Deflate, false},
        // Compressed size above 64 KiB: the input reaches zlib in several chunks.
        {"data/Deflate/Chunked.bin", 400000, FZM_Deflate, true},
        {"data/LZMA/Small.txt", 1000, FZM_LZMA, false},
        {"data/LZMA/Large.bin", 300000, FZM_LZMA, true},
        {"data/LZMA/NoEndMarker.bin", 70000, FZM_LZMA, false, false},
    };
    // One writer accumulates every entry; Finish below appends the central directory.
    FZipWriter writer;
    std::vector<std::vector<uint8_t>> contents;
    for (const FEntry& entry : entries)
    {
        // The seed is the entry's index plus one, so no two entries share content.
        contents.push_back(MakeTestBytes(entry.Size, uint32_t(contents.size() + 1)));
        FZipWriter::FOptions options;
        options.DataDescriptor = entry.Descriptor;
        options.LZMAEndMarker = entry.EndMarker;
        // LZMA uses level 1 and every other method uses -1.
        options.Level = entry.Method == FZM_LZMA ? 1 : -1;
        ASSERT_GE(writer.AddEntry(entry.Name, contents.back().data(), entry.Size, entry.Method, options), 0);
    }
    // Only a directory entry; the map-size check below shows it is not mounted.
    writer.AddDirectory("data/Empty/");
    ASSERT_TRUE(MountBytes(writer.Finish()));
    // The map holds one record per file entry, so the directory added above adds nothing.
    EXPECT_EQ(Manager->GetArchiveMap().size(), std::size(entries));
    // Both paths are compared in normalised form because the manager stores them that way.
    EXPECT_EQ(Manager->GetArchivePath(), FFileSystemManager::NormalizePath(ArchivePath().c_str()));
    EXPECT_EQ(Manager->GetRootDirectory(), FFileSystemManager::NormalizePath(Directory.Get().c_str()));

    for (size_t i = 0; i < std::size(entries); ++i)
    {
        // Skips the five bytes of "data/": the manager looks entries up without that leading
        // directory.
        const char* name = entries[i].Name + 5;
        EXPECT_TRUE(Manager->Exists(name)) << name;
        EXPECT_EQ(Manager->GetSize(name), entries[i].Size) << name;
        EXPECT_TRUE(Read(name) == contents[i]) << name;
        FComPointer<FStreamBase> stream = Manager->Open(name);
        ASSERT_TRUE(stream);
        // The stream reports the normalised form of the requested name, not the name as stored in
        // the archive.
        EXPECT_EQ(std::string(stream->GetName()), FFileSystemManager::NormalizePath(name));
    }
    // The compressed entry of more than 64 KiB really was chunked.
    const auto& chunked = Manager->GetArchiveMap().at(ComputePathKey("Deflate/Chunked.bin"));
    // CompressedSizeAndFlags packs the compressed size under EntryCompressedSizeMask and method
    // flags above it. Deflate sets no flag bits, and the size shows the data crossed 65536.
    EXPECT_GT(chunked.CompressedSizeAndFlags & FFileSystemManager::EntryCompressedSizeMask, 65536u);
    EXPECT_EQ(chunked.CompressedSizeAndFlags & ~FFileSystemManager::EntryCompressedSizeMask, 0u);
    // LZMA and stored entries each carry their own flag bit next to the size.
    EXPECT_TRUE(Manager->GetArchiveMap().at(ComputePathKey("LZMA/Large.bin")).CompressedSizeAndFlags &
                FFileSystemManager::EntryLZMA);
    EXPECT_TRUE(Manager->GetArchiveMap().at(ComputePathKey("Stored/One.bin")).CompressedSizeAndFlags &
                FFileSystemManager::EntryStored);
}

// Two entries that differ only in case and separator style map to one key, and the first one
// written stays. A third entry under a different first directory of the same length still mounts
// under the rest of its name.
TEST_F(ZipMountTest, NamesThatNormaliseAlikeFindTheEntryAndTheFirstWins)
{
    FZipWriter writer;
    writer.AddEntry("data/Music/Music.ogg", "first", 5, FZM_Stored);
    // Same key as the entry above once normalised; it must not replace "first".
    writer.AddEntry("DATA\\music\\MUSIC.OGG", "second", 6, FZM_Deflate);
    writer.AddEntry("xyz!/Scenes/A.scn", "scene", 5, FZM_LZMA);
    ASSERT_TRUE(MountBytes(writer.Finish()));
    // Two records: the two Music entries share one key, and the scene has the other.
    EXPECT_EQ(Manager->GetArchiveMap().size(), 2u);

    // Leading, trailing and doubled separators, backslashes and any case all resolve to the same
    // entry.
    for (const char* name : {"Music/Music.ogg", "/MUSIC//music.OGG/", "\\music\\music.ogg", "music/music.ogg"})
        EXPECT_EQ(Read(name), std::vector<uint8_t>({'f', 'i', 'r', 's', 't'})) << name;
    EXPECT_EQ(Read("scenes/a.SCN"), std::vector<uint8_t>({'s', 'c', 'e', 'n', 'e'}));
}

// Archive entries win over loose files of the same name, and loose files answer for names the
// archive lacks or does not mount.
TEST_F(ZipMountTest, ArchiveShadowsDiskAndDiskFillsTheGaps)
{
    FZipWriter writer;
    writer.AddEntry("data/Both.txt", "archive", 7, FZM_Deflate);
    // A zero-byte entry is not mounted, so the loose "from disk" file below is what Empty.txt
    // reads.
    writer.AddEntry("data/Empty.txt", "", 0, FZM_Stored);
    writer.AddDirectory("data/Folder/");
    ASSERT_TRUE(MountBytes(writer.Finish()));
    // Written after the mount: lookups reach the disk at read time, not only at mount time.
    WriteHostFile(Directory / "Both.txt", std::string("disk"));
    WriteHostFile(Directory / "Loose/Only.txt", std::string("loose"));
    WriteHostFile(Directory / "Empty.txt", std::string("from disk"));

    // The archive copy wins over "disk".
    EXPECT_EQ(Read("both.txt"), std::vector<uint8_t>({'a', 'r', 'c', 'h', 'i', 'v', 'e'}));
    EXPECT_EQ(Read("Loose/Only.txt"), std::vector<uint8_t>({'l', 'o', 'o', 's', 'e'}));
    EXPECT_EQ(Manager->GetSize("Loose\\Only.txt"), 5u);
    // Empty files and directories are not mounted: the disk answers for them.
    EXPECT_EQ(Manager->GetArchiveMap().size(), 1u);
    // Nine bytes is the length of "from disk", so the loose file answered.
    EXPECT_EQ(Read("Empty.txt").size(), 9u);

    // A name found in neither place gives a falsy stream, false, size 0 and an emptied output
    // vector.
    EXPECT_FALSE(Manager->Open("Nowhere.txt"));
    EXPECT_FALSE(Manager->Exists("Nowhere.txt"));
    EXPECT_EQ(Manager->GetSize("Nowhere.txt"), 0u);
    // The vector starts non-empty to show that a failed read clears it.
    std::vector<uint8_t> data = {1};
    EXPECT_FALSE(Manager->ReadWholeFile("Nowhere.txt", data));
    EXPECT_TRUE(data.empty());
    // A host directory is not reported as an existing file.
    EXPECT_FALSE(Manager->Exists("Loose"));
}

// No name at all is a file that is not there, not a path error.
TEST_F(ZipMountTest, NullOrEmptyNamesAreMissingFiles)
{
    // One real entry, so the manager is mounted and working while the null and empty names are
    // tried.
    FZipWriter writer;
    writer.AddEntry("data/A.txt", "a", 1, FZM_Stored);
    ASSERT_TRUE(MountBytes(writer.Finish()));
    // Any fatal message during the loop would show up in the capture checked after it.
    FFatalCapture capture;
    for (const char* name : {static_cast<const char*>(nullptr), ""})
    {
        // SCOPED_TRACE cannot take a null string, so each pass is labelled by kind instead.
        SCOPED_TRACE(name ? "empty" : "null");
        EXPECT_FALSE(Manager->Open(name));
        EXPECT_FALSE(Manager->Exists(name));
        EXPECT_EQ(Manager->GetSize(name), 0u);
        std::vector<uint8_t> data = {1};
        EXPECT_FALSE(Manager->ReadWholeFile(name, data));
        EXPECT_TRUE(data.empty());
        // The archive and write entry points also turn a missing name into a plain false.
        EXPECT_FALSE(Manager->OpenArchiveRead(name));
        EXPECT_FALSE(Manager->OpenWrite(name));
        EXPECT_FALSE(Manager->OpenArchiveWrite(name));
        EXPECT_FALSE(Manager->Delete(name));
    }
    // No call logged a fatal message, so null and empty names are not treated as path errors.
    EXPECT_TRUE(FFatalCapture::Messages().empty());
    // The mount still works after all those calls.
    EXPECT_EQ(Read("A.txt"), std::vector<uint8_t>({'a'}));
}

// An over-long name is reported, never looked up as if it were the empty name.
TEST_F(ZipMountTest, OverLongNamesAreReportedNotLookedUp)
{
    // A 300-byte name is longer than the manager accepts; each lookup reports it and returns
    // nothing.
    FZipWriter writer;
    writer.AddEntry("data/A.txt", "a", 1, FZM_Stored);
    ASSERT_TRUE(MountBytes(writer.Finish()));
    // 300 bytes, longer than any name the manager accepts.
    const std::string name(300, 'a');
    FFatalCapture capture;
    EXPECT_FALSE(Manager->Open(name.c_str()));
    EXPECT_FALSE(Manager->Exists(name.c_str()));
    EXPECT_EQ(Manager->GetSize(name.c_str()), 0u);
    // Every captured message is the path-length one, whatever their number, and the next check
    // requires at least one per call.
    EXPECT_EQ(FFatalCapture::Messages(), std::vector<std::string>(FFatalCapture::Messages().size(), "Path is to long !"));
    EXPECT_GE(FFatalCapture::Messages().size(), 3u);
}

// All three methods must give the same seek, read and async results on a ten-byte entry.
TEST_F(ZipMountTest, EntryStreamsSeekAndReadLikeEveryStream)
{
    const std::vector<uint8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    FZipWriter writer;
    writer.AddEntry("data/S.bin", ten.data(), 10, FZM_Stored);
    writer.AddEntry("data/D.bin", ten.data(), 10, FZM_Deflate);
    writer.AddEntry("data/L.bin", ten.data(), 10, FZM_LZMA);
    ASSERT_TRUE(MountBytes(writer.Finish()));
    for (const char* name : {"S.bin", "D.bin", "L.bin"})
    {
        FComPointer<FStreamBase> stream = Manager->Open(name);
        // Entry streams open readable and seekable.
        ASSERT_TRUE(stream && stream->IsOpen() && stream->CanRead() && stream->CanSeek()) << name;
        // A seek before the start clamps to 0.
        EXPECT_EQ(stream->SeekFromStart(-1), 0);
        // From position 0, moving 50 forward clamps at the size, 10.
        EXPECT_EQ(stream->SeekFromCurrent(50), 10);
        EXPECT_EQ(stream->SeekFromEnd(0), 10);
        // SeekFromEnd counts backward from the end, so 20 back from 10 clamps to 0 and 3 back
        // lands on 7.
        EXPECT_EQ(stream->SeekFromEnd(20), 0);
        EXPECT_EQ(stream->SeekFromEnd(3), 7);
        uint8_t buffer[8] = {};
        // From 7 only three of the eight requested bytes remain.
        EXPECT_EQ(stream->Read(buffer, 8), 3);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), std::vector<uint8_t>({7, 8, 9}));
        // At the end a read returns 0 and leaves the position at 10.
        EXPECT_EQ(stream->Read(buffer, 8), 0);
        EXPECT_EQ(stream->GetPosition(), 10);
        // Entry streams are read-only, so a write moves no bytes.
        EXPECT_EQ(stream->Write(buffer, 1), 0);

        FComPointer<FIOAsyncOperation> operation;
        // Size 8 at offset 4: only six bytes remain, 4 to 9, and the operation completes before
        // returning.
        stream->ReadAsync(operation, buffer, 8, 4);
        ASSERT_TRUE(operation);
        EXPECT_TRUE(operation->IsDone() && operation->HasSucceeded());
        EXPECT_EQ(operation->GetBytesTransferred(), 6);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), std::vector<uint8_t>({4, 5, 6, 7, 8, 9}));
        // Offsets at or past the end, and a negative one, transfer nothing. The max maps any
        // negative count to 0, so either 0 or a negative count passes.
        for (int64_t offset : {int64_t(10), int64_t(11), int64_t(-3)})
        {
            stream->ReadAsync(operation, buffer, 4, offset);
            ASSERT_TRUE(operation);
            EXPECT_EQ(std::max<int64_t>(operation->GetBytesTransferred(), 0), 0) << name << " " << offset;
        }
    }
}

// Scanning local headers stops cleanly at a central directory or an end record, and anything else
// where a header fits is a bad signature.
TEST_F(ZipMountTest, ScanStopsAtTheCentralDirectoryOrTheEndRecord)
{
    // Only a central directory: mounts with an empty map.
    std::vector<uint8_t> central(46, 0);
    // The ZIP central directory header signature, with nothing before it.
    PatchU32(central, 0, 0x02014b50);
    EXPECT_TRUE(MountBytes(central));
    EXPECT_TRUE(Manager->GetArchiveMap().empty());

    // One entry followed by an end record (22 bytes, then its comment) and no central
    // directory: the end record ends the scan, with or without room for another header.
    for (size_t comment : {size_t(0), size_t(7), size_t(8), size_t(40)})
    {
        SCOPED_TRACE(comment);
        FZipWriter writer;
        writer.AddEntry("data/A.txt", "alpha", 5, FZM_Stored);
        std::vector<uint8_t> bytes = writer.GetBytes();
        std::vector<uint8_t> end(22 + comment, 0);
        PatchU32(end, 0, 0x06054b50);
        // The comment length field sits at offset 20 of the end record.
        PatchU16(end, 20, uint16_t(comment));
        bytes.insert(bytes.end(), end.begin(), end.end());
        // A fresh manager for each pass so that each mount starts empty.
        Manager = MakeComPointer<FFileSystemManager>();
        FFatalCapture capture;
        EXPECT_TRUE(MountBytes(bytes));
        EXPECT_TRUE(FFatalCapture::Messages().empty());
        EXPECT_EQ(Read("A.txt"), std::vector<uint8_t>({'a', 'l', 'p', 'h', 'a'}));
    }

    // Exactly 30 bytes after the last entry are read as a header.
    FZipWriter writer;
    writer.AddEntry("data/A.txt", "alpha", 5, FZM_Stored);
    std::vector<uint8_t> bytes = writer.GetBytes();
    // Thirty bytes is exactly HeaderSize, so the scanner reads them as a header, and 0xEE bytes
    // give no known signature.
    bytes.insert(bytes.end(), 30, 0xEE);
    Manager = MakeComPointer<FFileSystemManager>();
    FFatalCapture capture;
    // Mount fails, but entries recorded before the bad header stay in the map.
    EXPECT_FALSE(MountBytes(bytes));
    EXPECT_EQ(FFatalCapture::Messages(), std::vector<std::string>({"Bad signature !"}));
    // What was mounted before the damage stays intact.
    EXPECT_EQ(Read("A.txt"), std::vector<uint8_t>({'a', 'l', 'p', 'h', 'a'}));
}

// An archive cut short where an entry ends (or a few bytes later, too few for a header) has
// lost its central directory and perhaps more entries: it is refused, the line before saying
// where it ends and which entry came last, as the archive lists it.
TEST_F(ZipMountTest, AnArchiveCutAfterAnEntryIsRefusedNamingTheLastEntry)
{
    // Three entries, the last one with a data descriptor. Each cut length below ends the file at
    // or just after an entry boundary.
    const std::vector<uint8_t> first = MakeTestBytes(3000, 1);
    const std::vector<uint8_t> second = MakeTestBytes(2000, 2);
    FZipWriter writer;
    writer.AddEntry("data/Shaders/First.efo", first.data(), first.size(), FZM_Deflate);
    // AddEntry returns the offset of the entry's local header, and the expected message reports
    // that offset.
    const size_t secondHeader =
        size_t(writer.AddEntry("data/Music/Second.OGG", second.data(), second.size(), FZM_Stored));
    FZipWriter::FOptions descriptor;
    descriptor.DataDescriptor = true;
    const size_t thirdHeader = size_t(writer.AddEntry("data/Third.bin", first.data(), 100, FZM_Deflate, descriptor));
    // The size before Finish is where the central directory will begin.
    const size_t centralDirectory = writer.GetBytes().size();
    const std::vector<uint8_t> whole = writer.Finish();
    ASSERT_TRUE(MountBytes(whole));

    struct FCut
    {
        size_t Length;
        const char* LastEntry;
        size_t LastHeader;
    };
    // Each cut names the entry and header offset the report must give. secondHeader + 29 leaves
    // one byte short of a header. centralDirectory - 10 falls six bytes into the 16-byte
    // descriptor.
    const FCut cuts[] = {
        {secondHeader, "data/Shaders/First.efo", 0},
        {secondHeader + 29, "data/Shaders/First.efo", 0},
        {thirdHeader, "data/Music/Second.OGG", secondHeader},
        // Inside the data descriptor after the last entry's data.
        {centralDirectory - 10, "data/Third.bin", thirdHeader},
        {centralDirectory, "data/Third.bin", thirdHeader},
        {centralDirectory + 1, "data/Third.bin", thirdHeader},
        {centralDirectory + 29, "data/Third.bin", thirdHeader},
    };
    for (const FCut& cut : cuts)
    {
        SCOPED_TRACE(cut.Length);
        Manager = MakeComPointer<FFileSystemManager>();
        FLogCapture capture;
        // Mounts only the first Length bytes of the whole archive.
        EXPECT_FALSE(MountBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(cut.Length))));
        EXPECT_EQ(FLogCapture::Fatals(), std::vector<std::string>({"Bad archive entry !"}));
        const std::vector<FLogCapture::FEntry>& entries = FLogCapture::Entries();
        // Exactly one error line that describes the cut, then the fatal line.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].Level, FLL_Error);
        // The error line starts with the archive path and the offset where the file ends, which is
        // the cut length.
        const std::string expected =
            "The archive file " + ArchivePath() + ": it ends at offset " + std::to_string(cut.Length);
        EXPECT_EQ(entries[0].Message.substr(0, expected.size()), expected) << entries[0].Message;
        // The last entry is named as the archive lists it, with "data/" and its original case.
        const std::string last = "its last entry read, \"" + std::string(cut.LastEntry) + "\" (header at offset " +
                                 std::to_string(cut.LastHeader) + ")";
        EXPECT_NE(entries[0].Message.find(last), std::string::npos) << entries[0].Message;
        EXPECT_EQ(entries[1].Level, FLL_Fatal);
    }
}

// Names of five bytes or fewer ("data/", "abc") leave no file name and are skipped without error.
// A name running past the end of the file makes Mount fail without a fatal message.
TEST_F(ZipMountTest, ShortNamesAreNotMountedAndCutNamesFailQuietly)
{
    FZipWriter writer;
    writer.AddEntry("data/", "x", 1, FZM_Stored);
    writer.AddEntry("abc", "y", 1, FZM_Stored);
    writer.AddEntry("data/Kept.txt", "kept", 4, FZM_Stored);
    ASSERT_TRUE(MountBytes(writer.Finish()));
    EXPECT_EQ(Manager->GetArchiveMap().size(), 1u);
    EXPECT_EQ(Read("Kept.txt").size(), 4u);

    // The name runs past the end of the archive.
    std::vector<uint8_t> cut(HeaderSize + 3, 0);
    PatchU32(cut, 0, 0x04034b50);
    PatchU16(cut, NameLengthField, 40);
    Manager = MakeComPointer<FFileSystemManager>();
    FFatalCapture capture;
    EXPECT_FALSE(MountBytes(cut));
    EXPECT_TRUE(FFatalCapture::Messages().empty());
}

// Compressed data cut short decodes to fewer bytes than the entry claims: its CRC-32 does not
// match, and the entry is refused rather than handed out with a zero-filled tail.
TEST_F(ZipMountTest, TruncatedCompressedDataIsRefusedByItsCrc)
{
    // 50000 bytes, so the compressed data is long enough to be cut in half.
    const std::vector<uint8_t> content = MakeTestBytes(50000, 7);
    for (FZipMethod method : {FZM_Deflate, FZM_LZMA})
    {
        FZipWriter writer;
        writer.AddEntry("data/T.bin", content.data(), content.size(), method);
        std::vector<uint8_t> bytes = writer.GetBytes();
        // The data length is what follows the 30-byte header and the 10-byte name "data/T.bin";
        // the writer has added no central directory yet.
        const uint32_t compressed = uint32_t(bytes.size() - HeaderSize - 10);
        // The compressed size is halved in the header and the data is cut to match, so the header
        // stays consistent and only the decoded output comes up short.
        PatchU32(bytes, CompressedField, compressed / 2);
        bytes.resize(HeaderSize + 10 + compressed / 2);
        // A central directory follows, so that only the entry is cut short.
        std::vector<uint8_t> central(46, 0);
        PatchU32(central, 0, 0x02014b50);
        bytes.insert(bytes.end(), central.begin(), central.end());
        Manager = MakeComPointer<FFileSystemManager>();
        FLogCapture capture;
        // Mount succeeds because the sizes are consistent; the fault is found only when the entry
        // is decoded.
        ASSERT_TRUE(MountBytes(bytes)) << method;
        std::vector<uint8_t> data;
        EXPECT_FALSE(Manager->ReadWholeFile("T.bin", data)) << method;
        EXPECT_TRUE(data.empty()) << method;
        // The short output fails the CRC-32 check, which is the one fatal message logged.
        EXPECT_EQ(FLogCapture::Fatals(), std::vector<std::string>({"Bad archive entry !"})) << method;
    }
}

// Raw deflate data that inflates without an error to exactly size bytes, into out.
bool InflatesCleanly(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out)
{
    // One byte more than expected, so that output running past the expected size shows up as
    // produced == expected + 1.
    out.assign(expected + 1, 0);
    z_stream stream{};
    // Negative window bits tell zlib to read raw deflate data with no zlib wrapper, which is how
    // ZIP stores it.
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    stream.next_in = const_cast<uint8_t*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    // A single Z_FINISH call decodes everything; Z_STREAM_END means the stream ended properly.
    const int result = inflate(&stream, Z_FINISH);
    const size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    // out keeps only the bytes produced, so the caller can compare it with the source.
    out.resize(produced);
    return result == Z_STREAM_END && produced == expected;
}

// What zlib says of raw deflate data decoded whole into expected + 1 bytes of room.
int InflateResult(const uint8_t* data, size_t size, size_t expected)
{
    std::vector<uint8_t> out(expected + 1);
    z_stream stream{};
    // A failed init is reported as Z_MEM_ERROR, so callers never mistake it for Z_DATA_ERROR.
    if (inflateInit2(&stream, -15) != Z_OK)
        return Z_MEM_ERROR;
    stream.next_in = const_cast<uint8_t*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return result;
}

// One byte of an entry's data flipped where the data still decodes without an error (found
// with zlib for the deflate entry), as damage on disk or in a copy would: before, the wrong
// bytes were handed out silently.
struct FFlippedEntry
{
    // The finished archive with the flipped byte in place.
    std::vector<uint8_t> Archive;
    // Offset of the second entry's local header; DataOffset is where its data starts.
    size_t Header = 0;
    size_t DataOffset = 0;
};

// The archive holds an intact deflate entry and a second entry of the given method with one byte
// changed. A stored entry takes the first flip, while a deflate entry keeps only a flip that still
// inflates without error to bytes that differ.
FFlippedEntry ArchiveWithAFlippedByte(FZipMethod method, const std::vector<uint8_t>& good, const std::vector<uint8_t>& next)
{
    FZipWriter writer;
    writer.AddEntry("data/Good.txt", good.data(), good.size(), FZM_Deflate);
    FFlippedEntry result;
    result.Header = size_t(writer.AddEntry("data/Damaged/Next.bin", next.data(), next.size(), method));
    result.Archive = writer.Finish();
    // Reads the compressed size from the two low bytes of the header field.
    const uint32_t compressed = uint32_t(result.Archive[result.Header + CompressedField]) |
                                uint32_t(result.Archive[result.Header + CompressedField + 1]) << 8;
    // Data follows the 30-byte header and the name; the writer adds no extra field here.
    result.DataOffset = result.Header + HeaderSize + strlen("data/Damaged/Next.bin");
    std::vector<uint8_t> decoded;
    // Tries bytes in the second half of the data, toggling bit 0x10.
    for (size_t at = compressed / 2; at < compressed; ++at)
    {
        result.Archive[result.DataOffset + at] ^= 0x10;
        if (method == FZM_Stored ||
            (InflatesCleanly(&result.Archive[result.DataOffset], compressed, next.size(), decoded) && decoded != next))
            return result;
        // That flip broke the stream or changed nothing, so it is undone before the next byte is
        // tried.
        result.Archive[result.DataOffset + at] ^= 0x10;
    }
    // The archive returned is unflipped, and the test that uses it is marked as failed.
    ADD_FAILURE() << "no byte of the deflate data decodes cleanly when flipped";
    return result;
}

// The error line before the fatal one names the entry, its archive and the CRC.
void ExpectCrcReport(const std::string& archive)
{
    // Expects the error line as the second-to-last captured entry and the fatal line as the last.
    const std::vector<FLogCapture::FEntry>& entries = FLogCapture::Entries();
    ASSERT_GE(entries.size(), 2u);
    // The entry logged just before the fatal one.
    const FLogCapture::FEntry& cause = entries[entries.size() - 2];
    EXPECT_EQ(cause.Level, FLL_Error);
    EXPECT_NE(cause.Message.find("Archive entry \"data/Damaged/Next.bin\" of "), std::string::npos) << cause.Message;
    EXPECT_NE(cause.Message.find(archive), std::string::npos) << cause.Message;
    EXPECT_NE(cause.Message.find("CRC-32"), std::string::npos) << cause.Message;
    EXPECT_EQ(entries.back().Level, FLL_Fatal);
    EXPECT_EQ(entries.back().Message, "Bad archive entry !");
}

// A damaged stored or deflate entry is refused on every read, and a loose file of that name does
// not replace it.
TEST_F(ZipMountTest, AFlippedByteInAnEntryIsRefusedWithItsName)
{
    const std::vector<uint8_t> good = MakeTestBytes(3000, 1);
    const std::vector<uint8_t> next = MakeTestBytes(20000, 2);
    for (FZipMethod method : {FZM_Stored, FZM_Deflate})
    {
        SCOPED_TRACE(method);
        const FFlippedEntry flipped = ArchiveWithAFlippedByte(method, good, next);
        Manager = MakeComPointer<FFileSystemManager>();
        // Mount passes because only the data is wrong; the CRC check runs when the entry is
        // opened.
        ASSERT_TRUE(MountBytes(flipped.Archive));
        FLogCapture capture;
        EXPECT_FALSE(Manager->Open("Damaged/Next.bin"));
        ExpectCrcReport("the archive file " + ArchivePath());
        std::vector<uint8_t> data;
        EXPECT_FALSE(Manager->ReadWholeFile("Damaged/Next.bin", data));
        EXPECT_TRUE(data.empty());
        // Open and ReadWholeFile each logged one fatal message.
        EXPECT_EQ(FLogCapture::Fatals(), std::vector<std::string>(2, "Bad archive entry !"));
        // A loose file of the same name does not stand in for the damaged entry.
        WriteHostFile(Directory / "Damaged/Next.bin", std::string("loose"));
        EXPECT_FALSE(Manager->Open("Damaged/Next.bin"));
        // The rest of the archive is intact.
        EXPECT_EQ(Read("Good.txt"), good);
        // Removes the loose file so the next method starts without it.
        std::filesystem::remove_all(Directory / "Damaged");
    }
}

// Every one-bit flip in a compressed entry's data: the entry either reads back exactly (a
// flip that changes nothing, e.g. in the padding after the last block) or is refused as a
// damaged entry, named as the archive lists it, whether the decoder stops on the broken stream
// or the bytes it decodes fail the CRC-32. Before, a broken stream ended with "Internal error !".
TEST(ZipEntryFlipTest, EveryBitFlipInCompressedDataIsABadArchiveEntry)
{
    // 700 bytes of a 28-character sentence, with one byte raised by one at every multiple of 97 so
    // the text does not repeat exactly.
    std::vector<uint8_t> content;
    for (int i = 0; i < 700; ++i)
        content.push_back(uint8_t("Every flip names the entry. "[i % 28] + (i % 97 == 0 ? 1 : 0)));
    for (FZipMethod method : {FZM_Deflate, FZM_LZMA})
    {
        SCOPED_TRACE(method);
        FZipWriter writer;
        const size_t header = size_t(writer.AddEntry("data/Scenes/Flip.Zv", content.data(), content.size(), method));
        std::vector<uint8_t> archive = writer.Finish();
        const size_t data = header + HeaderSize + strlen("data/Scenes/Flip.Zv");
        const size_t compressed =
            size_t(archive[header + CompressedField]) | size_t(archive[header + CompressedField + 1]) << 8;
        size_t refused = 0;
        size_t streamErrors = 0;
        // Flips each bit of the compressed data in turn and undoes it after the checks.
        for (size_t bit = 0; bit < compressed * 8; ++bit)
        {
            archive[data + bit / 8] ^= uint8_t(1u << (bit % 8));
            // Counts the flips that zlib itself rejects as a broken stream, as opposed to those
            // that decode to wrong bytes.
            if (method == FZM_Deflate && InflateResult(&archive[data], compressed, content.size()) == Z_DATA_ERROR)
                ++streamErrors;
            FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
            FLogCapture capture;
            // The archive is mounted from memory under an executable's path, so the report reads
            // "of the archive inside".
            ASSERT_TRUE(manager->MountArchiveBlock("/nowhere/Data.exe", archive.data(), archive.size())) << bit;
            FComPointer<FStreamBase> stream = manager->Open("Scenes/Flip.zv");
            // An opened stream must give the exact content and log nothing; a refused one must log
            // one error naming the entry, then one fatal line.
            if (stream)
            {
                std::vector<uint8_t> read(content.size());
                EXPECT_EQ(stream->Read(read.data(), int64_t(read.size())), int64_t(content.size())) << bit;
                EXPECT_EQ(read, content) << bit;
                EXPECT_TRUE(FLogCapture::Entries().empty()) << bit;
            }
            else
            {
                ++refused;
                ASSERT_EQ(FLogCapture::Entries().size(), 2u) << bit;
                EXPECT_EQ(FLogCapture::Fatals(), std::vector<std::string>({"Bad archive entry !"})) << bit;
                const std::string& cause = FLogCapture::Entries()[0].Message;
                // rfind at position 0 checks that the error line begins with this text.
                EXPECT_EQ(cause.rfind("Archive entry \"data/Scenes/Flip.Zv\" of the archive inside ", 0), 0u)
                    << bit << ": " << cause;
            }
            archive[data + bit / 8] ^= uint8_t(1u << (bit % 8));
        }
        // Most flips are refused (not those in the LZMA header bytes that are not read, nor
        // those past the end of what is decoded); some of the deflate ones break the stream.
        EXPECT_GT(refused, compressed * 8 / 2);
        if (method == FZM_Deflate)
            EXPECT_GT(streamErrors, 0u);
    }
}

// The archive inside the executable: a stored entry is read in place and a deflate entry is
// inflated from the block; both are checked first.
TEST(ZipEntryInMemoryTest, AFlippedByteIsRefusedWithItsNameAndTheExecutable)
{
    // Builds FStreamZIP directly over a memory block, first with the flipped byte and then over an
    // intact archive with the same layout.
    const std::vector<uint8_t> good = MakeTestBytes(3000, 1);
    const std::vector<uint8_t> next = MakeTestBytes(20000, 2);
    for (FZipMethod method : {FZM_Stored, FZM_Deflate})
    {
        SCOPED_TRACE(method);
        const FFlippedEntry flipped = ArchiveWithAFlippedByte(method, good, next);
        const std::vector<uint8_t>& block = flipped.Archive;
        // Compressed size from the header's two low bytes, as ArchiveWithAFlippedByte reads it.
        const uint32_t compressed = uint32_t(block[flipped.Header + CompressedField]) |
                                    uint32_t(block[flipped.Header + CompressedField + 1]) << 8;
        // The CRC of the true content, so the flipped data cannot match it.
        const uint32_t crc = ZipCrc32(next.data(), next.size());
        // Puts the stored flag above the compressed size, as CompressedSizeAndFlags does in the
        // archive map.
        const uint64_t flags = (method == FZM_Stored ? FFileSystemManager::EntryStored : 0) | compressed;
        FLogCapture capture;
        FComPointer<FStreamZIP> damaged;
        // The stream checks its entry when it is built: the damaged one comes out closed and
        // marked damaged.
        damaged.Attach(new FStreamZIP("/somewhere/Data.exe", "damaged\\next.bin", "data/Damaged/Next.bin",
                                      int64_t(flipped.DataOffset), flags, next.size(), crc, block.data(), block.size()));
        EXPECT_FALSE(damaged->IsOpen());
        EXPECT_TRUE(damaged->IsDamaged());
        // The report names the running executable, resolved through /proc/self/exe, not the path
        // given to the constructor.
        ExpectCrcReport("the archive inside the executable " +
                        std::filesystem::read_symlink("/proc/self/exe").string());

        // Undamaged, the same entry reads back exactly.
        FZipWriter writer;
        writer.AddEntry("data/Good.txt", good.data(), good.size(), FZM_Deflate);
        writer.AddEntry("data/Damaged/Next.bin", next.data(), next.size(), method);
        // The two archives are built the same way, so DataOffset and the flags still apply without
        // the flip.
        const std::vector<uint8_t> repaired = writer.Finish();
        FComPointer<FStreamZIP> intact;
        intact.Attach(new FStreamZIP("/somewhere/Data.exe", "damaged\\next.bin", "data/Damaged/Next.bin",
                                     int64_t(flipped.DataOffset), flags, next.size(), crc, repaired.data(),
                                     repaired.size()));
        ASSERT_TRUE(intact->IsOpen());
        std::vector<uint8_t> data(next.size());
        EXPECT_EQ(intact->Read(data.data(), int64_t(data.size())), int64_t(next.size()));
        EXPECT_EQ(data, next);
        // The intact stream added no fatal message; the one counted is the damaged stream's.
        EXPECT_EQ(FLogCapture::Fatals().size(), 1u);
    }
}

// With flag bit 3 a writer may leave the header's CRC 0 and give it in the data descriptor.
TEST_F(ZipMountTest, TheDataDescriptorGivesTheCrcWhenTheHeaderLeavesIt0)
{
    // Clears the local header's CRC so the reader must take it from the data descriptor. A flipped
    // bit in the descriptor's CRC must then make the read fail.
    const std::vector<uint8_t> content = MakeTestBytes(5000, 4);
    FZipWriter::FOptions options;
    options.DataDescriptor = true;
    for (bool damagedDescriptor : {false, true})
    {
        SCOPED_TRACE(damagedDescriptor);
        FZipWriter writer;
        writer.AddEntry("data/D.bin", content.data(), content.size(), FZM_Deflate, options);
        // The descriptor is the last 16 bytes before the central directory.
        const size_t descriptor = writer.GetBytes().size() - 16;
        std::vector<uint8_t> bytes = writer.Finish();
        // Offset 14 is the CRC field of the first local header, which starts at 0.
        PatchU32(bytes, 14, 0);
        // The descriptor starts with its signature, so 0x50 confirms the offset.
        ASSERT_EQ(bytes[descriptor], 0x50);
        if (damagedDescriptor)
            bytes[descriptor + 4] ^= 1;
        Manager = MakeComPointer<FFileSystemManager>();
        ASSERT_TRUE(MountBytes(bytes));
        FLogCapture capture;
        std::vector<uint8_t> data;
        EXPECT_EQ(Manager->ReadWholeFile("D.bin", data), !damagedDescriptor);
        EXPECT_EQ(FLogCapture::Fatals(),
                  damagedDescriptor ? std::vector<std::string>({"Bad archive entry !"}) : std::vector<std::string>());
        if (!damagedDescriptor)
            EXPECT_EQ(data, content);
    }
}

// What a message says of a file that is not there: where it was looked for, and that an
// empty file in the archive is not mounted (it is looked for on disk instead).
TEST_F(ZipMountTest, MissingFilesAreDescribedByWhereTheyWereLookedFor)
{
    // One normal entry and one empty entry, to check the wording for each missing case.
    FZipWriter writer;
    writer.AddEntry("data/Full.txt", "full", 4, FZM_Stored);
    writer.AddEntry("data/Compositions/Empty.zvp", "", 0, FZM_Stored);
    ASSERT_TRUE(MountBytes(writer.Finish()));
    const std::string archive = "the archive file " + ArchivePath();
    // A name absent everywhere names both the archive and the disk path that was tried.
    EXPECT_EQ(Manager->DescribeMissing("Music/Gone.ogg"),
              "neither in " + archive + " nor at " + Directory.Get() + "/Music/Gone.ogg");
    // An empty archive entry is described as such, since it was not mounted and the disk was asked
    // instead.
    EXPECT_EQ(Manager->DescribeMissing("Compositions/Empty.zvp"),
              "empty in " + archive + " (empty files are not mounted) and not at " + Directory.Get() +
                  "/Compositions/Empty.zvp");

    // A manager with only a directory mounted names just the disk path.
    FComPointer<FFileSystemManager> loose = MakeComPointer<FFileSystemManager>();
    ASSERT_TRUE(loose->Mount(Directory.Get().c_str()));
    EXPECT_EQ(loose->DescribeMissing("Music/Gone.ogg"), "not at " + Directory.Get() + "/Music/Gone.ogg");
}

// Entry streams share nothing but the read-only archive: threads open and read at once.
TEST_F(ZipMountTest, EntriesReadConcurrentlyFromSeveralThreads)
{
    // Six entries cycling through the three methods, each with its own size and seed.
    FZipWriter writer;
    std::vector<std::vector<uint8_t>> contents;
    const FZipMethod methods[] = {FZM_Stored, FZM_Deflate, FZM_LZMA};
    for (uint32_t i = 0; i < 6; ++i)
    {
        contents.push_back(MakeTestBytes(20000 + i * 1000, i + 1));
        writer.AddEntry("data/E" + std::to_string(i), contents.back().data(), contents.back().size(), methods[i % 3]);
    }
    ASSERT_TRUE(MountBytes(writer.Finish()));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round)
                for (size_t i = 0; i < contents.size(); ++i)
                {
                    const size_t index = (i + size_t(t)) % contents.size();
                    std::vector<uint8_t> data;
                    const std::string name = "E" + std::to_string(index);
                    // A failed read and wrong content both count as mismatches; the counter is
                    // atomic because every thread writes it.
                    if (!Manager->ReadWholeFile(name.c_str(), data) || data != contents[index])
                        ++mismatches;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// At WholeDecodeLimit bytes, a stored entry is still read from the file, while a deflate entry of
// that size is not decoded and reports each read attempt.
TEST_F(ZipMountTest, StoredEntriesOf64MiBAreReadFromTheFileAndCompressedOnesReport)
{
    const size_t size = size_t(FStreamZIP::WholeDecodeLimit);
    std::vector<uint8_t> big(size, 0);
    // Every 4096th byte holds the low eight bits of its 4 KiB block number, and all other bytes
    // are zero.
    for (size_t i = 0; i < size; i += 4096)
        big[i] = uint8_t(i >> 12);
    FZipWriter writer;
    writer.AddEntry("data/Big.raw", big.data(), size, FZM_Stored);
    FZipWriter::FOptions fast;
    fast.Level = 1;
    writer.AddEntry("data/Big.def", big.data(), size, FZM_Deflate, fast);
    ASSERT_TRUE(MountBytes(writer.Finish()));
    // Releases the source buffer before the reads, so the stored reads cannot depend on it.
    big.clear();
    big.shrink_to_fit();

    FComPointer<FStreamBase> stored = Manager->Open("Big.raw");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetSize(), int64_t(size));
    uint8_t window[3] = {};
    // Reads bytes 20479 to 20481: the last zero of block 4, the marker 5 of block 5 and a zero.
    stored->SeekFromStart(5 * 4096 - 1);
    EXPECT_EQ(stored->Read(window, 3), 3);
    EXPECT_EQ(std::vector<uint8_t>(window, window + 3), std::vector<uint8_t>({0, 5, 0}));
    // 4096 back from the end is the start of the last block, whose marker is its block number cut
    // to eight bits.
    stored->SeekFromEnd(4096);
    EXPECT_EQ(stored->Read(window, 3), 3);
    EXPECT_EQ(window[0], uint8_t((size - 4096) >> 12));

    FComPointer<FStreamBase> compressed = Manager->Open("Big.def");
    ASSERT_TRUE(compressed);
    FFatalCapture capture;
    // A sync read of the large deflate entry returns 0, and an async read gives no operation.
    EXPECT_EQ(compressed->Read(window, 3), 0);
    FComPointer<FIOAsyncOperation> operation;
    compressed->ReadAsync(operation, window, 3, 0);
    EXPECT_FALSE(operation);
    // Reading it whole fails before a block of its size is allocated.
    std::vector<uint8_t> whole;
    EXPECT_FALSE(Manager->ReadWholeFile("Big.def", whole));
    // The capacity stays 0, so the whole-file read failed before allocating.
    EXPECT_EQ(whole.capacity(), 0u);
    // One message per attempt, in call order: sync read, async read, then the whole-file read.
    EXPECT_EQ(FFatalCapture::Messages(), std::vector<std::string>({"@todo! - In flight decompression (sync) !",
                                                                     "@todo! - In flight decompression (async) !",
                                                                     "@todo! - In flight decompression (sync) !"}));
}

// A claimed size is accepted up to what the compressed data could yield at the format's
// highest ratio (1032 for deflate; for LZMA about 7,636 on the data after its 9 header bytes,
// allowed up to 7700) and refused beyond it, before any block is sized after it.
TEST_F(ZipMountTest, ClaimedSizesAreBoundedByTheCompressionRatio)
{
    struct FCase
    {
        FZipMethod Method;
        uint32_t Compressed;
        uint32_t Claimed;
        bool Mounts;
    };
    const FCase cases[] = {
        {FZM_Deflate, 100, 103200, true},
        {FZM_Deflate, 100, 103201, false},
        {FZM_Deflate, 0, 1, false},
        {FZM_LZMA, 109, 770000, true},
        {FZM_LZMA, 109, 770001, false},
        {FZM_LZMA, 9, 1, false},
    };
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(testing::Message() << test.Method << " " << test.Compressed << " " << test.Claimed);
        // One entry whose data is the given number of bytes, its sizes patched.
        FZipWriter writer;
        const std::vector<uint8_t> content = MakeTestBytes(test.Compressed, 3);
        writer.AddEntry("data/C.bin", content.data(), content.size(), FZM_Stored);
        std::vector<uint8_t> bytes = writer.Finish();
        // Only the method field changes; the data stays as written, because mount checks the sizes
        // without decoding.
        PatchU16(bytes, MethodField, uint16_t(test.Method));
        PatchU32(bytes, UncompressedField, test.Claimed);
        Manager = MakeComPointer<FFileSystemManager>();
        FFatalCapture capture;
        EXPECT_EQ(MountBytes(bytes), test.Mounts);
        EXPECT_EQ(Manager->Exists("C.bin"), test.Mounts);
        EXPECT_EQ(FFatalCapture::Messages(),
                  test.Mounts ? std::vector<std::string>() : std::vector<std::string>({"Bad archive entry !"}));
    }
}

// Found by fuzzing: 40 bytes, one deflate entry with no data claiming 0xFFFFFFFF bytes. It
// used to mount, and reading it allocated 4 GiB before failing.
TEST_F(ZipMountTest, FuzzedEntryClaimingFourGiBFromNoDataIsRefused)
{
    // The 40 bytes as the fuzzer produced them.
    const std::vector<uint8_t> bytes = {
        0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x0a, 0x00,
        0x00, 0x00, 'd',  'a',  't',  'a',  '/',  'a',  '.',  'b',  'i',  'n'};
    ASSERT_EQ(bytes.size(), 40u);
    FFatalCapture capture;
    // Refused at mount, with nothing added to the map.
    EXPECT_FALSE(MountBytes(bytes));
    EXPECT_EQ(FFatalCapture::Messages(), std::vector<std::string>({"Bad archive entry !"}));
    EXPECT_FALSE(Manager->Exists("a.bin"));
    std::vector<uint8_t> data;
    EXPECT_FALSE(Manager->ReadWholeFile("a.bin", data));
    // No buffer was allocated for the claimed size.
    EXPECT_EQ(data.capacity(), 0u);
}

// Mounting an executable path with no archive inside returns false and logs no fatal message.
TEST_F(ZipMountTest, WithoutAnArchiveInTheExecutableTheExeMountFails)
{
    FFatalCapture capture;
    EXPECT_FALSE(Manager->Mount((Directory / "Data.exe").c_str()));
    EXPECT_TRUE(FFatalCapture::Messages().empty());
}

// Damaged archives ----------------------------------------------------------------------

struct FDamage
{
    // The test name suffix; Message is the expected fatal text.
    const char* What;
    const char* Message;
    // Part of the error line that comes before the fatal one.
    const char* Cause;
    // Turns a good archive (one deflate entry "data/Good.txt" with 3000 bytes, then one
    // entry "data/Next.bin" of the given method) into a damaged one.
    FZipMethod Method;
    // Gets the finished archive and the second entry's header offset, and patches the bytes in
    // place.
    std::function<void(std::vector<uint8_t>&, size_t second)> Damage;
    // Whether the fault shows at open rather than at mount.
    bool AtOpen;
};

// Parameterised over Damages; each case runs both tests below.
class ZipDamageTest : public testing::TestWithParam<FDamage>
{
};

// Builds the good archive that the comment on FDamage describes, then applies the case's Damage at
// the second header offset.
std::vector<uint8_t> DamagedArchive(const FDamage& damage)
{
    FZipWriter writer;
    const std::vector<uint8_t> good = MakeTestBytes(3000, 1);
    const std::vector<uint8_t> next = MakeTestBytes(2000, 2);
    writer.AddEntry("data/Good.txt", good.data(), good.size(), FZM_Deflate);
    // AddEntry returns the local header offset, which Damage uses as its base.
    const size_t second = size_t(writer.AddEntry("data/Next.bin", next.data(), next.size(), damage.Method));
    std::vector<uint8_t> bytes = writer.Finish();
    damage.Damage(bytes, second);
    return bytes;
}

// Each damage must kill the process with exit code 255. The output must show the cause, then a
// line containing "Fatal:" and the message. exit(0) is reached only when nothing was fatal, and
// the exit code check then fails.
TEST_P(ZipDamageTest, IsRefusedWithAClearFatalMessage)
{
    const FDamage& damage = GetParam();
    FTestDirectory directory;
    const std::string path = directory / "Data.zva";
    WriteHostFile(path, DamagedArchive(damage));
    EXPECT_EXIT(
        {
            PrepareToDie();
            FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
            const bool mounted = manager->Mount(path.c_str());
            if (damage.AtOpen && mounted)
                manager->Open("Next.bin");
            exit(0);
        },
        testing::ExitedWithCode(255), std::string(damage.Cause) + ".*\n.*Fatal:" + damage.Message);
}

// With a hook that lets the process go on, the earlier entry still reads exactly and the
// damaged one never hands out memory it does not own.
TEST_P(ZipDamageTest, LeavesTheRestIntact)
{
    // Under log capture the process continues, so the outcome can be checked after each fatal
    // message.
    const FDamage& damage = GetParam();
    FTestDirectory directory;
    const std::string path = directory / "Data.zva";
    WriteHostFile(path, DamagedArchive(damage));
    FLogCapture capture;
    FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
    const bool mounted = manager->Mount(path.c_str());
    // Mount-time damage makes Mount return false; open-time damage mounts.
    EXPECT_EQ(mounted, damage.AtOpen);
    std::vector<uint8_t> data;
    // Good.txt comes before the damage in the file, so it was recorded before the scan stopped.
    EXPECT_TRUE(manager->ReadWholeFile("Good.txt", data));
    EXPECT_EQ(data, MakeTestBytes(3000, 1));
    // An entry whose data cannot be decoded is refused.
    EXPECT_FALSE(manager->ReadWholeFile("Next.bin", data));
    EXPECT_TRUE(data.empty());
    ASSERT_FALSE(FLogCapture::Fatals().empty());
    EXPECT_EQ(FLogCapture::Fatals()[0], damage.Message);
    // The line before the first fatal one says what is wrong, and where.
    const std::vector<FLogCapture::FEntry>& entries = FLogCapture::Entries();
    // The first fatal line must have an error line before it naming the archive file and the
    // cause.
    const auto fatal = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.Level == FLL_Fatal; });
    ASSERT_NE(fatal, entries.begin());
    EXPECT_EQ(std::prev(fatal)->Level, FLL_Error);
    EXPECT_NE(std::prev(fatal)->Message.find("archive file " + path), std::string::npos) << std::prev(fatal)->Message;
    EXPECT_NE(std::prev(fatal)->Message.find(damage.Cause), std::string::npos) << std::prev(fatal)->Message;
}

// Every case patches the second entry relative to its header offset s. 0x7FFFFFF0 is the
// 2147483632 of its cause. The 13 separator bytes match the length of "data/Next.bin". HeaderSize
// + 13 is where the entry's data starts. The two last cases damage only data, so they show at
// open.
const FDamage Damages[] = {
    {"BadSignature", "Bad signature !", "no ZIP header at offset", FZM_Stored,
     [](std::vector<uint8_t>& b, size_t s) { PatchU32(b, s, 0x12345678); }, false},
    {"Method12", "Bad compression options !", "entry \"data/Next.bin\" uses compression method 12", FZM_Stored,
     [](std::vector<uint8_t>& b, size_t s) { PatchU16(b, s + MethodField, 12); }, false},
    {"DataPastTheEnd", "Bad archive entry !", "entry \"data/Next.bin\" claims 2147483632 bytes of data", FZM_Deflate,
     [](std::vector<uint8_t>& b, size_t s) { PatchU32(b, s + CompressedField, 0x7FFFFFF0); }, false},
    {"StoredSizesDisagree", "Bad archive entry !", "entry \"data/Next.bin\" claims 1000000 bytes from 2000", FZM_Stored,
     [](std::vector<uint8_t>& b, size_t s) { PatchU32(b, s + UncompressedField, 1000000); }, false},
    {"LZMAShorterThanItsHeader", "Bad archive entry !", "entry \"data/Next.bin\" claims 2000 bytes from 8", FZM_LZMA,
     [](std::vector<uint8_t>& b, size_t s) { PatchU32(b, s + CompressedField, 8); }, false},
    {"NameOf256Bytes", "Path is to long !", "has a name of 256 bytes", FZM_Stored,
     [](std::vector<uint8_t>& b, size_t s) { PatchU16(b, s + NameLengthField, 256); }, false},
    {"NameOfSeparators", "Path is to long !", "names no file after its prefix", FZM_Stored,
     [](std::vector<uint8_t>& b, size_t s) { memcpy(&b[s + HeaderSize], "data/////////", 13); }, false},
    {"GarbageDeflate", "Bad archive entry !", "entry \"data/Next.bin\" of", FZM_Deflate,
     [](std::vector<uint8_t>& b, size_t s) { memset(&b[s + HeaderSize + 13], 0xFF, 64); }, true},
    {"BadLZMAProperties", "Bad archive entry !", "its LZMA data cannot be decoded", FZM_LZMA,
     [](std::vector<uint8_t>& b, size_t s) { b[s + HeaderSize + 13 + 4] = 0xFF; }, true},
};

// Tests are named after each case's What field.
INSTANTIATE_TEST_SUITE_P(Cases, ZipDamageTest, testing::ValuesIn(Damages),
                         [](const testing::TestParamInfo<FDamage>& info) { return info.param.What; });

// A missing archive and one of 29 bytes, one short of a header, both end the process with the
// resource-file message.
TEST(ZipMountFileTest, MissingOrTinyArchiveFileIsFatal)
{
    FTestDirectory directory;
    // Twenty-nine bytes, one short of HeaderSize.
    WriteHostFile(directory / "Tiny.zva", std::vector<uint8_t>(29, 0x50));
    for (const char* name : {"Missing.zva", "Tiny.zva"})
    {
        const std::string path = directory / name;
        EXPECT_EXIT(
            {
                PrepareToDie();
                FComPointer<FFileSystemManager> manager = MakeComPointer<FFileSystemManager>();
                manager->Mount(path.c_str());
                exit(0);
            },
            testing::ExitedWithCode(255), "Cannot read resource file !")
            << name;
    }
}
} // namespace
