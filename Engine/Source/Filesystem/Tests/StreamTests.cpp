/*
 * Tests the engine's three stream kinds (memory reader, memory writer appending to a vector, and
 * host file) and the byte layout of the archive reader and writer built on them. The seek and read
 * tests are parameterized by FStreamMaker, so the same expectations run once over a memory stream
 * and once over a file with the same ten bytes. The encoding tests write through FArchiveWrite
 * into a vector by way of FStreamMemoryWrite, then read the bytes back with FArchiveRead over
 * FStreamMemory. Calls that must report a fatal error run under FFatalCapture, which collects the
 * messages so the test can compare them afterwards.
 */
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "Filesystem/StreamRAW.h"
#include "Filesystem/Tests/FilesystemTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
// Each byte equals its offset, so the bytes a read returns show where it began: a read from offset
// 7 yields 7, 8, 9.
const std::vector<uint8_t> TenBytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// Kind becomes the suffix of each parameterized test's name; Make receives the fixture's directory
// so a file-backed stream has somewhere to write its file.
struct FStreamMaker
{
    const char* Kind;
    std::function<FComPointer<FStreamBase>(const FTestDirectory&)> Make;
};

// With the fourth argument false the stream reads TenBytes where it lies; TenBytes is a
// namespace-level constant, so the bytes outlive every stream made here.
FComPointer<FStreamBase> MakeMemory(const FTestDirectory&)
{
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemory(int64_t(TenBytes.size()), TenBytes.data(), false, false));
    return stream;
}

// Each call rewrites ten.bin before opening it for reading (second argument false), so every test
// starts from the same ten bytes.
FComPointer<FStreamBase> MakeFile(const FTestDirectory& directory)
{
    WriteHostFile(directory / "ten.bin", TenBytes);
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamRAW((directory / "ten.bin").c_str(), false));
    return stream;
}

// The directory is a fixture member so it exists for the whole test, outliving the file stream
// that Make opens inside it.
class StreamSeekTest : public testing::TestWithParam<FStreamMaker>
{
protected:
    FTestDirectory Directory;
};

// The cases run in order on one stream, so each relative seek starts where the previous case left
// off, and every result must land inside [0, 10].
TEST_P(StreamSeekTest, SeeksClampToTheStream)
{
    FComPointer<FStreamBase> stream = GetParam().Make(Directory);
    ASSERT_TRUE(stream && stream->IsOpen());
    ASSERT_EQ(stream->GetSize(), 10);

    struct FCase
    {
        const char* What;
        std::function<int64_t(FStreamBase*)> Seek;
        int64_t Expected;
    };
    // Traced: start 4 gives 4, +3 gives 7, +100 clamps to 10, -4 gives 6, INT64_MIN clamps to 0.
    // SeekFromEnd counts backwards from the end, so 3 gives 10 - 3 = 7, 20 clamps to 0 and -5
    // clamps to 10. INT64_MAX from the start clamps to 10.
    const FCase cases[] = {
        {"start -1", [](FStreamBase* s) { return s->SeekFromStart(-1); }, 0},
        {"start 4", [](FStreamBase* s) { return s->SeekFromStart(4); }, 4},
        {"current +3", [](FStreamBase* s) { return s->SeekFromCurrent(3); }, 7},
        {"current past end", [](FStreamBase* s) { return s->SeekFromCurrent(100); }, 10},
        {"current -4", [](FStreamBase* s) { return s->SeekFromCurrent(-4); }, 6},
        {"current huge negative", [](FStreamBase* s) { return s->SeekFromCurrent(INT64_MIN); }, 0},
        {"end 0", [](FStreamBase* s) { return s->SeekFromEnd(0); }, 10},
        {"end 3", [](FStreamBase* s) { return s->SeekFromEnd(3); }, 7},
        {"end size + 10", [](FStreamBase* s) { return s->SeekFromEnd(20); }, 0},
        {"end -5", [](FStreamBase* s) { return s->SeekFromEnd(-5); }, 10},
        {"start huge", [](FStreamBase* s) { return s->SeekFromStart(INT64_MAX); }, 10},
    };
    for (const FCase& c : cases)
    {
        // The returned position and GetPosition must agree for each case, so a seek cannot report
        // one position while leaving the stream at another.
        EXPECT_EQ(c.Seek(stream.Get()), c.Expected) << c.What;
        EXPECT_EQ(stream->GetPosition(), c.Expected) << c.What;
    }
}

