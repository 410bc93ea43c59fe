// Mesh-data records as files hold them: what the writer writes reads back the same, and
// records whose sizes, counts or indices do not fit are refused before any buffer exists.

#include "SceneManager/SceneMeshDataRecord.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneMeshDataRecordSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace
{
// Serializes through record.Write. The tests use this both to make their inputs and to compare a
// round trip byte for byte.
std::vector<uint8_t> Bytes(const FSceneMeshDataRecord& record)
{
    return WriteToBytes([&](FArchiveWrite& archive) { record.Write(archive); });
}

bool Reads(const std::vector<uint8_t>& bytes)
{
    FSceneMeshDataRecord record;
    FComPointer<FArchiveRead> reader = MakeReader(bytes);
    // Read takes the reader by reference, so a refused record leaves its state in the reader for
    // the check below.
    const bool read = record.Read(*reader);
    // Read's result must agree with the reader's damaged flag: a refusal has to mark the reader
    // damaged, and a success must leave it undamaged. EXPECT_EQ records a mismatch without ending
    // the test.
    EXPECT_EQ(read, !reader->IsDamaged());
    return read;
}

// Offset of the vertex data size: key 8, index format 4, strides 16, element count 8,
// elements 52 each, vertex and triangle counts 8, bounds 32.
size_t VertexSizeOffset(const FSceneMeshDataRecord& record)
{
    // For the rigid sample, which has two elements, the offset is 8 + 4 + 16 + 8 + 104 + 8 + 32 =
    // 180.
    return 8 + 4 + 16 + 8 + 52 * record.Declaration->GetVertexElements().size() + 8 + 32;
}

void PutWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    // Overwrites four bytes in place, in host byte order. offset + 4 must lie within bytes.
    memcpy(bytes.data() + offset, &value, 4);
}
} // namespace

TEST(SceneMeshDataRecord, WrittenRecordsReadBackTheSame)
{
    for (bool blendShaped : {false, true})
    {
        SCOPED_TRACE(blendShaped);
        const std::vector<uint8_t> bytes = Bytes(MakeSampleMeshRecord(blendShaped));
        FSceneMeshDataRecord record;
        ASSERT_TRUE(record.Read(*MakeReader(bytes)));
        // The keys are the ones MakeSampleMeshRecord sets, so reading restored the header and not
        // just a default record.
        EXPECT_EQ(record.Key, blendShaped ? 0x1234u : 0x5678u);
        EXPECT_EQ(record.Channels.size(), blendShaped ? 2u : 0u);
        // Writing the record that was read must reproduce the original bytes exactly.
        EXPECT_EQ(Bytes(record), bytes);
    }
    FSceneMeshDataRecord empty;
    const std::vector<uint8_t> emptyBytes = Bytes(empty);
    // With no elements or data, the header fields of VertexSizeOffset sum to 76, and 12 + 8 more
    // bytes give 96. The last 8 bytes are the channel count, which the next test overwrites.
    EXPECT_EQ(emptyBytes.size(), 8 + 4 + 16 + 8 + 8 + 32 + 12 + 8u);
    EXPECT_TRUE(Reads(emptyBytes));
}

