/*
 * Owns the engine's shared rendering state and draws what callers queued for each frame. Init
 * loads optional default textures, builds the helper renderers and a unit-quad vertex buffer, and
 * primes the colour LUT cache; Shutdown releases the caches and helpers, and the destructor
 * releases the remaining textures. Render targets, ray-tracing cores and LUTs are cached and
 * handed out through reference-counted pointers, and idle pooled targets are collected over time.
 * During a frame, quads, lines, triangles and timed text are queued against a 1600 by 900 canvas;
 * FinishFrame draws them onto the output framebuffer and, when a virtual framebuffer is in use,
 * composites it with the external UI onto the back buffer.
 */
#include "Renderer/Renderer.h"

#include "Application/Application.h"
#include "Application/EngineClock.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIDevice.h"
#include "Renderer/2DLinesRenderer.h"
#include "Renderer/DebugFontRenderer.h"
#include "Renderer/PostprocessingEngine.h"
#include "Renderer/PostprocessingSettings.h"
#include "Renderer/RTCore.h"
#include "Renderer/SceneRaycaster.h"
#include "Renderer/SceneRenderer.h"
#include "Renderer/TexturedQuadsRenderer.h"
#include "Renderer/TexturedTrianglesRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Six vertices of five floats each, three for position and two for texture coordinates, matching
// the 20-byte stride and the offsets 0 and 12 that Init gives the vertex declaration.
const float GUnitQuadVertices[30] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1};

namespace
{
// GetColorLUT caches a loaded LUT only when it has exactly this size.
constexpr uint32_t ColorLUTWidth = 1024;
constexpr uint32_t ColorLUTHeight = 32;

// The virtual framebuffer when the device has one, else the current back buffer's.
FRHIFramebuffer* GetOutputFramebuffer(FRHIDevice* device)
{
    if (!device)
        return nullptr;
    if (FRHIFramebuffer* virtualFramebuffer = device->GetVirtualFramebuffer())
        return virtualFramebuffer;
    return device->GetPrimaryFramebuffer(device->GetCurrentBackBufferIndex());
}

void SetFullViewport(FRHIContext* context, FRHIFramebuffer* framebuffer)
{
    context->SetViewport({0.0f, float(framebuffer->GetWidth()), 0.0f, float(framebuffer->GetHeight()), 0.0f, 1.0f});
}

struct FLetterbox
{
    // At most four bars, one per side; BarCount tells how many entries of Bars are used.
    D3D12_RECT Bars[4]{};
    uint32_t BarCount = 0;
    bool TexelForPixel = false;
    // With TexelForPixel: the pixel of the picture's first texel.
    LONG Left = 0, Top = 0;
};

// The pixels of a canvas rectangle drawn on a target of the given size: its quad covers the
// pixels whose centres lie inside. The bars are the pixels outside the part it surely covers
// (half a pixel in from each edge), so they may overlap the quad's edge but leave no gap.
FLetterbox ComputeLetterbox(const float rect[4], uint32_t width, uint32_t height, uint32_t textureWidth, uint32_t textureHeight)
{
    FLetterbox box;
    // Canvas units are 1600 by 900 whatever the target size. For example, a 1920 by 1080 target
    // and rect {160, 1440, 0, 900} give sx = sy = 1.2, so the picture spans x 192 to 1728 at full
    // height; the top and bottom bars are empty and only the left (0 to 192) and right (1728 to
    // 1920) bars are kept.
    const double sx = double(width) / 1600.0, sy = double(height) / 900.0;
    const double left = double(rect[0]) * sx, right = double(rect[1]) * sx;
    const double top = double(rect[2]) * sy, bottom = double(rect[3]) * sy;
    const auto clampTo = [](double value, uint32_t limit) { return LONG(std::clamp(value, 0.0, double(limit))); };
    // Rounding inward and clamping keeps the inner part inside the target; max keeps the right
    // edge at or past the left, so an empty or flipped rect gives empty bars, not negative ones.
    const LONG innerLeft = clampTo(std::ceil(left), width), innerRight = std::max(innerLeft, clampTo(std::floor(right), width));
    const LONG innerTop = clampTo(std::ceil(top), height), innerBottom = std::max(innerTop, clampTo(std::floor(bottom), height));
    const LONG w = LONG(width), h = LONG(height);
    const D3D12_RECT candidates[4] = {{0, 0, w, innerTop}, {0, innerBottom, w, h}, {0, innerTop, innerLeft, innerBottom},
        {innerRight, innerTop, w, innerBottom}};
    for (const D3D12_RECT& bar : candidates)
        if (bar.right > bar.left && bar.bottom > bar.top)
            box.Bars[box.BarCount++] = bar;
    // Whole pixels, one texel each: every pixel centre samples its texel's centre.
    box.TexelForPixel = left == std::floor(left) && top == std::floor(top) && right - left == double(textureWidth) &&
                        bottom - top == double(textureHeight);
    // Truncation here matters only when TexelForPixel holds, and then left and top are already
    // whole; with the example above, a 1536 by 1080 texture gives Left 192 and Top 0.
    box.Left = LONG(left);
    box.Top = LONG(top);
    return box;
}

uint32_t PackLineColor(const FVector4DFloat& color)
{
    auto channel = [](float value) {
        const float clamped = value >= 0.0f ? std::min(value, 1.0f) : 0.0f; // NaN counts as 0
        // Truncation maps 1.0 to 255 and 0.5 to 127.
        return uint32_t(clamped * 255.0f);
    };
    // Red goes to the low byte and alpha to the high byte.
    return channel(color.x) | (channel(color.y) << 8) | (channel(color.z) << 16) | (channel(color.w) << 24);
}
} // namespace