TEST_P(StreamSeekTest, ReadsStopAtTheEnd)
{
    FComPointer<FStreamBase> stream = GetParam().Make(Directory);
    ASSERT_TRUE(stream && stream->IsOpen());
    uint8_t buffer[16];
    // Filling with 0xEE shows any byte that a read writes beyond the count it returns.
    memset(buffer, 0xEE, sizeof(buffer));

    stream->SeekFromStart(7);
    // Only 3 bytes remain after offset 7, so a request for 16 returns 3 and buffer[3] must still
    // hold 0xEE.
    EXPECT_EQ(stream->Read(buffer, 16), 3);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 3), std::vector<uint8_t>({7, 8, 9}));
    EXPECT_EQ(buffer[3], 0xEE);
    EXPECT_EQ(stream->GetPosition(), 10);

    // At the end a read returns 0 and leaves the position at 10; a negative size also returns 0.
    EXPECT_EQ(stream->Read(buffer, 4), 0);
    EXPECT_EQ(stream->GetPosition(), 10);
    EXPECT_EQ(stream->Read(buffer, -4), 0);

    stream->SeekFromStart(0);
    EXPECT_EQ(stream->Read(buffer, 10), 10);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), TenBytes);
}

// Each TEST_P above runs twice, and its name ends in Memory or File.
INSTANTIATE_TEST_SUITE_P(Kinds, StreamSeekTest,
                         testing::Values(FStreamMaker{"Memory", MakeMemory}, FStreamMaker{"File", MakeFile}),
                         [](const testing::TestParamInfo<FStreamMaker>& info) { return info.param.Kind; });

// With the fourth argument true the stream copies the block at construction, so overwriting the
// source with 0xFF afterwards must not change what is read. Writing to this reader returns 0, and
// a null block is not open even with a size of 10.
TEST(StreamMemoryTest, CopyOwnsItsBlockAndNullIsNotOpen)
{
    std::vector<uint8_t> source = TenBytes;
    FComPointer<FStreamBase> copy;
    copy.Attach(new FStreamMemory(int64_t(source.size()), source.data(), false, true));
    source.assign(source.size(), 0xFF);
    uint8_t buffer[10];
    ASSERT_EQ(copy->Read(buffer, 10), 10);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 10), TenBytes);
    EXPECT_STREQ(copy->GetName(), "<memory stream>");
    EXPECT_EQ(copy->Write(buffer, 10), 0);

    FComPointer<FStreamBase> empty;
    empty.Attach(new FStreamMemory(10, nullptr, false, false));
    EXPECT_FALSE(empty->IsOpen());
}

// A memory stream completes an async read inside the call, with no Poll. Asking for 8 bytes at
// offset 6 transfers 6 through 9, that is 4 bytes, and leaves the stream position at 0 because the
// offset is given explicitly. Offsets at or beyond the end, and negative ones, fail with 0 bytes
// transferred.
TEST(StreamMemoryTest, AsyncReadCopiesAtOnceUpToTheEnd)
{
    FComPointer<FStreamBase> stream = MakeMemory(FTestDirectory());
    uint8_t buffer[8] = {};
    FComPointer<FIOAsyncOperation> operation;

    stream->ReadAsync(operation, buffer, 8, 6);
    ASSERT_TRUE(operation);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_TRUE(operation->HasSucceeded());
    EXPECT_EQ(operation->GetBytesTransferred(), 4);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>({6, 7, 8, 9}));
    EXPECT_EQ(stream->GetPosition(), 0);

    for (int64_t offset : {int64_t(10), int64_t(-1), int64_t(50)})
    {
        stream->ReadAsync(operation, buffer, 1, offset);
        EXPECT_TRUE(operation->IsDone());
        EXPECT_FALSE(operation->HasSucceeded()) << offset;
        EXPECT_EQ(operation->GetBytesTransferred(), 0) << offset;
    }
}

