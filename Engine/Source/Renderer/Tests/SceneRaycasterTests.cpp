// The ray-traced scene renderer made by the front end over a library written by the test,
// against the recording stand-ins of the ray-tracing interfaces: the instances, hit groups,
// shader records and dispatch of a frame, the uber-material and light tables as the GPU holds
// them, camera cuts, the deformed-structure cache, the geometry descriptions of the binder
// and the material rows. The temporal pass runs on the device for real.

#include "RaycasterTestSupport.h"

#include "Core/Tests/LogCapture.h"
#include "Renderer/RendererRRTI.h"
#include "Renderer/SceneRaycaster.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIRayGenShader.h"
#include "RHI/RHIRayHitShader.h"
#include "RHI/RHITopAccStructure.h"
#include "SceneManager/MaterialTweakables.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace
{
// A small output of 24 x 16 texels: a frame dispatches exactly 24 x 16 x 1 rays, the viewport
// constant holds 24, 16, 1/24 and 1/16, and the jitter stays within 0.5/24 and 0.5/16.
constexpr uint32_t Width = 24, Height = 16;

// A mesh of one indexed triangle with a vertex layout the test states. Packed: position,
// normal, tangent, binormal at 0, 12, 16, 20 and texture coordinates at 24 (32 bytes a
// vertex), 16-bit indices. Coloured: position, normal at 0, 12, colour at 16 and texture
// coordinates at 20 (28 bytes a vertex), 32-bit indices. As a deformable mesh it hands out box
// structures instead.
enum class ETestLayout
{
    Packed,
    Coloured,
};

// A one-triangle mesh that counts what the raycaster asks of it. Builds counts build requests,
// DeformedCreated counts each deformed structure made, GeometryUpdates counts each UpdateGeometry
// call with rayTraced set, and Updated lists, in order, the deformed structures handed back for
// updating. Draw and DrawInstanced do nothing, as only the ray-tracing paths are checked.
class FTestMesh : public FRendererMeshInterface
{
public:
    // Builds the declaration, then one triangle whose positions are (0, 0, 0), (1, 0, 0) and (0,
    // 1, 0); every other attribute byte stays zero.
    FTestMesh(FRHIDevice* device, bool deformable, ETestLayout layout = ETestLayout::Packed) : Device(device), Deformable(deformable)
    {
        Declaration = device->CreateVertexDeclaration();
        Declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
        Declaration->AddElement("NORMAL", 0, FRHIPF_R10G10B10A2UNorm, 12, 0, false, 0);
        if (layout == ETestLayout::Packed)
        {
            Declaration->AddElement("TANGENT", 0, FRHIPF_R10G10B10A2UNorm, 16, 0, false, 0);
            Declaration->AddElement("BINORMAL", 0, FRHIPF_R10G10B10A2UNorm, 20, 0, false, 0);
            Declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 24, 0, false, 0);
        }
        else
        {
            Declaration->AddElement("COLOR", 0, FRHIPF_R8G8B8A8UNorm, 16, 0, false, 0);
            Declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 20, 0, false, 0);
        }
        Declaration->Build();
        // The stride is the end of the last element: packed 24 + 8 = 32, coloured 20 + 8 = 28.
        const uint32_t stride = layout == ETestLayout::Packed ? 32 : 28;
        // 3 * stride / 4 floats hold three vertices, and vertex n begins at float n * stride / 4.
        // For the packed layout the x of vertex 1 is float 8 and the y of vertex 2 is float 17.
        std::vector<float> vertices(3 * stride / 4, 0.0f);
        vertices[stride / 4] = 1.0f;         // (1, 0, 0)
        vertices[2 * stride / 4 + 1] = 1.0f; // (0, 1, 0)
        Vertices = device->CreateVertexBuffer(uint32_t(vertices.size() * 4), false, false, false, true, false, stride, vertices.data());
        if (layout == ETestLayout::Packed)
        {
            // Four 16-bit indices make an 8-byte buffer; the structure is built from the first
            // three only.
            const uint16_t indices[4] = {0, 1, 2, 0};
            Indices = device->CreateIndexBuffer(sizeof(indices), false, false, false, true, 2, indices);
        }
        else
        {
            const uint32_t indices[3] = {0, 1, 2};
            Indices = device->CreateIndexBuffer(sizeof(indices), false, false, false, true, 4, indices);
        }
        // Kept so that the structure is built with the same index width the buffer was filled
        // with.
        IndexFormat = layout == ETestLayout::Packed ? FRHIPF_R16UInt : FRHIPF_R32UInt;
    }

    // Every call is counted, but the structure is made and built only while none exists, so later
    // calls reuse it. A failed creation leaves Structure empty, and the next call tries again.
    void BuildAccelerationStructure(const FComPointer<FRHIContext>& context, bool opaque) override
    {
        ++Builds;
        if (Structure)
            return;
        Structure = Device->CreateBottomAccStructureIndexed(Vertices.Get(), nullptr, 3, 0, 0, Declaration.Get(), Indices.Get(), 3,
            IndexFormat, 0, false);
        if (Structure)
            Structure->Build(context, opaque);
    }
    FComPointer<FRHIBottomAccStructure> GetAccelerationStructure() override { return Structure; }
    bool IsDeformable() const override { return Deformable; }
    // Each call makes and counts a new structure around the box from (0, 0, 0) to (1, 1, 1)
    // instead of the triangle, so the count shows whether the raycaster reuses them across frames.
    FComPointer<FRHIBottomAccStructure> CreateDeformedAccelerationStructure() override
    {
        ++DeformedCreated;
        const D3D12_RAYTRACING_AABB box{0, 0, 0, 1, 1, 1};
        return Device->CreateBottomAccStructureAABBs(&box, 1);
    }
    // Records which structure was to be updated and builds nothing.
    void UpdateDeformedAccelerationStructure(const FComPointer<FRHIContext>& context, FRHIBottomAccStructure* deformed,
        FRHIResource* skinCache, const FRendererBlendWeights& weights, bool opaque) override
    {
        Updated.push_back(deformed);
    }
    // Only calls with rayTraced set are counted.
    void UpdateGeometry(const FComPointer<FRHIContext>&, const FRendererBlendWeights&, bool rayTraced) override
    {
        GeometryUpdates += rayTraced ? 1 : 0;
    }
    void Draw(FRHIContext*, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&) override {}
    void DrawInstanced(uint32_t, FRHIContext*, FRHIRenderstate*, FRHILinkedProgram*, const FRendererBlendWeights&) override {}
    uint32_t GetVertexCount() const override { return 3; }
    uint32_t GetTriangleCount() const override { return 1; }

    FRHIDevice* Device;
    bool Deformable;
    FComPointer<FRHIVertexDeclaration> Declaration;
    FComPointer<FRHIVertexBuffer> Vertices;
    FComPointer<FRHIIndexBuffer> Indices;
    uint32_t IndexFormat = FRHIPF_R16UInt;
    FComPointer<FRHIBottomAccStructure> Structure;
    uint32_t Builds = 0;
    uint32_t DeformedCreated = 0;
    uint32_t GeometryUpdates = 0;
    std::vector<FRHIBottomAccStructure*> Updated;
};

// A procedural box.
class FTestBoxMesh : public FTestMesh
{
public:
    // Keeps the base's counters but builds a box from (-1, -1, -1) to (1, 1, 1), once; this
    // override never counts Builds.
    explicit FTestBoxMesh(FRHIDevice* device) : FTestMesh(device, false) {}
    void BuildAccelerationStructure(const FComPointer<FRHIContext>& context, bool opaque) override
    {
        if (Structure)
            return;
        const D3D12_RAYTRACING_AABB box{-1, -1, -1, 1, 1, 1};
        Structure = Device->CreateBottomAccStructureAABBs(&box, 1);
        Structure->Build(context, opaque);
    }
};

// The export name whose FakeShaderIdentifier a hit record must start with: "Hit" when the prefix
// begins with 'H', otherwise "Occ", then the key's high and low 32 bits in hex. For example, key
// 0x0000000100000002 gives Hit_00000001_00000002.
std::wstring GroupName(const char* prefix, uint64_t key)
{
    wchar_t text[64];
    swprintf(text, 64, L"%ls_%08X_%08X", prefix[0] == 'H' ? L"Hit" : L"Occ", uint32_t(key >> 32), uint32_t(key));
    return text;
}

// The bytes of a parameter in a binding state's constant memory.
template <typename T>
T ReadParameter(FRHIBaseShader* shader, FRHIBaseShaderCB* bindings, const char* name)
{
    // Finds the parameter by its name key and copies sizeof(T) bytes from its constant buffer slot
    // at its offset. A parameter that is not found, or a slot at or beyond MaxConstantBuffers,
    // records a test failure and returns a zero-initialised T.
    T value{};
    const int32_t index = shader->FindParameter(ComputeNameKey(name));
    EXPECT_GE(index, 0) << name;
    if (index < 0)
        return value;
    const FRHIShaderParameter& parameter = shader->GetParameters()[size_t(index)];
    EXPECT_LT(parameter.ConstantBufferSlot, FRHIBaseShaderCB::MaxConstantBuffers) << name;
    if (parameter.ConstantBufferSlot >= FRHIBaseShaderCB::MaxConstantBuffers)
        return value;
    memcpy(&value, bindings->ConstantBuffers[parameter.ConstantBufferSlot].Data + parameter.OffsetOrRegister, sizeof(T));
    return value;
}

