#pragma once

#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/PooledRendertarget.h"
#include "Renderer/RendererLightTableRow.h"
#include "Renderer/RendererRandom15.h"
#include "Renderer/SceneRendererInterface.h"
#include "Renderer/ShadowAtlasAllocator.h"
#include "Renderer/ShadowView.h"
#include "Renderer/SSRSettings.h"
#include "Renderer/VertexBufferRing.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIFramebuffer.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHIRenderstate.h"
#include "RHI/RHITexture.h"
#include "RHI/RHITextureSampler.h"
#include "RHI/RHIVertexDeclaration.h"
#include "Threading/Task.h"

#include <cstdint>
#include <vector>

class FEffect;
class FRHIBaseShaderCB;
class FRHIContext;

// The rasterising scene renderer. Init makes its targets (scene colour and depth, optionally
// multisampled, their single-sample copies, the half-resolution pair, the ambient-occlusion
// target, the light table and tile grid), its framebuffers, the programs of its screen passes
// (HLSL held in the program) and the system compute shaders from the archive; a frame is
// Prepare (lists, fog, time, background) then Render. Worker tasks record the depth pre-pass
// into the one secondary context; the main thread waits for them and executes it.
// The scene colour's alpha holds a distance, not coverage: the view depth that opaque materials
// write there (blended ones keep what lies behind them), BackgroundDistance where nothing was
// drawn; the resolve keeps each pixel's smallest. The volumetric march and the half-resolution
// blur's mask read it from the scene colour's copy, depth of field from the output. The
// half-resolution target alone holds coverage in its alpha: the layers' premultiplied colour
// over it, or the volumetric lights' added light over their transmittance.
class FSceneRenderer : public FSceneRendererInterface
{
public:
    // The shadow atlas taken from the front end's pool.
    static constexpr uint32_t ShadowAtlasSize = 4096;
    // Texels left round each shadow map inside its atlas cell.
    static constexpr uint32_t ShadowAtlasBorder = 4;
    // The atlas's cells per side; a map takes a whole cell or a quarter of one.
    static constexpr uint32_t ShadowAtlasCells = 4;
    // Lights kept per frame: one row of the light table and one bit of a tile's mask each.
    static constexpr uint32_t MaxVisibleLights = 32;
    // Scenes up to these sizes build their shadow lists on the main thread.
    static constexpr uint32_t InlineShadowListInstances = 32;
    static constexpr uint32_t InlineShadowListLights = 4;
    // The alpha of the scene colour where nothing was drawn (sky, background image, clear).
    static constexpr float BackgroundDistance = 1000000.0f;

    // The worker tasks: queue FTP_Highest, pending until scheduled, never deleted by the
    // scheduler (they live in the renderer).
    class FRendererTask : public FTask
    {
    public:
        explicit FRendererTask(FSceneRenderer* owner) : FTask(MakeTaskQueueFlags(FTP_Highest) | FTF_Pending), Owner(owner) {}

    protected:
        FSceneRenderer* Owner;
    };
    class FPrepareShadowsListsTask : public FRendererTask
    {
    public:
        using FRendererTask::FRendererTask;
        void Execute() override { Owner->PrepareShadowsLists(); }
    };
    class FRenderZPrePassTask : public FRendererTask
    {
    public:
        using FRendererTask::FRendererTask;
        void Execute() override { Owner->RecordZPrePass(); }
    };
    class FRenderShadowsTask : public FRendererTask
    {
    public:
        using FRendererTask::FRendererTask;
        void Execute() override { Owner->RecordShadowMaps(); }
    };

    FSceneRenderer();
    ~FSceneRenderer() override;

    // False (the front end then releases the renderer) when a target, framebuffer, program or
    // system compute shader cannot be made: no half-built renderer reports success.
    bool Init(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality, FVectorXMV worldUpAxis) override;
    void BeginFrame() override;
    void Prepare(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
        FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, FVectorXMV& backgroundColor,
        FComPointer<FRHITexture2D>& backgroundImage, float (&backgroundRect)[4]) override;
    void Render(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
        FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, uint8_t debugFlag) override;
    void SetFogSettings(const FFogSettings& settings) override { FogSettings = settings; }
    void SetAOSettings(const FAOSettings& settings) override { AOSettings = settings; }
    FRHITexture2D* GetOutputTexture() const override { return OutputTexture.Get(); }
    bool IsRayTraced() const override { return false; }
    // ColorBufferCopy; without multisampling it first receives this frame's colour, once.
    FRHITexture2D* GetSceneColorCopy(FRHIContext* context) override;

