#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/MathTypes.h"
#include "RHI/RHITexture.h"
#include "RHI/RHIBuffer.h"
#include "RHI/RHIVertexDeclaration.h"
#include "Renderer/MarchingCubesExtractor.h"
#include "Renderer/PooledRendertarget.h"
#include "Renderer/RendererQueueItems.h"

#include <cstdint>
#include <memory>
#include <vector>

class F2DLinesRenderer;
class FDebugFontRenderer;
class FMarchingCubesExtractor;
class FPostprocessingEngine;
class FRendererRRTI;
class FRendererSSRHistory;
class FRHIFramebuffer;
class FRTCore;
class FSceneRendererInterface;
class FTexturedQuadsRenderer;
class FTexturedTrianglesRenderer;
struct FSSRSettings;

// Six vertices (x, y, z, u, v): two triangles over the unit square, texture coordinates equal
// to the position. The full-screen quads of the renderer and of post-processing.
extern const float GUnitQuadVertices[30];

// The renderer front end: default textures, the full-screen quad, the pool of render targets,
// the 2D renderers and the queues that the end-of-frame pass draws onto the output
// framebuffer, the colour-lookup and ray-tracing-core caches, and the scene renderers'
// creation. Main thread only.
class FRenderer : public FComRefCounted
{
public:
    // The end-of-frame pass ages timed texts by the application's frame delta.
    static constexpr uint32_t TimedTextCapacity = 1024;
    // Free targets are released after this many seconds unused.
    static constexpr uint64_t PoolIdleSeconds = 5;

    FRenderer();
    ~FRenderer() override;

    // Loads the defaults and creates the owned objects; true even when defaults are missing.
    bool Init();
    // Counts the frame; collects pooled targets on 15 of 16 frames. The delta is not used.
    void Update(float frameDelta);
    // The end-of-frame pass onto the output framebuffer, with the two flags of the present call.
    void FinishFrame(uint8_t sync, uint8_t secondFlag);
    void Shutdown();
    void OnResize();

    FComPointer<FPooledRendertarget> GetPooledRendertarget(int32_t width, int32_t height, int32_t mipCount, int32_t format,
        uint8_t sRGBResource, int32_t viewFormat, uint8_t sRGBView, uint8_t unorderedAccess, uint8_t depthTarget, uint8_t storedOnly,
        uint8_t persistent, uint8_t useClearValue);
    // Releases free targets: all non-persistent ones when forced, else at most two that have
    // been free for PoolIdleSeconds.
    void CollectPooledRendertargets(bool force);

    // Null when the core is invalid (always on this platform; nothing is cached then).
    FComPointer<FRTCore> GetRTCore(const char* path);
    FComPointer<FRTCore> GetDefaultRTCore();
    // Null when the scene renderer's Init fails.
    FComPointer<FSceneRendererInterface> CreateSceneRenderer(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality,
        FVectorXMV worldUpAxis);
    FComPointer<FSceneRendererInterface> CreateSceneRaycaster(uint32_t width, uint32_t height, int32_t sampleCount,
        int32_t sampleQuality, FVectorXMV worldUpAxis);
    void RenderScene(FSceneRendererInterface* sceneRenderer, FVectorXMV& backgroundColor, FComPointer<FRHITexture2D>& backgroundImage,
        float (&backgroundRect)[4], FComPointer<FRendererSSRHistory>& ssrHistory, FSSRSettings& ssrSettings,
        FComPointer<FRendererRRTI>& rrti, uint8_t flag);

    // The virtual framebuffer when the device has one, else the current back buffer's.
    FRHIFramebuffer* GetOutputFramebuffer() const;
    void ClearOutputFramebuffer(const FVector4DFloat& color);
    // Draws one quad at once into the framebuffer (blend 1: additive).
    void DrawTexturedQuad(const FRendererRect& rect, FRHITexture2D* texture, const FRendererRect& textureRect, const FVector4DFloat& color,
        uint8_t opaque, uint8_t linearFilter, uint8_t sRGBOutput, uint8_t blend, FRHIFramebuffer* target);
    // Queued for the end-of-frame pass, alpha blended.
    void QueueTexturedQuad(const FRendererRect& rect, FRHITexture2D* texture, const FRendererRect& textureRect, const FVector4DFloat& color,
        uint8_t opaque, uint8_t linearFilter, uint8_t sRGBOutput);
    void QueueQuadCallback(const FRendererQuadCallback& callback);
    // printf-style; text longer than TimedTextCapacity - 1 bytes is cut there.
    void AddTimedText(int32_t x, int32_t y, uint32_t color, float lifetime, const char* format, ...)
        __attribute__((format(printf, 6, 7)));
    void AddLine(const FVector3DFloat& from, const FVector3DFloat& to, const FVector4DFloat& color);
    // x and y in 0..1 of the canvas.
    void AddLineNormalized(const FVector3DFloat& from, const FVector3DFloat& to, const FVector4DFloat& color);
    void AddTriangles(FRHITexture2D* texture, const FRendererTriangleVertex* vertices, uint32_t count, uint8_t linearFilter);
    // The cached lookup of the path: a 1024 x 32 texture, null for a missing file, or the
    // default lookup for a texture of any other size (which is not cached).
    FComPointer<FRHITexture2D>& GetColorLUT(const char* path);