TEST(SceneMeshDataRecord, RecordsThatDoNotFitAreRefused)
{
    struct FCase
    {
        const char* Fault;
        bool BlendShaped;
        std::function<void(FSceneMeshDataRecord&)> Change;
    };
    // Each case starts from a valid sample and changes one thing. The rigid sample has three
    // 16-byte vertices (48 bytes), so 44 and 64 miss stride x count. Its six index bytes are the
    // 16-bit indices 0, 1, 2: byte 4 = 3 makes the last index equal the vertex count, and byte 5 =
    // 0xFF makes it 0xFF02.
    const std::vector<FCase> cases = {
        {"vertex data shorter than stride x count", false, [](FSceneMeshDataRecord& r) { r.VertexData.resize(44); }},
        {"vertex data longer than stride x count", false, [](FSceneMeshDataRecord& r) { r.VertexData.resize(64); }},
        {"more vertices than the data holds", false, [](FSceneMeshDataRecord& r) { r.VertexCount = 4; }},
        {"index at the vertex count", false, [](FSceneMeshDataRecord& r) { r.IndexData[4] = 3; }},
        {"index far outside", false, [](FSceneMeshDataRecord& r) { r.IndexData[5] = 0xFF; }},
        {"index data shorter than 3 x triangles", false, [](FSceneMeshDataRecord& r) { r.IndexData.resize(4); }},
        {"more triangles than the indices", false, [](FSceneMeshDataRecord& r) { r.TriangleCount = 2; }},
        {"unknown index format", false, [](FSceneMeshDataRecord& r) { r.IndexFormat = FRHIPF_R8G8B8A8UNorm; }},
        {"triangles without vertices", false, [](FSceneMeshDataRecord& r) { r.VertexCount = 0; r.VertexData.clear(); }},
        {"data for an empty mesh", false, [](FSceneMeshDataRecord& r) { r.VertexCount = r.TriangleCount = 0; r.IndexData.clear(); }},
        {"element beyond an explicit stride", false, [](FSceneMeshDataRecord& r) {
             // With slot 0's stride forced to 12, the NORMAL element at offset 12 starts past the
             // stride. The vertex data is resized to 3 x 12 = 36 so that only the element check
             // can refuse the record.
             r.Declaration->SetStride(0, int32_t(0x80000000u | 12u));
             r.Declaration->Build();
             r.VertexData.resize(36);
         }},
        {"element of a format that is not a vertex format", false,
            [](FSceneMeshDataRecord& r) { r.Declaration->AddElement("COLOR", 0, FRHIPF_D32Float, 0, 0, false, 0); }},
        {"per-instance element", false,
            [](FSceneMeshDataRecord& r) { r.Declaration->AddElement("COLOR", 0, FRHIPF_R8G8B8A8UNorm, 0, 0, true, 1); }},
        {"no position", false, [](FSceneMeshDataRecord& r) {
             // Every case that edits elements calls Build again so the declaration's layout
             // matches the change before it is written.
             r.Declaration->RemoveElement("POSITION", 0, 0);
             r.Declaration->Build();
         }},
        {"slot-1 stride without base data", false, [](FSceneMeshDataRecord& r) {
             // The rigid sample has no BaseData, so this new slot-1 stride has no bytes behind it.
             r.Declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 0, 1, false, 0);
             r.Declaration->Build();
         }},
        {"base data shorter than its stride x count", true, [](FSceneMeshDataRecord& r) { r.BaseData.resize(32); }},
        {"blend shapes without base data", true, [](FSceneMeshDataRecord& r) {
             // Slot 0 keeps only a 12-byte POSITION, so 36 bytes of vertex data fit 3 vertices.
             // BaseData is then emptied while the two channels of targets stay.
             r.Declaration->Clear();
             r.Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
             r.Declaration->Build();
             r.VertexData.resize(36);
             r.BaseData.clear();
         }},
        {"blend shapes over a slot 1 that is not the 16-byte layout", true, [](FSceneMeshDataRecord& r) {
             // The COLOR at offset 16 widens slot 1 to 20 bytes. BaseData is resized to 3 x 20 =
             // 60 so that the sizes agree and only the layout rule refuses the record.
             r.Declaration->AddElement("COLOR", 0, FRHIPF_R8G8B8A8UNorm, 16, 1, false, 0);
             r.Declaration->Build();
             r.BaseData.resize(60);
         }},
        {"target data short of one delta per vertex", true, [](FSceneMeshDataRecord& r) { r.Channels[0][1].Data.resize(48); }},
        {"target data beyond one delta per vertex", true, [](FSceneMeshDataRecord& r) { r.Channels[0][1].Data.resize(96); }},
    };
    for (const FCase& entry : cases)
    {
        SCOPED_TRACE(entry.Fault);
        // A fresh sample for each case keeps one case's change from leaking into the next.
        FSceneMeshDataRecord record = MakeSampleMeshRecord(entry.BlendShaped);
        entry.Change(record);
        EXPECT_FALSE(Reads(Bytes(record)));
    }
}

TEST(SceneMeshDataRecord, SizesAndCountsBeyondTheBytesLeftAreRefused)
{
    const FSceneMeshDataRecord rigid = MakeSampleMeshRecord(false);
    const std::vector<uint8_t> bytes = Bytes(rigid);
    const size_t vertexSize = VertexSizeOffset(rigid);
    // 49 is one more than the true 48 bytes; the other two values are far beyond the bytes left
    // and must be refused.
    for (uint32_t claimed : {49u, 0x7FFFFFFFu, 0xFFFFFFFFu})
    {
        std::vector<uint8_t> changed = bytes;
        PutWord(changed, vertexSize, claimed);
        EXPECT_FALSE(Reads(changed)) << claimed;
    }
    // The channel count is the last 8 bytes of a rigid record.
    std::vector<uint8_t> channels = bytes;
    // Used as an 8-byte count, this value is far larger than any number of entries the remaining
    // bytes could hold.
    const uint64_t huge = 0x0FFFFFFFFFFFFFFFull;
    // Overwrites the channel count in place, so the record is otherwise intact and only the count
    // is wrong.
    memcpy(channels.data() + channels.size() - 8, &huge, 8);
    EXPECT_FALSE(Reads(channels));

    const FSceneMeshDataRecord shaped = MakeSampleMeshRecord(true);
    const std::vector<uint8_t> shapedBytes = Bytes(shaped);
    // The second channel's target count sits 8 + 12 bytes before the end (one empty target).
    std::vector<uint8_t> targets = shapedBytes;
    // The same huge value replaces the second channel's target count, so the refusal has to come
    // from the target count rather than the channel count.
    memcpy(targets.data() + targets.size() - 20, &huge, 8);
    EXPECT_FALSE(Reads(targets));

    // Every cut short record is refused.
    for (const std::vector<uint8_t>* whole : {&bytes, &shapedBytes})
        for (size_t length = 0; length < whole->size(); ++length)
            EXPECT_FALSE(Reads(std::vector<uint8_t>(whole->begin(), whole->begin() + length))) << length;
}
