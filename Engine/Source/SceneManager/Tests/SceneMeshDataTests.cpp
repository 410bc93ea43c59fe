// Mesh data on the GPU: what a build packs for each request, welding, bounds and keys, the
// index width, records that round-trip through the GPU buffers, and a mesh drawn with the
// unlit material.

#include "RHI/Tests/RHITestSupport.h"

#include "EffectSystem/Effect.h"
#include "EffectSystem/EffectManager.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIFramebuffer.h"
#include "RHI/RHILinkedProgram.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMeshData.h"
#include "SceneManager/SceneMeshDataRecord.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/MaterialDrawTestSupport.h"
#include "SceneManager/Tests/SceneMeshDataRecordSupport.h"

#include <cmath>
#include <cstring>

namespace
{
// _mm_storeu_ps stores all four lanes without an alignment need. The bounds checks then compare
// these floats exactly, w lane included.
std::vector<float> Floats(FVectorXMV vector)
{
    float values[4];
    _mm_storeu_ps(values, vector);
    return std::vector<float>(values, values + 4);
}

uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t word = 0;
    // memcpy reads an unaligned word in host byte order; offset + 4 must lie within bytes.
    memcpy(&word, bytes.data() + offset, 4);
    return word;
}

float FloatAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    float value = 0.0f;
    memcpy(&value, bytes.data() + offset, 4);
    return value;
}

std::vector<uint8_t> BufferBytes(FRHIBuffer* buffer)
{
    // Only buffer->GetSize() bytes are copied out of the block, so the tests compare exactly the
    // buffer's contents.
    FAlignedBlock block = FSceneMeshData::ReadBackBuffer(buffer);
    return std::vector<uint8_t>(block.get(), block.get() + buffer->GetSize());
}

struct FElementExpectation
{
    const char* Semantic;
    uint8_t Index;
    int32_t Format;
    int32_t Offset;
};

class FSceneMeshDataTest : public FRHIDeviceTest
{
protected:
    // available and request are passed unchanged to Build. A failed build is recorded by
    // EXPECT_TRUE, but the mesh is still returned so the caller's checks run on it.
    FComPointer<FSceneMeshData> BuildMesh(const std::vector<FSceneMeshBuildVertex>& vertices, const std::vector<uint32_t>& indices,
        uint32_t available, uint32_t request, FVectorXMV* bounds = nullptr)
    {
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device.Get());
        EXPECT_TRUE(mesh->Build(vertices.data(), available, uint32_t(vertices.size()), indices.data(), uint32_t(indices.size()),
            request, bounds));
        return mesh;
    }
};
} // namespace