    // A 2D texture through the device's file cache; null when the file does not exist.
    static FComPointer<FRHITexture2D> LoadSystemTexture2D(const char* path, bool generateMips, bool sRGB, int32_t compressRequest);

    uint32_t GetOutputWidth() const { return OutputWidth; }
    uint32_t GetOutputHeight() const { return OutputHeight; }
    int32_t GetFrameCounter() const { return FrameCounter; }
    FPostprocessingEngine* GetPostprocessingEngine() const { return PostprocessingEngine.get(); }
    FDebugFontRenderer* GetDebugFont() const { return DebugFont.get(); }
    FTexturedQuadsRenderer* GetQuadsRenderer() const { return QuadsRenderer.get(); }
    const FComPointer<FRHITexture2D>& GetDefaultAlbedo() const { return DefaultAlbedo; }
    const FComPointer<FRHITexture2D>& GetDefaultNormalmap() const { return DefaultNormalmap; }
    const FComPointer<FRHITexture2D>& GetFullWhite() const { return FullWhite; }
    const FComPointer<FRHITexture2D>& GetFullBlack() const { return FullBlack; }
    const FComPointer<FRHITextureCubemap>& GetDefaultEnvironment() const { return DefaultEnvironment; }
    const FComPointer<FRHITexture2D>& GetPermutationTable() const { return PermutationTable; }
    FMarchingCubesExtractor* GetMarchingCubesExtractor() const { return MarchingCubesExtractor.Get(); }
    FRHIVertexBuffer* GetQuadVertexBuffer() const { return QuadVertexBuffer.Get(); }
    FRHIVertexDeclaration* GetQuadVertexDeclaration() const { return QuadVertexDeclaration.Get(); }
    uint32_t GetQuadVertexCount() const { return QuadVertexCount; }
    const std::vector<FComPointer<FPooledRendertarget>>& GetPool() const { return Pool; }
    const std::vector<FRendererTimedText>& GetTimedTexts() const { return TimedTexts; }
    size_t GetColorLUTCacheSize() const { return ColorLUTs.size(); }

private:
    void ReadOutputSize();
    void DrawQuadQueue(FRHIContextPrimary* context);
    void DrawExternalUI(FRHIContextPrimary* context);
    // Empties the quad, line and triangle queues, releasing their textures.
    void ClearQueues();
    void AgeTimedTexts();

    std::vector<FRendererTimedText> TimedTexts;
    std::vector<FRendererQuadItem> QuadQueue;
    std::vector<FRendererLineVertex> LineVertices;
    std::vector<FRendererTriangleVertex> TriangleVertices;
    std::vector<FRendererTriangleBatch> TriangleBatches;
    std::vector<FComPointer<FPooledRendertarget>> Pool;
    std::vector<FComPointer<FRTCore>> RTCores;
    std::unique_ptr<FDebugFontRenderer> DebugFont;
    std::unique_ptr<FTexturedQuadsRenderer> QuadsRenderer;
    std::unique_ptr<F2DLinesRenderer> LinesRenderer;
    std::unique_ptr<FTexturedTrianglesRenderer> TrianglesRenderer;
    uint32_t OutputWidth = 0;
    uint32_t OutputHeight = 0;
    std::unique_ptr<FPostprocessingEngine> PostprocessingEngine;
    std::vector<FRendererLUTEntry> ColorLUTs;
    int32_t FrameCounter;
    FComPointer<FRHITexture2D> DefaultAlbedo;
    FComPointer<FRHITexture2D> DefaultNormalmap;
    FComPointer<FRHITexture2D> FullWhite;
    FComPointer<FRHITexture2D> FullBlack;
    FComPointer<FRHITextureCubemap> DefaultEnvironment;
    FComPointer<FMarchingCubesExtractor> MarchingCubesExtractor;
    FComPointer<FRHITexture2D> PermutationTable;
    FComPointer<FRHIVertexBuffer> QuadVertexBuffer;
    FComPointer<FRHIVertexDeclaration> QuadVertexDeclaration;
    uint32_t QuadVertexCount = 0;
    // Returned by GetColorLUT when the cache is empty.
    FComPointer<FRHITexture2D> NoLUT;
};
