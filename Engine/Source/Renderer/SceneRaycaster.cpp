/*
 * Sets up the scene ray tracer's GPU resources and per-frame state. Init checks the size, then
 * creates the result target and framebuffer, two of each row table, the background and sky-box
 * programs and the samplers. It also takes a ray-tracing core, the renderer's default when none
 * was set before. SetCamera stores the frame's camera and starts the frame through BeginFrame,
 * which ages the deformed-structure cache and clears the light count and material textures.
 * SetRTCore can swap the core at any time but refuses an invalid one.
 */
#include "Renderer/SceneRaycaster.h"

#include "Application/Application.h"
#include "Renderer/Renderer.h"
#include "Renderer/RTCore.h"
#include "Renderer/SceneRendererShaders.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIContextPrimary.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHIStateObject.h"

namespace
{
// The function-local static computes the key once, on first use.
const FNameKey& SamplerKey()
{
    static const FNameKey key = ComputeNameKey("IN_Sampler");
    return key;
}

// Both stages come from one source text with entry points VSMain and PSMain; a failed compile or
// link gives null.
FComPointer<FRHILinkedProgram> CompileProgram(FRHIDevice* device, const std::string& text)
{
    FComPointer<FRHIVertexShader> vertex = device->CreateVertexShaderFromSource(text.c_str(), "VSMain", FRHISM_SM51);
    FComPointer<FRHIFragmentShader> fragment = device->CreateFragmentShaderFromSource(text.c_str(), "PSMain", FRHISM_SM51);
    if (!vertex || !fragment)
        return nullptr;
    FComPointer<FRHILinkedProgram> program = device->CreateLinkedProgram();
    program->SetVertexShader(vertex.Get());
    program->SetFragmentShader(fragment.Get());
    return program->Link() ? program : nullptr;
}

// target passes true in the same two argument positions that the SSR history's texture sets, there
// described as render target and unordered access. The name is set only when creation succeeds.
FComPointer<FRHITexture2D> MakeTexture(FRHIDevice* device, uint32_t width, uint32_t height, uint32_t format, bool cpuWritable,
    bool target, const wchar_t* name)
{
    FComPointer<FRHITexture2D> texture =
        device->CreateTexture2D(width, height, format, 1, cpuWritable, target, false, target, false, false, false, false, 0, false);
    if (texture)
        texture->SetName(name);
    return texture;
}
} // namespace

FSceneRaycaster::FSceneRaycaster() : WorldUpAxis(VectorSet(0.0f, 1.0f, 0.0f, 0.0f)), BottomBinder(std::make_unique<FRaycasterBottomBinder>())
{
    TimeParameters = VectorSet(0.0f, 0.0f, 0.0f, 1.0f);
}

FSceneRaycaster::~FSceneRaycaster()
{
    // The core's structure keeps hit groups that point at the binder: drop them first.
    if (Core && Core->IsValid())
    {
        Core->GetTopLevel()->ClearInstances();
        Core->GetTopLevel()->ClearHitGroups();
        // The shader tables are rebuilt after the hit groups are cleared, so they are built from
        // the emptied structure.
        Core->RebuildShaderTables();
    }
    BottomBinder.reset();
    TemporalReprojector.Reset();
    MaterialTextures.clear();
    RTParameters.Reset();
    Core.Reset();
    DeformedStructureCache.clear();
}

