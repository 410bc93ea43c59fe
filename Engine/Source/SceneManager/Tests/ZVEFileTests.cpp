// The ZVE reader over files from the tests' own writer: every field lands where the layout
// puts it, and broken files (cut at every record boundary and inside records, counts and
// indices too large) are refused whole.

#include "SceneManager/ZVEFile.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/ZVETestWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Floats are compared exactly, because the reader is expected to hand back the stored values
// unchanged.
void ExpectRow(const FVector4DFloat& row, const ZVETest::FRow& expected)
{
    EXPECT_EQ(row.x, expected[0]);
    EXPECT_EQ(row.y, expected[1]);
    EXPECT_EQ(row.z, expected[2]);
    EXPECT_EQ(row.w, expected[3]);
}

void ExpectMatrix(const FVector4DFloat (&rows)[4], const ZVETest::FMatrix& expected)
{
    for (int i = 0; i < 4; ++i)
        ExpectRow(rows[i], expected[i]);
}

// The reader is a temporary that lives until Parse returns.
bool Parse(FZVEFile& file, const std::vector<uint8_t>& bytes)
{
    return file.Parse(*MakeReader(bytes));
}

// A refusal must be a layout error rather than a magic error, must carry a message containing
// errorPart when one is given, and must leave all five lists empty, so no partly read record
// survives.
void ExpectRefused(const std::vector<uint8_t>& bytes, const char* errorPart = nullptr)
{
    FZVEFile file;
    EXPECT_FALSE(Parse(file, bytes));
    EXPECT_FALSE(file.HasWrongMagic());
    EXPECT_FALSE(file.GetError().empty());
    if (errorPart)
    {
        EXPECT_NE(file.GetError().find(errorPart), std::string::npos) << file.GetError();
    }
    EXPECT_TRUE(file.Nodes.empty());
    EXPECT_TRUE(file.Lights.empty());
    EXPECT_TRUE(file.Materials.empty());
    EXPECT_TRUE(file.MeshData.empty());
    EXPECT_TRUE(file.Cameras.empty());
}
} // namespace