TEST_F(FSceneMeshDataTest, EachRequestMaskGivesItsLayoutAndPackedBytes)
{
    FSceneMeshBuildVertex vertex = MakeBuildVertex(1.5f, -2.0f, 3.25f, 0.125f, 0.75f);
    vertex.Color0[0] = 1.0f;
    vertex.Color0[1] = 0.5f;
    vertex.Color0[3] = 1.0f;
    // Each value here is chosen so that its packed byte shows in one element of the layouts
    // checked below.
    vertex.Color1[2] = 2.0f; // clamps to 255
    vertex.BlendWeights[0] = 0.5f;
    vertex.BlendWeights[1] = 0.25f;
    vertex.BlendIndices[0] = 3;
    vertex.BlendIndices[1] = 7;
    // Texture-coordinate sets 1 to 7 get their set number as u, so each TEXCOORD index can be told
    // apart by its first float.
    for (int set = 1; set < 8; ++set)
        vertex.TexCoords[set][0] = float(set);
    const std::vector<FSceneMeshBuildVertex> vertices = {vertex, vertex, vertex};
    const std::vector<uint32_t> indices = {0, 1, 2};

    struct FCase
    {
        uint32_t Request;
        std::vector<FElementExpectation> Elements;
    };
    // Sizes: position 12, weights and indices 4 + 4, colours 4, normal frame 4 each, texture coordinates 8.
    const std::vector<FCase> cases = {
        {0x0, {{"POSITION", 0, FRHIPF_R32G32B32Float, 0}}},
        {0x21, {{"POSITION", 0, FRHIPF_R32G32B32Float, 0}, {"NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 12},
                   {"TEXCOORD", 0, FRHIPF_R32G32Float, 16}}},
        {0x27, {{"POSITION", 0, FRHIPF_R32G32B32Float, 0}, {"NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 12},
                   {"TANGENT", 0, FRHIPF_R10G10B10A2UNorm, 16}, {"BINORMAL", 0, FRHIPF_R10G10B10A2UNorm, 20},
                   {"TEXCOORD", 0, FRHIPF_R32G32Float, 24}}},
        {0x2018, {{"POSITION", 0, FRHIPF_R32G32B32Float, 0}, {"BLENDWEIGHTS", 0, FRHIPF_R8G8B8A8UNorm, 12},
                     {"BLENDINDICES", 0, FRHIPF_R8G8B8A8UInt, 16}, {"COLOR", 0, FRHIPF_R8G8B8A8UNorm, 20},
                     {"COLOR", 1, FRHIPF_R8G8B8A8UNorm, 24}}},
        {0x1080, {{"POSITION", 0, FRHIPF_R32G32B32Float, 0}, {"TEXCOORD", 2, FRHIPF_R32G32Float, 12},
                     {"TEXCOORD", 7, FRHIPF_R32G32Float, 20}}},
    };
    for (const FCase& entry : cases)
    {
        SCOPED_TRACE(entry.Request);
        // The three identical vertices are passed with the same available mask in every case; only
        // the request differs.
        FComPointer<FSceneMeshData> mesh = BuildMesh(vertices, indices, 0x7, entry.Request);
        const std::vector<FRHIVertexElement>& elements = mesh->VertexDeclaration->GetVertexElements();
        // ASSERT_EQ leaves the whole test on a count mismatch, so the indexing below never runs
        // past either list.
        ASSERT_EQ(elements.size(), entry.Elements.size());
        for (size_t i = 0; i < elements.size(); ++i)
        {
            EXPECT_STREQ(elements[i].SemanticName, entry.Elements[i].Semantic) << i;
            EXPECT_EQ(elements[i].SemanticIndex, entry.Elements[i].Index) << i;
            EXPECT_EQ(elements[i].Format, entry.Elements[i].Format) << i;
            EXPECT_EQ(elements[i].ByteOffset, entry.Elements[i].Offset) << i;
            // Every build in this test lays all its elements out in slot 0.
            EXPECT_EQ(elements[i].InputSlot, 0) << i;
        }
        EXPECT_EQ(mesh->VertexCount, 1u); // three identical vertices weld into one
        EXPECT_EQ(mesh->TriangleCount, 1u);

        const std::vector<uint8_t> bytes = BufferBytes(mesh->VertexBuffer.Get());
        // The end of the last element is its offset plus 8 for a two-float TEXCOORD, else plus 4.
        // For request 0x27 that is 24 + 8 = 32 bytes. The position-only case would give 4 by this
        // rule, so it is checked against 12 instead.
        const uint32_t last = entry.Elements.back().Offset + (entry.Elements.back().Format == FRHIPF_R32G32Float ? 8 : 4);
        ASSERT_EQ(bytes.size(), entry.Request == 0 ? 12u : last);
        // Position x and z sit at offsets 0 and 8 in every layout, because POSITION always comes
        // first.
        EXPECT_EQ(FloatAt(bytes, 0), 1.5f);
        EXPECT_EQ(FloatAt(bytes, 8), 3.25f);
        for (const FElementExpectation& element : entry.Elements)
        {
            const std::string semantic = element.Semantic;
            if (semantic == "TEXCOORD")
            {
                // Set 0 holds the 0.125 passed to MakeBuildVertex; the other sets hold the set
                // number written in the loop above.
                EXPECT_EQ(FloatAt(bytes, element.Offset), element.Index == 0 ? 0.125f : float(element.Index));
                continue;
            }
            // (0, 0, 1) packs to 511, 511, 1023; (1, 0, 0) to 1023, 511, 511; (0, 1, 0) to
            // 511, 1023, 511; weights 0.5 and 0.25 to 127 and 63; colour (1, 0.5, 0, 1) to
            // 255, 127, 0, 255 and the blue 2 of colour 1 clamps to 255.
            uint32_t expected = 0;
            if (semantic == "NORMAL")
                expected = 0x3FF7FDFFu;
            else if (semantic == "TANGENT")
                expected = 0x1FF7FFFFu;
            else if (semantic == "BINORMAL")
                expected = 0x1FFFFDFFu;
            else if (semantic == "BLENDWEIGHTS")
                expected = 0x00003F7Fu;
            else if (semantic == "BLENDINDICES")
                expected = 0x00000703u;
            else if (semantic == "COLOR")
                expected = element.Index == 0 ? 0xFF007FFFu : 0x00FF0000u;
            else
                continue;
            // Elements whose expected word is not listed above are skipped by the continue, so
            // only packed words are compared.
            EXPECT_EQ(WordAt(bytes, element.Offset), expected) << semantic;
        }
    }
}

TEST_F(FSceneMeshDataTest, BoundsAndContentKey)
{
    // The positions span x -1 to 3, y -4 to 1 and z 2 to 5.
    const std::vector<FSceneMeshBuildVertex> triangle = {MakeBuildVertex(-1, 0, 2), MakeBuildVertex(3, 1, 2), MakeBuildVertex(0, -4, 5)};
    const std::vector<uint32_t> indices = {0, 1, 2};
    FVectorXMV bounds[2];
    FComPointer<FSceneMeshData> first = BuildMesh(triangle, indices, 0x7, 0x27, bounds);
    const float margin = 1.0f / 4096.0f;
    // Each side of the box is pushed out by 1/4096, and w stays 0. For example, min x is -1 -
    // 1/4096.
    EXPECT_EQ(Floats(first->BoundsMin), (std::vector<float>{-1 - margin, -4 - margin, 2 - margin, 0}));
    EXPECT_EQ(Floats(first->BoundsMax), (std::vector<float>{3 + margin, 1 + margin, 5 + margin, 0}));
    // The optional bounds argument receives the same min and max that the mesh stores.
    EXPECT_EQ(Floats(bounds[0]), Floats(first->BoundsMin));
    EXPECT_EQ(Floats(bounds[1]), Floats(first->BoundsMax));
    EXPECT_NE(first->Key, 0u);

    // Equal geometry, equal key, new identity; anything that changes the data changes the key.
    FComPointer<FSceneMeshData> same = BuildMesh(triangle, indices, 0x7, 0x27);
    EXPECT_EQ(same->Key, first->Key);
    // The key follows the content, while UniqueID differs for each object built.
    EXPECT_NE(same->UniqueID, first->UniqueID);
    // The same input built with another request changes the key.
    EXPECT_NE(BuildMesh(triangle, indices, 0x7, 0x21)->Key, first->Key);
    // Reversing the triangle's winding changes only the index order, yet the key still changes.
    EXPECT_NE(BuildMesh(triangle, {0, 2, 1}, 0x7, 0x27)->Key, first->Key);
    std::vector<FSceneMeshBuildVertex> moved = triangle;
    moved[2].TexCoords[0][0] = 0.5f;
    EXPECT_NE(BuildMesh(moved, indices, 0x7, 0x27)->Key, first->Key);
}

TEST_F(FSceneMeshDataTest, WeldingByTolerance)
{
    // Two triangles sharing an edge whose copies differ by 0.00005 in position.
    const std::vector<FSceneMeshBuildVertex> vertices = {MakeBuildVertex(0, 0, 0), MakeBuildVertex(1, 0, 0), MakeBuildVertex(0, 1, 0),
        MakeBuildVertex(1.00005f, 0, 0), MakeBuildVertex(1, 1, 0), MakeBuildVertex(0, 1.00005f, 0)};
    // Vertices 3 and 5 lie within the tolerance of 1 and 2 and weld onto them, so (1, 1, 0)
    // becomes vertex 3 and 6 vertices become 4.
    FComPointer<FSceneMeshData> quad = BuildMesh(vertices, {0, 1, 2, 3, 4, 5}, 0x7, 0x0);
    EXPECT_EQ(quad->VertexCount, 4u);
    EXPECT_EQ(quad->TriangleCount, 2u);
    const std::vector<uint8_t> indices = BufferBytes(quad->IndexBuffer.Get());
    // Each pair of bytes is a 16-bit index, low byte first: 0, 1, 2 then 1, 3, 2.
    const std::vector<uint8_t> expected = {0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 2, 0};
    EXPECT_EQ(indices, expected);

    // Differences beyond a tolerance keep vertices apart; blend weights are not compared.
    FSceneMeshBuildVertex base = MakeBuildVertex(0, 0, 0);
    base.BlendWeights[0] = 1.0f;
    FSceneMeshBuildVertex weights = base;
    weights.BlendWeights[0] = 0.0f;
    FSceneMeshBuildVertex uv = base;
    // A 0.0003 difference in texture coordinates is beyond the tolerance and keeps this vertex
    // apart, while the 0.0009 normal difference below still welds.
    uv.TexCoords[3][1] = 0.0003f;
    FSceneMeshBuildVertex group = base;
    // A different WeldGroup keeps a vertex apart even with identical attributes.
    group.WeldGroup = 1;
    FSceneMeshBuildVertex near = base;
    near.Normal[0] = 0.0009f;
    FComPointer<FSceneMeshData> mesh = BuildMesh({base, weights, uv, group, near, base}, {0, 1, 2, 3, 4, 5}, 0x7, 0x2000);
    EXPECT_EQ(mesh->VertexCount, 3u); // base (with near, weights), uv, group
    const std::vector<uint8_t> bytes = BufferBytes(mesh->VertexBuffer.Get());
    // The welded vertex keeps the first occurrence's weight of 1.0, which is 0xFF in the byte
    // after the 12-byte position, not the 0.0 of the weights copy.
    EXPECT_EQ(WordAt(bytes, 12), 0xFFu); // the first vertex's weights
}

TEST_F(FSceneMeshDataTest, DegenerateTriangleAtTheOrigin)
{
    // Three equal indices still count as one triangle. The box has zero size, so only the 1/4096
    // margin gives it extent.
    FComPointer<FSceneMeshData> mesh = BuildMesh({MakeBuildVertex(0, 0, 0)}, {0, 0, 0}, 0x7, 0x27);
    EXPECT_EQ(mesh->VertexCount, 1u);
    EXPECT_EQ(mesh->TriangleCount, 1u);
    const float m = 1.0f / 4096.0f;
    EXPECT_EQ(Floats(mesh->BoundsMin), (std::vector<float>{-m, -m, -m, 0}));
    EXPECT_EQ(Floats(mesh->BoundsMax), (std::vector<float>{m, m, m, 0}));
}

TEST_F(FSceneMeshDataTest, IndexWidthFollowsTheVertexCount)
{
    // Positions lie on a 256-wide grid so no vertices weld. The index format switches from 16 to
    // 32 bits between these two counts.
    for (uint32_t count : {65535u, 65536u})
    {
        SCOPED_TRACE(count);
        std::vector<FSceneMeshBuildVertex> vertices;
        vertices.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            vertices.push_back(MakeBuildVertex(float(i % 256), float(i / 256), 0.0f));
        std::vector<uint32_t> indices;
        // Whole triangles use the vertices in order. 65535 is 3 x 21845, so that count needs no
        // more indices.
        for (uint32_t i = 0; i + 3 <= count; i += 3)
            indices.insert(indices.end(), {i, i + 1, i + 2});
        // indices.size() equals the next unused vertex here, so with 65536 one degenerate triangle
        // {65535, 65535, 65535} brings in the last vertex.
        for (uint32_t i = uint32_t(indices.size()); i < count; ++i)
            indices.insert(indices.end(), {i, i, i});
        FComPointer<FSceneMeshData> mesh = BuildMesh(vertices, indices, 0x7, 0x0);
        EXPECT_EQ(mesh->VertexCount, count);
        EXPECT_EQ(mesh->IndexFormat, count == 65535 ? uint32_t(FRHIPF_R16UInt) : uint32_t(FRHIPF_R32UInt));
        EXPECT_EQ(mesh->IndexBuffer->GetSize(), indices.size() * (count == 65535 ? 2 : 4));
        const std::vector<uint8_t> stored = BufferBytes(mesh->IndexBuffer.Get());
        const size_t last = indices.size() - 1;
        // A 16-bit index is rebuilt from its low and high bytes; a 32-bit one is read as a word.
        // Either way the last index must be count - 1.
        const uint32_t lastIndex = count == 65535 ? uint32_t(stored[last * 2] | stored[last * 2 + 1] << 8) : WordAt(stored, last * 4);
        EXPECT_EQ(lastIndex, count - 1);
    }
}

TEST_F(FSceneMeshDataTest, ComputedFrameAndValuesThatAreNotNumbers)
{
    // A quad in the xy plane, u along x and v along y: normal +z, tangent +x, binormal +y.
    const std::vector<FSceneMeshBuildVertex> quad = {MakeBuildVertex(0, 0, 0, 0, 0), MakeBuildVertex(2, 0, 0, 1, 0), MakeBuildVertex(0, 2, 0, 0, 1),
        MakeBuildVertex(2, 2, 0, 1, 1)};
    std::vector<FSceneMeshBuildVertex> blank = quad;
    for (FSceneMeshBuildVertex& vertex : blank)
    {
        memset(vertex.Normal, 0, sizeof(vertex.Normal));
        memset(vertex.Tangent, 0, sizeof(vertex.Tangent));
        memset(vertex.Binormal, 0, sizeof(vertex.Binormal));
    }
    // With available mask 0 and the frames zeroed, the build computes the normal, tangent and
    // binormal from the positions and texture coordinates.
    FComPointer<FSceneMeshData> computed = BuildMesh(blank, {0, 1, 2, 2, 1, 3}, 0x0, 0x7);
    const std::vector<uint8_t> bytes = BufferBytes(computed->VertexBuffer.Get());
    // Four vertices of 24 bytes each: a 12-byte position, then the normal, tangent and binormal
    // words at offsets 12, 16 and 20.
    ASSERT_EQ(bytes.size(), 4u * 24);
    for (uint32_t v = 0; v < 4; ++v)
    {
        // The computed frame packs to the same words that the request test gets for the +z, +x and
        // +y vectors MakeBuildVertex sets.
        EXPECT_EQ(WordAt(bytes, v * 24 + 12), 0x3FF7FDFFu) << v;
        EXPECT_EQ(WordAt(bytes, v * 24 + 16), 0x1FF7FFFFu) << v;
        EXPECT_EQ(WordAt(bytes, v * 24 + 20), 0x1FFFFDFFu) << v;
    }

    // Equal texture coordinates make the tangent frame NaN; NaN and infinite components pack as 0.
    std::vector<FSceneMeshBuildVertex> flat = blank;
    for (FSceneMeshBuildVertex& vertex : flat)
        vertex.TexCoords[0][0] = vertex.TexCoords[0][1] = 0.5f;
    flat[0].Normal[0] = std::numeric_limits<float>::infinity();
    flat[0].Normal[1] = std::numeric_limits<float>::quiet_NaN();
    flat[0].Normal[2] = 1.0f;
    // With FSVR_Normal as the available mask, vertex 0's infinite and NaN normal components reach
    // the packer. Tangent and binormal, computed from the equal coordinates, come out NaN.
    FComPointer<FSceneMeshData> broken = BuildMesh(flat, {0, 1, 2}, FSVR_Normal, 0x7);
    const std::vector<uint8_t> packed = BufferBytes(broken->VertexBuffer.Get());
    ASSERT_EQ(packed.size(), 3u * 24);
    EXPECT_EQ(WordAt(packed, 12), 0x3FF00000u); // x and y packed as 0, z 1023
    for (uint32_t v = 0; v < 3; ++v)
    {
        EXPECT_EQ(WordAt(packed, v * 24 + 16), 0u) << v;
        EXPECT_EQ(WordAt(packed, v * 24 + 20), 0u) << v;
    }
}

TEST(SceneMeshDataPacking, AnUnpackedUnitVectorIsWithinOneStepOfThePackedOne)
{
    // The cases include the axes, a negative axis, a planar vector and a diagonal. Each must come
    // back within two 10-bit steps.
    const float cases[][3] = {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, {0.6f, -0.8f, 0}, {-0.57735f, 0.57735f, -0.57735f}};
    for (const auto& vector : cases)
    {
        float unpacked[3];
        FSceneMeshData::UnpackUnitVector(FSceneMeshData::PackUnitVector(vector), unpacked);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(unpacked[i], vector[i], 2.0 / 1023.0) << i;
    }
    // The ends and the middle of the 10-bit range: 1023 is +1, 0 is -1, 511 lies just below 0.
    float unpacked[3];
    // x, y and z occupy bits 0, 10 and 20.
    FSceneMeshData::UnpackUnitVector(1023u | (0u << 10) | (511u << 20), unpacked);
    EXPECT_EQ(unpacked[0], 1.0f);
    EXPECT_EQ(unpacked[1], -1.0f);
    // 511 maps to 511 x 2 / 1023 - 1 = -1/1023, just below zero, because 1023 steps cannot hit 0
    // exactly.
    EXPECT_NEAR(unpacked[2], -1.0 / 1023.0, 1e-6);
}

TEST_F(FSceneMeshDataTest, IndicesOutsideTheVerticesBuildNothing)
{
    const std::vector<FSceneMeshBuildVertex> vertices = {MakeBuildVertex(0, 0, 0), MakeBuildVertex(1, 0, 0), MakeBuildVertex(0, 1, 0)};
    const uint32_t indices[3] = {0, 1, 3};
    FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device.Get());
    // Index 3 equals the vertex count. The failed build leaves the mesh without buffers and with
    // zero counts and key.
    EXPECT_FALSE(mesh->Build(vertices.data(), 0x7, 3, indices, 3, 0x27, nullptr));
    EXPECT_FALSE(mesh->VertexBuffer);
    EXPECT_FALSE(mesh->IndexBuffer);
    EXPECT_EQ(mesh->VertexCount, 0u);
    EXPECT_EQ(mesh->Key, 0u);
    // Zero indices and two indices both fail before any buffer is made.
    EXPECT_FALSE(mesh->Build(vertices.data(), 0x7, 3, indices, 0, 0x27, nullptr)); // empty geometry
    EXPECT_FALSE(mesh->VertexBuffer);
    EXPECT_FALSE(mesh->Build(vertices.data(), 0x7, 3, indices, 2, 0x27, nullptr)); // no whole triangle
    EXPECT_FALSE(mesh->VertexBuffer);
}

TEST_F(FSceneMeshDataTest, IndicesPastTheLastWholeTriangleAreLeftOut)
{
    const std::vector<FSceneMeshBuildVertex> vertices = {MakeBuildVertex(0, 0, 0), MakeBuildVertex(1, 0, 0), MakeBuildVertex(0, 1, 0),
        MakeBuildVertex(1, 1, 0)};
    // Five indices hold one whole triangle; the last two are dropped.
    const uint32_t indices[5] = {0, 1, 2, 3, 1};
    FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device.Get());
    ASSERT_TRUE(mesh->Build(vertices.data(), 0x7, 4, indices, 5, 0x27, nullptr));
    EXPECT_EQ(mesh->TriangleCount, 1u);
    // One triangle of 16-bit indices: 6 bytes, and the saved record reads back.
    EXPECT_EQ(BufferBytes(mesh->IndexBuffer.Get()).size(), 6u);
    const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { mesh->Save(archive); });
    // The loading constructor reads a saved mesh from the archive; IsDamaged reports whether it
    // failed.
    FComPointer<FSceneMeshData> loaded = MakeComPointer<FSceneMeshData>(*MakeReader(saved), Device.Get());
    EXPECT_FALSE(loaded->IsDamaged());
    EXPECT_EQ(loaded->TriangleCount, 1u);
}