// Four 32-bit words: the raw view of a 16-byte constant, or of a float texel whose bits are
// integers.
struct FWords
{
    uint32_t X, Y, Z, W;
};

// Each test calls Start before anything else. Start fills Device, Raycaster, Core and Top, plain
// pointers taken from the application and the renderer, which TearDown releases.
class FSceneRaycasterTest : public ::testing::Test
{
protected:
    // Creates the application over a library built from options. It then creates a 24 x 16
    // raycaster with +Y as the up axis, looks up the core and its top-level structure, and makes
    // RRTI targets of the same size. With temporalShader false the raycaster gets no temporal
    // reprojector.
    void Start(bool temporalShader = true, const FRaycasterLibraryOptions& options = {})
    {
        App = std::make_unique<FRaycasterTestApplication>(BuildRaycasterLibrary(options), temporalShader);
        Device = App->Device;
        Renderer = App->FrontEnd->CreateSceneRaycaster(Width, Height, 4, 0, VectorSet(0, 1, 0, 0));
        ASSERT_TRUE(Renderer);
        Raycaster = static_cast<FSceneRaycaster*>(Renderer.Get());
        Core = Raycaster->GetCore();
        ASSERT_TRUE(Core);
        Top = Core->GetTopLevel();
        Rrti = MakeComPointer<FRendererRRTI>();
        Rrti->CreateTargets(Width, Height);
    }

    // Releases in dependency order: the effects and the renderer before the RRTI targets, and last
    // the application, whose device everything else was made on.
    void TearDown() override
    {
        Effects.clear();
        Raycaster = nullptr;
        Renderer.Reset();
        Rrti.Reset();
        App.reset();
    }

    // Starts a frame's submissions with the given camera, default fog and occlusion settings and
    // no sky box. ClearSubmissions drops the earlier submissions, so instances and lights must be
    // added after this call.
    void BeginFrame(const FRendererCamera& camera)
    {
        Renderer->SetCamera(camera);
        Renderer->SetFogSettings(FFogSettings());
        Renderer->SetAOSettings(FAOSettings());
        Renderer->ClearSubmissions();
        Renderer->SetSkyBox(nullptr, false);
    }

    // Renders one frame through the front end with a fixed clear colour, no background texture,
    // the full unit rectangle, no SSR history and default SSR settings. Each call records one
    // dispatch, as the frame tests count.
    void RenderFrame()
    {
        FVectorXMV clear = VectorSet(0.25f, 0.5f, 0.75f, 0.0f);
        FComPointer<FRHITexture2D> background;
        float rect[4] = {0, 1, 0, 1};
        FComPointer<FRendererSSRHistory> history;
        FSSRSettings ssr;
        App->FrontEnd->RenderScene(Renderer.Get(), clear, background, rect, history, ssr, Rrti, 0);
    }

    // The key is the path key, XORed with HSVariantKey for the variant, so a variant and its base
    // effect differ only there. Effects keeps each effect alive until TearDown.
    FEffect* Effect(const char* name, bool hsVariant = false)
    {
        const FNameKey key = ComputePathKey(name) ^ (hsVariant ? FEffectManager::HSVariantKey : 0);
        Effects.push_back(MakeComPointer<FEffect>(name, hsVariant, key, FEffectSources{}));
        return Effects.back().Get();
    }

    // Submits an instance translated to (x, 0, 0), together with its inverse; the raycaster
    // carries that x into element 12 of the instance transform. A null mesh or tweakables pointer
    // is passed on as it is, and the returned record can take further fields.
    FRendererMeshInstance& AddInstance(FRendererMeshInterface* mesh, FEffect* effect, const FComPointer<FMaterialTweakables>& tweakables,
        float x)
    {
        FRendererMeshInstance& record = Renderer->AddMeshInstance();
        record.ToWorld = Translation(x, 0.0f, 0.0f);
        record.ToWorldInverse = MatrixInverse(record.ToWorld);
        record.Effect = effect;
        record.Tweakables = FComPointer<FRendererFXParametersInterface>(tweakables.Get());
        record.Mesh = FComPointer<FRendererMeshInterface>(mesh);
        return record;
    }

    // Hashes nine pointers: the hit binding state, the six shaders (null where a group has none),
    // the renderer's bottom binder and a closing null. The result must equal the HitGroupKey the
    // raycaster gives instances, so any change to what the raycaster hashes has to be mirrored
    // here.
    uint64_t GroupKey(const FComPointer<FRHIRayShaderBase>& hit, const FComPointer<FRHIRayShaderBase>& occlusion,
        const FComPointer<FRHIRayShaderBase>& anyHit, const FComPointer<FRHIRayShaderBase>& occlusionAnyHit,
        const FComPointer<FRHIRayShaderBase>& intersection, const FComPointer<FRHIRayShaderBase>& occlusionIntersection)
    {
        const void* pointers[9] = {Core->GetHitBindings().Get(), hit.Get(), occlusion.Get(), anyHit.Get(), occlusionAnyHit.Get(),
            intersection.Get(), occlusionIntersection.Get(), static_cast<FLocalRootSignatureDataBinder*>(Raycaster->GetBottomBinder()), nullptr};
        return ComputeDataKey(pointers, sizeof(pointers));
    }

    // Copies size bytes at offset into a new readback buffer and waits for the GPU. The resource
    // moves to copy source and back around the copy, except from copy source or generic read,
    // which need no transition. If the readback buffer cannot be created the result is empty; if
    // Map fails it is a vector of zeros.
    std::vector<uint8_t> ReadBuffer(ID3D12Resource* resource, uint64_t offset, uint64_t size, D3D12_RESOURCE_STATES state)
    {
        ID3D12Resource* readback = CreateReadbackBuffer(Device->GetD3DDevice(), size);
        if (!readback)
            return {};
        FRHIContextPrimary* primary = Device->GetPrimaryContext();
        ID3D12GraphicsCommandList* list = primary->GetCommandList()->GetList();
        D3D12_RESOURCE_BARRIER barrier = CD3DX12_RESOURCE_BARRIER::Transition(resource, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
        if (state != D3D12_RESOURCE_STATE_COPY_SOURCE && state != D3D12_RESOURCE_STATE_GENERIC_READ)
            list->ResourceBarrier(1, &barrier);
        list->CopyBufferRegion(readback, 0, resource, offset, size);
        // Swapping the two states turns the same barrier into the transition back to the given
        // state.
        std::swap(barrier.Transition.StateBefore, barrier.Transition.StateAfter);
        if (state != D3D12_RESOURCE_STATE_COPY_SOURCE && state != D3D12_RESOURCE_STATE_GENERIC_READ)
            list->ResourceBarrier(1, &barrier);
        primary->GetCommandList()->AddCommand(3);
        Device->WaitForGPU();
        std::vector<uint8_t> bytes(size);
        void* mapped = nullptr;
        if (SUCCEEDED(readback->Map(0, nullptr, &mapped)) && mapped)
        {
            memcpy(bytes.data(), mapped, size);
            readback->Unmap(0, nullptr);
        }
        readback->Release();
        return bytes;
    }

    // The shader table a dispatch used and its GPU address.
    std::vector<uint8_t> ReadTable(const FRecordedDispatch& dispatch, uint64_t& tableStart)
    {
        // The top level keeps two shader tables. The one whose address range holds the dispatch's
        // miss table start is mapped whole, and tableStart returns its GPU address so that callers
        // can turn the dispatch's other table addresses into byte offsets.
        for (uint32_t i = 0; i < 2; ++i)
        {
            FRHIGPUUploadBuffer* table = Top->GetShaderTable(i);
            if (!table)
                continue;
            ID3D12Resource* resource = table->GetResource();
            const uint64_t start = resource->GetGPUVirtualAddress(), size = resource->GetDesc().Width;
            if (dispatch.Desc.MissShaderTable.StartAddress < start || dispatch.Desc.MissShaderTable.StartAddress >= start + size)
                continue;
            tableStart = start;
            void* mapped = nullptr;
            EXPECT_EQ(resource->Map(0, nullptr, &mapped), S_OK);
            std::vector<uint8_t> bytes(static_cast<uint8_t*>(mapped), static_cast<uint8_t*>(mapped) + size);
            resource->Unmap(0, nullptr);
            return bytes;
        }
        ADD_FAILURE() << "the dispatch reads no table of the structure";
        return {};
    }

    // The constants a hit record points at, from whichever constant buffer holds them.
    std::vector<uint8_t> ReadRecordConstants(uint64_t address, uint32_t size)
    {
        // The candidates are the top level's two constant rings and, when one is bound, the hit
        // bindings' buffer in slot 0. The first whose range holds every byte of [address, address
        // + size) is read. If none does, the failure lists each candidate's range.
        std::vector<ID3D12Resource*> buffers = {Top->GetConstantRing(0).GetGPUBuffer()->GetResource(),
            Top->GetConstantRing(1).GetGPUBuffer()->GetResource()};
        const FRHIBaseShaderCB* bindings = Core->GetHitBindings().Get();
        if (bindings->ConstantBuffers[0].Buffer)
            buffers.push_back(bindings->ConstantBuffers[0].Buffer->GetResource());
        for (ID3D12Resource* resource : buffers)
        {
            const uint64_t start = resource->GetGPUVirtualAddress();
            if (address >= start && address + size <= start + resource->GetDesc().Width)
                return ReadBuffer(resource, address - start, size, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER);
        }
        std::string known;
        for (ID3D12Resource* resource : buffers)
            known += " [" + std::to_string(resource->GetGPUVirtualAddress()) + ", +" + std::to_string(resource->GetDesc().Width) + ")";
        ADD_FAILURE() << "no constant buffer holds " << address << ":" << known;
        return {};
    }

    // Reads the texture as floats and regroups them four to a texel; a trailing partial texel is
    // dropped.
    std::vector<std::array<float, 4>> ReadTexels(FRHITexture* texture)
    {
        const std::vector<float> values = ReadFloatTexels(Device, texture);
        std::vector<std::array<float, 4>> texels(values.size() / 4);
        memcpy(texels.data(), values.data(), texels.size() * 16);
        return texels;
    }

    // Reinterprets the texel's bits, for texels that hold integer words such as a material's
    // model, flags and instance id.
    static FWords Words(const std::array<float, 4>& texel)
    {
        FWords words;
        memcpy(&words, texel.data(), 16);
        return words;
    }

    std::unique_ptr<FRaycasterTestApplication> App;
    FRHIDevice* Device = nullptr;
    FComPointer<FSceneRendererInterface> Renderer;
    FSceneRaycaster* Raycaster = nullptr;
    FRTCore* Core = nullptr;
    FRHITopAccStructure* Top = nullptr;
    FComPointer<FRendererRRTI> Rrti;
    std::vector<FComPointer<FEffect>> Effects;
};

// Tweakables with IN_SolidEmission set to the four given floats, or with nothing when emission is
// null.
FComPointer<FMaterialTweakables> Tweakables(const float emission[4], uint32_t instanceID = 0)
{
    FComPointer<FMaterialTweakables> tweakables = MakeComPointer<FMaterialTweakables>(true);
    if (emission)
        tweakables->AddValue(ComputeNameKey("IN_SolidEmission"), FRHIVT_Float, 4, 1, 16, emission, nullptr);
    return tweakables;
}
} // namespace

