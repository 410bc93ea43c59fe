#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/MathTypes.h"
#include "Core/NameKey.h"
#include "Renderer/RendererBoundedItem.h"
#include "Renderer/RendererCamera.h"
#include "Renderer/RendererLight.h"
#include "Renderer/RendererMeshInstance.h"
#include "Renderer/SceneRenderView.h"

#include <cstdint>
#include <vector>

class FEffect;
class FRHIGPUUploadBuffer;
class FRenderer;
class FRHIContext;
class FRHIFramebuffer;
class FRHILinkedProgram;
class FRHITexture;
class FRHITexture2D;
class FRendererFXParametersInterface;
class FRendererRRTI;
class FRendererSSRHistory;
class FRTCore;
struct FAOSettings;
struct FMaterialLightTable;
struct FFogSettings;
struct FSSRSettings;

// What the per-view parameters bind besides the view itself: the resources and values of the
// rasterising renderer's frame, kept up to date by that renderer (null textures bind nothing
// or the front end's neutral ones, as SetViewParameters says).
struct alignas(16) FSceneViewInputs
{
    FRHITexture2D* LightsInformation = nullptr;
    FRHITexture2D* LightsTiles = nullptr;
    FRHITexture2D* ShadowAtlas = nullptr;
    // The ambient-occlusion result, only while it holds this frame's.
    FRHITexture2D* SSAO = nullptr;
    FVectorXMV WorldUpAxis = {};
    // "IN_ExponentialFogParameters", "IN_ExponentialFogColorParameter",
    // "IN_ExponentialFogParametersEx", "IN_InscatteringLightDirection",
    // "IN_DirectionalInscatteringColor".
    FVectorXMV FogParameters[5] = {};
    float DirectionalInscatteringStartDistance = 0.0f;
    // The fog's skylight force, 0 without a sky box.
    float SkylightForce = 0.0f;
    float SSAOIntensity = 0.0f;
    // How many of the light table's first rows carry a shadow ("IN_ShadowedLights").
    int32_t ShadowedLights = 0;
    // The lit materials' registers of the table's rows ("IN_LightRows", "IN_LightShadows").
    const FMaterialLightTable* MaterialLights = nullptr;
};

// The base of the scene renderers: the frame's submission lists (mesh instances, bounded
// items, lights), the render camera, the time vector, the skin-matrix cache and the sky-box
// choice, with the drawing of sorted mesh-instance lists and the per-view parameters that the
// rasterising passes share. The front end creates a renderer, initialises it and every frame:
// SetCamera (which begins the frame), SetFogSettings, SetAOSettings, ClearSubmissions and the
// scene's collection, then Prepare and Render. Main thread, except that DrawMeshInstances and
// SetViewParameters also run on the worker tasks that record passes (they only read).
class FSceneRendererInterface : public FComRefCounted
{
public:
    // Small skin blocks take one 64 x 1 texture (16 matrices), larger ones one 512 x 1 (128).
    static constexpr uint32_t SmallSkinCacheMatrices = 16;
    static constexpr uint32_t LargeSkinCacheMatrices = 128;
    // Records of one mesh merged into one instanced draw.
    static constexpr uint32_t InstanceBatchSize = 16;

    FSceneRendererInterface();
    ~FSceneRendererInterface() override;

