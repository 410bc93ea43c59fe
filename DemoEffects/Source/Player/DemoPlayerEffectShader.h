#pragma once

#include "Core/ComPointer.h"
#include "Core/NameKey.h"
#include "EffectSystem/Effect.h"
#include "Player/AttractorSystem3D.h"
#include "Player/DemoPlayerEffectWithPP.h"
#include "Player/FluidSim3D.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIFormats.h"
#include "RHI/RHIRenderstate.h"
#include "RHI/RHITexture.h"
#include "Renderer/PooledRendertarget.h"
#include "SceneManager/MaterialTweakables.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FRHIContext;
class FRenderer;
class FRHIVertexBuffer;
class FRHIVertexDeclaration;
class FRHIDevice;
struct FTweakableParameterDeclaration;
class FVideoDecoder;

// The pixel format of a pass code of a description or record: 1 RGBA16F, 2 R16F, 3 R32F,
// 4 R32UInt, 5 RGBA32F, 6 RGBA32UInt, anything else RGBA8.
FRHIPixelFormat MapPassFormatCode(uint32_t code);

// Draws the first technique of a compiled effect as full-screen passes, fed with time, music
// levels, randoms, animated parameters and the results of compute passes, custom passes and
// GPU simulations, and post-processes the result. What it draws beyond the passes comes from
// the effect's description (".efx"), whose records the composition stores.
class FDemoPlayerEffectShader : public FDemoPlayerEffectWithPP
{
public:
    static constexpr uint32_t FirstParameterId = 0x0F800000u;
    static constexpr uint32_t ColorParameterId = 0;
    static constexpr uint32_t RectParameterId = 1;
    // Render targets are 2D textures: a side is at most what every device can make.
    static constexpr int32_t MaxTargetSide = 16384;
    // A full-screen pass drawn more often than this would stall the GPU for seconds.
    static constexpr uint32_t MaxInstanceCount = 1u << 20;

    struct FComputePass
    {
        // Shader and binding state from ShaderPath, targets at the current size. A shader file
        // that is missing or does not compile leaves the pass without a shader (it never runs)
        // and is logged.
        void Prepare();
        void Resize();
        // A new shader only when the file gives one; the old one stays otherwise.
        void ReloadShader();
        void Release();
        // One dispatch when the pass belongs to this stage (pre-draw or post-draw).
        void Run(FDemoPlayerEffectShader& effect, float effectTime, float frameDelta, bool preDraw,
            FComPointer<FPooledRendertarget>& auxOutput, FComPointer<FPooledRendertarget>& auxInput);
        FComPointer<FPooledRendertarget>& GetCurrentTarget() { return Targets[CurrentIndex & 1]; }

        FComPointer<FRHIComputeShader> Shader;
        FComPointer<FRHIBaseShaderCB> BindingState;
        FComPointer<FPooledRendertarget> Targets[2];
        uint32_t CurrentIndex = 0;
        std::string ShaderPath;
        uint32_t FormatCode = 0;
        int32_t Width = -1;
        int32_t Height = -1;
        uint32_t GroupSizeX = 8;
        uint32_t GroupSizeY = 8;
        uint64_t ResultKey = ComputeNameKey("IN_CSResult");
        uint8_t PreDraw = 1;
        uint8_t PingPong = 0;
    };

    struct FCustomPass
    {
        uint64_t PassKey = 0;
        uint64_t ParamKey = 0;
        FComPointer<FPooledRendertarget> Target;
        uint32_t FormatCode = 0;
        int32_t Width = -1;
        int32_t Height = -1;
        uint8_t Persistent = 0;
    };

    struct FInstanceCount
    {
        uint64_t PassKey = 0;
        uint32_t Count = 0;
    };

    struct FVideoTexture
    {
        FVideoTexture();
        ~FVideoTexture();
        FVideoTexture(FVideoTexture&&) noexcept;
        FVideoTexture& operator=(FVideoTexture&&) noexcept;

        void Release();
        void Open();
        void SetPath(const char* path);
        void Update(float frameDelta, float time, int32_t startFrame, int32_t endFrame);

        std::string Name;
        std::string Path;
        float Speed = 1.0f;
        uint8_t Mipmaps = 0;
        std::unique_ptr<FVideoDecoder> Decoder;
        uint64_t NameKey = 0;
        uint64_t SizeKey = 0;
        FComPointer<FRHITexture2D> Textures[3];
        int32_t CurrentTexture = 0;
    };

    struct FCamera
    {
        std::string Name;
        uint64_t PositionAndFOVKey = 0;
        uint64_t TargetAndRotationKey = 0;
        float Sensitivity = 1.0f;
        uint8_t HasExtra = 0;
        uint32_t ExtraValue0 = 0;
        uint32_t ExtraValue1 = 0;
        std::string ExtraText0;
        std::string ExtraText1;
        uint8_t Active = 0;
        float FieldOfView = 90.0f;
        float Position[3] = {};
        float Target[3] = {1.0f, 0.0f, 0.0f};
        float Rotation = 0.0f;
        float Extra[2] = {};
        float Transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    };

    struct FTweakableBinding
    {
        uint32_t ParameterId = 0;
        uint64_t Key = 0;
    };

    FDemoPlayerEffectShader(int32_t startFrame, int32_t endFrame);
    ~FDemoPlayerEffectShader() override;

    static FDemoPlayerEffect* Create();
    static void Register();