// One frame with two triangle meshes of different layouts, a box with a known intersector, one
// with an unknown intersector and an instance without a mesh, lit by two point lights. Everything
// the frame produced is checked, from the instances through the tables to the ray generation
// constants.
TEST_F(FSceneRaycasterTest, FrameBuildsInstancesHitGroupsRecordsAndDispatch)
{
    Start();
    FLogCapture log;
    FComPointer<FTestMesh> meshObject = MakeComPointer<FTestMesh>(Device, false);
    FTestMesh& mesh = *meshObject;
    // A second mesh of another layout: the two triangle instances share one hit group, and
    // each of their records must carry its own mesh's description.
    FComPointer<FTestMesh> colouredObject = MakeComPointer<FTestMesh>(Device, false, ETestLayout::Coloured);
    FTestMesh& coloured = *colouredObject;
    FComPointer<FTestBoxMesh> boxObject = MakeComPointer<FTestBoxMesh>(Device);
    FTestBoxMesh& box = *boxObject;
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    const FRendererCamera camera = MakeTestCamera(60.0f, float(Width) / float(Height));
    BeginFrame(camera);
    // Submission positions: unlit 0, coloured 1, sphere 2, torus 3, meshless 4. Only the first
    // three become instances, so their ids are 0, 1 and 2.
    FRendererMeshInstance& unlit = AddInstance(&mesh, Effect("Shaders/FXUnlit.efo"), Tweakables(red), 5.0f);
    unlit.CastsShadows = 1;
    AddInstance(&coloured, Effect("Shaders/FXDefaultBlend.efo"), Tweakables(blue), 6.0f);
    // A box with IntersectorKey set is traced as procedural geometry, through the hit group of its
    // intersector.
    FRendererMeshInstance& sphere = AddInstance(&box, nullptr, Tweakables(blue), 7.0f);
    sphere.IntersectorKey = ComputeNameKey("Sphere");
    sphere.MaterialInstanceID = 77;
    // An intersector the core lacks: not traced, its row unwritten.
    FRendererMeshInstance& torus = AddInstance(&box, nullptr, Tweakables(red), 8.0f);
    torus.IntersectorKey = ComputeNameKey("Torus");
    // No mesh at all: left out.
    AddInstance(nullptr, Effect("Shaders/FXUnlit.efo"), Tweakables(red), 9.0f);
    // The lights at x = 0 and x = 1 become light rows 0 and 1; row 1's position is read back
    // below.
    for (int i = 0; i < 2; ++i)
    {
        FRendererLight& light = Renderer->AddLight();
        light.Type = FRLT_Point;
        light.Transform = Translation(float(i), 2.0f, 3.0f);
    }
    RenderFrame();

    // Instances: mesh, mesh, box; ids are the submission positions, masks 3 with shadows.
    const uint64_t triangles = GroupKey(Core->GetHitShader(), Core->GetOcclusionHitShader(), Core->GetAnyHitShader(),
        Core->GetOcclusionAnyHitShader(), nullptr, nullptr);
    // The procedural group pairs the core's procedural closest-hit shaders with the sphere
    // intersector's pair; the triangle group has no intersection shaders.
    const FRTCore::FIntersectorPair sphereShaders = Core->FindIntersectorByName("Sphere");
    const uint64_t procedural = GroupKey(Core->GetProceduralHitShader(), Core->GetProceduralOcclusionHitShader(), nullptr, nullptr,
        sphereShaders.first, sphereShaders.second);
    const std::vector<FRHIRayInstance>& instances = Top->GetInstances();
    ASSERT_EQ(instances.size(), 3u);
    const int32_t ids[3] = {0, 1, 2};
    // The shadow caster's mask is 3, the others' 2.
    const uint8_t masks[3] = {3, 2, 2};
    const uint64_t groups[3] = {triangles, triangles, procedural};
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(instances[i].InstanceID, ids[i]);
        EXPECT_EQ(instances[i].InstanceMask, masks[i]);
        EXPECT_EQ(instances[i].HitGroupKey, groups[i]);
        // Element 12 of the instance transform holds the x translation: 5, 6 and 7.
        EXPECT_EQ(instances[i].Transform.M[12], 5.0f + float(i));
        EXPECT_EQ(instances[i].Flags, 0);
    }
    // Each instance points at the structure its mesh built.
    EXPECT_EQ(instances[0].Structure.Get(), mesh.Structure.Get());
    EXPECT_EQ(instances[1].Structure.Get(), coloured.Structure.Get());
    EXPECT_EQ(instances[2].Structure.Get(), box.Structure.Get());
    // The core's three groups and the renderer's two (with its binder).
    EXPECT_EQ(Top->GetHitGroupCount(), 5u);
    ASSERT_NE(Top->FindHitGroup(triangles), nullptr);
    EXPECT_EQ(Top->FindHitGroup(triangles)->Binder, Raycaster->GetBottomBinder());

    // One ray per output texel.
    ASSERT_EQ(App->Recorder().Dispatches.size(), 1u);
    const FRecordedDispatch& dispatch = App->Recorder().Dispatches[0];
    EXPECT_EQ(dispatch.Desc.Width, Width);
    EXPECT_EQ(dispatch.Desc.Height, Height);
    EXPECT_EQ(dispatch.Desc.Depth, 1u);

    // Two hit records per instance, with the instance's own geometry description.
    uint64_t tableStart = 0;
    const std::vector<uint8_t> table = ReadTable(dispatch, tableStart);
    ASSERT_FALSE(table.empty());
    // The hit table holds 6 records of one stride: a primary and an occlusion record for each of
    // the three instances.
    const uint32_t stride = uint32_t(dispatch.Desc.HitGroupTable.StrideInBytes);
    EXPECT_EQ(dispatch.Desc.HitGroupTable.SizeInBytes, 6u * stride);
    // Hit record addresses are GPU addresses; subtracting the mapped table's start gives their
    // offset within the table bytes.
    const uint8_t* hits = table.data() + (dispatch.Desc.HitGroupTable.StartAddress - tableStart);
    FRHIBaseShader* hitShader = Core->GetHitShader().Get();
    const FRHIShaderParameter& flagsParameter = hitShader->GetParameters()[size_t(hitShader->FindParameter(ComputeNameKey("IN_RTMeshConfigFlags")))];
    const FRHIShaderParameter& offsetsParameter = hitShader->GetParameters()[size_t(hitShader->FindParameter(ComputeNameKey("IN_RTVBOffsets")))];
    const FRHIShaderParameter& stridesParameter =
        hitShader->GetParameters()[size_t(hitShader->FindParameter(ComputeNameKey("IN_RTVertexBufferStrides")))];
    // The first: 16-bit indices, a normal frame packed at 12, 16, 20, texture coordinates at
    // 24, 32 bytes a vertex. The second: 32-bit indices, a normal at 12, colour at 16, texture
    // coordinates at 20, 28 bytes a vertex.
    const uint32_t expectedFlags[2] = {0x1u | 0x10u | 0x40u | 0x100u, 0x2u | 0x10u | 0x100u | 0x200u};
    // X packs the normal, tangent and binormal offsets into bytes 0, 1 and 2. Y packs the
    // texture-coordinate offset into byte 0 and the colour offset into byte 1, so the coloured
    // mesh gives 20 | 16 << 8.
    const FWords expectedOffsets[2] = {{12u | (16u << 8) | (20u << 16), 24u, 0, 0}, {12u, 20u | (16u << 8), 0, 0}};
    const uint32_t expectedStrides[2] = {32u, 28u};
    uint64_t addresses[2] = {};
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // Instance i's primary record starts at 2 * i * stride and its occlusion record one stride
        // later; each begins with the 32-byte identifier of its group's export.
        const uint8_t* primary = hits + 2 * i * stride;
        EXPECT_EQ(memcmp(primary, FakeShaderIdentifier(GroupName("Hit", groups[i]).c_str()).data(), 32), 0);
        EXPECT_EQ(memcmp(primary + stride, FakeShaderIdentifier(GroupName("Occ", groups[i]).c_str()).data(), 32), 0);
        if (i == 2)
            continue; // a box carries no geometry description
        uint64_t address = 0;
        // Bytes 32 to 39 of a record hold the GPU address of the constants the binder wrote for
        // that instance.
        memcpy(&address, primary + 32, 8);
        addresses[i] = address;
        uint64_t occlusionAddress = 0;
        memcpy(&occlusionAddress, primary + stride + 32, 8);
        EXPECT_EQ(occlusionAddress, address); // both records of an instance carry the same arguments
        // Each record's constants have the size of the hit bindings' slot 0 buffer, and the
        // parameter offsets come from the hit shader, so the three reads below follow the shader's
        // layout.
        const uint32_t size = Core->GetHitBindings()->ConstantBuffers[0].Size;
        const std::vector<uint8_t> constants = ReadRecordConstants(address, size);
        ASSERT_EQ(constants.size(), size);
        // Keeps the 16-byte offsets read within the bytes read back.
        ASSERT_GE(size, offsetsParameter.OffsetOrRegister + 16);
        uint32_t flags = 0, strides = 0;
        FWords offsets{};
        memcpy(&flags, constants.data() + flagsParameter.OffsetOrRegister, 4);
        memcpy(&offsets, constants.data() + offsetsParameter.OffsetOrRegister, 16);
        memcpy(&strides, constants.data() + stridesParameter.OffsetOrRegister, 4);
        EXPECT_EQ(flags, expectedFlags[i]);
        EXPECT_EQ(offsets.X, expectedOffsets[i].X);
        EXPECT_EQ(offsets.Y, expectedOffsets[i].Y);
        EXPECT_EQ(strides, expectedStrides[i]);
    }
    // The two triangle instances share one hit group, yet each record points at its own constants.
    EXPECT_NE(addresses[0], addresses[1]);

    // The uber-material table as the GPU holds it.
    const std::vector<std::array<float, 4>> rows = ReadTexels(Raycaster->GetUberMaterialTable());
    // 8 texels a row and 1024 rows, matching the 1024-instance limit; instance i's row starts at
    // texel 8 * i.
    ASSERT_EQ(rows.size(), 8u * 1024u);
    // Texel 0 holds words: X is the shading model, Y the flags, Z the material instance id.
    const FWords unlitWords = Words(rows[0]);
    EXPECT_EQ(unlitWords.X, 1u); // unlit
    EXPECT_EQ(unlitWords.Y, 0u);
    // Texel 3 takes IN_SolidEmission, red here. Texel 4 keeps the unlit presets 1, 1, 1, 0, since
    // none of its parameters is set.
    EXPECT_EQ(rows[3], (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(rows[4], (std::array<float, 4>{1, 1, 1, 0}));
    EXPECT_EQ(Words(rows[8]).X, 2u); // default, blended
    EXPECT_EQ(Words(rows[8]).Y, 1u);
    // Texel 2 keeps the preset tint of ones, and texel 3 takes the blue emission.
    EXPECT_EQ(rows[8 + 2], (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(rows[8 + 3], (std::array<float, 4>{0, 0, 1, 1}));
    // The procedural row takes model 2 and, in Z, the instance's MaterialInstanceID rather than an
    // id from its parameters.
    EXPECT_EQ(Words(rows[16]).X, 2u); // procedural
    EXPECT_EQ(Words(rows[16]).Z, 77u);
    // Texel 5 keeps the preset factors 1, 0, 1, 0.
    EXPECT_EQ(rows[16 + 5], (std::array<float, 4>{1, 0, 1, 0}));
    // Entry 0 of the texture list is the black default.
    ASSERT_FALSE(Raycaster->GetMaterialTextures().empty());
    // Entry 0 of the material texture list must be the front end's black texture, so index 0 reads
    // black.
    ASSERT_TRUE(App->FrontEnd->GetFullBlack());
    EXPECT_EQ(Raycaster->GetMaterialTextures()[0].Get(), App->FrontEnd->GetFullBlack().Get());

    // Lights: two rows, positions in texel 2.
    EXPECT_EQ(Raycaster->GetLightCount(), 2u);
    // Each light row is 32 texels. Texel 2 of row 1, index 34, holds the second light's position
    // (1, 2). The flags word sits in lane 2 of texel 1 of row 0 and is read as bits.
    const std::vector<std::array<float, 4>> lights = ReadTexels(Raycaster->GetLightsTable());
    EXPECT_EQ(lights[32 + 2][0], 1.0f);
    EXPECT_EQ(lights[32 + 2][1], 2.0f);
    uint32_t lightFlags = 0;
    memcpy(&lightFlags, &lights[1][2], 4);
    EXPECT_EQ(lightFlags, 2u); // point light, no shadows

    // The view reached the ray generation shader; the frame was a cut (the first).
    FRHIBaseShader* rayGen = Core->GetRayGenShader().Get();
    FRHIBaseShaderCB* rayGenBindings = Core->GetRayGenBindings().Get();
    // A frame without an earlier camera counts as a cut, read back from the ray generation
    // bindings as 1.0.
    EXPECT_EQ(ReadParameter<float>(rayGen, rayGenBindings, "IN_CameraCut"), 1.0f);
    EXPECT_EQ(ReadParameter<uint32_t>(rayGen, rayGenBindings, "IN_TotalNumberOfLights"), 2u);
    // The viewport constant is the size followed by its reciprocals: 24, 16, 1/24, 1/16.
    const std::array<float, 4> viewport = ReadParameter<std::array<float, 4>>(rayGen, rayGenBindings, "IN_ViewportSize");
    EXPECT_EQ(viewport, (std::array<float, 4>{float(Width), float(Height), 1.0f / Width, 1.0f / Height}));
    // Random numbers differ between two binding states of one frame.
    const FWords rayGenRandom = ReadParameter<FWords>(rayGen, rayGenBindings, "IN_RandomNumbers");
    // The hit bindings draw their own random words, so the two binding states of this frame do not
    // share them.
    const FWords hitRandom = ReadParameter<FWords>(hitShader, Core->GetHitBindings().Get(), "IN_RandomNumbers");
    EXPECT_NE(memcmp(&rayGenRandom, &hitRandom, 16), 0);
    // Each word is a 15-bit value XOR a second one shifted by 16: bits 15 and 31 stay clear.
    for (const FWords& words : {rayGenRandom, hitRandom})
        for (uint32_t word : {words.X, words.Y, words.Z, words.W})
            EXPECT_EQ(word & 0x80008000u, 0u) << std::hex << word;

    // The ring advanced and the temporal pass kept the frame's camera.
    EXPECT_EQ(Rrti->GetFrameCounter(), 1u);
    // After the first frame the temporal pass holds one frame of history.
    EXPECT_EQ(Raycaster->GetHistoryFrameCount(), 1u);
    EXPECT_EQ(Raycaster->GetPreviousHistory().JitterFlagW, 1);
    // The frame must log nothing at error level or above.
    for (const FLogCapture::FEntry& entry : FLogCapture::Entries())
        EXPECT_LT(entry.Level, FLL_Error) << entry.Message;
}

// A library with "RayHitProcedural" but without "RayHitOcclusionProcedural" has no procedural
// hit group: its procedural instances are left out and the triangles traced.
TEST_F(FSceneRaycasterTest, ALibraryWithOnlyTheProceduralClosestHitTracesNoProceduralInstance)
{
    // With ProceduralOcclusion off, the library is built without "RayHitOcclusionProcedural", so
    // the core has a procedural closest-hit shader but no procedural occlusion one.
    FRaycasterLibraryOptions options;
    options.ProceduralOcclusion = false;
    Start(true, options);
    FLogCapture log;
    ASSERT_TRUE(Core->GetProceduralHitShader());
    ASSERT_FALSE(Core->GetProceduralOcclusionHitShader());
    FComPointer<FTestMesh> mesh = MakeComPointer<FTestMesh>(Device, false);
    FComPointer<FTestBoxMesh> box = MakeComPointer<FTestBoxMesh>(Device);
    const float red[4] = {1, 0, 0, 1};
    BeginFrame(MakeTestCamera(60.0f, 1.5f));
    AddInstance(box.Get(), nullptr, Tweakables(red), 0.0f).IntersectorKey = ComputeNameKey("Sphere");
    AddInstance(mesh.Get(), Effect("Shaders/FXUnlit.efo"), Tweakables(red), 1.0f);
    RenderFrame();
    EXPECT_TRUE(FLogCapture::Fatals().empty()) << (FLogCapture::Fatals().empty() ? "" : FLogCapture::Fatals()[0]);
    ASSERT_EQ(Top->GetInstances().size(), 1u);
    // The triangle mesh keeps id 1, its submission position, although the box at position 0 was
    // left out: ids are not renumbered.
    EXPECT_EQ(Top->GetInstances()[0].InstanceID, 1);
    EXPECT_EQ(Top->GetInstances()[0].Structure.Get(), mesh->Structure.Get());
    // The core's triangle group and the renderer's; no procedural one.
    EXPECT_EQ(Top->GetHitGroupCount(), 2u);
    // The triangles are still traced, in one dispatch.
    EXPECT_EQ(App->Recorder().Dispatches.size(), 1u);
}

TEST_F(FSceneRaycasterTest, CameraCuts)
{
    Start();
    FComPointer<FTestMesh> meshObject = MakeComPointer<FTestMesh>(Device, false);
    FTestMesh& mesh = *meshObject;
    const float red[4] = {1, 0, 0, 1};
    FRendererCamera camera = MakeTestCamera(60.0f, 1.5f);
    // With a cut distance of 10, a move of 9 from the origin is no cut, while the move from z 9 to
    // z 20, 11 units, is one.
    camera.CutDistance = 10.0f;
    struct FStep
    {
        const char* Name;
        std::function<void(FRendererCamera&)> Change;
        bool Cut;
    };
    // Steps run in order, and each change is kept for the later ones. A field-of-view change of
    // 0.001 is a cut while one of 0.00005 is not, and the changes of aspect, near plane, far plane
    // and handedness below are each a cut.
    const std::vector<FStep> steps = {
        {"first frame", [](FRendererCamera&) {}, true},
        {"still", [](FRendererCamera&) {}, false},
        {"field of view +0.001", [](FRendererCamera& c) { c.FOV += 0.001f; }, true},
        {"field of view +0.00005", [](FRendererCamera& c) { c.FOV += 0.00005f; }, false},
        {"aspect", [](FRendererCamera& c) { c.Aspect = 1.25f; }, true},
        {"near plane", [](FRendererCamera& c) { c.NearPlane = 0.75f; }, true},
        {"far plane", [](FRendererCamera& c) { c.FarPlane = 300.0f; }, true},
        {"handedness", [](FRendererCamera& c) { c.RightHanded = c.RightHanded ? 0 : 1; }, true},
        {"move of 9", [](FRendererCamera& c) { c.Transform = Translation(0, 0, 9); }, false},
        {"move of 11 more", [](FRendererCamera& c) { c.Transform = Translation(0, 0, 20); }, true},
    };
    // The last frame's view-projection, expected for frames that are not cuts.
    FGenericMatrixXMV4x4 lastProjection = MatrixIdentity();
    for (const FStep& step : steps)
    {
        SCOPED_TRACE(step.Name);
        step.Change(camera);
        // Recomputes ViewProjection from the changed fields; it is compared below and kept as the
        // next step's previous matrix.
        camera.UpdateMatrices();
        BeginFrame(camera);
        AddInstance(&mesh, Effect("Shaders/FXUnlit.efo"), Tweakables(red), 5.0f);
        RenderFrame();
        // The raycaster's own copy of the view constants; the ray generation bindings must agree
        // with it on the cut.
        const FRaycasterViewConstants& view = Raycaster->GetViewConstants();
        EXPECT_EQ(view.CameraCut, step.Cut ? 1 : 0);
        EXPECT_EQ(ReadParameter<float>(Core->GetRayGenShader().Get(), Core->GetRayGenBindings().Get(), "IN_CameraCut"), step.Cut ? 1.0f : 0.0f);
        // A cut takes the previous camera from this frame, otherwise from the last.
        const FGenericMatrixXMV4x4& expected = step.Cut ? camera.ViewProjection : lastProjection;
        // Element 4 of PreviousMatrices holds the previous view-projection, compared row by row
        // with a tolerance of 1e-5 scaled by 1 + |expected|.
        for (int r = 0; r < 4; ++r)
        {
            float got[4], want[4];
            VectorStore(got, view.PreviousMatrices[4].Rows[r]);
            VectorStore(want, expected.Rows[r]);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], want[c], 1e-5f * (1.0f + std::fabs(want[c]))) << "row " << r << " column " << c;
        }
        // The jitter is within half a texel.
        EXPECT_LE(std::fabs(view.Jitter[0]), 0.5f / Width + 1e-7f);
        // The bounds put the jitter in the same units as the 1/Width and 1/Height of the viewport
        // constant.
        EXPECT_LE(std::fabs(view.Jitter[1]), 0.5f / Height + 1e-7f);
        // Taken at every step, cut or not, because the next frame's previous camera is always this
        // one.
        lastProjection = camera.ViewProjection;
    }
}

TEST_F(FSceneRaycasterTest, WithoutTheTemporalPassEveryFrameIsACutWithoutJitter)
{
    // false: the application gets no temporal pass, so the raycaster has no reprojector.
    Start(false);
    EXPECT_FALSE(Raycaster->GetTemporalReprojector());
    FComPointer<FTestMesh> meshObject = MakeComPointer<FTestMesh>(Device, false);
    FTestMesh& mesh = *meshObject;
    const FRendererCamera camera = MakeTestCamera(60.0f, 1.5f);
    for (int frame = 0; frame < 3; ++frame)
    {
        BeginFrame(camera);
        AddInstance(&mesh, Effect("Shaders/FXUnlit.efo"), nullptr, 5.0f);
        RenderFrame();
        EXPECT_EQ(Raycaster->GetViewConstants().CameraCut, 1);
        EXPECT_EQ(Raycaster->GetViewConstants().Jitter[0], 0.0f);
        EXPECT_EQ(Raycaster->GetViewConstants().Jitter[1], 0.0f);
    }
    // Without the pass, no history is ever kept.
    EXPECT_EQ(Raycaster->GetHistoryFrameCount(), 0u);
}

TEST_F(FSceneRaycasterTest, TablesHoldAtMost1024InstancesAnd64Lights)
{
    Start();
    FComPointer<FTestMesh> meshObject = MakeComPointer<FTestMesh>(Device, false);
    FTestMesh& mesh = *meshObject;
    // 1100 instances and 70 lights exceed both tables, so the first 1024 instances and the first
    // 64 lights are kept.
    BeginFrame(MakeTestCamera(60.0f, 1.5f));
    for (int i = 0; i < 1100; ++i)
        AddInstance(&mesh, Effect("Shaders/FXUnlit.efo"), nullptr, float(i));
    for (int i = 0; i < 70; ++i)
    {
        FRendererLight& light = Renderer->AddLight();
        light.Type = FRLT_Point;
        light.Color = FVector4DFloat(1.0f, 1.0f, 1.0f, 1.0f);
        light.Intensity = 2.0f;
        // Above the exponent limit of 32, to show the clamp.
        light.AttenuationExp = 40.0f;
        light.Transform = Translation(float(i), 2.0f, 3.0f);
    }
    RenderFrame();
    ASSERT_EQ(Top->GetInstances().size(), 1024u);
    EXPECT_EQ(Top->GetInstances().back().InstanceID, 1023);
    EXPECT_EQ(Raycaster->GetLightCount(), 64u);
    const std::vector<std::array<float, 4>> lights = ReadTexels(Raycaster->GetLightsTable());
    // 32 texels a light for 64 lights: 2048 texels.
    ASSERT_EQ(lights.size(), 32u * 64u);
    // Row 63: the light at x = 63, linear white times 2, exponent clamped to 32.
    EXPECT_EQ(lights[63 * 32 + 2][0], 63.0f);
    // Texel 5 holds colour times intensity in lanes 0 to 2: white 1 times 2 gives 2. Lane 3 holds
    // the exponent, 40 clamped to 32. Texels 10 to 17 follow, with texel 10 + m having its 1 in
    // lane m % 4.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(lights[63 * 32 + 5][c], 2.0f, 1e-5f);
    EXPECT_EQ(lights[63 * 32 + 5][3], 32.0f);
    // Both shadow matrices are the identity.
    for (int m = 0; m < 8; ++m)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(lights[63 * 32 + 10 + m][c], c == m % 4 ? 1.0f : 0.0f);
}

TEST_F(FSceneRaycasterTest, DeformedStructuresArePooledPerMeshAndAgeOut)
{
    Start();
    // A deformable mesh gets a deformed structure per instance even with RayTraced off; the
    // structures live in a cache keyed by the mesh's UniqueID.
    FComPointer<FTestMesh> deformableObject = MakeComPointer<FTestMesh>(Device, true);
    FTestMesh& deformable = *deformableObject;
    const FRendererCamera camera = MakeTestCamera(60.0f, 1.5f);
    for (int frame = 0; frame < 2; ++frame)
    {
        BeginFrame(camera);
        for (int i = 0; i < 3; ++i)
            AddInstance(&deformable, Effect("Shaders/FXUnlit.efo"), nullptr, float(i)).RayTraced = 0;
        RenderFrame();
        // Still 3 in the second frame, because the cached structures are reused, one per instance,
        // in submission order.
        EXPECT_EQ(deformable.DeformedCreated, 3u);
        ASSERT_EQ(Top->GetInstances().size(), 3u);
        // One cache entry for the mesh however many instances use it, with UsedCount 3 this frame.
        ASSERT_EQ(Raycaster->GetDeformedStructureCache().count(deformable.UniqueID), 1u);
        const auto& entry = Raycaster->GetDeformedStructureCache().at(deformable.UniqueID);
        EXPECT_EQ(entry.UsedCount, 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Top->GetInstances()[i].Structure.Get(), entry.Structures[i].Get());
    }
    // Each of the three structures is updated in each of the two frames.
    EXPECT_EQ(deformable.Updated.size(), 6u);
    // Seven frames without it keep the entry; the eighth ageing removes it.
    for (int i = 0; i < 7; ++i)
        Renderer->BeginFrame();
    EXPECT_EQ(Raycaster->GetDeformedStructureCache().size(), 1u);
    Renderer->BeginFrame();
    EXPECT_TRUE(Raycaster->GetDeformedStructureCache().empty());

    // A rigid mesh that is not ray traced and cannot deform is left out.
    FComPointer<FTestMesh> rigidObject = MakeComPointer<FTestMesh>(Device, false);
    FTestMesh& rigid = *rigidObject;
    BeginFrame(camera);
    AddInstance(&rigid, Effect("Shaders/FXUnlit.efo"), nullptr, 0.0f).RayTraced = 0;
    RenderFrame();
    EXPECT_TRUE(Top->GetInstances().empty());
}

TEST_F(FSceneRaycasterTest, ResetSceneCacheKeepsOnlyTheCoresGroups)
{
    Start();
    FComPointer<FTestMesh> meshObject = MakeComPointer<FTestMesh>(Device, false);
    FTestMesh& mesh = *meshObject;
    BeginFrame(MakeTestCamera(60.0f, 1.5f));
    AddInstance(&mesh, Effect("Shaders/FXUnlit.efo"), nullptr, 0.0f);
    RenderFrame();
    // The core's three groups plus the triangle group the frame added.
    EXPECT_EQ(Top->GetHitGroupCount(), 4u);
    // Drops the groups that scenes added and keeps the core's three; the next frame adds its group
    // again.
    Renderer->ResetSceneCache();
    EXPECT_EQ(Top->GetHitGroupCount(), 3u);
    BeginFrame(MakeTestCamera(60.0f, 1.5f));
    AddInstance(&mesh, Effect("Shaders/FXUnlit.efo"), nullptr, 0.0f);
    RenderFrame();
    EXPECT_EQ(Top->GetHitGroupCount(), 4u);
    EXPECT_EQ(App->Recorder().Dispatches.size(), 2u);
    // Debug geometry has no effect here.
    Renderer->AddDebugLine(FVector3DFloat(0, 0, 0), FVector3DFloat(1, 1, 1), FVector4DFloat(1, 1, 1, 1));
    // Debug lines are accepted and ignored: the raycaster has no debug geometry.
    EXPECT_FALSE(Renderer->HasDebugGeometry());
    EXPECT_TRUE(Renderer->IsRayTraced());
}

TEST_F(FSceneRaycasterTest, InitFailsWhenThePipelineCannotBeCreated)
{
    App = std::make_unique<FRaycasterTestApplication>(BuildRaycasterLibrary({}));
    // Makes creating the pipeline state object fail, so that CreateSceneRaycaster returns no
    // renderer; the flag is cleared again before teardown.
    App->Recorder().FailCreateStateObject = true;
    FLogCapture log;
    EXPECT_FALSE(App->FrontEnd->CreateSceneRaycaster(Width, Height, 1, 0, VectorSet(0, 1, 0, 0)));
    App->Recorder().FailCreateStateObject = false;
}

// Binds one geometry per case straight through the renderer's bottom binder. It then reads back
// the three hit-shader constants the binder wrote: the flags word, the packed offsets and the
// packed strides.
TEST_F(FSceneRaycasterTest, BinderDescribesEachGeometry)
{
    Start();
    FRHIBaseShader* hit = Core->GetHitShader().Get();
    FRHIBaseShaderCB* bindings = Core->GetHitBindings().Get();
    // One vertex element: name, format, byte offset and stream slot. Slot 1 is the position
    // stream, used when PositionBuffer is set.
    struct FElement
    {
        const char* Name;
        uint32_t Format;
        int32_t Offset;
        uint32_t Slot;
    };
    struct FCase
    {
        const char* Name;
        std::vector<FElement> Elements;
        uint32_t IndexFormat; // 0: not indexed
        // Whether a separate position stream is made, as for a deformed copy.
        bool PositionBuffer;
        uint32_t Flags;
        uint32_t FrameOffsets, AttributeOffsets;
        // The low byte is the vertex stride of slot 0 and the next byte the stride of the position
        // stream. Each stride is the end of its stream's last element.
        uint32_t Strides;
        // Parts of the error reports, one a report.
        std::vector<const char*> Messages;
    };
    // Short names for the four formats, of 4, 12, 8 and 4 bytes.
    const uint32_t N = FRHIPF_R10G10B10A2UNorm, P = FRHIPF_R32G32B32Float, T = FRHIPF_R32G32Float, C = FRHIPF_R8G8B8A8UNorm;
    // Worked cases: the deformed copy's position stream ends at 12 + 4 = 16 and its base stream at
    // 20 + 8 = 28, giving 16 << 8 | 28. A texture coordinate at 300 ends at 308, so both its
    // offset and the stride are 0, with two reports. One at 248 ends at 256, so only the stride is
    // 0. Ends at 251 + 4 and 247 + 8 give 255 in both bytes.
    const std::vector<FCase> cases = {
        {"packed frame, 16-bit indices", {{"POSITION", P, 0, 0}, {"NORMAL", N, 12, 0}, {"TANGENT", N, 16, 0}, {"BINORMAL", N, 20, 0},
            {"TEXCOORD", T, 24, 0}}, FRHIPF_R16UInt, false, 0x151, 12 | 16 << 8 | 20 << 16, 24, 32, {}},
        {"no texture coordinates, 32-bit indices", {{"POSITION", P, 0, 0}, {"NORMAL", N, 12, 0}, {"COLOR", C, 16, 0}},
            FRHIPF_R32UInt, false, 0x2 | 0x10 | 0x200, 12, 16 << 8, 20, {}},
        {"not indexed, no normal frame", {{"POSITION", P, 0, 0}, {"TEXCOORD", T, 12, 0}, {"BLENDWEIGHTS", C, 20, 0}}, 0, false,
            0x100 | 0x800, 0, 12 | 20 << 16, 24, {}},
        {"deformed copy: normal in the position stream, tangents from the base", {{"POSITION", P, 0, 1}, {"NORMAL", N, 12, 1},
            {"POSITION", P, 0, 0}, {"TANGENT", N, 12, 0}, {"BINORMAL", N, 16, 0}, {"TEXCOORD", T, 20, 0}}, FRHIPF_R16UInt, true,
            0x1 | 0x10 | 0x100 | 0x10000, 12 | 12 << 8 | 16 << 16, 20, 16 << 8 | 28, {}},
        // Offsets and strides have 8 bits each: larger ones are left out (0) and reported,
        // rather than spilling into the next field.
        {"an offset beyond 8 bits is left out", {{"POSITION", P, 0, 0}, {"TEXCOORD", T, 300, 0}, {"NORMAL", N, 12, 0}}, 0, false, 0x10,
            12, 0, 0, {"does not fit the hit shaders' 8-bit offsets", "vertex stride of 308 bytes"}},
        {"a vertex stride of 256 is left out", {{"POSITION", P, 0, 0}, {"NORMAL", N, 12, 0}, {"TEXCOORD", T, 248, 0}}, 0, false,
            0x10 | 0x100, 12, 248, 0, {"vertex stride of 256 bytes"}},
        {"a position stride of 256 is left out", {{"POSITION", P, 0, 1}, {"NORMAL", N, 12, 1}, {"COLOR", C, 252, 1},
            {"POSITION", P, 0, 0}, {"TANGENT", N, 12, 0}, {"BINORMAL", N, 16, 0}, {"TEXCOORD", T, 20, 0}}, FRHIPF_R16UInt, true,
            0x1 | 0x10 | 0x100 | 0x10000, 12 | 12 << 8 | 16 << 16, 20, 28, {"position stride of 256 bytes"}},
        {"strides of 255 fit", {{"POSITION", P, 0, 1}, {"COLOR", C, 251, 1}, {"POSITION", P, 0, 0}, {"TEXCOORD", T, 247, 0}},
            0, true, 0x100 | 0x10000, 0, 247, 255 << 8 | 255, {}},
    };
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        FLogCapture log;
        FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
        for (const FElement& element : test.Elements)
            declaration->AddElement(element.Name, 0, element.Format, element.Offset, element.Slot, false, 0);
        declaration->Build();
        // 4096 zero bytes cover every layout below, and the 64-byte index buffer covers any three
        // indices.
        std::vector<uint8_t> zeros(4096);
        FComPointer<FRHIVertexBuffer> vertices = Device->CreateVertexBuffer(4096, false, false, false, true, false, 4, zeros.data());
        FComPointer<FRHIVertexBuffer> positions =
            test.PositionBuffer ? Device->CreateVertexBuffer(4096, false, false, false, true, false, 4, zeros.data()) : nullptr;
        FComPointer<FRHIIndexBuffer> indices =
            test.IndexFormat ? Device->CreateIndexBuffer(64, false, false, false, true, test.IndexFormat == FRHIPF_R16UInt ? 2 : 4, zeros.data())
                             : nullptr;
        FRHIRayInstance instance;
        // Three vertices, and three indices only when the case is indexed.
        instance.Structure = Device->CreateBottomAccStructureIndexed(vertices.Get(), positions.Get(), 3, 0, 0, declaration.Get(),
            indices.Get(), indices ? 3 : 0, test.IndexFormat, 0, false);
        ASSERT_TRUE(instance.Structure);
        FRHIHitGroup group;
        // Bind writes into the core's hit bindings, which are read back below.
        group.BindingState = Core->GetHitBindings();
        // Bound in every frame; what does not fit is reported at the first binding only, and
        // left out at every binding.
        for (int frame = 0; frame < 3; ++frame)
            Raycaster->GetBottomBinder()->Bind(instance, Core->GetHitShader(), group, nullptr);
        EXPECT_EQ(ReadParameter<uint32_t>(hit, bindings, "IN_RTMeshConfigFlags"), test.Flags);
        const FWords offsets = ReadParameter<FWords>(hit, bindings, "IN_RTVBOffsets");
        EXPECT_EQ(offsets.X, test.FrameOffsets);
        EXPECT_EQ(offsets.Y, test.AttributeOffsets);
        EXPECT_EQ(offsets.Z, 0u);
        EXPECT_EQ(offsets.W, 0u);
        EXPECT_EQ(ReadParameter<uint32_t>(hit, bindings, "IN_RTVertexBufferStrides"), test.Strides);
        std::vector<std::string> reports;
        for (const FLogCapture::FEntry& entry : FLogCapture::Entries())
            if (entry.Level >= FLL_Error)
                reports.push_back(entry.Message);
        // Exactly one report per listed fragment, in the listed order.
        EXPECT_EQ(reports.size(), test.Messages.size());
        for (size_t i = 0; i < std::min(reports.size(), test.Messages.size()); ++i)
            EXPECT_NE(reports[i].find(test.Messages[i]), std::string::npos) << reports[i];
    }
}