    // False when the renderer cannot work; the creator then releases it.
    virtual bool Init(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality, FVectorXMV worldUpAxis) = 0;
    // Empties the renderer's derived per-frame lists and resets the skin-cache cursors.
    virtual void BeginFrame() { ResetSkinCache(); }
    virtual void Prepare(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
        FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, FVectorXMV& backgroundColor,
        FComPointer<FRHITexture2D>& backgroundImage, float (&backgroundRect)[4])
    {
    }
    virtual void Render(const FComPointer<FRenderer>& renderer, bool shadows, FComPointer<FRendererSSRHistory>& ssrHistory,
        FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, uint8_t debugFlag)
    {
    }
    // Destroys the mesh instances, releases and drops the bounded items, drops the lights.
    virtual void ClearSubmissions();
    // After a scene reload.
    virtual void ResetSceneCache() {}
    // Copies the camera, then begins the frame.
    virtual void SetCamera(const FRendererCamera& camera);
    virtual void SetFogSettings(const FFogSettings& settings) {}
    virtual void SetAOSettings(const FAOSettings& settings) {}
    // use: the sky box is drawn behind the scene (texture null: the front end's default
    // environment) and the skylight term is on; otherwise a background image or a clear.
    virtual void SetSkyBox(const FComPointer<FRHITexture>& texture, bool use);
    // The rendered image that post-processing reads; null before a frame was rendered.
    virtual FRHITexture2D* GetOutputTexture() const { return nullptr; }
    virtual bool IsRayTraced() const = 0;
    virtual void SetRTCore(const FComPointer<FRTCore>& core, const FComPointer<FRendererFXParametersInterface>& parameters) {}
    // World-space debug lines queued for this frame (renderers that draw none ignore them).
    virtual void AddDebugLine(const FVector3DFloat& start, const FVector3DFloat& end, const FVector4DFloat& color) {}
    virtual void AddDebugSegment(const FVector3DFloat& start, const FVector3DFloat& end, const FVector4DFloat& color) {}
    // The 12 edges of the box, its corners through the transform.
    virtual void AddDebugBox(FVectorXMV boxMin, FVectorXMV boxMax, const FGenericMatrixXMV4x4& transform, const FVector4DFloat& color) {}
    // Three lines through the centre along x, y and z, halfSize each way, through the transform.
    virtual void AddDebugCross(FVectorXMV centre, float halfSize, const FGenericMatrixXMV4x4& transform, const FVector4DFloat& color) {}
    // The cross with x red, y green and z blue.
    virtual void AddDebugAxes(FVectorXMV centre, float halfSize, const FGenericMatrixXMV4x4& transform) {}
    virtual bool HasDebugGeometry() const { return false; }
    // Draws the debug lines, boxes and axes into the target (rect: left, right, top, bottom,
    // or null for the whole target).
    virtual void RenderDebug(FRHIContext* context, FRHIFramebuffer* target, const float* rect) {}
    virtual void ReloadShaders() {}
    // The scene colour as a texture that may be sampled while the scene is drawn (texture
    // slot requests); null where the renderer keeps none.
    virtual FRHITexture2D* GetSceneColorCopy(FRHIContext* context) { return nullptr; }

    // Hands the scene's renderables to this renderer (with a reference held meanwhile);
    // nothing without a scene.
    template <typename TScene> void CollectScene(const FComPointer<TScene>& scene, FGenericMatrixXMV4x4& rootTransform)
    {
        if (!scene)
            return;
        const FComPointer<FSceneRendererInterface> self(this);
        scene->CollectRenderables(*self, rootTransform);
    }

    // A default record appended to the list for the caller to fill: identity transforms, zero
    // bounds, opaque and ray-traced, nothing else. Valid until the next append.
    FRendererMeshInstance& AddMeshInstance() { return MeshInstances.emplace_back(); }
    // A default light record appended to the frame's light list, for the caller to fill.
    FRendererLight& AddLight() { return Lights.emplace_back(); }

    void ResetSkinCache()
    {
        SkinCacheLargeCursor = 0;
        SkinCacheSmallCursor = 0;
    }
    // The next entry of a pool (made when the pool is used up), without any upload.
    FComPointer<FRHITexture2D> TakeSkinCacheLarge() { return TakeSkinCacheEntry(true); }
    FComPointer<FRHITexture2D> TakeSkinCacheSmall() { return TakeSkinCacheEntry(false); }
    // Uploads the matrices into the next free skin-cache texture of the frame and hands it
    // out: more than 16 matrices take a large entry, others a small one. Blocks beyond 128
    // matrices keep their first 128 (one entry holds no more; the mesh data's skinned draws
    // leave bones past the texture out). The upload is a copy recorded on the primary context,
    // which never waits for the GPU. Null when no texture can be made.
    void AllocateSkinMatrices(FComPointer<FRHITexture2D>& out, const std::vector<FGenericMatrixXMV4x4>& matrices);