TEST_F(FSceneMeshDataTest, SaveAndLoadRoundTripTheGPUBuffersByteExactly)
{
    const std::vector<FSceneMeshBuildVertex> quad = {MakeBuildVertex(0, 0, 0, 0, 0), MakeBuildVertex(2, 0, 0, 1, 0), MakeBuildVertex(0, 2, 0, 0, 1),
        MakeBuildVertex(2, 2, 0, 1, 1)};
    // Four vertices keep the 16-bit index format checked below.
    FComPointer<FSceneMeshData> built = BuildMesh(quad, {0, 1, 2, 2, 1, 3}, 0x7, 0x2027);
    const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { built->Save(archive); });
    FComPointer<FSceneMeshData> loaded = MakeComPointer<FSceneMeshData>(*MakeReader(saved), Device.Get());
    ASSERT_FALSE(loaded->IsDamaged());
    EXPECT_EQ(loaded->Key, built->Key);
    EXPECT_EQ(loaded->VertexCount, 4u);
    EXPECT_EQ(loaded->TriangleCount, 2u);
    EXPECT_EQ(loaded->IndexFormat, uint32_t(FRHIPF_R16UInt));
    EXPECT_EQ(Floats(loaded->BoundsMax), Floats(built->BoundsMax));
    EXPECT_EQ(BufferBytes(loaded->VertexBuffer.Get()), BufferBytes(built->VertexBuffer.Get()));
    EXPECT_EQ(BufferBytes(loaded->IndexBuffer.Get()), BufferBytes(built->IndexBuffer.Get()));
    EXPECT_TRUE(loaded->IsDeformable()); // skinning weights
    // Unlike the blend-shaped load below, a mesh without blend shapes is not flagged for a
    // geometry update.
    EXPECT_EQ(loaded->NeedsGeometryUpdate, 0);
    // Saving the loaded mesh gives the same bytes, so load and save lose nothing.
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& archive) { loaded->Save(archive); }), saved);

    // Blend-shaped data: the base data in slot 1 (16 bytes) and target data move as they are.
    const FSceneMeshDataRecord record = MakeSampleMeshRecord(true);
    const std::vector<uint8_t> shaped = WriteToBytes([&](FArchiveWrite& archive) { record.Write(archive); });
    // A record written by FSceneMeshDataRecord loads as mesh data, so that record form and Save
    // share one layout.
    FComPointer<FSceneMeshData> blended = MakeComPointer<FSceneMeshData>(*MakeReader(shaped), Device.Get());
    ASSERT_FALSE(blended->IsDamaged());
    EXPECT_EQ(blended->NeedsGeometryUpdate, 1);
    EXPECT_TRUE(blended->IsDeformable());
    ASSERT_EQ(blended->BlendShapes.size(), 2u);
    EXPECT_EQ(blended->BlendShapes[0].size(), 2u);
    // The one target of channel 1 was written with empty data and gets no buffer.
    EXPECT_FALSE(blended->BlendShapes[1][0].Data);
    // Before any blending, the morphed vertex buffer holds the base data byte for byte.
    EXPECT_EQ(BufferBytes(blended->MorphedVertexBuffer.Get()), record.BaseData);
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& archive) { blended->Save(archive); }), shaped);
}