bool FSceneRaycaster::Init(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality, FVectorXMV worldUpAxis)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    FrontEnd = FApplication::CurrentRenderer();
    // A zero size or one above 16384 in either dimension fails before the size and up axis are
    // stored.
    constexpr uint32_t MaximumSize = 16384;
    if (!device || width == 0 || height == 0 || width > MaximumSize || height > MaximumSize)
        return false;
    Width = width;
    Height = height;
    WorldUpAxis = worldUpAxis;

    ResultTexture = MakeTexture(device, width, height, FRHIPF_R16G16B16A16Float, false, true, L"SceneRaycasterResult");
    ResultFramebuffer = device->CreateFramebuffer("SceneRaycaster");
    if (!ResultTexture || !ResultFramebuffer)
        return false;
    ResultFramebuffer->SetColorAttachment(0, ResultTexture.Get(), 0, FRHIPF_R16G16B16A16Float, false);
    if (!ResultFramebuffer->Finalize())
        return false;
    // Two copies of each table: light rows are 32 texels wide with one row per light, material
    // rows one per instance. They are CPU-writable so rows can be uploaded, and the loop below
    // fails Init if any of them is missing.
    for (FComPointer<FRHITexture2D>& table : LightsInformationTextures)
        table = MakeTexture(device, 32, MaxLights, FRHIPF_R32G32B32A32Float, true, false, L"LightsInformationTexture");
    for (FComPointer<FRHITexture2D>& table : UberMaterialTextures)
        table = MakeTexture(device, UberMaterialRowTexels, MaxInstances, FRHIPF_R32G32B32A32Float, true, false,
            L"UberMaterialInformationTexture");
    for (int i = 0; i < 2; ++i)
        if (!LightsInformationTextures[i] || !UberMaterialTextures[i])
            return false;
    // Reserved capacities only avoid early regrowth; they are not limits.
    MeshInstances.reserve(128);
    BoundedItems.reserve(4);
    Lights.reserve(32);
    if (!CreateBackgroundImageProgram() || !CreateSkyBoxProgram())
        return false;

    // Without a usable core nothing can be traced: the renderer is refused rather than
    // dereferencing a core that failed.
    if (!Core && FrontEnd)
        Core = FrontEnd->GetDefaultRTCore();
    // A core that SetRTCore gave before Init is kept; only an absent one falls back to the
    // renderer's default.
    if (!Core || !Core->IsValid())
        return false;
    FRHITopAccStructure* top = Core->GetTopLevel();
    // The pipeline is built now on the primary context, so a missing state object is found at Init
    // rather than at the first trace.
    top->EnsurePipeline(FComPointer<FRHIContext>(device->GetPrimaryContext()));
    if (!top->GetStateObject() || !top->GetStateObject()->GetStateObject())
        return false;

    ReflectionEnvSampler = device->CreateTextureSampler();
    // Environment lookups wrap on all three axes; the material sampler below clamps the third.
    ReflectionEnvSampler->SetFilter(FRHITF_Linear, FRHITF_Linear, FRHITF_Linear);
    ReflectionEnvSampler->SetAddressMode(FRHIAM_Wrap, FRHIAM_Wrap, FRHIAM_Wrap);
    UberMaterialSampler = device->CreateTextureSampler();
    UberMaterialSampler->SetFilter(FRHITF_Linear, FRHITF_Linear, FRHITF_Linear);
    UberMaterialSampler->SetAddressMode(FRHIAM_Wrap, FRHIAM_Wrap, FRHIAM_Clamp);

    // Without the temporal pass the renderer traces raw frames without jitter.
    TemporalReprojector = MakeComPointer<FTemporalReprojector>();
    // A failed temporal Init does not fail this one; the reprojector is dropped, so later checks
    // such as ReloadShaders see null.
    if (!TemporalReprojector->Init(width, height))
        TemporalReprojector.Reset();
    return true;
}

bool FSceneRaycaster::CreateBackgroundImageProgram()
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return false;
    BackgroundImageProgram = CompileProgram(device, GetSceneBackgroundShaderText());
    if (!BackgroundImageProgram)
        return false;
    BackgroundImageSampler = device->CreateTextureSampler();
    // Linear in two filter slots and point in the third; the edges clamp so the image does not
    // repeat at the borders.
    BackgroundImageSampler->SetFilter(FRHITF_Linear, FRHITF_Linear, FRHITF_Point);
    BackgroundImageSampler->SetAddressMode(FRHIAM_Clamp, FRHIAM_Clamp, FRHIAM_Clamp);
    BackgroundImageProgram->SetSampler(SamplerKey(), BackgroundImageSampler.Get());

    ScreenQuadDeclaration = device->CreateVertexDeclaration();
    ScreenQuadDeclaration->AddElement("POSITION", 0, FRHIPF_R32G32B32A32Float, 0, 0, false, 0);
    ScreenQuadDeclaration->Build();
    // Two triangles covering the unit square from (0, 0) to (1, 1), with z and w 0; each vertex is
    // 16 bytes, the stride passed below.
    const float square[6][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
    ScreenQuadBuffer = device->CreateVertexBuffer(sizeof(square), false, false, false, true, false, 16, square);
    if (!ScreenQuadBuffer)
        return false;
    ScreenQuadBuffer->SetName(L"SceneRaycasterBackgroundQuadVB");
    ScreenQuadRenderstate = device->CreateRenderstate();
    // With no depth test and no culling, the quad draws whatever the depth contents or winding.
    ScreenQuadRenderstate->SetDepthEnable(false);
    ScreenQuadRenderstate->SetIndependentBlend(false);
    // Blending is off with write mask 15, all four channels, so the quad overwrites the target.
    ScreenQuadRenderstate->SetBlend(0, false, FRHIBF_One, FRHIBF_Zero, FRHIBO_Add, FRHIBF_One, FRHIBF_Zero, FRHIBO_Add, 15);
    ScreenQuadRenderstate->SetCullMode(FRHICM_None);
    return true;
}