FRenderer::FRenderer() : FrameCounter(rand() % 1024)
{
}

FRenderer::~FRenderer()
{
    // Releases the default textures and quad resources, which Shutdown leaves alive.
    QuadVertexDeclaration.Reset();
    QuadVertexBuffer.Reset();
    PermutationTable.Reset();
    MarchingCubesExtractor.Reset();
    DefaultEnvironment.Reset();
    FullBlack.Reset();
    FullWhite.Reset();
    DefaultNormalmap.Reset();
    DefaultAlbedo.Reset();
}

FComPointer<FRHITexture2D> FRenderer::LoadSystemTexture2D(const char* path, bool generateMips, bool sRGB, int32_t compressRequest)
{
    // Returns null without trying to load when there is no application, file system or device, or
    // no file at path.
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    if (!files || !device || !files->Exists(path))
        return nullptr;
    return device->CreateTexture2DFromFile(path, generateMips, false, sRGB, compressRequest);
}

void FRenderer::ReadOutputSize()
{
    FRHIFramebuffer* output = ::GetOutputFramebuffer(FApplication::CurrentDevice());
    OutputWidth = output ? output->GetWidth() : 0;
    OutputHeight = output ? output->GetHeight() : 0;
}

bool FRenderer::Init()
{
    // The output size is read first; it is 0 by 0 when there is no device or output framebuffer.
    ReadOutputSize();
    FRHIDevice* device = FApplication::CurrentDevice();

    // Missing defaults stay null; their users cope with null.
    DefaultAlbedo = LoadSystemTexture2D("System/DefaultAlbedo.dds", true, true, 1);
    DefaultNormalmap = LoadSystemTexture2D("System/DefaultNormalmap.dds", true, false, 1);
    FullWhite = LoadSystemTexture2D("System/FullWhite.dds", true, false, -1);
    FullBlack = LoadSystemTexture2D("System/FullBlack.dds", true, false, -1);
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    if (device && files && files->Exists("System/DefaultEnv.dds"))
        DefaultEnvironment = device->CreateTextureCubemapFromFile("System/DefaultEnv.dds", true, false, true);
    PermutationTable = LoadSystemTexture2D("System/PermutationTable2D.dds", false, false, -1);

    MarchingCubesExtractor.Attach(new FMarchingCubesExtractor);
    // The helper renderers are built even with a null device; the quad and triangle renderers
    // receive FullWhite, which may be null.
    DebugFont = std::make_unique<FDebugFontRenderer>(device);
    QuadsRenderer = std::make_unique<FTexturedQuadsRenderer>(device, FullWhite.Get());
    LinesRenderer = std::make_unique<F2DLinesRenderer>(device);
    TrianglesRenderer = std::make_unique<FTexturedTrianglesRenderer>(device, FullWhite.Get());
    PostprocessingEngine = std::make_unique<FPostprocessingEngine>();

    if (device)
    {
        QuadVertexDeclaration = device->CreateVertexDeclaration();
        // The two elements follow GUnitQuadVertices: position at byte 0 and texture coordinates at
        // byte 12.
        QuadVertexDeclaration->AddElement("POSITION", 0, FRHIPF_R32G32B32Float, 0, 0, false, 0);
        QuadVertexDeclaration->AddElement("TEXCOORD", 0, FRHIPF_R32G32Float, 12, 0, false, 0);
    }
    // Loads and caches the default LUT first, so it is the entry GetColorLUT falls back to when a
    // later LUT has the wrong size.
    GetColorLUT(FPostprocessingSettings::DefaultColorLUTPath);
    if (device)
    {
        QuadVertexBuffer = device->CreateVertexBuffer(sizeof(GUnitQuadVertices), false, false, false, true, false, 20, GUnitQuadVertices);
        if (QuadVertexBuffer)
        {
            QuadVertexBuffer->SetName(L"RendererQuadBuffer");
            // QuadVertexCount is set only when the buffer exists.
            QuadVertexCount = 6;
        }
    }
    // Init reports success even when defaults or the quad buffer are missing.
    return true;
}

