// The drawing operations of the scene-renderer interface: how DrawMeshInstances hands records
// to their meshes (single draws, instanced batches, render-state variants), what
// SetViewParameters binds, the skin-matrix cache, the records' copies; and a frame's
// half-resolution stage composed onto the scene behind a nearer opaque instance (the layers'
// blends are HalfResolutionTests').

#include "SceneRendererFixture.h"

#include "EffectSystem/Effect.h"
#include "RHI/RHIBaseShaderCB.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace
{
// Geometry that records how it is asked to draw: the instance counts (Draw as 0), the states
// and the draw data it is handed (where the block lies and its size), and the draw data of
// its geometry updates.
class FCountingMesh : public FRendererMeshInterface
{
public:
    struct FBlock
    {
        const float* Data;
        uint32_t Size;
        bool operator==(const FBlock& other) const { return Data == other.Data && Size == other.Size; }
    };

    void UpdateGeometry(const FComPointer<FRHIContext>&, const FRendererBlendWeights& weights, bool) override
    {
        Updates.push_back({weights.Data, weights.Size});
    }
    void Draw(FRHIContext*, FRHIRenderstate* state, FRHILinkedProgram*, const FRendererBlendWeights& drawData) override
    {
        Note(0, state, drawData);
    }
    void DrawInstanced(
        uint32_t count, FRHIContext*, FRHIRenderstate* state, FRHILinkedProgram*, const FRendererBlendWeights& drawData) override
    {
        Note(count, state, drawData);
    }
    uint32_t GetVertexCount() const override { return 0; }
    uint32_t GetTriangleCount() const override { return 0; }
    void Clear()
    {
        Draws.clear();
        States.clear();
        Blocks.clear();
        Updates.clear();
    }

    std::vector<uint32_t> Draws;
    std::vector<FRHIRenderstate*> States;
    std::vector<FBlock> Blocks;
    std::vector<FBlock> Updates;

private:
    void Note(uint32_t count, FRHIRenderstate* state, const FRendererBlendWeights& drawData)
    {
        Draws.push_back(count);
        States.push_back(state);
        Blocks.push_back({drawData.Data, drawData.Size});
    }
};

FCountingMesh::FBlock BlockOf(const FRendererMeshInstance& record)
{
    return {reinterpret_cast<const float*>(record.DrawData.get()), record.DrawDataSize};
}

// A pixel shader that reads the per-view parameters under test, so that they are reflected.
const char* const GViewParameterShader = R"(
cbuffer FViewTest : register(b0)
{
    int IN_TotalNumberOfLights;
    float4 IN_ViewportSize;
    float4 IN_CameraInfo;
    float4 IN_CameraPlanes;
    float4 IN_SSRParams;
    float4 IN_SSRBlends;
    float IN_SkylightForce;
    float IN_TwoSidedFactor;
    float IN_SSAOIntensity;
    float4x4 IN_SSRPrevCameraMatrix;
};
Texture2D IN_SSR : register(t0);
Texture2D IN_SSAO : register(t1);
TextureCube IN_ReflectionEnv : register(t2);
SamplerState IN_Sampler : register(s0);

float4 VSMain(float4 position : POSITION0) : SV_Position
{
    return position;
}

float4 PSMain(float4 position : SV_Position) : SV_Target
{
    float4 sum = float(IN_TotalNumberOfLights) + IN_ViewportSize + IN_CameraInfo + IN_CameraPlanes + IN_SSRParams + IN_SSRBlends;
    sum += IN_SkylightForce + IN_TwoSidedFactor + IN_SSAOIntensity + IN_SSRPrevCameraMatrix[3];
    return sum + IN_SSR.Load(int3(0, 0, 0)) + IN_SSAO.Load(int3(0, 0, 0)) + IN_ReflectionEnv.SampleLevel(IN_Sampler, float3(1, 0, 0), 0);
}
)";

struct FProgramReader
{
    FRHILinkedProgram* Program;