bool FSceneRaycaster::CreateSkyBoxProgram()
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device)
        return false;
    SkyBoxProgram = CompileProgram(device, GetSceneSkyBoxShaderText());
    if (!SkyBoxProgram)
        return false;
    SkyBoxSampler = device->CreateTextureSampler();
    SkyBoxSampler->SetFilter(FRHITF_Linear, FRHITF_Linear, FRHITF_Point);
    SkyBoxSampler->SetAddressMode(FRHIAM_Wrap, FRHIAM_Wrap, FRHIAM_Wrap);
    SkyBoxProgram->SetSampler(SamplerKey(), SkyBoxSampler.Get());
    return true;
}

void FSceneRaycaster::DrawScreenQuad(FRHIContext* context, FRHILinkedProgram* program)
{
    FRHIVertexBuffer* buffers[1] = {ScreenQuadBuffer.Get()};
    // Six vertices from vertex 0 as a triangle list: the two triangles of the unit quad.
    context->Draw(FRHIPT_TriangleList, ScreenQuadRenderstate.Get(), program, ScreenQuadDeclaration.Get(), buffers, 1, 6, 0);
}

void FSceneRaycaster::SetCamera(const FRendererCamera& camera)
{
    Camera = camera;
    // Every camera set starts a new frame, so setting the camera twice in one frame clears that
    // frame's lights and material textures again.
    BeginFrame();
}

void FSceneRaycaster::BeginFrame()
{
    ResetSkinCache();
    // Each entry loses one frame of life and is erased at 0. An entry with FramesToLive 2 survives
    // this call with 1 and goes at the next unless raised in between, and one already at 0 goes
    // now. UsedCount restarts at 0 every frame.
    for (auto it = DeformedStructureCache.begin(); it != DeformedStructureCache.end();)
    {
        FDeformedStructureCacheEntry& entry = it->second;
        entry.UsedCount = 0;
        if (entry.FramesToLive > 0)
            --entry.FramesToLive;
        // erase returns the following iterator, so the loop advances only when nothing was erased.
        if (entry.FramesToLive == 0)
            it = DeformedStructureCache.erase(it);
        else
            ++it;
    }
    LightCount = 0;
    MaterialTextures.clear();
    MaterialTexturesFull = false;
}

void FSceneRaycaster::ResetSceneCache()
{
    // Without a valid core there are no hit groups to clear.
    if (!Core || !Core->IsValid())
        return;
    Core->GetTopLevel()->ClearHitGroups();
    Core->RebuildShaderTables();
}

void FSceneRaycaster::SetRTCore(const FComPointer<FRTCore>& core, const FComPointer<FRendererFXParametersInterface>& parameters)
{
    // An invalid core would be dereferenced by every frame: the one in use stays.
    if (core && core->IsValid())
        Core = core;
    // The parameters are replaced even when the core is refused, and a null one clears them.
    RTParameters = parameters;
}

void FSceneRaycaster::ReloadShaders()
{
    // After a failed temporal Init there is no reprojector and nothing to reload.
    if (TemporalReprojector)
        TemporalReprojector->ReloadShader();
}