// A faulty geometry is reported once however often it is bound; once released, it is
// forgotten, so that a new faulty geometry the allocator places at its address is reported.
TEST_F(FSceneRaycasterTest, AFaultyGeometryAtAFreedOnesAddressIsReported)
{
    Start();
    std::vector<uint8_t> zeros(4096);
    FComPointer<FRHIVertexBuffer> vertices = Device->CreateVertexBuffer(4096, false, false, false, true, false, 4, zeros.data());
    // A non-indexed geometry over the shared vertex buffer, with a position and a texture
    // coordinate at texcoordOffset, so its stride is texcoordOffset + 8.
    auto makeGeometry = [&](uint32_t texcoordOffset) {
        FComPointer<FRHIVertexDeclaration> declaration = Device->CreateVertexDeclaration();
        declaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
        declaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, int32_t(texcoordOffset), 0, false, 0);
        declaration->Build();
        return Device->CreateBottomAccStructure(vertices.Get(), nullptr, 3, 0, 0, declaration.Get(), false);
    };
    FRHIHitGroup group;
    group.BindingState = Core->GetHitBindings();
    auto bind = [&](const FComPointer<FRHIBottomAccStructure>& structure) {
        FRHIRayInstance instance;
        instance.Structure = structure;
        Raycaster->GetBottomBinder()->Bind(instance, Core->GetHitShader(), group, nullptr);
    };
    // Counts the error entries that name a stride of 256.
    auto reports = [] {
        size_t count = 0;
        for (const FLogCapture::FEntry& entry : FLogCapture::Entries())
            count += entry.Level >= FLL_Error && entry.Message.find("vertex stride of 256 bytes") != std::string::npos;
        return count;
    };
    FLogCapture log;
    // Texture coordinates at byte 248: a stride of 256 that the hit shaders cannot take.
    FComPointer<FRHIBottomAccStructure> first = makeGeometry(248);
    ASSERT_TRUE(first);
    // Only the address is kept, never dereferenced, to recognise a later structure placed there.
    const FRHIBottomAccStructure* freed = first.Get();
    bind(first);
    bind(first);
    // Two bindings, one report.
    EXPECT_EQ(reports(), 1u);
    // Releasing the structure must make the binder forget the address it reported.
    first.Reset();
    // A sound geometry bound meanwhile, as the next frame would bind others.
    bind(makeGeometry(12));
    // New faulty geometries until one lands where the first was.
    std::vector<FComPointer<FRHIBottomAccStructure>> made;
    // Up to 64 attempts, stopping at the first structure that lands at the freed address. Every
    // attempt is held, so no address is freed and reused within the loop.
    for (int i = 0; i < 64 && (made.empty() || made.back().Get() != freed); ++i)
        made.push_back(makeGeometry(248));
    ASSERT_EQ(made.back().Get(), freed) << "no new geometry took the freed one's address";
    bind(made.back());
    bind(made.back());
    EXPECT_EQ(reports(), 2u) << "the new geometry at the freed address is reported once";
}