// The writer appends into the caller's vector and can neither read nor seek. A zero-byte write
// reserves nothing; the first real write reserves 128. A 200-byte write then needs 201, more than
// 128, and the capacity becomes exactly 201. SeekFromEnd returns the unchanged position 201, and
// ReadAsync leaves the operation null.
TEST(StreamMemoryWriteTest, GrowsInStepsOfAtLeast128Bytes)
{
    std::vector<uint8_t> target;
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemoryWrite(&target));
    EXPECT_FALSE(stream->CanRead());
    EXPECT_FALSE(stream->CanSeek());

    uint8_t byte = 0x5A;
    EXPECT_EQ(stream->Write(&byte, 0), 0);
    EXPECT_EQ(target.capacity(), 0u);
    EXPECT_EQ(stream->Write(&byte, 1), 1);
    EXPECT_EQ(target.size(), 1u);
    EXPECT_EQ(target.capacity(), 128u);

    std::vector<uint8_t> big(200, 0x11);
    EXPECT_EQ(stream->Write(big.data(), 200), 200);
    EXPECT_EQ(target.size(), 201u);
    EXPECT_EQ(target.capacity(), 201u);
    EXPECT_EQ(target[0], 0x5A);
    EXPECT_EQ(target[200], 0x11);
    EXPECT_EQ(stream->GetPosition(), 201);
    EXPECT_EQ(stream->GetSize(), 201);
    EXPECT_EQ(stream->SeekFromEnd(5), 201);

    FComPointer<FIOAsyncOperation> operation;
    stream->ReadAsync(operation, big.data(), 1, 0);
    EXPECT_FALSE(operation);
}

// An archive writes value by value: a megabyte of one-byte writes must not reallocate (and
// copy everything written so far) once every 128 bytes.
TEST(StreamMemoryWriteTest, ManySmallWritesReallocateLogarithmically)
{
    std::vector<uint8_t> target;
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemoryWrite(&target));
    int reallocations = 0;
    size_t capacity = 0;
    for (uint32_t i = 0; i < (1u << 20); ++i)
    {
        // The value written at i is i * 7 truncated to a byte, so target[12345] shows that byte
        // 12345 landed at its own offset.
        const uint8_t byte = uint8_t(i * 7);
        ASSERT_EQ(stream->Write(&byte, 1), 1);
        // Capacity is sampled after every write, so each change is counted as one reallocation.
        if (target.capacity() != capacity)
        {
            capacity = target.capacity();
            ++reallocations;
        }
    }
    ASSERT_EQ(target.size(), size_t(1) << 20);
    EXPECT_EQ(target[12345], uint8_t(12345 * 7));
    // Growth by half from 128 bytes reaches 1 MiB in about 23 steps; growth by 128 bytes took 8192.
    EXPECT_LE(reallocations, 30);
}

// The target already holds 3 bytes, so the writer's position is 3 and the refused seeks return it.
// Each of the three refused calls logs "Not supported !" once; the capture must exist before them.
TEST(StreamMemoryWriteTest, ReadAndSeekAreFatal)
{
    std::vector<uint8_t> target(3);
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemoryWrite(&target));
    FFatalCapture capture;
    uint8_t buffer[4];
    EXPECT_EQ(stream->Read(buffer, 4), 0);
    EXPECT_EQ(stream->SeekFromStart(0), 3);
    EXPECT_EQ(stream->SeekFromCurrent(1), 3);
    EXPECT_EQ(FFatalCapture::Messages(), std::vector<std::string>(3, "Not supported !"));
}