void FRenderer::Update(float frameDelta)
{
    ++FrameCounter;
    if (FrameCounter % 16 != 0)
        CollectPooledRendertargets(false);
}

void FRenderer::Shutdown()
{
    // Drops cached LUTs, pooled targets, RT cores and helper renderers; the default textures stay
    // until the destructor.
    ColorLUTs.clear();
    Pool.clear();
    RTCores.clear();
    DebugFont.reset();
    QuadsRenderer.reset();
    LinesRenderer.reset();
    TrianglesRenderer.reset();
    PostprocessingEngine.reset();
}

void FRenderer::OnResize()
{
    ReadOutputSize();
    // A forced collection removes every idle, non-persistent pooled target whatever its age;
    // targets still held elsewhere survive.
    CollectPooledRendertargets(true);
}

FComPointer<FPooledRendertarget> FRenderer::GetPooledRendertarget(int32_t width, int32_t height, int32_t mipCount, int32_t format,
    uint8_t sRGBResource, int32_t viewFormat, uint8_t sRGBView, uint8_t unorderedAccess, uint8_t depthTarget, uint8_t storedOnly,
    uint8_t persistent, uint8_t useClearValue)
{
    FPooledRendertargetDesc desc;
    desc.Width = width;
    desc.Height = height;
    desc.MipCount = mipCount;
    desc.Format = format;
    desc.SRGBResource = sRGBResource;
    desc.ViewFormat = viewFormat;
    desc.SRGBView = sRGBView;
    desc.UnorderedAccess = unorderedAccess;
    desc.DepthTarget = depthTarget;
    desc.StoredOnly = storedOnly;
    desc.Persistent = persistent;
    desc.UseClearValue = useClearValue;
    // A pooled target is free when the pool holds its only reference; returning it adds one, so it
    // is not handed out twice while in use. Reuse resets IdleStamp, so idle time counts again from
    // the next time it is freed.
    for (FComPointer<FPooledRendertarget>& target : Pool)
        if (target->GetRefCount() == 1 && target->GetDesc().Matches(desc))
        {
            target->IdleStamp = 0;
            return target;
        }
    FComPointer<FPooledRendertarget> target;
    target.Attach(new FPooledRendertarget);
    // A target that fails to create is not pooled, and null is returned.
    if (!target->Create(desc))
        return nullptr;
    Pool.push_back(target);
    return target;
}

void FRenderer::CollectPooledRendertargets(bool force)
{
    const uint64_t now = GetEngineTicks();
    // IdleStamp 0 means not yet idle: a freed target gets the current tick on the first collection
    // that sees it and is removed once PoolIdleSeconds worth of ticks have passed.
    const uint64_t limit = PoolIdleSeconds * GetEngineTickFrequency();
    // A normal call removes at most two targets, spreading the cost over frames; a forced call
    // allows up to 8192.
    int32_t budget = force ? 8192 : 2;
    for (size_t i = 0; i < Pool.size(); ++i)
    {
        FPooledRendertarget* target = Pool[i].Get();
        if (target->GetRefCount() != 1)
        {
            target->IdleStamp = 0;
            continue;
        }
        // Persistent targets are never collected, however long they stay idle.
        if (target->GetDesc().Persistent)
            continue;
        if (target->IdleStamp == 0)
            target->IdleStamp = now;
        if (budget > 0 && (force || now - target->IdleStamp >= limit))
        {
            Pool.erase(Pool.begin() + ptrdiff_t(i));
            // At i = 0 the unsigned decrement wraps and the loop's increment brings it back to 0,
            // so the element moved into slot i is examined next.
            --i;
            --budget;
        }
    }
}