    bool IsMultisampled() const { return ColorBuffer && ColorBuffer->GetType() == FRHIRT_Texture2DMS; }
    uint32_t GetSampleCount() const { return SampleCount; }

    // Set-up of the screen passes (built-in HLSL). sampleCount: the clamped count, 0 without
    // multisampling. Each is false when a program does not compile or link or a target does
    // not finalise.
    bool CreateScreenPassResources(uint32_t sampleCount);
    bool CreateResolvePrograms(uint32_t sampleCount);
    bool CreateBackgroundImageProgram();
    bool CreateSkyBoxProgram();
    // The light-tile compute shaders and their bindings; false for a missing file or shader.
    bool CreateLightTileShaders();
    // Texels of a light's row in the light table.
    static constexpr uint32_t LightTableTexels = 19;
    // The row of one visible light (sets a directional light's CameraInside).
    void BuildLightTableRow(FRendererLight& light, FVector4DFloat (&row)[LightTableTexels]) const;
    // Writes the visible lights into the other table, which becomes the current one; nothing
    // without visible lights.
    void UpdateLightsTable();
    // Every 16 x 16 tile's mask of the lights whose screen rectangle touches it; the masks are
    // cleared when no light is visible.
    void ComputeLightTiles(FRHIContext* context, bool bounded);
    // Places the atlas requests and hands each shadowed light its regions (and readies their
    // caster lists); a light whose requests found no room loses its shadow for the frame.
    void PlaceShadowViews();
    // Readies a placed shadow view's casters, which need not be in view: their skin matrices
    // go to the cache and meshes with per-frame geometry join ElementsToUpdate.
    void PrepareCasterList(const std::vector<FRendererMeshInstance*>& casters);
    void CreateLightVolumeBuffers();
    bool CreateSSAOShader();

    // Screen passes, recorded on the context given.
    void ResolveColor(FRHIContext* context);
    void ResolveDepth(FRHIContext* context);
    void BilateralBlur(FRHIContext* context);
    // The screen-space ambient occlusion of the frame into SSAOTarget, unless the AO settings'
    // intensity is negligible.
    void ComputeSSAO(FRHIContext* context);

    // Worker task bodies.
    void PrepareShadowsLists();
    void RecordZPrePass();
    void RecordShadowMaps();
    // The atlas rectangles (each placed view's region with its border) the frame's shadow views
    // use, into ShadowAtlasUsedRects; once an atlas has been cleared whole, RecordShadowMaps
    // clears only what was drawn into these since they were last cleared.
    void CollectUsedShadowAtlasRects();
    // The shadow maps of one light into its atlas regions, on the secondary context; notes the
    // texels its casters may cover in the atlas's record.
    void RenderShadowView(const FRendererLight& light, const FShadowView& shadow);
    // Adds atlas texels to the atlas's record of what was drawn since its cells were cleared.
    void NoteShadowAtlasTexels(const D3D12_RECT& texels);
    // The opaque, transparent, half-resolution and volumetric-light stages of the frame into the
    // scene targets.
    void RenderMainView(bool volumetric, const FComPointer<FRendererSSRHistory>& ssrHistory, const FSSRSettings& ssrSettings, bool debug);
    // Steps a volumetric light's march may take per pixel, whatever its settings ask.
    static constexpr uint32_t MaxVolumeSamples = 128;
    static uint32_t ClampVolumeSamples(uint32_t samples);
    // Which of VolumetricLightEffects draws the light: bit 0 height fog, bit 1 noise, bit 2 a
    // shadow view this frame.
    static uint32_t VolumetricEffectIndex(const FRendererLight& light);
    // The volumetric lights into the half-resolution target, composed onto the scene colour.
    // halfDepthReady: the half-resolution stage already downsampled the depth this frame.
    void RenderVolumetricLights(FRHIContext* context, FSceneRenderView& view, bool halfDepthReady);

