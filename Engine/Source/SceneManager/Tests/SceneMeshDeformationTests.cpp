// Mesh deformation: the blend-shape pass over the base data with the weights of a frame,
// and the passes that refresh a ray-traced instance's deformed copy.

#include "RHI/Tests/RHITestSupport.h"

#include "Filesystem/FilesystemManager.h"
#include "Renderer/SceneRendererInterface.h"
#include "RHI/RHIComputeShader.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneMesh.h"
#include "SceneManager/SceneMeshData.h"
#include "SceneManager/SceneMeshDataRecord.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"
#include "SceneManager/Tests/SceneMeshDataRecordSupport.h"

#include <cmath>
#include <cstring>

namespace
{
using FShape = FTestBlendShape;

class FRecordingRenderer : public FSceneRendererInterface
{
public:
    bool Init(uint32_t, uint32_t, int32_t, int32_t, FVectorXMV) override { return true; }
    bool IsRayTraced() const override { return false; }
};

class FSceneMeshDeformationTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        FRHIDeviceTest::SetUp();
        // The scene manager's morph shader, as the data archive holds it.
        FComPointer<FFileSystemManager> archive = MakeComPointer<FFileSystemManager>();
        ASSERT_TRUE(archive->Mount("Data.exe"));
        std::vector<uint8_t> code;
        ASSERT_TRUE(archive->ReadWholeFile("Shaders/SYSComputeMorphs.efo.dx11", code));
        Morph = Device->CreateComputeShaderFromBytecode(code.data(), code.size());
        ASSERT_TRUE(Morph);
        Morph->CreateBindingState(MorphBindings);
        Shaders.Morph = Morph.Get();
        Shaders.MorphBindings = MorphBindings.Get();
    }
    void TearDown() override
    {
        MorphBindings = nullptr;
        Morph = nullptr;
        FRHIDeviceTest::TearDown();
    }

    // Three vertices with positions and packed normals in slot 1; channels of targets.
    FComPointer<FSceneMeshData> MakeBlendShaped(const std::vector<float>& positions, const std::vector<std::vector<FShape>>& channels)
    {
        const FSceneMeshDataRecord record = MakeBlendShapedRecord(positions, 0x3FF7FDFFu, {0, 1, 2}, channels);
        const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& archive) { record.Write(archive); });
        FComPointer<FSceneMeshData> mesh = MakeComPointer<FSceneMeshData>(*MakeReader(bytes), Device.Get());
        EXPECT_FALSE(mesh->IsDamaged());
        mesh->DeformationShaders = &Shaders;
        return mesh;
    }

    std::vector<float> MorphedPositions(FSceneMeshData* mesh)
    {
        FAlignedBlock block = FSceneMeshData::ReadBackBuffer(mesh->MorphedVertexBuffer.Get());
        std::vector<float> positions;
        for (uint32_t v = 0; v < mesh->VertexCount; ++v)
            for (int c = 0; c < 3; ++c)
            {
                float value;
                memcpy(&value, block.get() + v * 16 + c * 4, 4);
                positions.push_back(value);
            }
        uint32_t normal = 0;
        memcpy(&normal, block.get() + 12, 4);
        EXPECT_EQ(normal, 0x3FF7FDFFu); // (0, 0, 1) moved by zero deltas stays
        return positions;
    }

    FComPointer<FRHIComputeShader> Morph;
    FComPointer<FRHIBaseShaderCB> MorphBindings;
    FSceneMeshDeformationShaders Shaders;
};
} // namespace

TEST(SceneMeshDeformation, EffectiveWeightOfATarget)
{
    EXPECT_EQ(FSceneMeshData::GetEffectiveWeight(0.0f, 0.0f, 1.0f), 0.0f);  // at the start
    EXPECT_EQ(FSceneMeshData::GetEffectiveWeight(1.0f, 0.0f, 1.0f), 1.0f);  // at the full weight
    EXPECT_EQ(FSceneMeshData::GetEffectiveWeight(0.5f, 0.0f, 1.0f), 0.5f);
    EXPECT_EQ(FSceneMeshData::GetEffectiveWeight(0.5f, 1.0f, 2.0f), 0.0f);  // below the start
    EXPECT_EQ(FSceneMeshData::GetEffectiveWeight(1.5f, 1.0f, 2.0f), 0.5f);
    EXPECT_EQ(FSceneMeshData::GetEffectiveWeight(3.0f, 1.0f, 2.0f), 1.0f);  // above the full weight
    EXPECT_EQ(FSceneMeshData::GetEffectiveWeight(-1.0f, -2.0f, 2.0f), 0.25f);
}

