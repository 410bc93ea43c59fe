#pragma once

#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/RendererRandom15.h"
#include "Renderer/SceneRendererInterface.h"
#include "Renderer/TemporalReprojector.h"
#include "RHI/RHITopAccStructure.h"

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class FRHIBaseShader;
class FRHIRenderstate;
class FRHITextureSampler;
class FRHIVertexBuffer;
class FRHIVertexDeclaration;

// The frame's view as the ray shaders read it: the camera with the jittered projection, last
// frame's camera and the jitter.
struct alignas(16) FRaycasterViewConstants
{
    FGenericMatrixXMV4x4 UnjitteredProjection;
    FVectorXMV CameraPosition = {};
    FVectorXMV CameraDirection = {};
    FVectorXMV PreviousCameraPosition = {};
    FVectorXMV PreviousCameraDirection = {};
    float FOV = 0.0f;
    float Aspect = 0.0f;
    float NearPlane = 0.0f;
    float FarPlane = 0.0f;
    uint8_t Handedness = 0;
    uint8_t CameraCut = 0;
    float ViewportWidth = 0.0f;
    float ViewportHeight = 0.0f;
    // Camera, camera inverse, projection (with the jitter), projection inverse,
    // camera-projection and its inverse.
    FGenericMatrixXMV4x4 Matrices[6];
    FGenericMatrixXMV4x4 PreviousMatrices[6];
    float Jitter[2] = {};
};

// The ray-traced scene renderer: each frame the submitted mesh instances become instances and
// hit groups of the ray-tracing core's top-level structure, their materials rows of the
// uber-material table, the lights rows of a light table; one ray generation invocation per
// output texel produces the colour (alpha: hit distance), which the temporal pass blends with
// its history. Main thread only; everything is recorded on the primary context.
class FSceneRaycaster : public FSceneRendererInterface
{
public:
    static constexpr uint32_t MaxInstances = 1024;
    static constexpr uint32_t MaxLights = 64;
    static constexpr uint32_t UberMaterialRowTexels = 8;
    // Entries of the material texture list the shaders' texture array holds.
    static constexpr uint32_t MaxMaterialTextures = 1024;
    static constexpr uint32_t DeformedStructureFramesToLive = 8;
    static constexpr float BackgroundDistance = 1000000.0f;

    // Writes each instance's geometry description into its hit records. Element offsets and
    // the two strides have 8 bits each there: a larger one is left out (0) with an error report.
    class FRaycasterBottomBinder final : public FLocalRootSignatureDataBinder
    {
    public:
        void Bind(const FRHIRayInstance& instance, const FComPointer<FRHIRayShaderBase>& closestHit, FRHIHitGroup& group,
            void* binderData) override;

    private:
        // Geometries whose layout did not fit the hit shaders', reported once each. Each is held
        // until nothing else does, then forgotten: a new geometry at its address is reported.
        std::unordered_map<const FRHIBottomAccStructure*, FComPointer<FRHIBottomAccStructure>> Reported;
    };

    struct FDeformedStructureCacheEntry
    {
        std::vector<FComPointer<FRHIBottomAccStructure>> Structures;
        uint32_t UsedCount = 0;
        uint32_t FramesToLive = DeformedStructureFramesToLive;
    };

    FSceneRaycaster();
    ~FSceneRaycaster() override;

    // Fails without a device, for a size of 0 or above 16384, without a valid ray-tracing core,
    // when a background program does not compile, when the result framebuffer cannot be
    // finalised or when the core's pipeline cannot be created.
    bool Init(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality, FVectorXMV worldUpAxis) override;
    void BeginFrame() override;
    void Prepare(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
        FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, FVectorXMV& backgroundColor,
        FComPointer<FRHITexture2D>& backgroundImage, float (&backgroundRect)[4]) override;
    void Render(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
        FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, uint8_t debugFlag) override;
    void ResetSceneCache() override;
    void SetCamera(const FRendererCamera& camera) override;
    void SetFogSettings(const FFogSettings& settings) override { FogSettings = settings; }
    void SetAOSettings(const FAOSettings& settings) override { AOSettings = settings; }
    FRHITexture2D* GetOutputTexture() const override { return ResultTexture.Get(); }
    bool IsRayTraced() const override { return true; }
    void SetRTCore(const FComPointer<FRTCore>& core, const FComPointer<FRendererFXParametersInterface>& parameters) override;
    void ReloadShaders() override;

    // Binds the per-view parameters on one ray shader of any kind into the binding state;
    // "IN_UberMaterialTextures" only for a non-empty list.
    void BindViewParameters(FRHIBaseShader* shader, FRHIBaseShaderCB* bindings, const std::vector<FComPointer<FRHITexture>>& textures);