    // The base and post-processing parts, then the effect's own record.
    void Save(FArchiveWrite& archive) const override;
    // False when any part of the record is cut short, damaged or out of range.
    bool Load(FArchiveRead& archive) override;
    bool IsAlwaysRendered() override { return false; }
    void Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer) override;
    void ContinuePrepare() override {}
    bool IsReady() override { return true; }
    void OnResize(FComPointer<FSceneRendererInterface>& sceneRenderer) override;
    void ReleaseResources() override;
    void Warmup(FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
        FComPointer<FPooledRendertarget>& auxiliary1) override;
    void Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
        FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1, bool preroll) override;
    void Reload() override;
    // Only without a technique (opaque black): which pixels a technique's passes write is up
    // to their shaders (a vertex shader may draw less than the quad, a pixel shader may
    // discard), and a pixel left unwritten keeps what the target held.
    bool ReplacesTarget(float time) override;
    bool UsesPostprocessing() override { return PostprocessingEnabled != 0; }
    bool UsesDepthOfField() override { return DepthOfFieldEnabled != 0; }

    // The description path (".efx", any case); the compiled effect is the same path with
    // ".efo". A new path reads the description again; any other path empties the effect.
    void SetEffectPath(const char* path);
    const char* GetEffectPath() const { return EffectPath.c_str(); }

    // Clears every description-made record and parameter, then reads the description file.
    // A file that is missing or not XML leaves nothing made from it.
    void ReadDescription(const char* path);
    // The same from the description's text.
    void ReadDescriptionText(const char* text, size_t length);

    // Reads the edited description at EffectPath again in place: its custom passes, instance
    // counts and parameters. Unchanged declarations keep their records, values and parameters;
    // bound parameters are renumbered in declaration order when their ids are out of it.
    void RefreshDescription();
    // The same from the edited description's text. A text that does not parse changes nothing.
    void RefreshDescriptionText(const char* text, size_t length);
    // True when the parameter id bound to a is greater than the one bound to b (0 unbound).
    bool CompareBoundParameterIds(uint64_t a, uint64_t b) const;
    // The id of the parameter bound to the key; 0 when none is.
    uint32_t FindBoundParameterId(uint64_t key) const;

    // Tweakable values from the bound parameters and the video textures.
    void ApplyParameters(float effectTime, float frameDelta);
    // Draws the technique's passes: passKey 0 every pass but the custom passes', else only
    // the pass of that key.
    void DrawPasses(FRHIContext* context, FRHIVertexBuffer* quadBuffer, FRHIVertexDeclaration* quadDeclaration,
        uint32_t quadVertexCount, float effectTime, float frameDelta, FComPointer<FPooledRendertarget>& auxiliary0,
        FComPointer<FPooledRendertarget>& auxiliary1, uint64_t passKey);

    std::string EffectPath;
    uint8_t ClearCustomTargets = 0;
    uint8_t PostprocessingEnabled = 1;
    uint8_t DepthOfFieldEnabled = 0;
    FComPointer<FEffect> Effect;
    FComPointer<FMaterialTweakables> Tweakables;
    uint32_t NextParameterId = FirstParameterId;
    std::vector<FTweakableBinding> TweakableBindings;
    // The next id from NextParameterId on that no parameter holds and no binding names.
    uint32_t TakeParameterId();
    std::vector<FCamera> Cameras;
    std::vector<FVideoTexture> VideoTextures;
    std::vector<FComputePass> ComputePasses;
    std::vector<FCustomPass> CustomPasses;
    std::vector<FInstanceCount> InstanceCounts;
    std::vector<uint64_t> DeclaredTweakableKeys;
    std::unique_ptr<FFluidSim3D> FluidSim;
    uint64_t FluidDensityKey = 0;
    uint64_t FluidPosition0Key = 0;
    uint64_t FluidPosition1Key = 0;
    uint64_t FluidVelocity0Key = 0;
    uint64_t FluidVelocity1Key = 0;
    uint64_t FluidSimSizeKey = 0;
    std::vector<std::unique_ptr<FAttractorSystem3D>> Attractors;
    std::vector<uint64_t> AttractorPositionKeys;
    std::vector<uint64_t> AttractorMinMaxKeys;
    std::vector<uint64_t> AttractorSimSizeKeys;
    std::vector<uint64_t> AttractorBindKeys;
    uint8_t CameraEnabled = 0;
    int32_t ActiveCamera = -1;
    uint8_t RecordCameraKeys = 0;
    float CameraKeyFrame = 0.0f;
    uint8_t FXAAEnabled = 0;
    uint8_t FXAALuma = 0;
    float Randoms[4] = {};
    uint32_t IntRandoms[4] = {};
    uint32_t FrameCounter = 0;

private:
    void ReserveLists();
    void ClearDescriptionRecords();
    void AddDeclaredParameter(const FTweakableParameterDeclaration& declaration, FRHIDevice* device);
    // The tweakable, its bindings with their parameters and its video texture.
    void RemoveDeclaredParameter(uint64_t key);
    void Rebind();
    bool IsAttractorBindKey(uint64_t key) const;
    void ReleaseCustomTargets();
    FMaterialTweakables& EnsureTweakables();
    void DrawRandoms(bool render);
    // Takes the pass's target from the pool when it has none (the draw size where the pass
    // gives none), clears it as the flags say and draws the pass into it.
    void DrawCustomPass(FCustomPass& pass, FRenderer& renderer, FRHIContext* context, int32_t drawWidth, int32_t drawHeight,
        bool onePixel, float effectTime, float frameDelta, FComPointer<FPooledRendertarget>& auxiliary0,
        FComPointer<FPooledRendertarget>& auxiliary1);
};