// In write mode a read returns 0. Seeking back to 2 and writing 3 bytes overwrites in place and
// leaves the size at 10; writing at the end grows it to 11. The inner scope releases the writer
// before the file is checked.
TEST(StreamFileTest, ModesRefuseTheOtherDirection)
{
    FTestDirectory directory;
    const std::string path = directory / "out.bin";
    {
        FComPointer<FStreamBase> writer;
        writer.Attach(new FStreamRAW(path.c_str(), true));
        ASSERT_TRUE(writer->IsOpen());
        uint8_t buffer[4];
        EXPECT_EQ(writer->Read(buffer, 4), 0);
        EXPECT_EQ(writer->Write(TenBytes.data(), 10), 10);
        EXPECT_EQ(writer->SeekFromStart(2), 2);
        const uint8_t patch[3] = {0xA0, 0xA1, 0xA2};
        EXPECT_EQ(writer->Write(patch, 3), 3);
        EXPECT_EQ(writer->GetSize(), 10);
        writer->SeekFromEnd(0);
        EXPECT_EQ(writer->Write(patch, 1), 1);
        EXPECT_EQ(writer->GetSize(), 11);
    }
    // Traced: 0 1 stay, 2 3 4 become A0 A1 A2, 5 to 9 stay, and the final A0 is the byte appended
    // at the end.
    EXPECT_EQ(ReadHostFile(path), std::vector<uint8_t>({0, 1, 0xA0, 0xA1, 0xA2, 5, 6, 7, 8, 9, 0xA0}));

    FComPointer<FStreamBase> reader;
    reader.Attach(new FStreamRAW(path.c_str(), false));
    ASSERT_TRUE(reader->IsOpen());
    EXPECT_STREQ(reader->GetName(), path.c_str());
    // A reader refuses writes, and the file keeps its 11 bytes.
    EXPECT_EQ(reader->Write(TenBytes.data(), 10), 0);
    EXPECT_EQ(ReadHostFile(path).size(), 11u);

    // A second writer truncates.
    FComPointer<FStreamBase> again;
    again.Attach(new FStreamRAW(path.c_str(), true));
    // Opening for write empties the file at once, before anything is written.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(StreamFileTest, MissingFilesAndDirectoriesAreNotOpen)
{
    FTestDirectory directory;
    FComPointer<FStreamBase> missing;
    // A missing file and a directory path both give a stream that reports not open.
    missing.Attach(new FStreamRAW((directory / "missing.bin").c_str(), false));
    EXPECT_FALSE(missing->IsOpen());
    FComPointer<FStreamBase> folder;
    folder.Attach(new FStreamRAW(directory.Get().c_str(), false));
    EXPECT_FALSE(folder->IsOpen());
}

TEST(StreamFileTest, AsyncReadReportsItsResult)
{
    FTestDirectory directory;
    FComPointer<FStreamBase> stream = MakeFile(directory);
    uint8_t buffer[8] = {};
    FComPointer<FIOAsyncOperation> operation;

    // A file stream's async read needs Poll before its state is checked. Asking for 8 bytes at
    // offset 5 transfers 5 bytes, 5 to 9, and the stream position stays 0.
    stream->ReadAsync(operation, buffer, 8, 5);
    ASSERT_TRUE(operation);
    operation->Poll();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_TRUE(operation->HasSucceeded());
    EXPECT_EQ(operation->GetBytesTransferred(), 5);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), std::vector<uint8_t>({5, 6, 7, 8, 9}));
    EXPECT_EQ(stream->GetPosition(), 0);

    stream->ReadAsync(operation, buffer, 4, 10);
    operation->Poll();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FALSE(operation->HasSucceeded());
    // At offset 10, the end, the read fails with -1 transferred, where the memory stream reports
    // 0.
    EXPECT_EQ(operation->GetBytesTransferred(), -1);

    FComPointer<FStreamBase> writer;
    writer.Attach(new FStreamRAW((directory / "w.bin").c_str(), true));
    // A write-mode stream fails an async read at once, with no Poll, reporting -1.
    writer->ReadAsync(operation, buffer, 4, 0);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FALSE(operation->HasSucceeded());
    EXPECT_EQ(operation->GetBytesTransferred(), -1);
}