namespace
{
// Material parameters with the two-sided flag and instance id a scene material would give.
class FTestMaterialParameters : public FMaterialTweakables
{
public:
    // IsTwoSided and GetInstanceID answer what the test gives instead of what a scene material
    // holds.
    FTestMaterialParameters(bool twoSided, uint32_t id) : FMaterialTweakables(true), TwoSided(twoSided), ID(id) {}
    bool IsTwoSided() const override { return TwoSided; }
    uint32_t GetInstanceID() const override { return ID; }

    // A float vector parameter: one element per value, four bytes each.
    void Value(const char* name, std::vector<float> values)
    {
        AddValue(ComputeNameKey(name), FRHIVT_Float, uint8_t(values.size()), 1, uint32_t(values.size() * 4), values.data(), nullptr);
    }
    void Word(const char* name, uint32_t value) { AddValue(ComputeNameKey(name), FRHIVT_UInt32, 1, 1, 4, &value, nullptr); }
    void Texture(const char* name, const FComPointer<FRHITexture>& texture) { AddTexture(ComputeNameKey(name), texture, nullptr); }

    bool TwoSided;
    uint32_t ID;
};

// Texel 0 holds u32 values, the others floats (texture indices of texel 1 included).
using FRow = std::array<std::array<float, 4>, 8>;

// The row the writer gives when no known effect or no parameters apply. Texel 2 is 0.75 grey with
// zero alpha, texel 5 holds 0, 1, 0.5, 0.75, and the others are zero.
FRow DefaultRow()
{
    FRow row{};
    row[2] = {0.75f, 0.75f, 0.75f, 0.0f};
    row[5] = {0.0f, 1.0f, 0.5f, 0.75f};
    return row;
}

// Stores four words as their bits in a float texel. Rows are compared with memcmp, so words whose
// bits are not ordinary floats still compare exactly.
std::array<float, 4> WordsTexel(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
    std::array<float, 4> texel;
    const uint32_t words[4] = {x, y, z, w};
    memcpy(texel.data(), words, 16);
    return texel;
}
} // namespace