    const FRHIShaderParameter* Find(const char* name) const
    {
        FRHIBaseShader* shader = Program->GetShader(FRHILinkedProgram::Fragment);
        const int32_t index = shader->FindParameter(ComputeNameKey(name));
        EXPECT_GE(index, 0) << name;
        return index < 0 ? nullptr : &shader->GetParameters()[size_t(index)];
    }
    std::array<float, 4> Vector(const char* name) const
    {
        std::array<float, 4> value{};
        if (const FRHIShaderParameter* parameter = Find(name))
            memcpy(value.data(), State()->ConstantBuffers[parameter->ConstantBufferSlot].Data + parameter->OffsetOrRegister,
                std::min<size_t>(16, parameter->ByteSize));
        return value;
    }
    FRHIResource* Resource(const char* name) const
    {
        const FRHIShaderParameter* parameter = Find(name);
        return parameter ? State()->Resources[parameter->OffsetOrRegister].Get() : nullptr;
    }
    FRHIBaseShaderCB* State() const { return Program->GetBindingState(FRHILinkedProgram::Fragment); }
};
} // namespace

TEST_F(FSceneRendererTest, MeshInstancesDrawAloneOrInBatchesOfSixteenWithTheirSidesState)
{
    if (!Start(16, 8, 1))
        return;
    FSceneMaterial* material = Material(1, 1, 1);
    FEffectPass* pass = material->Effect->FindTechnique(ComputeNameKey("MainViewRendering"))->GetPasses()[0];
    FComPointer<FCountingMesh> mesh = MakeComPointer<FCountingMesh>(), other = MakeComPointer<FCountingMesh>();
    FComPointer<FRendererFXParametersInterface> parameters(material->Tweakables.Get());
    auto records = [&](size_t count, bool instanced) {
        std::vector<FRendererMeshInstance> list(count);
        for (FRendererMeshInstance& record : list)
        {
            record.Effect = material->Effect;
            record.Tweakables = parameters;
            record.Mesh = mesh;
            record.Instanced = instanced;
        }
        return list;
    };
    auto pointers = [](std::vector<FRendererMeshInstance>& list) {
        std::vector<FRendererMeshInstance*> result;
        for (FRendererMeshInstance& record : list)
            result.push_back(&record);
        return result;
    };
    FSceneRenderView view = MakeCameraRenderView(MakeTestCamera(60.0f, 2.0f), 16.0f, 8.0f);
    FRHIContext* context = Device->GetPrimaryContext();
    const FSSRSettings settings;
    const FNameKey technique = ComputeNameKey("MainViewRendering");

    // 20 instanced records of one mesh: 16, then 4.
    std::vector<FRendererMeshInstance> batch = records(20, true);
    Renderer->DrawMeshInstances(context, nullptr, settings, pointers(batch), view, technique, true, true, false, false);
    EXPECT_EQ(mesh->Draws, (std::vector<uint32_t>{16, 4}));

    // Without instancing every record draws alone; two-sided records take the two-sided state
    // (variant 2), the others the view's own (variant 0, or 3 and 5 on multisampled targets).
    mesh->Clear();
    std::vector<FRendererMeshInstance> singles = records(3, false);
    singles[1].TwoSided = 1;
    Renderer->DrawMeshInstances(context, nullptr, settings, pointers(singles), view, technique, true, true, false, false);
    EXPECT_EQ(mesh->Draws, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(mesh->States, (std::vector<FRHIRenderstate*>{pass->GetVariant(0), pass->GetVariant(2), pass->GetVariant(0)}));
    mesh->Clear();
    Renderer->DrawMeshInstances(context, nullptr, settings, pointers(singles), view, technique, true, true, true, false);
    EXPECT_EQ(mesh->States, (std::vector<FRHIRenderstate*>{pass->GetVariant(3), pass->GetVariant(5), pass->GetVariant(3)}));
    // View kind 2 ignores the records' sides.
    mesh->Clear();
    view.ViewKind = 2;
    Renderer->DrawMeshInstances(context, nullptr, settings, pointers(singles), view, technique, true, true, false, false);
    EXPECT_EQ(mesh->States, (std::vector<FRHIRenderstate*>{pass->GetVariant(2), pass->GetVariant(2), pass->GetVariant(2)}));
    view.ViewKind = 0;

    // In an instanced run, a record with draw data draws alone, a change of mesh or of side
    // closes the batch.
    mesh->Clear();
    std::vector<FRendererMeshInstance> mixed = records(9, true);
    const float weight = 0.5f;
    mixed[2].SetDrawData(&weight, 4);
    mixed[5].Mesh = other;
    mixed[7].TwoSided = 1;
    Renderer->DrawMeshInstances(context, nullptr, settings, pointers(mixed), view, technique, true, true, false, false);
    // [0 1] [2] [3 4] (other: [5]) [6] [7] [8]
    EXPECT_EQ(mesh->Draws, (std::vector<uint32_t>{2, 1, 2, 1, 1, 1}));
    EXPECT_EQ(other->Draws, (std::vector<uint32_t>{1}));
    EXPECT_EQ(mesh->Blocks[1], BlockOf(mixed[2])) << "the lone record's draw data";

    // A run is drawn only when its first record's opacity is allowed.
    mesh->Clear();
    std::vector<FRendererMeshInstance> transparent = records(2, false);
    transparent[0].Opaque = 0;
    Renderer->DrawMeshInstances(context, nullptr, settings, pointers(transparent), view, technique, true, false, false, false);
    EXPECT_TRUE(mesh->Draws.empty());
    Renderer->DrawMeshInstances(context, nullptr, settings, pointers(transparent), view, technique, false, true, false, false);
    EXPECT_EQ(mesh->Draws, (std::vector<uint32_t>{0, 0}));
    // An effect without the technique draws nothing.
    mesh->Clear();
    Renderer->DrawMeshInstances(context, nullptr, settings, pointers(transparent), view, ComputeNameKey("NoSuchTechnique"), true, true,
        false, false);
    EXPECT_TRUE(mesh->Draws.empty());
}

TEST_F(FSceneRendererTest, MeshesReceiveTheirRecordsDrawDataAndThePasssInstanceCount)
{
    if (!Start(16, 8, 1))
        return;
    FSceneMaterial* material = Material(1, 1, 1);
    FEffectPass* pass = material->Effect->FindTechnique(ComputeNameKey("MainViewRendering"))->GetPasses()[0];
    ASSERT_EQ(pass->GetInstanceCount(), 1u) << "as the effect file is read";
    FComPointer<FCountingMesh> mesh = MakeComPointer<FCountingMesh>();
    FComPointer<FRendererFXParametersInterface> parameters(material->Tweakables.Get());
    const FSceneRenderView view = MakeCameraRenderView(MakeTestCamera(60.0f, 2.0f), 16.0f, 8.0f);
    FRHIContext* context = Device->GetPrimaryContext();
    const FSSRSettings settings;
    const FNameKey technique = ComputeNameKey("MainViewRendering");
    auto draw = [&](std::vector<FRendererMeshInstance>& list) {
        std::vector<FRendererMeshInstance*> pointers;
        for (FRendererMeshInstance& record : list)
        {
            record.Effect = material->Effect;
            record.Tweakables = parameters;
            record.Mesh = mesh;
            pointers.push_back(&record);
        }
        mesh->Clear();
        Renderer->DrawMeshInstances(context, nullptr, settings, pointers, view, technique, true, true, false, false);
    };
    // Three records drawn alone, two with draw data of their own.
    std::vector<FRendererMeshInstance> singles(3);
    const float weights[3] = {0.25f, 0.5f, 0.75f};
    singles[0].SetDrawData(weights, 12);
    singles[2].SetDrawData(weights + 1, 4);
    const std::vector<FCountingMesh::FBlock> singleBlocks = {BlockOf(singles[0]), {nullptr, 0}, BlockOf(singles[2])};
    // 18 instanced records, the tenth with draw data: [0..8] [9] [10..17].
    std::vector<FRendererMeshInstance> batched(18);
    for (FRendererMeshInstance& record : batched)
        record.Instanced = 1;
    batched[9].SetDrawData(weights, 8);
    const std::vector<FCountingMesh::FBlock> batchBlocks = {{nullptr, 0}, BlockOf(batched[9]), {nullptr, 0}};

    // A pass drawing one instance a draw: Draw for each record, batches of their size.
    draw(singles);
    EXPECT_EQ(mesh->Draws, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(mesh->Blocks, singleBlocks);
    draw(batched);
    EXPECT_EQ(mesh->Draws, (std::vector<uint32_t>{9, 1, 8}));
    EXPECT_EQ(mesh->Blocks, batchBlocks);

    // A pass drawing three: DrawInstanced with three for each record, three times each batch.
    pass->SetInstanceCount(3);
    draw(singles);
    EXPECT_EQ(mesh->Draws, (std::vector<uint32_t>{3, 3, 3}));
    EXPECT_EQ(mesh->Blocks, singleBlocks);
    draw(batched);
    EXPECT_EQ(mesh->Draws, (std::vector<uint32_t>{27, 3, 24}));
    EXPECT_EQ(mesh->Blocks, batchBlocks);
    pass->SetInstanceCount(1);

    // A frame updates a mesh that asks for it once per record, with that record's draw data.
    BeginFrame(MakeTestCamera(60.0f, 2.0f));
    FComPointer<FCountingMesh> morphing = MakeComPointer<FCountingMesh>();
    morphing->NeedsGeometryUpdate = 1;
    for (float x : {10.0f, 12.0f})
    {
        FRendererMeshInstance& record = AddTestInstance(*Renderer, Square(1.0f), material, x, 0, 0);
        record.Mesh = morphing;
        record.SetDrawData(&weights[x == 10.0f ? 0 : 2], 4);
    }
    Frame.Render(FrontEnd, Renderer.Get());
    ASSERT_EQ(Renderer->MeshInstances.size(), 2u);
    std::vector<FCountingMesh::FBlock> updates = morphing->Updates;
    std::vector<FCountingMesh::FBlock> expected = {BlockOf(Renderer->MeshInstances[0]), BlockOf(Renderer->MeshInstances[1])};
    auto order = [](const FCountingMesh::FBlock& a, const FCountingMesh::FBlock& b) { return std::less<const float*>()(a.Data, b.Data); };
    std::sort(updates.begin(), updates.end(), order);
    std::sort(expected.begin(), expected.end(), order);
    EXPECT_EQ(updates, expected);
    // Its draws (depth pre-pass and main view) hand on the same blocks.
    EXPECT_FALSE(morphing->Blocks.empty());
    for (const FCountingMesh::FBlock& block : morphing->Blocks)
        EXPECT_TRUE(block == expected[0] || block == expected[1]);
    Device->WaitForGPU();
}

TEST_F(FSceneRendererTest, ViewParametersBindTheFallbacksAndTheHistory)
{
    if (!Start(16, 8, 1))
        return;
    FComPointer<FRHIVertexShader> vertex = Device->CreateVertexShaderFromSource(GViewParameterShader, "VSMain", FRHISM_SM51);
    FComPointer<FRHIFragmentShader> fragment = Device->CreateFragmentShaderFromSource(GViewParameterShader, "PSMain", FRHISM_SM51);
    ASSERT_TRUE(vertex && fragment);
    FComPointer<FRHILinkedProgram> program = Device->CreateLinkedProgram();
    program->SetVertexShader(vertex.Get());
    program->SetFragmentShader(fragment.Get());
    ASSERT_TRUE(program->Link());
    const FProgramReader read{program.Get()};
    FRHIContext* context = Device->GetPrimaryContext();

    Fog.SkylightForce = 0.3f;
    AO.Intensity = 0.7f;
    const FRendererCamera camera = MakeTestCamera(60.0f, 2.0f);
    for (bool sky : {true, false})
    {
        SCOPED_TRACE(sky ? "sky box" : "no sky box");
        BeginFrame(camera, sky);
        Frame.Render(FrontEnd, Renderer.Get());
        FSceneRenderView view = MakeCameraRenderView(camera, 16.0f, 8.0f);
        view.TotalNumberOfLights = 3;
        view.FlipHandedness = 1;
        Renderer->SetViewParameters(context, program.Get(), view, nullptr, nullptr, FSSRSettings());
        EXPECT_EQ(read.Vector("IN_SkylightForce")[0], sky ? 0.3f : 0.0f);
        int32_t lights = 0;
        memcpy(&lights, read.Vector("IN_TotalNumberOfLights").data(), 4);
        EXPECT_EQ(lights, 3);
        EXPECT_EQ(read.Vector("IN_ViewportSize"), (std::array<float, 4>{16.0f, 8.0f, 1.0f / 16.0f, 0.125f}));
        const float half = 60.0f * 0.008726647f;
        EXPECT_EQ(read.Vector("IN_CameraInfo"), (std::array<float, 4>{half, 2.0f, std::sin(half), std::cos(half)}));
        EXPECT_EQ(read.Vector("IN_CameraPlanes"), (std::array<float, 4>{0.5f, 200.0f, 0.0f, 0.0f}));
        EXPECT_EQ(read.Vector("IN_TwoSidedFactor")[0], 0.0f);
        EXPECT_FLOAT_EQ(read.Vector("IN_SSAOIntensity")[0], 0.7f);
        // No history: the neutral values and textures.
        EXPECT_EQ(read.Vector("IN_SSRParams"), (std::array<float, 4>{0.0f, 2.0f, 8.0f, 8.0f}));
        EXPECT_EQ(read.Vector("IN_SSRBlends"), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
        EXPECT_EQ(read.Resource("IN_SSR"), FrontEnd->GetFullBlack().Get());
        EXPECT_EQ(read.Resource("IN_SSAO"), static_cast<FRHIResource*>(Scene->SSAOTarget.Get())) << "the frame's ambient occlusion ran";
        EXPECT_EQ(read.Resource("IN_ReflectionEnv"), FrontEnd->GetDefaultEnvironment().Get());
    }

    // With a history holding a frame: its texture, the settings (the integer bit for bit) and
    // the camera it kept.
    FComPointer<FRendererSSRHistory> history = MakeComPointer<FRendererSSRHistory>();
    ASSERT_TRUE(history->CreateTarget(16, 8));
    FRendererSSRView kept;
    kept.CameraMatrix = Translation(1, 2, 3);
    history->CopyHistory(context, kept, Scene->ColorBufferCopy.Get());
    FSSRSettings settings;
    settings.Params[0] = 0.25f;
    settings.IntegerParam = 17;
    settings.Blend = 12.0f;
    Renderer->SetViewParameters(context, program.Get(), MakeCameraRenderView(camera, 16.0f, 8.0f), nullptr, history, settings);
    const std::array<float, 4> parameters = read.Vector("IN_SSRParams");
    int32_t integer = 0;
    memcpy(&integer, &parameters[3], 4);
    EXPECT_EQ(parameters[0], 0.25f);
    EXPECT_EQ(parameters[1], 2.0f);
    EXPECT_EQ(parameters[2], 8.0f);
    EXPECT_EQ(integer, 17);
    EXPECT_EQ(read.Vector("IN_SSRBlends"), (std::array<float, 4>{12.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(read.Resource("IN_SSR"), history->GetHistoryTexture().Get());
    const FRHIShaderParameter* previous = read.Find("IN_SSRPrevCameraMatrix");
    ASSERT_TRUE(previous);
    float translation[4];
    memcpy(translation, read.State()->ConstantBuffers[previous->ConstantBufferSlot].Data + previous->OffsetOrRegister + 48, 16);
    EXPECT_EQ(translation[0], 1.0f);
    EXPECT_EQ(translation[1], 2.0f);
    EXPECT_EQ(translation[2], 3.0f);
    EXPECT_EQ(translation[3], 1.0f);
    Device->WaitForGPU();
}

TEST_F(FSceneRendererTest, SkinMatrixBlocksTakeSmallOrLargeCacheEntries)
{
    if (!Start(16, 8, 1))
        return;
    auto block = [](size_t count, float first) {
        std::vector<FGenericMatrixXMV4x4> matrices(count, MatrixIdentity());
        matrices[0] = Translation(first, 0, 0);
        return matrices;
    };
    FComPointer<FRHITexture2D> sixteen, seventeen;
    Renderer->AllocateSkinMatrices(sixteen, block(16, 5.0f));
    Renderer->AllocateSkinMatrices(seventeen, block(17, 7.0f));
    ASSERT_TRUE(sixteen && seventeen);
    EXPECT_EQ(sixteen->Width, 64u);
    EXPECT_EQ(seventeen->Width, 512u);
    EXPECT_EQ(Renderer->SkinCacheSmall.size(), 1u);
    EXPECT_EQ(Renderer->SkinCacheLarge.size(), 1u);
    // The matrices, row by row, at the start of their entry.
    const std::vector<float> texels = ReadFloatTexels(Device, seventeen.Get());
    EXPECT_EQ(texels[12], 7.0f);
    EXPECT_EQ(texels[15], 1.0f);
    EXPECT_EQ(texels[16 * 16 + 0], 1.0f) << "matrix 16, row 0";

    // 65 small blocks in one frame take 65 entries; the next frame reuses them.
    for (int i = 1; i < 65; ++i)
    {
        FComPointer<FRHITexture2D> entry;
        Renderer->AllocateSkinMatrices(entry, block(4, float(i)));
    }
    EXPECT_EQ(Renderer->SkinCacheSmall.size(), 65u);
    Renderer->BeginFrame();
    FComPointer<FRHITexture2D> reused;
    Renderer->AllocateSkinMatrices(reused, block(3, 1.0f));
    EXPECT_EQ(reused, sixteen);
    EXPECT_EQ(Renderer->SkinCacheSmall.size(), 65u);
    EXPECT_EQ(Renderer->TakeSkinCacheLarge(), seventeen);
    Device->WaitForGPU();
}

TEST(FSceneRendererRecordTest, ANewRecordIsOpaqueAndRayTracedAndACopyOwnsItsData)
{
    FComPointer<FSceneRenderer> renderer = MakeComPointer<FSceneRenderer>();
    FRendererMeshInstance& first = renderer->AddMeshInstance();
    EXPECT_EQ(&first, &renderer->MeshInstances[0]);
    EXPECT_EQ(first.Opaque, 1);
    EXPECT_EQ(first.RayTraced, 1);
    EXPECT_EQ(first.WritesDepth + first.TwoSided + first.Instanced + first.HalfResolution + first.CastsShadows, 0);
    float identity[16], toWorld[16];
    memcpy(identity, MatrixIdentity().Rows, 64);
    memcpy(toWorld, first.ToWorld.Rows, 64);
    EXPECT_EQ(memcmp(identity, toWorld, 64), 0);

    const float weights[3] = {0.25f, 0.5f, 1.0f};
    first.SetDrawData(weights, sizeof(weights));
    first.SkinMatrices = {Translation(1, 2, 3)};
    const FRendererMeshInstance copy = first;
    EXPECT_NE(copy.DrawData.get(), first.DrawData.get());
    EXPECT_EQ(copy.DrawDataSize, 12u);
    EXPECT_EQ(memcmp(copy.DrawData.get(), weights, 12), 0);
    EXPECT_EQ(copy.SkinMatrices.size(), 1u);
    renderer->ClearSubmissions();
    EXPECT_TRUE(renderer->MeshInstances.empty());
}

TEST_F(FSceneRendererTest, HalfResolutionInstancesAreComposedBehindNearerOpaqueOnes)
{
    for (int32_t samples : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << "samples " << samples);
        // An odd width: the depth downsample clamps at the last column.
        if (!Start(33, 16, samples))
            return;
        const FRendererCamera camera = MakeTestCamera(60.0f, 33.0f / 16.0f);
        BeginFrame(camera);
        // A half-resolution square, half transparent red, with an opaque green one in front
        // of its lower right quarter.
        FSceneMaterial* glass = HalfResolutionMaterial(1, 0, 0, 0.5f);
        AddTestInstance(*Renderer, Square(6.0f), glass, 10, 0, 0);
        AddTestInstance(*Renderer, Square(1.0f), Material(0, 1, 0), 8, -1.5f, 1.5f);
        Frame.ClearColor = VectorSet(0, 0, 1, 0);
        Frame.Render(FrontEnd, Renderer.Get());
        ASSERT_EQ(Scene->HalfResolutionInstances.size(), 1u);

        const std::vector<std::array<float, 4>> pixels = ReadOutput();
        const FTestProjection lens{60.0, 33.0 / 16.0, 33.0, 16.0};
        // Inside the glass, farther than the blur reaches from its edges and from the opaque
        // square (whose edge pixels, with multisampling, mask as the square): the
        // half-resolution target holds red times 0.5 with the transmittance 0.5; composed over the
        // blue background as the glass blends at full resolution: (0.5, 0, 0.5).
        const std::array<float, 4> glassPixel = At(pixels, uint32_t(lens.PixelX(10, -1.4)), uint32_t(lens.PixelY(10, 4.0)));
        EXPECT_NEAR(glassPixel[0], 0.5f, 2e-3);
        EXPECT_NEAR(glassPixel[1], 0.0f, 2e-3);
        EXPECT_NEAR(glassPixel[2], 0.5f, 2e-3);
        EXPECT_GE(glassPixel[3], 65504.0f) << "the scene's alpha is kept";
        // Behind the opaque square the glass does not show.
        const std::array<float, 4> front = At(pixels, uint32_t(lens.PixelX(8, 1.5)), uint32_t(lens.PixelY(8, -1.5)));
        EXPECT_EQ(front, Rgba(0, 1, 0, 8)) << "alpha: the square's view depth";
        const std::array<float, 4> corner = At(pixels, 0, 0);
        EXPECT_EQ(corner[2], 1.0f);
        EXPECT_GE(corner[3], 65504.0f);
        TearDown();
    }
}