    // Debug lines: queued during the frame with their colours packed (red in the lowest byte),
    // drawn and emptied by the main view (debug flag) or by RenderDebug after post-processing.
    struct FDebugLineVertex
    {
        float Position[3];
        uint32_t Color;
    };
    static uint32_t PackDebugColor(const FVector4DFloat& color);
    void AddDebugLine(const FVector3DFloat& start, const FVector3DFloat& end, const FVector4DFloat& color) override;
    void AddDebugSegment(const FVector3DFloat& start, const FVector3DFloat& end, const FVector4DFloat& color) override;
    void AddDebugBox(FVectorXMV boxMin, FVectorXMV boxMax, const FGenericMatrixXMV4x4& transform, const FVector4DFloat& color) override;
    void AddDebugCross(FVectorXMV centre, float halfSize, const FGenericMatrixXMV4x4& transform, const FVector4DFloat& color) override;
    void AddDebugAxes(FVectorXMV centre, float halfSize, const FGenericMatrixXMV4x4& transform) override;
    bool HasDebugGeometry() const override { return !DebugLineVertices.empty(); }
    // Over the target; against the scene's depth when the target has the renderer's size.
    void RenderDebug(FRHIContext* context, FRHIFramebuffer* target, const float* rect) override;
    bool CreateDebugLineResources();
    // Draws the queued lines into the bound framebuffer, hidden where the external depth (when
    // given) lies in front of them, and empties the list.
    void RenderDebugLines(FRHIContext* context, FRHITexture* externalDepth);
    std::vector<FDebugLineVertex> DebugLineVertices;
    // Two 128-vertex buffers, filled in turn.
    FVertexBufferRing DebugLineBuffers;
    FComPointer<FRHIVertexDeclaration> DebugLineDeclaration;
    FComPointer<FRHIRenderstate> DebugLineRenderstate;
    FComPointer<FRHILinkedProgram> DebugLineProgram;
    FComPointer<FRHILinkedProgram> DebugLineExtDepthProgram;

    // Per-frame lists: pointers into the submission lists, rebuilt by BeginFrame and Prepare.
    // ElementsToUpdate may name an instance twice until Render runs their updates once each.
    std::vector<FRendererMeshInstance*> ElementsToUpdate;
    std::vector<FRendererMeshInstance*> ShadowCasterCandidates;
    std::vector<FRendererMeshInstance*> OpaqueInstances;
    std::vector<FRendererMeshInstance*> TransparentInstances;
    std::vector<FRendererMeshInstance*> HalfResolutionInstances;
    std::vector<FRendererMeshInstance*> ZPrePassInstances;
    std::vector<FRendererBoundedItem*> VisibleBoundedItems;
    std::vector<FRendererLight*> VisibleLights;

    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t SampleCount = 0;
    FVectorXMV WorldUpAxis;
    FFogSettings FogSettings;
    FAOSettings AOSettings;

    FComPointer<FRHITexture2D> OutputTexture;
    // A 2D texture, or a multisampled one (FRHITexture2DMS) with multisampling.
    FComPointer<FRHITexture> ColorBuffer;
    FComPointer<FRHITexture2D> ColorBufferCopy;
    FComPointer<FRHITexture> DepthBuffer;
    FComPointer<FRHITexture2D> DepthBufferCopy;
    FComPointer<FRHIFramebuffer> SceneFramebuffer;
    FComPointer<FRHITexture2D> ColorBufferHalf;
    FComPointer<FRHITexture2D> DepthBufferHalf;
    FComPointer<FRHIFramebuffer> HalfSceneFramebuffer;
    FComPointer<FRHIFramebuffer> HalfSceneColorOnlyFramebuffer;
    FComPointer<FRHITexture2D> SSAOTarget;

    // Screen passes.
    FComPointer<FRHIVertexDeclaration> ScreenQuadDeclaration;
    FComPointer<FRHIVertexBuffer> ScreenQuadBuffer;
    FComPointer<FRHIRenderstate> ScreenQuadRenderstate;
    // Both half-resolution stages' compose ("PSMainCompose" of their colour C and
    // transmittance T): C + scene x T, the scene's alpha kept. The half-resolution layers keep
    // their transmittance as the volumetric lights do, so they need no compose state of their own.
    FComPointer<FRHIRenderstate> ComposeVolumetricsRenderstate;
    FComPointer<FRHIRenderstate> DepthDownsampleRenderstate;
    FComPointer<FRHILinkedProgram> ComposeProgram;
    FComPointer<FRHILinkedProgram> DepthDownsampleProgram;
    FComPointer<FRHILinkedProgram> BilateralXProgram;
    FComPointer<FRHILinkedProgram> BilateralYProgram;
    FComPointer<FRHITextureSampler> LinearSampler;
    FComPointer<FRHITextureSampler> PointSampler;
    FComPointer<FRHIFramebuffer> ResolverFramebuffer;
    FComPointer<FRHIFramebuffer> DepthResolverFramebuffer;
    FComPointer<FRHILinkedProgram> ColorResolveProgram;
    FComPointer<FRHILinkedProgram> DepthResolveProgram;
    FComPointer<FRHILinkedProgram> BackgroundImageProgram;
    FComPointer<FRHILinkedProgram> SkyBoxProgram;
    FComPointer<FRHITextureSampler> SkyBoxSampler;