// Writes rows one instance at a time with WriteUberMaterialRow, then the procedural row, then
// fills the texture list to its limit. The list persists across all of it, so each index depends
// on the order in which textures first appear.
TEST_F(FSceneRaycasterTest, UberMaterialRowsOfATableOfMaterials)
{
    Start();
    FLogCapture log;
    // A 1 x 1 texture of one packed colour; each call makes a new texture, so each gets its own
    // list entry.
    auto texture = [&](uint32_t texel) {
        return FComPointer<FRHITexture>(
            Device->CreateTexture2D(1, 1, FRHIPF_R8G8B8A8UNorm, 1, false, false, false, false, false, false, false, false, 0, false, &texel, 4)
                .Get());
    };
    // Three distinct textures: after black at 0 they take entries 1, 2 and 3, in the order first
    // used.
    const FComPointer<FRHITexture> albedo = texture(0xFF0000FFu), normals = texture(0xFFFF8080u), mro = texture(0xFF00FF00u);

    struct FCase
    {
        const char* Name;
        const char* Effect;
        bool HSVariant;
        std::function<void(FTestMaterialParameters&)> Fill;
        bool TwoSided;
        bool Opaque;
        // Starts from DefaultRow and changes only the texels a case expects to differ.
        std::function<void(FRow&)> Expect; // changes from the default row
    };
    const std::vector<FCase> cases = {
        {"default, all parameters", "Shaders/FXDefault.efo", false,
            [&](FTestMaterialParameters& p) {
                p.Value("IN_AlbedoTint", {0.5f, 0.25f, 1.0f, 1.0f});
                p.Value("IN_SolidEmission", {2.0f, 3.0f, 4.0f, 0.0f});
                p.Value("IN_MRFactors", {0.1f, 0.2f, 0.3f, 0.4f});
                p.Texture("IN_TextureSlot0", albedo);
                p.Texture("IN_TextureSlot1", normals);
            },
            false, true,
            [](FRow& r) {
                // Model 2, no flags, and instance id 42 from the parameters.
                r[0] = WordsTexel(2, 0, 42, 0);
                // Texel 1 gives a list index per texture slot: slot 0, albedo, at 1; slot 1,
                // normals, at 2.
                r[1] = {1.0f, 2.0f, 0.0f, 0.0f};
                r[2] = {0.5f, 0.25f, 1.0f, 1.0f};
                r[3] = {2.0f, 3.0f, 4.0f, 0.0f};
                r[5] = {0.1f, 0.2f, 0.3f, 0.4f};
            }},
        {"default without its parameters keeps the presets", "Shaders/FXDefault.efo", false, [](FTestMaterialParameters&) {}, false, true,
            [](FRow& r) {
                r[0] = WordsTexel(2, 0, 42, 0);
                r[2] = {1, 1, 1, 1};
                r[5] = {1, 0, 1, 0};
            }},
        {"HS variant of the default effect", "Shaders/FXDefault.efo", true, [](FTestMaterialParameters&) {}, false, true,
            [](FRow& r) {
                r[0] = WordsTexel(2, 0, 42, 0);
                r[2] = {1, 1, 1, 1};
                r[5] = {1, 0, 1, 0};
            }},
        {"fully rough", "Shaders/FXDefaultFullyRough.efo", false, [](FTestMaterialParameters&) {}, false, true,
            [](FRow& r) {
                r[0] = WordsTexel(2, 0x4, 42, 0);
                r[2] = {1, 1, 1, 1};
                r[5] = {1, 0, 1, 0};
            }},
        {"fully rough alpha-tested is alpha-tested only", "Shaders/FXDefaultFullyRoughATest.efo", false, [](FTestMaterialParameters&) {},
            false, false,
            [](FRow& r) {
                r[0] = WordsTexel(2, 0x20, 42, 0);
                r[2] = {1, 1, 1, 1};
                r[5] = {1, 0, 1, 0};
            }},
        {"fully rough blended, two-sided, opacity from alpha", "Shaders/FXDefaultFullyRoughBlend.efo", false,
            [](FTestMaterialParameters& p) { p.Word("IN_OpacityFromAlbedoAlpha", 1); }, true, false,
            [](FRow& r) {
                r[0] = WordsTexel(2, 0x1 | 0x4 | 0x8 | 0x10, 42, 0);
                r[2] = {1, 1, 1, 1};
                r[5] = {1, 0, 1, 0};
            }},
        {"metal-roughness-occlusion with three textures, same albedo again", "Shaders/FXDefaultMROBlend.efo", false,
            [&](FTestMaterialParameters& p) {
                p.Texture("IN_TextureSlot0", albedo);
                p.Texture("IN_TextureSlot2", mro);
                p.Word("IN_OpacityFromAlbedoAlpha", 0);
            },
            false, false,
            [](FRow& r) {
                r[0] = WordsTexel(3, 0x1, 42, 0);
                // Albedo, already listed, keeps index 1; the MRO texture in slot 2 is new and
                // takes 3.
                r[1] = {1.0f, 0.0f, 3.0f, 0.0f};
                r[2] = {1, 1, 1, 1};
                r[5] = {1, 0, 1, 0};
            }},
        {"PBR debug: colour, factors and only the two-sided flag", "Shaders/FXPBRDebug.efo", false,
            [&](FTestMaterialParameters& p) {
                p.Value("IN_AlbedoColor", {0.3f, 0.4f, 0.5f, 1.0f});
                p.Value("IN_MRSFactors", {0.9f, 0.8f, 0.7f, 0.6f});
                p.Texture("IN_TextureSlot0", albedo);
            },
            true, true,
            [](FRow& r) {
                r[0] = WordsTexel(0, 0x10, 42, 0);
                r[2] = {0.3f, 0.4f, 0.5f, 1.0f};
                r[5] = {0.9f, 0.8f, 0.7f, 0.6f};
            }},
        {"unlit additive with opacity from alpha", "Shaders/FXUnlitBlendAdd.efo", false,
            [&](FTestMaterialParameters& p) {
                p.Word("IN_OpacityFromAlbedoAlpha", 1);
                p.Value("IN_SolidEmission", {1.0f, 0.5f, 0.25f, 1.0f});
                p.Value("IN_SolidEmissionSaturation", {0.5f});
                p.Value("IN_SolidEmissionMultiplier", {4.0f});
                p.Texture("IN_TextureSlot0", normals);
            },
            false, false,
            [](FRow& r) {
                r[0] = WordsTexel(1, 0x2 | 0x8, 42, 0);
                // Normals bound to slot 0 still read index 2, the entry they got in the first
                // case.
                r[1] = {2.0f, 0.0f, 0.0f, 0.0f};
                r[3] = {1.0f, 0.5f, 0.25f, 1.0f};
                r[4] = {0.5f, 1.0f, 4.0f, 0.0f};
            }},
        {"unlit: a 16-byte value where 4 are read fills only its lane", "Shaders/FXUnlitATest.efo", false,
            [](FTestMaterialParameters& p) { p.Value("IN_SolidEmissionSaturation", {7.0f, 8.0f, 9.0f, 10.0f}); }, false, false,
            [](FRow& r) {
                r[0] = WordsTexel(1, 0x20, 42, 0);
                // Only lane 0 takes the first of the four floats; lanes 1 and 2 keep their presets
                // of 1.
                r[4] = {7.0f, 1.0f, 1.0f, 0.0f};
            }},
        {"an effect the renderer does not know keeps the default row", "Shaders/FXOther.efo", false,
            [&](FTestMaterialParameters& p) { p.Texture("IN_TextureSlot0", albedo); }, true, true, [](FRow&) {}},
    };

    BeginFrame(MakeTestCamera(60.0f, 1.5f));
    // Entry 0, as the frame's black default.
    const FComPointer<FRHITexture> black = texture(0xFF000000u);
    // Black, added first, takes entry 0, and a null texture maps to 0 as well.
    EXPECT_EQ(Raycaster->AddMaterialTexture(black), 0u);
    EXPECT_EQ(Raycaster->AddMaterialTexture(nullptr), 0u);
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        FRendererMeshInstance instance;
        instance.Effect = Effect(test.Effect, test.HSVariant);
        FComPointer<FTestMaterialParameters> parameters = MakeComPointer<FTestMaterialParameters>(test.TwoSided, 42);
        test.Fill(*parameters);
        instance.Tweakables = FComPointer<FRendererFXParametersInterface>(parameters.Get());
        // Every texel starts at -9, so a texel the writer skips cannot match the expected row.
        FRow row;
        for (auto& texel : row)
            texel = {-9, -9, -9, -9};
        // The return tells whether the material is opaque.
        EXPECT_EQ(Raycaster->WriteUberMaterialRow(row.data(), instance), test.Opaque);
        FRow expected = DefaultRow();
        test.Expect(expected);
        for (int t = 0; t < 8; ++t)
            EXPECT_EQ(memcmp(&row[t], &expected[t], 16), 0)
                << "texel " << t << ": " << row[t][0] << " " << row[t][1] << " " << row[t][2] << " " << row[t][3];
    }
    // One entry per texture: black, albedo, normals, MRO.
    EXPECT_EQ(Raycaster->GetMaterialTextures().size(), 4u);

    // Without parameters or without an effect: the default row, opaque.
    FRendererMeshInstance bare;
    // A blended effect without parameters still gives the default row and reports opaque.
    bare.Effect = Effect("Shaders/FXUnlitBlend.efo");
    FRow row{};
    EXPECT_TRUE(Raycaster->WriteUberMaterialRow(row.data(), bare));
    const FRow defaults = DefaultRow();
    EXPECT_EQ(memcmp(&row, &defaults, sizeof(row)), 0);

    // A procedural instance: model 2 with its own material instance id.
    FRendererMeshInstance procedural;
    // The row's Z takes MaterialInstanceID 9 instead of the parameters' 42.
    procedural.MaterialInstanceID = 9;
    FComPointer<FTestMaterialParameters> parameters = MakeComPointer<FTestMaterialParameters>(false, 42);
    parameters->Value("IN_SolidEmission", {0.0f, 2.0f, 0.0f, 0.0f});
    parameters->Texture("IN_TextureSlot1", mro);
    procedural.Tweakables = FComPointer<FRendererFXParametersInterface>(parameters.Get());
    Raycaster->WriteProceduralMaterialRow(row.data(), procedural);
    FRow expected = DefaultRow();
    expected[0] = WordsTexel(2, 0, 9, 0);
    // The MRO texture in slot 1 reads its entry, 3.
    expected[1] = {0.0f, 3.0f, 0.0f, 0.0f};
    expected[2] = {1, 1, 1, 1};
    expected[3] = {0, 2, 0, 0};
    expected[5] = {1, 0, 1, 0};
    EXPECT_EQ(memcmp(&row, &expected, sizeof(row)), 0);
    // Nothing so far may be logged.
    EXPECT_TRUE(FLogCapture::Entries().empty());

    // The texture list holds 1024 entries; later textures read as black, reported once.
    std::vector<FComPointer<FRHITexture>> many;
    // Four entries are taken, so the next 1020 textures fill indices 4 to 1023.
    for (uint32_t i = 0; i < 1020; ++i)
    {
        many.push_back(texture(i));
        EXPECT_EQ(Raycaster->AddMaterialTexture(many.back()), 4 + i);
    }
    many.push_back(texture(0x12345678u));
    // The 1025th texture gets 0, which reads black; adding it again gives 0 and no second report.
    EXPECT_EQ(Raycaster->AddMaterialTexture(many.back()), 0u);
    EXPECT_EQ(Raycaster->AddMaterialTexture(many.back()), 0u);
    // A texture already in the list keeps its index, 4 + 5 = 9, after the list is full.
    EXPECT_EQ(Raycaster->AddMaterialTexture(many[5]), 9u);
    EXPECT_EQ(Raycaster->GetMaterialTextures().size(), 1024u);
    // The only log entry is the single overflow report.
    ASSERT_EQ(FLogCapture::Entries().size(), 1u);
    EXPECT_NE(FLogCapture::Entries()[0].Message.find("more than 1024 material textures"), std::string::npos);
}