// The sample is changed away from its defaults, so a field read from the wrong place shows up as a
// mismatch.
TEST(ZVEFile, EveryFieldOfEveryRecordIsReadFromItsPlace)
{
    ZVETest::FWriter writer = ZVETest::SampleScene();
    writer.Lights[0].AttenuationExp = 1.5f;
    writer.Lights[0].AttenuationFar = 321;
    writer.Lights[0].SourceRadius = 7;
    writer.Lights[0].SourceLength = 9;
    writer.Materials[2].Texture2 = "Textures/Normal.dds";
    writer.Materials[2].Texture3 = "Textures/MRO.dds";
    writer.MeshData[1].Components = 0x11;
    // Twenty distinct values make any swap or shift between vertex components visible.
    writer.MeshData[1].Vertices[2].Values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    FZVEFile file;
    ASSERT_TRUE(Parse(file, writer.Write())) << file.GetError();

    ASSERT_EQ(file.Nodes.size(), writer.Nodes.size());
    for (size_t i = 0; i < writer.Nodes.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(file.Nodes[i].Name, writer.Nodes[i].Name);
        // The writer stores an integer word and the reader a bool; any non-zero word reads as
        // true, as the shadow word 5 does below.
        EXPECT_EQ(file.Nodes[i].CastsShadows, writer.Nodes[i].CastsShadows != 0);
        ExpectMatrix(file.Nodes[i].Transform, writer.Nodes[i].Transform);
        EXPECT_EQ(file.Nodes[i].MeshDataIndex, writer.Nodes[i].MeshData);
        EXPECT_EQ(file.Nodes[i].MaterialIndex, writer.Nodes[i].Material);
    }
    ASSERT_EQ(file.Lights.size(), writer.Lights.size());
    for (size_t i = 0; i < writer.Lights.size(); ++i)
    {
        SCOPED_TRACE(i);
        const FZVELight& light = file.Lights[i];
        const ZVETest::FLight& expected = writer.Lights[i];
        EXPECT_EQ(light.Name, expected.Name);
        EXPECT_EQ(light.CastsShadows, expected.CastsShadows != 0);
        ExpectMatrix(light.Transform, expected.Transform);
        EXPECT_EQ(light.Kind, expected.Kind);
        ExpectRow(light.Color, expected.Color);
        EXPECT_EQ(light.Intensity, expected.Intensity);
        EXPECT_EQ(light.AttenuationExp, expected.AttenuationExp);
        EXPECT_EQ(light.AttenuationFar, expected.AttenuationFar);
        EXPECT_EQ(light.SourceRadius, expected.SourceRadius);
        EXPECT_EQ(light.SourceLength, expected.SourceLength);
        EXPECT_EQ(light.InnerHalfAngle, expected.InnerHalfAngle);
        EXPECT_EQ(light.OuterHalfAngle, expected.OuterHalfAngle);
    }
    ASSERT_EQ(file.Materials.size(), writer.Materials.size());
    for (size_t i = 0; i < writer.Materials.size(); ++i)
    {
        SCOPED_TRACE(i);
        const FZVEMaterial& material = file.Materials[i];
        const ZVETest::FMaterial& expected = writer.Materials[i];
        EXPECT_EQ(material.Name, expected.Name);
        EXPECT_EQ(material.ShadingModel, expected.Model);
        EXPECT_EQ(material.Flags, expected.Flags);
        ExpectRow(material.ColorA, expected.A);
        ExpectRow(material.ColorB, expected.B);
        ExpectRow(material.FactorsC, expected.C);
        EXPECT_EQ(material.AlbedoTexture, expected.Texture1);
        EXPECT_EQ(material.NormalTexture, expected.Texture2);
        EXPECT_EQ(material.MROTexture, expected.Texture3);
    }
    // The first list keeps the sample's component mask 0x3F, and the second keeps the 0x11 set
    // above.
    ASSERT_EQ(file.MeshData.size(), 2u);
    EXPECT_EQ(file.MeshData[0].Components, 0x3F);
    EXPECT_EQ(file.MeshData[1].Components, 0x11);
    ASSERT_EQ(file.MeshData[1].Vertices.size(), 3u);
    const FZVEVertex& vertex = file.MeshData[1].Vertices[2];
    const float expectedVertex[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const float read[20] = {vertex.Position[0], vertex.Position[1], vertex.Position[2], vertex.Normal[0], vertex.Normal[1],
        vertex.Normal[2], vertex.Tangent[0], vertex.Tangent[1], vertex.Tangent[2], vertex.Binormal[0], vertex.Binormal[1],
        vertex.Binormal[2], vertex.Color[0], vertex.Color[1], vertex.Color[2], vertex.Color[3], vertex.TexCoord0[0],
        vertex.TexCoord0[1], vertex.TexCoord1[0], vertex.TexCoord1[1]};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(read[i], expectedVertex[i]) << "float " << i;
    // The second vertex of the first list: x = 1 (size 1), u = 1.
    EXPECT_EQ(file.MeshData[0].Vertices[1].Position[0], 1.0f);
    EXPECT_EQ(file.MeshData[0].Vertices[1].TexCoord0[0], 1.0f);
    ASSERT_EQ(file.Cameras.size(), 2u);
    EXPECT_EQ(file.Cameras[0].Name, "Main");
    ExpectMatrix(file.Cameras[0].Transform, ZVETest::Translation(0, 10, 20));
    EXPECT_EQ(file.Cameras[0].FieldOfView, 40.0f);
    // A field of view of 200 comes back as stored, without being clamped.
    EXPECT_EQ(file.Cameras[1].FieldOfView, 200.0f);
}

TEST(ZVEFile, EdgeCasesOfTheLayout)
{
    // Only the magic and five zero counts: five empty lists.
    {
        FZVEFile file;
        ASSERT_TRUE(Parse(file, ZVETest::FWriter().Write()));
        EXPECT_TRUE(file.Nodes.empty() && file.Lights.empty() && file.Materials.empty() && file.MeshData.empty() &&
                    file.Cameras.empty());
    }
    // Blended and additive together keep both bits; an empty name is followed directly by
    // the next field; a vertex list of 0 vertices reads as empty.
    {
        ZVETest::FWriter writer;
        writer.Materials = {{"", 1, 0x03, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, "", "", ""}};
        writer.MeshData = {ZVETest::FMeshData{0x01, 7, {}}};
        writer.Nodes = {{"", 5, ZVETest::Translation(4, 5, 6), 0, 0}};
        writer.Cameras = {{"", ZVETest::Identity(), 33}};
        const std::vector<uint8_t> bytes = writer.Write();
        // Magic, node count, then the node: its name length 0 and, right after it, the
        // shadow word 5.
        uint32_t word = 0;
        memcpy(&word, bytes.data() + 4, 4);
        EXPECT_EQ(word, 1u);
        // The shadow word sits at offset 12: 4 bytes of magic, 4 of node count, then 4 of name
        // length 0 with no name bytes after them.
        memcpy(&word, bytes.data() + 12, 4);
        EXPECT_EQ(word, 5u);
        FZVEFile file;
        ASSERT_TRUE(Parse(file, bytes)) << file.GetError();
        ASSERT_EQ(file.Materials.size(), 1u);
        EXPECT_EQ(file.Materials[0].Flags, 0x03);
        EXPECT_EQ(file.Materials[0].Name, "");
        ASSERT_EQ(file.MeshData.size(), 1u);
        EXPECT_TRUE(file.MeshData[0].Vertices.empty());
        EXPECT_EQ(file.MeshData[0].Components, 0x01);
        ASSERT_EQ(file.Nodes.size(), 1u);
        EXPECT_TRUE(file.Nodes[0].CastsShadows);
        ExpectMatrix(file.Nodes[0].Transform, ZVETest::Translation(4, 5, 6));
        ASSERT_EQ(file.Cameras.size(), 1u);
        EXPECT_EQ(file.Cameras[0].FieldOfView, 33.0f);
    }
    // The magic comes first, as the bytes 03 12 78 34; an empty file is 24 bytes.
    {
        const std::vector<uint8_t> bytes = ZVETest::FWriter().Write();
        // 24 = 4 bytes of magic + 5 counts × 4 bytes.
        ASSERT_EQ(bytes.size(), 24u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x03, 0x12, 0x78, 0x34}));
    }
}