    // Light table and tiles.
    FComPointer<FRHITexture2D> LightsInformationTextures[2];
    uint32_t LightsInformationIndex = 0;
    // The materials' registers of the same rows, by the same index: the worker tasks of a
    // frame read the previous update's while the next is written.
    FMaterialLightTable MaterialLightTables[2];
    FComPointer<FRHITexture2D> LightsGridAcceleration;
    FComPointer<FRHIComputeShader> LightTilesShader;
    FComPointer<FRHIBaseShaderCB> LightTilesBindings;
    FComPointer<FRHIComputeShader> LightTilesBoundedShader;
    FComPointer<FRHIBaseShaderCB> LightTilesBoundedBindings;
    uint32_t LightTileGroups[2][3] = {};
    FNameKey TotalNumberOfLightsKey = 0;
    FComPointer<FRHIVertexBuffer> LightVolumeConeBuffer;
    uint32_t LightVolumeConeVertexCount = 0;
    FComPointer<FRHIVertexBuffer> LightVolumeSphereBuffer;
    uint32_t LightVolumeSphereVertexCount = 0;

    // Ambient occlusion.
    FComPointer<FRHIComputeShader> SSAOShader;
    FComPointer<FRHIBaseShaderCB> SSAOBindings;
    // The temporal jitter's draws (0 to 32767, as the shader's seeding expects).
    FRendererRandom15 JitterRandom;

    FComPointer<FRHIContext> SlaveContext;
    bool ColorCopied = false;
    bool DepthResolved = false;
    bool SSAORendered = false;
    uint32_t ShadowCasterLightCount = 0;
    // How many of the first visible lights (the light table's first rows) have a placed shadow.
    int32_t ShadowedLightRows = 0;
    // One record per shadowed light this frame (a light's ShadowViewIndex), and where their
    // maps go in the atlas.
    std::vector<FShadowView> ShadowViews;
    FShadowAtlasAllocator ShadowAtlasAllocator{ShadowAtlasCells, ShadowAtlasCells, ShadowAtlasSize, ShadowAtlasSize, ShadowAtlasBorder};
    FComPointer<FPooledRendertarget> ShadowAtlas;
    // Kept between frames so that collecting the rectangles allocates nothing once warm.
    std::vector<D3D12_RECT> ShadowAtlasUsedRects;
    std::vector<D3D12_RECT> ShadowAtlasClearRects;
    FComPointer<FEffect> VolumetricLightEffects[8];

    FPrepareShadowsListsTask PrepareShadowsListsTask;
    FRenderZPrePassTask RenderZPrePassTask;
    FRenderShadowsTask RenderShadowsTask;

private:
    // Hands the task to the application's scheduler (run at once without one).
    void Launch(FRendererTask& task, bool& launched);
    // Waits for a launched task (running it here when no worker has taken it yet); nothing
    // for one that was not.
    static void Await(FRendererTask& task, bool& launched);
    // Runs the task on the calling thread with the flags a worker would leave.
    static void RunHere(FRendererTask& task);
    void DrawScreenQuad(FRHIContext* context, FRHIRenderstate* renderstate, FRHILinkedProgram* program);
    // Binds the framebuffer with a viewport over the whole of it, depth 0 to 1.
    static void BindWithViewport(FRHIContext* context, FRHIFramebuffer* framebuffer);
    void ComputeFogParameters();
    void DrawBackground(FRHIContext* context, const FVectorXMV& clearColor, FRHITexture2D* backgroundImage, const float* rect);
    void UpdateViewInputs();
    void RunGeometryUpdates(FRHIContext* context);

    bool ShadowListsLaunched = false;
    bool ZPrePassLaunched = false;
    bool ShadowsLaunched = false;
};