FComPointer<FRTCore> FRenderer::GetRTCore(const char* path)
{
    // Cores are cached by path key; a null path is treated as the empty path.
    const FNameKey key = ComputePathKey(path ? path : "");
    for (FComPointer<FRTCore>& core : RTCores)
        if (core->GetPathKey() == key)
            return core;
    FComPointer<FRTCore> core;
    core.Attach(new FRTCore(path));
    // An invalid core is not cached, so each later request for the same path tries to build it
    // again.
    if (!core->IsValid())
        return nullptr;
    RTCores.push_back(core);
    return core;
}

FComPointer<FRTCore> FRenderer::GetDefaultRTCore()
{
    return GetRTCore("Shaders/RaycasterDefaultLibrary.efo.dx12");
}

namespace
{
template <typename T>
FComPointer<FSceneRendererInterface> CreateInitialised(uint32_t width, uint32_t height, int32_t sampleCount, int32_t sampleQuality,
    FVectorXMV worldUpAxis)
{
    FComPointer<FSceneRendererInterface> renderer;
    renderer.Attach(new T);
    // A renderer whose Init fails is not returned; the caller gets null.
    if (!renderer->Init(width, height, sampleCount, sampleQuality, worldUpAxis))
        return nullptr;
    return renderer;
}
} // namespace

FComPointer<FSceneRendererInterface> FRenderer::CreateSceneRenderer(uint32_t width, uint32_t height, int32_t sampleCount,
    int32_t sampleQuality, FVectorXMV worldUpAxis)
{
    return CreateInitialised<FSceneRenderer>(width, height, sampleCount, sampleQuality, worldUpAxis);
}

FComPointer<FSceneRendererInterface> FRenderer::CreateSceneRaycaster(uint32_t width, uint32_t height, int32_t sampleCount,
    int32_t sampleQuality, FVectorXMV worldUpAxis)
{
    return CreateInitialised<FSceneRaycaster>(width, height, sampleCount, sampleQuality, worldUpAxis);
}

void FRenderer::RenderScene(FSceneRendererInterface* sceneRenderer, FVectorXMV& backgroundColor,
    FComPointer<FRHITexture2D>& backgroundImage, float (&backgroundRect)[4], FComPointer<FRendererSSRHistory>& ssrHistory,
    FSSRSettings& ssrSettings, FComPointer<FRendererRRTI>& rrti, uint8_t flag)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!sceneRenderer || !device)
        return;
    FRHIGPUEventScope event(device->GetPrimaryContext(), L"RenderScene");
    // self holds a counted reference to this renderer for the calls; Prepare runs before Render
    // with the same history, settings and RRTI objects.
    const FComPointer<FRenderer> self(this);
    sceneRenderer->Prepare(self, true, ssrHistory, ssrSettings, rrti, backgroundColor, backgroundImage, backgroundRect);
    sceneRenderer->Render(self, true, ssrHistory, ssrSettings, rrti, flag);
}

FRHIFramebuffer* FRenderer::GetOutputFramebuffer() const
{
    return ::GetOutputFramebuffer(FApplication::CurrentDevice());
}

void FRenderer::ClearOutputFramebuffer(const FVector4DFloat& color)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    FRHIFramebuffer* output = ::GetOutputFramebuffer(device);
    if (!output)
        return;
    const float values[4] = {color.x, color.y, color.z, color.w};
    // Clears colour target 0 of the output on the primary context at once, not at FinishFrame.
    output->ClearColor(device->GetPrimaryContext(), 0, values);
}