    // Draws the list (instances of one effect adjacent) with the technique of each record's
    // effect, the "...Skinned" twin for records with skin matrices whose mesh carries bone
    // weights. Records of one effect are a run; a run is drawn when its first record's opacity
    // is one that the flags allow. Instanced runs are merged into draws of up to 16 records.
    void DrawMeshInstances(FRHIContext* context, const FComPointer<FRendererSSRHistory>& ssrHistory, const FSSRSettings& ssrSettings,
        const std::vector<FRendererMeshInstance*>& instances, const FSceneRenderView& view, FNameKey technique, bool drawOpaque,
        bool drawNonOpaque, bool multisampled, bool keepTwoSidedFactor);
    // Binds every per-view parameter on the program (those it lacks are ignored).
    void SetViewParameters(FRHIContext* context, FRHILinkedProgram* program, const FSceneRenderView& view, FEffect* effect,
        const FComPointer<FRendererSSRHistory>& ssrHistory, const FSSRSettings& ssrSettings);
    // Writes count x 64 bytes into the parameter of every stage of the program that has it.
    static void SetMatrixArray(FRHILinkedProgram* program, FNameKey key, const FGenericMatrixXMV4x4* matrices, uint32_t count);
    // The "...Skinned" twin of the material techniques' keys (the main view, its unshadowed
    // variant, the two depth passes); 0 for any other key.
    static FNameKey GetSkinnedTechniqueKey(FNameKey technique);
    const FSceneViewInputs& GetViewInputs() const { return ViewInputs; }

    // Mesh draws submitted this frame.
    std::vector<FRendererMeshInstance> MeshInstances;
    std::vector<FRendererBoundedItem> BoundedItems;
    // The frame's lights, appended by the scene's lights while the scene is collected.
    std::vector<FRendererLight> Lights;
    FRendererCamera Camera;
    // (time, frame delta, sin time, cos time), time = application time modulo 3600 s.
    FVectorXMV TimeParameters = {};
    std::vector<FComPointer<FRHITexture2D>> SkinCacheLarge;
    std::vector<FComPointer<FRHITexture2D>> SkinCacheSmall;
    uint32_t SkinCacheLargeCursor = 0;
    uint32_t SkinCacheSmallCursor = 0;
    FComPointer<FRHITexture> SkyBoxTexture;
    bool UseSkyBox = true;

protected:
    FComPointer<FRHITexture2D> TakeSkinCacheEntry(bool large);

    // Rows of texels written into the top-left of a texture's first mip without waiting for
    // the GPU: Begin hands out rows of the frame's temporary upload memory (Rows, Pitch bytes
    // apart); End records the copy of the first `width` texels of `rows` rows into the
    // texture on the context, which runs in submission order, after the work that read what
    // the texture held before. Begin fails when no upload memory can be had.
    struct FTextureRowsUpload
    {
        uint8_t* Rows = nullptr;
        uint32_t Pitch = 0;
        FComPointer<FRHIGPUUploadBuffer> Buffer;
        uint64_t Offset = 0; // of Rows in Buffer
        uint32_t Format = 0; // the texture's DXGI format, for the copy's footprint
    };
    static bool BeginTextureRowsUpload(FRHITexture2D* texture, uint32_t rows, FTextureRowsUpload& upload);
    static void EndTextureRowsUpload(FRHIContext* context, FRHITexture2D* texture, uint32_t width, uint32_t rows, FTextureRowsUpload& upload);

    // Kept by the derived renderer; read by SetViewParameters.
    FSceneViewInputs ViewInputs;
    // The front end that drives this renderer (its neutral textures and default environment).
    FRenderer* FrontEnd = nullptr;
};