TEST(StreamFileTest, TransfersOf4GiBAreFatal)
{
    FTestDirectory directory;
    FComPointer<FStreamBase> stream = MakeFile(directory);
    FComPointer<FStreamBase> writer;
    writer.Attach(new FStreamRAW((directory / "w.bin").c_str(), true));
    FFatalCapture capture;
    uint8_t buffer[4];
    // Each transfer of 2^32 bytes is refused with its fatal message before any byte moves, though
    // the buffer holds only 4: Read and Write return 0 and the async read completes failed with
    // -1.
    const int64_t huge = int64_t(1) << 32;
    EXPECT_EQ(stream->Read(buffer, huge), 0);
    EXPECT_EQ(writer->Write(buffer, huge), 0);
    FComPointer<FIOAsyncOperation> operation;
    stream->ReadAsync(operation, buffer, huge, 0);
    EXPECT_TRUE(operation->IsDone());
    EXPECT_FALSE(operation->HasSucceeded());
    EXPECT_EQ(operation->GetBytesTransferred(), -1);
    EXPECT_EQ(FFatalCapture::Messages(),
              std::vector<std::string>({"ReadSize > 4GB - operation not supported !",
                                        "WriteSize > 4GB - operation not supported !",
                                        "ReadSize > 4GB - operation not supported !"}));
}

// Encodings ------------------------------------------------------------------------------

struct FEncodedArchive
{
    // Bytes is declared before Writer, so it is built first and destroyed last, while the writer's
    // stream still appends into it.
    std::vector<uint8_t> Bytes;
    FComPointer<FArchiveWrite> Writer;

    FEncodedArchive()
    {
        FComPointer<FStreamBase> stream;
        stream.Attach(new FStreamMemoryWrite(&Bytes));
        Writer = MakeComPointer<FArchiveWrite>(stream);
    }
};

// The stream reads the caller's vector without owning it; the vector must outlive the returned
// reader.
FComPointer<FArchiveRead> ReaderOver(const std::vector<uint8_t>& bytes)
{
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamMemory(int64_t(bytes.size()), bytes.data(), false, false));
    return MakeComPointer<FArchiveRead>(stream);
}