TEST(ZVEFile, AWrongMagicStopsAtOnce)
{
    // The magic in reversed byte order, a magic cut to three bytes, and an empty input are all
    // reported as a wrong magic.
    for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{0x34, 0x78, 0x12, 0x03, 0, 0, 0, 0},
             std::vector<uint8_t>{0x03, 0x12, 0x78}, std::vector<uint8_t>{}})
    {
        FZVEFile file;
        EXPECT_FALSE(Parse(file, bytes));
        EXPECT_TRUE(file.HasWrongMagic());
    }
    ZVETest::FWriter writer = ZVETest::SampleScene();
    // This differs from the accepted magic only in its lowest byte, and the rest of the file is
    // refused unread.
    writer.Magic = 0x34781204;
    FZVEFile file;
    EXPECT_FALSE(Parse(file, writer.Write()));
    EXPECT_TRUE(file.HasWrongMagic());
    EXPECT_TRUE(file.Nodes.empty());
}

TEST(ZVEFile, AFileCutAtAnyBoundaryOrInsideARecordIsRefused)
{
    ZVETest::FWriter writer = ZVETest::SampleScene();
    writer.Materials[0].Texture1 = "Textures/Albedo.dds";
    const std::vector<uint8_t> bytes = writer.Write();
    std::vector<size_t> cuts;
    // Each record boundary is cut at the boundary itself, 1 byte past it and 5 bytes past it; the
    // end of the whole file is skipped because that is the complete file.
    for (size_t end : writer.Boundaries())
    {
        if (end == bytes.size())
            continue;
        cuts.push_back(end);
        cuts.push_back(end + 1);
        cuts.push_back(end + 5);
    }
    // Every cut inside the first node and the first mesh data.
    for (size_t cut = 8; cut < writer.Boundaries()[2]; ++cut)
        cuts.push_back(cut);
    ASSERT_GT(cuts.size(), 40u);
    for (size_t cut : cuts)
    {
        // Cuts below 4 would end inside the magic and report a wrong magic, which ExpectRefused
        // does not accept; a cut at the full size is no cut.
        if (cut < 4 || cut >= bytes.size())
            continue;
        SCOPED_TRACE(cut);
        ExpectRefused(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
    }
}

TEST(ZVEFile, CountsAndIndicesTooLargeAreRefused)
{
    struct FCase
    {
        const char* Name;
        std::vector<uint8_t> Bytes;
        const char* Error;
    };
    std::vector<FCase> cases;
    {
        ZVETest::FWriter writer;
        // A node count of 0xFFFFFFFF with no bytes after it.
        writer.U32(0x34781203).U32(0xFFFFFFFFu);
        cases.push_back({"node count", writer.Bytes, "node"});
    }
    {
        ZVETest::FWriter writer;
        writer.U32(0x34781203).U32(0).U32(2);
        // One light of 117 bytes only.
        writer.String("L").U32(0).Matrix(ZVETest::Identity()).U8(2).Row({1, 1, 1, 1});
        for (int i = 0; i < 7; ++i)
            writer.F32(0);
        writer.U32(0).U32(0).U32(0);
        cases.push_back({"light count", writer.Bytes, "light"});
    }
    {
        ZVETest::FWriter writer;
        writer.U32(0x34781203).U32(0).U32(0).U32(0).U32(1);
        // The count of 0x10000000 vertices promises far more data than the few bytes that follow.
        writer.U16(0x3F).U32(0).U32(0x10000000u); // 268 million vertices, 20 GB
        writer.U32(0);
        cases.push_back({"vertex count", writer.Bytes, "mesh-data"});
    }
    {
        ZVETest::FWriter writer;
        writer.U32(0x34781203).U32(0).U32(0).U32(1);
        // The count fields before this ask for one material, whose name length claims far more
        // than the 100 padding bytes that follow.
        writer.U32(0x7FFFFFFFu); // a name of 2 GB
        const std::vector<uint8_t> padding(100, 0);
        writer.Raw(padding.data(), padding.size());
        cases.push_back({"string length", writer.Bytes, "material"});
    }
    {
        ZVETest::FWriter file = ZVETest::SampleScene();
        // The sample has two mesh-data lists, so index 2 is one past the end, and the message
        // names both numbers.
        file.Nodes[2].MeshData = 2; // two lists
        cases.push_back({"mesh-data index", file.Write(), "mesh data 2 of 2"});
    }
    {
        ZVETest::FWriter file = ZVETest::SampleScene();
        // 65535 against three materials must be refused when the file is read, not later when it
        // is built.
        file.Nodes[1].Material = 0xFFFF;
        cases.push_back({"material index", file.Write(), "material 65535 of 3"});
    }
    {
        // A node without any list to point into.
        ZVETest::FWriter file;
        // Its indices 0 and 0 point into empty lists, so even the lowest index is out of range.
        file.Nodes = {{"Alone", 0, ZVETest::Identity(), 0, 0}};
        cases.push_back({"no lists", file.Write(), "node 0"});
    }
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ExpectRefused(c.Bytes, c.Error);
    }
}

TEST(ZVEFile, ValuesAreTakenAsStored)
{
    // Kinds, models and values outside their tables are the builder's business.
    ZVETest::FWriter writer;
    ZVETest::FLight light;
    light.Kind = 9;
    // A NaN intensity, an unknown kind and colour components outside 0..1 are kept as they are.
    light.Intensity = std::numeric_limits<float>::quiet_NaN();
    light.Color = {-1, 2, 0.5f, 7};
    writer.Lights = {light};
    writer.Materials = {{"M", 200, 0xC0, {1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}, "", "", ""}};
    FZVEFile file;
    ASSERT_TRUE(Parse(file, writer.Write()));
    EXPECT_EQ(file.Lights[0].Kind, 9);
    // NaN never compares equal to itself, so isnan is used here instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(file.Lights[0].Intensity));
    ExpectRow(file.Lights[0].Color, {-1, 2, 0.5f, 7});
    EXPECT_EQ(file.Materials[0].ShadingModel, 200);
    // The high flag bits 0xC0 survive reading, just as 0x03 did in the edge-case test.
    EXPECT_EQ(file.Materials[0].Flags, 0xC0);
}