TEST_F(FSceneMeshDeformationTest, BlendShapesMixIntoTheMorphedDataAsOnTheCPU)
{
    const std::vector<float> base = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Channel 0: an in-between target up to weight 1, then a second one from 1 to 2.
    // Channel 1: one target.
    const std::vector<std::vector<FShape>> channels = {
        {{0.0f, 1.0f, {1, 0, 0, 0, 2, 0, 0, 0, 4}}, {1.0f, 2.0f, {0, 8, 0, 0, 0, 8, 8, 0, 0}}},
        {{0.0f, 1.0f, {0, 0, 16, 0, 0, 32, 0, 0, 64}}},
    };
    FComPointer<FSceneMeshData> mesh = MakeBlendShaped(base, channels);
    EXPECT_EQ(mesh->NeedsGeometryUpdate, 1);
    FComPointer<FRHIContext> context(Primary);

    const std::vector<std::vector<float>> weightSets = {{0.0f, 0.0f}, {0.5f, 0.0f}, {1.0f, 0.5f}, {1.5f, 1.0f}, {0.5f, 1.0f}};
    for (const std::vector<float>& weights : weightSets)
    {
        SCOPED_TRACE(::testing::Message() << weights[0] << ", " << weights[1]);
        // The CPU mix in double precision.
        std::vector<double> expected(base.begin(), base.end());
        for (size_t c = 0; c < channels.size(); ++c)
            for (const FShape& shape : channels[c])
            {
                const double w = weights[c];
                const double a = w < shape.Start ? 0.0 : w > shape.Full ? 1.0 : (w - shape.Start) / (shape.Full - shape.Start);
                for (size_t i = 0; i < expected.size(); ++i)
                    expected[i] += a * shape.Deltas[i];
            }
        const FRendererBlendWeights block{weights.data(), uint32_t(weights.size() * 4)};
        mesh->UpdateGeometry(context, block, false);
        const std::vector<float> positions = MorphedPositions(mesh.Get());
        ASSERT_EQ(positions.size(), expected.size());
        for (size_t i = 0; i < positions.size(); ++i)
            EXPECT_NEAR(positions[i], expected[i], 1e-5) << i;
    }

    // Ray-traced drawing and an empty block leave the morphed data alone.
    const std::vector<float> before = MorphedPositions(mesh.Get());
    const float one[2] = {1.0f, 1.0f};
    mesh->UpdateGeometry(context, FRendererBlendWeights{one, 8}, true);
    mesh->UpdateGeometry(context, FRendererBlendWeights{one, 0}, false);
    EXPECT_EQ(MorphedPositions(mesh.Get()), before);

    // A block with more channels than the mesh has reads only the mesh's channels.
    const float many[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    mesh->UpdateGeometry(context, FRendererBlendWeights{many, 16}, false);
    const std::vector<float> mixed = MorphedPositions(mesh.Get());
    EXPECT_EQ(mixed, (std::vector<float>{1, 0, 0, 1, 2, 0, 0, 1, 4}));
    // Fewer floats than channels: the missing channels stay at rest.
    mesh->UpdateGeometry(context, FRendererBlendWeights{many, 4}, false);
    EXPECT_EQ(MorphedPositions(mesh.Get()), mixed);
}

TEST_F(FSceneMeshDeformationTest, AMeshNodesRecordBoxHoldsItsVerticesWhereTheWeightsMoveThem)
{
    // The renderers cull, pick shadow casters and note the shadow atlas's drawn texels by the
    // record's box: it must hold the morphed vertices (read back from the blend-shape pass),
    // the deltas pulling both ways and the second channel's target starting at 0.5.
    const std::vector<float> base = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<std::vector<FShape>> channels = {
        {{0.0f, 1.0f, {-2, 0, 0, 0, 3, 0, 0, 0, -1}}},
        {{0.5f, 1.5f, {0, 0, 5, 0, -4, 0, 1, 1, 1}}},
    };
    FComPointer<FSceneMeshData> data = MakeBlendShaped(base, channels);
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FComPointer<FSceneMesh> node;
    node.Attach(new FSceneMesh(scene.Get(), "Morphing", MakeComPointer<FSceneMaterial>("Stone", "", false), data,
        _mm_setr_ps(0, 0, 0, 0), _mm_setr_ps(1, 1, 0, 0)));
    FComPointer<FRHIContext> context(Primary);
    const std::vector<std::vector<float>> weightSets = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.25f, 1.0f}, {1.0f, 2.0f}};
    for (const std::vector<float>& weights : weightSets)
    {
        SCOPED_TRACE(::testing::Message() << weights[0] << ", " << weights[1]);
        node->BlendWeights = weights;
        FRecordingRenderer renderer;
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        node->CollectRenderables(renderer, root);
        ASSERT_EQ(renderer.MeshInstances.size(), 1u);
        float low[4], high[4];
        _mm_storeu_ps(low, renderer.MeshInstances[0].LocalBoundsMin);
        _mm_storeu_ps(high, renderer.MeshInstances[0].LocalBoundsMax);
        data->UpdateGeometry(context, FRendererBlendWeights{weights.data(), uint32_t(weights.size() * 4)}, false);
        const std::vector<float> positions = MorphedPositions(data.Get());
        ASSERT_EQ(positions.size(), 9u);
        for (size_t i = 0; i < positions.size(); ++i)
        {
            EXPECT_GE(positions[i], low[i % 3] - 1e-5f) << "vertex " << i / 3 << ", axis " << i % 3;
            EXPECT_LE(positions[i], high[i % 3] + 1e-5f) << "vertex " << i / 3 << ", axis " << i % 3;
        }
        if (weights[0] == 0.0f && weights[1] == 0.0f)
        {
            EXPECT_EQ(std::vector<float>(low, low + 3), (std::vector<float>{0, 0, 0})) << "at rest: the node's own box";
            EXPECT_EQ(std::vector<float>(high, high + 3), (std::vector<float>{1, 1, 0}));
        }
    }
    node->UnregisterFromScene(scene);
}