void FRenderer::DrawTexturedQuad(const FRendererRect& rect, FRHITexture2D* texture, const FRendererRect& textureRect,
    const FVector4DFloat& color, uint8_t opaque, uint8_t linearFilter, uint8_t sRGBOutput, uint8_t blend, FRHIFramebuffer* target)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    if (!device || !target || !QuadsRenderer)
        return;
    FRHIContextPrimary* context = device->GetPrimaryContext();
    // Draws at once as a one-quad batch into target, unlike the Queue methods, which wait for
    // FinishFrame; the framebuffer is unbound afterwards, so callers must bind their own again.
    context->BindFramebuffer(target);
    SetFullViewport(context, target);
    QuadsRenderer->Begin(context);
    QuadsRenderer->AddQuad(rect, texture, textureRect, color, opaque, linearFilter, sRGBOutput, blend);
    QuadsRenderer->End();
    context->UnbindFramebuffer();
}

void FRenderer::QueueTexturedQuad(const FRendererRect& rect, FRHITexture2D* texture, const FRendererRect& textureRect,
    const FVector4DFloat& color, uint8_t opaque, uint8_t linearFilter, uint8_t sRGBOutput)
{
    // The queue holds a counted reference to texture, keeping it alive until FinishFrame draws or
    // drops the queue; the empty callback marks this as a quad item.
    QuadQueue.push_back({rect, FComPointer<FRHITexture2D>(texture), textureRect, color, opaque, linearFilter, sRGBOutput, {}});
}

void FRenderer::QueueQuadCallback(const FRendererQuadCallback& callback)
{
    // A callback item leaves the quad fields zeroed; DrawQuadQueue tells the two kinds apart by
    // whether Callback is set.
    FRendererQuadItem item{};
    item.Callback = callback;
    QuadQueue.push_back(std::move(item));
}

void FRenderer::AddTimedText(int32_t x, int32_t y, uint32_t color, float lifetime, const char* format, ...)
{
    // vsnprintf never writes past the buffer: longer text is cut at TimedTextCapacity - 1.
    char text[TimedTextCapacity];
    // A null format queues an empty text that still uses up its lifetime.
    text[0] = '\0';
    if (format)
    {
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(text, sizeof(text), format, arguments);
        va_end(arguments);
    }
    // The text is stored as a string, so the local buffer may go out of scope.
    TimedTexts.push_back({lifetime, x, y, color, text});
}

void FRenderer::AddLine(const FVector3DFloat& from, const FVector3DFloat& to, const FVector4DFloat& color)
{
    // Both vertices share the packed colour; FinishFrame draws the vertices as pairs.
    const uint32_t packed = PackLineColor(color);
    LineVertices.push_back({from.x, from.y, from.z, packed});
    LineVertices.push_back({to.x, to.y, to.z, packed});
}

void FRenderer::AddLineNormalized(const FVector3DFloat& from, const FVector3DFloat& to, const FVector4DFloat& color)
{
    // x and y from 0 to 1 are scaled to the 1600 by 900 canvas; z passes through unscaled.
    AddLine(FVector3DFloat(from.x * 1600.0f, from.y * 900.0f, from.z), FVector3DFloat(to.x * 1600.0f, to.y * 900.0f, to.z), color);
}

void FRenderer::AddTriangles(FRHITexture2D* texture, const FRendererTriangleVertex* vertices, uint32_t count, uint8_t linearFilter)
{
    if (count == 0 || !vertices)
        return;
    // The batch records where its vertices start in the shared array, so FinishFrame draws each
    // batch in the order added, with its own texture and filter.
    const uint32_t first = uint32_t(TriangleVertices.size());
    TriangleVertices.insert(TriangleVertices.end(), vertices, vertices + count);
    TriangleBatches.push_back({FComPointer<FRHITexture2D>(texture), linearFilter, first, count});
}

FComPointer<FRHITexture2D>& FRenderer::GetColorLUT(const char* path)
{
    // A null path is keyed as the empty path and ends up cached as a null texture.
    const FNameKey key = ComputePathKey(path ? path : "");
    for (FRendererLUTEntry& entry : ColorLUTs)
        if (entry.Key == key)
            return entry.Texture;
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    FRHIDevice* device = FApplication::CurrentDevice();
    FComPointer<FRHITexture2D> texture;
    // A missing file is a failed load: cached as null, like a texture of the right size.
    if (device && files && path && files->Exists(path))
        texture = device->CreateTexture2DFromFile(path, false, false, false, -1);
    // A null result or a texture of exactly 1024 by 32 is cached under the key; a texture of any
    // other size is not, so the next request loads it again.
    if (!texture || (texture->Width == ColorLUTWidth && texture->Height == ColorLUTHeight))
    {
        ColorLUTs.push_back({key, texture});
        return ColorLUTs.back().Texture;
    }
    // Otherwise the first cached LUT is returned (normally the default loaded by Init), or NoLUT
    // when nothing is cached yet.
    return ColorLUTs.empty() ? NoLUT : ColorLUTs.front().Texture;
}