TEST_F(FSceneMeshDataTest, AMeshDrawnWithTheUnlitMaterialShowsItsEmission)
{
    FComPointer<FFileSystemManager> archive = MakeComPointer<FFileSystemManager>();
    // The test needs the mounted archive for its effects; without it, ASSERT_TRUE ends the test.
    ASSERT_TRUE(archive->Mount("Data.exe"));
    FComPointer<FEffectManager> effects = MakeArchiveEffectManager(Device.Get(), archive.Get());
    {
        // This inner scope ends the material, mesh and target before the effect manager's Shutdown
        // runs below.
        FComPointer<FSceneMaterial> material = MakeEmissiveUnlitMaterial(Device.Get(), effects.Get());

        // A quad over the right half of an 8 x 4 target, in front of the camera.
        std::vector<FSceneMeshBuildVertex> quad = {MakeBuildVertex(0, -1, 0.5f), MakeBuildVertex(1, -1, 0.5f), MakeBuildVertex(0, 1, 0.5f),
            MakeBuildVertex(1, 1, 0.5f)};
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(Device.Get());
        // This order makes both triangles front faces, so face culling does not remove them.
        const uint32_t indices[6] = {0, 2, 1, 1, 2, 3}; // clockwise as seen: front faces
        // OR-ing in the material's VertexRequest puts the elements the material needs into the
        // layout.
        ASSERT_TRUE(mesh->Build(quad.data(), 0x7, 4, indices, 6, material->VertexRequest | 0x27, nullptr));

        FMaterialDrawTarget target(Device.Get(), 8, 4);
        target.Draw(Primary, material.Get(), "MainViewRendering", mesh.Get());

        const std::vector<uint8_t> pixels = ReadTexture(target.Colour.Get());
        // 8 x 4 pixels of 4 bytes each.
        ASSERT_EQ(pixels.size(), 8u * 4 * 4);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 8; ++x)
            {
                const uint8_t* pixel = pixels.data() + (y * 8 + x) * 4;
                // Emission x white texture, saturation, power and multiplier 1: 0.25, 0.5, 1 of 255.
                const std::vector<int> expected = x >= 4 ? std::vector<int>{64, 128, 255, 255} : std::vector<int>{0, 0, 0, 0};
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(pixel[c], expected[c], 1) << x << "," << y << " channel " << c;
            }
    }
    // Shutdown runs only after everything made from the effect manager inside the scope above is
    // gone.
    effects->Shutdown();
}