// A string is a 4-byte little-endian length, its characters, then a 0: "abc" takes
// 3,0,0,0,a,b,c,0, 8 bytes. The empty string adds only its 4-byte length, 12 bytes in all, with no
// terminator.
TEST(ArchiveEncodingTest, StringsCarryLengthAndTerminator)
{
    FEncodedArchive archive;
    archive.Writer->WriteString("abc");
    EXPECT_EQ(archive.Bytes, std::vector<uint8_t>({3, 0, 0, 0, 'a', 'b', 'c', 0}));
    archive.Writer->WriteString("");
    EXPECT_EQ(archive.Bytes.size(), 12u);
    EXPECT_EQ(std::vector<uint8_t>(archive.Bytes.begin() + 8, archive.Bytes.end()), std::vector<uint8_t>(4, 0));

    FComPointer<FArchiveRead> reader = ReaderOver(archive.Bytes);
    std::string text = "stale";
    // ReadString replaces the destination, so "stale" must not survive in either read.
    reader->ReadString(text);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(reader->GetStream()->GetPosition(), 8);
    text = "stale";
    reader->ReadString(text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(reader->GetStream()->GetPosition(), 12);
}

// Values are their raw in-memory bytes; a vector is an 8-byte count followed by its elements.
// Traced size: 4 + 1 + 8 for the scalars, 8 + 12 for three uint32, and 8 for the empty vector, 41
// bytes, which the reader must consume exactly.
TEST(ArchiveEncodingTest, ValuesAndVectorsAreRawLittleEndian)
{
    FEncodedArchive archive;
    const uint32_t word = 0x11223344;
    const double number = 1.5;
    const std::vector<uint32_t> values = {1, 2, 0xA0B0C0D0};
    archive.Writer->WriteValue(word).WriteValue(uint8_t(7)).WriteValue(number);
    archive.Writer->WriteVector(values).WriteVector(std::vector<uint16_t>());

    std::vector<uint8_t> expected = {0x44, 0x33, 0x22, 0x11, 7};
    const uint8_t* doubleBytes = reinterpret_cast<const uint8_t*>(&number);
    expected.insert(expected.end(), doubleBytes, doubleBytes + 8);
    expected.insert(expected.end(), {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0});
    expected.insert(expected.end(), 8, 0);
    EXPECT_EQ(archive.Bytes, expected);

    FComPointer<FArchiveRead> reader = ReaderOver(archive.Bytes);
    uint32_t readWord = 0;
    uint8_t readByte = 0;
    double readNumber = 0;
    std::vector<uint32_t> readValues;
    // Starting with one element shows that reading a zero count clears the destination.
    std::vector<uint16_t> readEmpty = {9};
    reader->ReadValue(readWord).ReadValue(readByte).ReadValue(readNumber).ReadVector(readValues).ReadVector(readEmpty);
    EXPECT_EQ(readWord, word);
    EXPECT_EQ(readByte, 7);
    EXPECT_EQ(readNumber, number);
    EXPECT_EQ(readValues, values);
    EXPECT_TRUE(readEmpty.empty());
    EXPECT_EQ(reader->GetStream()->GetPosition(), int64_t(archive.Bytes.size()));
}

TEST(ArchiveEncodingTest, ShortReadLeavesTheDestination)
{
    const std::vector<uint8_t> bytes = {0xAA, 0xBB};
    FComPointer<FArchiveRead> reader = ReaderOver(bytes);
    uint32_t value = 0x01020304;
    reader->ReadValue(value);
    // Only 2 of 4 bytes are present: they replace the low two bytes (little endian) and the high
    // two remain, 0x01020304 becoming 0x0102BBAA.
    EXPECT_EQ(value, 0x0102BBAAu);
}

// Lengths and counts come from the file: one that the rest of the stream cannot hold is
// refused before anything is allocated for it.
TEST(ArchiveEncodingTest, DamagedLengthsAreRefusedBeforeAllocating)
{
    struct FCase
    {
        const char* What;
        std::vector<uint8_t> Bytes;
    };
    // Each damaged case ends with an empty destination and the stream at its end. "count
    // overflowing by size" stores 2^62, and 2^62 elements of 4 bytes is 2^64, which wraps to 0 in
    // 64 bits; "one element short" needs 12 bytes where 10 remain.
    const FCase cases[] = {
        {"string of 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}},
        {"string missing its terminator", {3, 0, 0, 0, 'a', 'b', 'c'}},
        {"vector of 2^64-1", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}},
        {"vector one element short", {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0}},
        {"count overflowing by size", {0, 0, 0, 0, 0, 0, 0, 0x40, 1, 2, 3, 4}},
    };
    for (const FCase& c : cases)
    {
        FComPointer<FArchiveRead> reader = ReaderOver(c.Bytes);
        // The case name's first letter picks the reader: a string for names starting with 's', a
        // uint32 vector otherwise.
        if (c.What[0] == 's')
        {
            std::string text = "stale";
            reader->ReadString(text);
            EXPECT_EQ(text, "") << c.What;
        }
        else
        {
            std::vector<uint32_t> values = {5};
            reader->ReadVector(values);
            EXPECT_TRUE(values.empty()) << c.What;
        }
        EXPECT_EQ(reader->GetStream()->GetPosition(), int64_t(c.Bytes.size())) << c.What;
    }
}

// A count is checked against the least bytes an item takes: the largest count the rest can
// hold passes, one more is damage with the count 0 and the stream at its end. The stored
// value is still told, for a refusal that names it.
TEST(ArchiveEncodingTest, CountsAreCheckedAgainstTheBytesLeft)
{
    // Count is what the caller receives after the check; Stored is the value read from the bytes
    // before it; ItemBytes is the least size one item takes.
    struct FCase
    {
        const char* What;
        std::vector<uint8_t> Bytes;
        uint64_t ItemBytes;
        bool Fits;
        uint32_t Count;
        uint32_t Stored;
    };
    // Four items of 4 bytes need 16 where 12 remain, so they are refused. An item size of 0 still
    // refuses a count of 1 with no bytes left. A count cut to 2 bytes stores 0.
    const FCase cases[] = {
        {"three 4-byte items in 12 bytes", {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, 4, true, 3, 3},
        {"four 4-byte items in 12 bytes", {4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, 4, false, 0, 4},
        {"zero items in no bytes", {0, 0, 0, 0}, 16, true, 0, 0},
        {"one item of no stated size in no bytes", {1, 0, 0, 0}, 0, false, 0, 1},
        {"4 Gi items of 2 bytes", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, 2, false, 0, 0xFFFFFFFFu},
        {"count cut short", {7, 0}, 1, false, 0, 0},
    };
    for (const FCase& c : cases)
    {
        FComPointer<FArchiveRead> reader = ReaderOver(c.Bytes);
        uint32_t count = 99;
        EXPECT_EQ(reader->ReadCount(count, c.ItemBytes), c.Fits) << c.What;
        EXPECT_EQ(count, c.Count) << c.What;
        EXPECT_EQ(reader->IsDamaged(), !c.Fits) << c.What;
        // On success only the 4-byte count has been consumed; on refusal the stream is left at its
        // end.
        EXPECT_EQ(reader->GetStream()->GetPosition(), c.Fits ? 4 : int64_t(c.Bytes.size())) << c.What;

        // The same read again, telling the stored value.
        FComPointer<FArchiveRead> again = ReaderOver(c.Bytes);
        uint32_t stored = 99;
        // Given a pointer, ReadCount also reports the stored value, which holds even when the
        // count itself is set to 0.
        EXPECT_EQ(again->ReadCount(count, c.ItemBytes, &stored), c.Fits) << c.What;
        EXPECT_EQ(count, c.Count) << c.What;
        EXPECT_EQ(stored, c.Stored) << c.What;
    }

    // Wide and signed counts: 2^64 - 1 items of one byte never fit; a negative count is damage.
    // (The readers do not own their bytes: they stay alive beside them.)
    const std::vector<uint8_t> wideBytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    FComPointer<FArchiveRead> wide = ReaderOver(wideBytes);
    // The destination's type sets the count's width: a uint64_t reads 8 bytes, and 2^64 - 1
    // one-byte items cannot fit in the 1 byte left.
    uint64_t wideCount = 5;
    EXPECT_FALSE(wide->ReadCount(wideCount, 1));
    EXPECT_EQ(wideCount, 0u);
    const std::vector<uint8_t> negativeBytes = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    FComPointer<FArchiveRead> negative = ReaderOver(negativeBytes);
    // An int32_t count reads 4 bytes; FF FF FF FF is -1 there, and a negative count is refused
    // with the count set to 0.
    int32_t signedCount = 5;
    EXPECT_FALSE(negative->ReadCount(signedCount, 1));
    EXPECT_EQ(signedCount, 0);
}

// The same encoding through a host file: the inner scope ends the writer before the reader opens
// the file. Traced size: 4 + 13 for the 12-character string and its 0, 8 for the int64, and 8 + 8
// for the count and two floats.
TEST(ArchiveEncodingTest, FileRoundTrip)
{
    FTestDirectory directory;
    const std::string path = directory / "archive.bin";
    {
        FComPointer<FStreamBase> stream;
        stream.Attach(new FStreamRAW(path.c_str(), true));
        FArchiveWrite writer(stream);
        writer.WriteString("Fernwaystone").WriteValue(int64_t(-2)).WriteVector(std::vector<float>({0.5f, -1.0f}));
    }
    FComPointer<FStreamBase> stream;
    stream.Attach(new FStreamRAW(path.c_str(), false));
    FArchiveRead reader(stream);
    std::string text;
    int64_t number = 0;
    std::vector<float> values;
    reader.ReadString(text).ReadValue(number).ReadVector(values);
    EXPECT_EQ(text, "Fernwaystone");
    EXPECT_EQ(number, -2);
    EXPECT_EQ(values, std::vector<float>({0.5f, -1.0f}));
    EXPECT_EQ(std::filesystem::file_size(path), 4u + 13u + 8u + 8u + 8u);
}
} // namespace