void FRenderer::DrawQuadQueue(FRHIContextPrimary* context)
{
    bool batchOpen = false;
    for (FRendererQuadItem& item : QuadQueue)
    {
        if (item.Callback)
        {
            if (batchOpen)
                QuadsRenderer->End();
            batchOpen = false;
            // The callback gets the unit-quad buffer, declaration and vertex count; the buffer is
            // null if Init could not create it.
            item.Callback(context, QuadVertexBuffer.Get(), QuadVertexDeclaration.Get(), QuadVertexCount);
            continue;
        }
        if (!batchOpen)
            QuadsRenderer->Begin(context);
        batchOpen = true;
        // Queued quads always use blend mode 0.
        QuadsRenderer->AddQuad(item.Rect, item.Texture.Get(), item.TextureRect, item.Color, item.Opaque, item.LinearFilter,
            item.SRGBOutput, 0);
    }
    if (batchOpen)
        QuadsRenderer->End();
    QuadQueue.clear();
}

void FRenderer::DrawExternalUI(FRHIContextPrimary* context)
{
    FRHIDevice* device = FApplication::CurrentDevice();
    FApplication* application = FApplication::Get();
    // device is used without a null check; FinishFrame calls this only after checking it.
    FRHITexture2D* virtualTexture = device->GetVirtualColorTexture();
    FRHIFramebuffer* backBuffer = device->GetPrimaryFramebuffer(device->GetCurrentBackBufferIndex());
    if (!backBuffer || !backBuffer->IsFinalized())
        return;
    FRHIGPUEventScope event(context, L"ExternalUI");
    const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float rect[4] = {0.0f, 1600.0f, 0.0f, 900.0f};
    // The picture path needs both a rect from the application and the quad renderer; otherwise the
    // whole back buffer is cleared and only the UI is drawn on it.
    const bool picture = application && application->GetVirtualFramebufferRect(rect) && QuadsRenderer;
    if (picture)
    {
        // The picture's quad replaces what lies under it: only the bars round it are cleared.
        const FLetterbox letterbox = ComputeLetterbox(rect, backBuffer->GetWidth(), backBuffer->GetHeight(),
            virtualTexture ? virtualTexture->Width : 0, virtualTexture ? virtualTexture->Height : 0);
        if (letterbox.BarCount)
            backBuffer->ClearColor(context, 0, clear, letterbox.BarCount, letterbox.Bars);
        // A picture that lands texel for texel wholly inside the back buffer is copied there: a
        // software rasteriser copies the pixels several times faster than it draws the quad.
        const bool copied = letterbox.TexelForPixel && letterbox.Left >= 0 && letterbox.Top >= 0 &&
                            context->CopyTexture(device->GetBackBuffer(device->GetCurrentBackBufferIndex()), uint32_t(letterbox.Left),
                                uint32_t(letterbox.Top), virtualTexture);
        // The back buffer is bound after any copy, for the quad below and for the UI.
        context->BindFramebuffer(backBuffer);
        SetFullViewport(context, backBuffer);
        if (!copied)
        {
            QuadsRenderer->Begin(context);
            // Blend mode 2 with the full 0 to 1 texture rect; filtering is point when each pixel
            // maps to one texel, linear otherwise.
            QuadsRenderer->AddQuad({rect[0], rect[1], rect[2], rect[3]}, virtualTexture, {0.0f, 1.0f, 0.0f, 1.0f},
                FVector4DFloat(1.0f, 1.0f, 1.0f, 1.0f), 1, letterbox.TexelForPixel ? 0 : 1, 0, 2);
            QuadsRenderer->End();
        }
    }
    else
    {
        backBuffer->ClearColor(context, 0, clear);
        context->BindFramebuffer(backBuffer);
        SetFullViewport(context, backBuffer);
    }
    if (application && application->HasUI())
    {
        // The virtual texture is moved to the pixel-shader-resource state before the UI draws, and
        // the flush submits the recorded work before the external draw; a second flush follows
        // only when DrawUI reports true.
        if (virtualTexture)
            context->TransitionResource(virtualTexture->GetResource(), -1, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
        context->Flush();
        FRHIGPUEventScope uiEvent(context, L"UIDraw");
        if (application->DrawUI(context->PrepareExternalDraw()))
            context->Flush();
    }
    // Unbinding and clearing the state leave nothing bound for the next frame.
    context->UnbindFramebuffer();
    context->ClearState();
}

void FRenderer::ClearQueues()
{
    // Timed texts are not cleared here; they expire through AgeTimedTexts.
    QuadQueue.clear();
    LineVertices.clear();
    TriangleVertices.clear();
    TriangleBatches.clear();
}

void FRenderer::AgeTimedTexts()
{
    FApplication* application = FApplication::Get();
    const float delta = application ? application->GetFrameDelta() : 0.0f;
    TimedTexts.erase(std::remove_if(TimedTexts.begin(), TimedTexts.end(),
                         [delta](FRendererTimedText& text) {
                             text.Lifetime -= delta;
                             // Each call lowers the lifetime by the frame delta, and the text goes
                             // once the lifetime is no longer positive (NaN included); for
                             // example, 0.5 with a delta of 0.25 becomes 0.25, then 0, and is
                             // removed on the second call, having been drawn on two frames.
                             return !(text.Lifetime > 0.0f);
                         }),
        TimedTexts.end());
}

void FRenderer::FinishFrame(uint8_t sync, uint8_t secondFlag)
{
    FApplication* application = FApplication::Get();
    // The application is told first, even when nothing can be drawn this frame.
    if (application)
        application->OnBeforePresent(sync != 0, secondFlag != 0);
    FRHIDevice* device = FApplication::CurrentDevice();
    FRHIFramebuffer* output = ::GetOutputFramebuffer(device);
    if (!device || !output || !output->IsFinalized())
    {
        // Nothing can be drawn this frame; what was queued for it goes all the same, or it
        // would pile up (holding its textures) and be drawn at once on a later frame.
        ClearQueues();
        AgeTimedTexts();
        return;
    }
    FRHIContextPrimary* context = device->GetPrimaryContext();
    {
        FRHIGPUEventScope event(context, L"BeforePresent");
        // Queued work is drawn in a fixed order (quads, lines, triangles, then timed text), so
        // later kinds lie on top of earlier ones.
        context->BindFramebuffer(output);
        SetFullViewport(context, output);
        if (QuadsRenderer)
            DrawQuadQueue(context);
        // The queue is cleared here too because DrawQuadQueue is skipped when there is no quad
        // renderer.
        QuadQueue.clear();

        if (!LineVertices.empty() && LinesRenderer)
        {
            LinesRenderer->Begin(context);
            LinesRenderer->DrawLines(LineVertices);
            LinesRenderer->End();
        }
        LineVertices.clear();

        if (!TriangleBatches.empty() && TrianglesRenderer)
        {
            TrianglesRenderer->Begin(context);
            for (const FRendererTriangleBatch& batch : TriangleBatches)
                TrianglesRenderer->DrawBatch(batch, TriangleVertices.data() + batch.FirstVertex, batch.VertexCount, batch.LinearFilter);
            TrianglesRenderer->End();
        }
        TriangleVertices.clear();
        TriangleBatches.clear();

        if (DebugFont && !TimedTexts.empty())
        {
            // Each text's box runs from its position to the right and bottom edges of the 1600 by
            // 900 canvas.
            DebugFont->Begin(context);
            for (const FRendererTimedText& text : TimedTexts)
                DebugFont->DrawText({text.X, 1600, text.Y, 900}, text.Color, text.Text.c_str(), nullptr, 0.0f, nullptr, 1.0f);
            DebugFont->End();
        }
        context->UnbindFramebuffer();
    }
    // When a virtual framebuffer exists, the output drawn above is that framebuffer, so it still
    // has to be composited onto the back buffer with the UI; the event scope has closed by then.
    if (device->GetVirtualFramebuffer())
        DrawExternalUI(context);
    // Texts age after drawing, so each is shown on at least one frame that draws.
    AgeTimedTexts();
}