    // Uber-material rows (8 texels of 4 x 32 bits). The position of the texture in the
    // frame's list (appended once), 0 for null, and 0 (with an error, once a frame) when the
    // list already holds MaxMaterialTextures entries.
    uint32_t AddMaterialTexture(const FComPointer<FRHITexture>& texture);
    // Returns true when the material needs no any-hit processing.
    bool WriteUberMaterialRow(void* row, const FRendererMeshInstance& instance);
    void WriteProceduralMaterialRow(void* row, const FRendererMeshInstance& instance);

    // Read by tests and tools.
    const FRaycasterViewConstants& GetViewConstants() const { return ViewConstants; }
    const FReprojectionView& GetCurrentHistory() const { return CurrentHistory; }
    const FReprojectionView& GetPreviousHistory() const { return PreviousHistory; }
    uint32_t GetHistoryFrameCount() const { return HistoryFrameCount; }
    uint32_t GetLightCount() const { return LightCount; }
    FRHITexture2D* GetLightsTable() const { return LightsInformationTextures[LightsInformationIndex].Get(); }
    FRHITexture2D* GetUberMaterialTable() const { return UberMaterialTextures[UberMaterialIndex].Get(); }
    const std::vector<FComPointer<FRHITexture>>& GetMaterialTextures() const { return MaterialTextures; }
    const std::map<uint64_t, FDeformedStructureCacheEntry>& GetDeformedStructureCache() const { return DeformedStructureCache; }
    FTemporalReprojector* GetTemporalReprojector() const { return TemporalReprojector.Get(); }
    FRTCore* GetCore() const { return Core.Get(); }
    FRaycasterBottomBinder* GetBottomBinder() const { return BottomBinder.get(); }
    const FVectorXMV* GetFogParameters() const { return FogParameters; }

    uint8_t TemporalJitter = 1;

private:
    // The jitter point and the shaders' random words, drawn from 15-bit values as the formulas
    // expect (the C library's rand goes to 2^31 - 1 here).
    FRendererRandom15 Random;

    bool CreateBackgroundImageProgram();
    bool CreateSkyBoxProgram();
    void ComputeFogParameters();
    void ComputeViewMatrices();
    void UpdateViewConstants();
    void DrawBackground(FRHIContext* context, const FVectorXMV& clearColor, FRHITexture2D* backgroundImage, const float* rect);
    void UpdateLightsTable();
    void BuildInstances(FRHIContext* context);
    void DrawScreenQuad(FRHIContext* context, FRHILinkedProgram* program);

    uint32_t Width = 0;
    uint32_t Height = 0;
    FVectorXMV WorldUpAxis;
    FFogSettings FogSettings;
    FAOSettings AOSettings;
    // Fog vectors 0 to 4, then (directional start distance, skylight force, 0, 0).
    FVectorXMV FogParameters[6] = {};
    FRaycasterViewConstants ViewConstants;
    FComPointer<FRHITexture2D> ResultTexture;
    FComPointer<FRHIFramebuffer> ResultFramebuffer;
    FComPointer<FRHILinkedProgram> BackgroundImageProgram;
    FComPointer<FRHILinkedProgram> SkyBoxProgram;
    FComPointer<FRHITextureSampler> BackgroundImageSampler;
    FComPointer<FRHITextureSampler> SkyBoxSampler;
    FComPointer<FRHIRenderstate> ScreenQuadRenderstate;
    FComPointer<FRHIVertexDeclaration> ScreenQuadDeclaration;
    FComPointer<FRHIVertexBuffer> ScreenQuadBuffer;
    FComPointer<FRHITexture2D> LightsInformationTextures[2];
    uint32_t LightsInformationIndex = 0;
    FComPointer<FRHITexture2D> UberMaterialTextures[2];
    uint32_t UberMaterialIndex = 0;
    uint32_t LightCount = 0;
    FComPointer<FRHITextureSampler> ReflectionEnvSampler;
    FComPointer<FRHITextureSampler> UberMaterialSampler;
    std::map<uint64_t, FDeformedStructureCacheEntry> DeformedStructureCache;
    FComPointer<FRTCore> Core;
    FComPointer<FRendererFXParametersInterface> RTParameters;
    std::unique_ptr<FRaycasterBottomBinder> BottomBinder;
    std::vector<FComPointer<FRHITexture>> MaterialTextures;
    bool MaterialTexturesFull = false;
    FComPointer<FTemporalReprojector> TemporalReprojector;
    FReprojectionView CurrentHistory;
    FReprojectionView PreviousHistory;
    uint32_t HistoryFrameCount = 0;
};
