/*
 * Draws a texture loaded from Path as a single quad. The quad is tinted by the Color parameter (id
 * 0), sampled over UV (id 1) and placed at Rect (id 2), whose 0-to-1 corners are scaled by 1600
 * across and 900 down. Prepare loads the texture and decodes the file once more to learn whether
 * every texel is opaque. That flag, a colour alpha of exactly 1 and a Rect covering the canvas are
 * what let the quad replace its target. The static quad helpers take any effect that holds
 * parameters 0, 1 and 2, as CreateQuadParameters makes them.
 */
#include "Player/DemoPlayerEffectImage.h"

#include "Application/Application.h"
#include "Player/DemoFramePlan.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "RHI/RHIDevice.h"
#include "Filesystem/Archive.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIImageDecoder.h"
#include "Renderer/Renderer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// An alpha at or below this, or a NaN alpha, counts as invisible: DrawQuad draws nothing and
// QuadChangedRect reports an empty rectangle.
constexpr float VisibleAlpha = 1.0f / 16384.0f;

// Whether the image file decodes with alpha 1 at every texel (a file that does not decode,
// or one kept compressed, counts as not opaque).
bool IsOpaqueImageFile(const char* path)
{
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    FComPointer<FArchiveRead> archive = files ? files->OpenArchiveRead(path) : FComPointer<FArchiveRead>();
    if (!archive || archive->GetRemaining() <= 0)
        return false;
    // The whole file is read into memory so that the decoder can work on it.
    std::vector<uint8_t> bytes(size_t(archive->GetRemaining()));
    if (archive->ReadBytes(bytes.data(), int64_t(bytes.size())).IsDamaged())
        return false;
    std::vector<uint32_t> pixels;
    uint32_t width = 0, height = 0;
    bool hasAlpha = false;
    if (!DecodeImageRGBA8(bytes.data(), bytes.size(), pixels, width, height, hasAlpha))
        return false;
    // RGBA8 texels in memory order: alpha is the fourth byte.
    return std::all_of(pixels.begin(), pixels.end(), [](uint32_t texel) {
        uint8_t bytes[4];
        std::memcpy(bytes, &texel, 4);
        return bytes[3] == 255;
    });
}

// A canvas rectangle (left, top, right, bottom in 0..1) that covers the whole canvas.
bool CoversCanvas(const float* rect)
{
    // Edges may lie past the canvas: {-0.1, 0, 1, 1.2} still covers it.
    return rect[0] <= 0.0f && rect[1] <= 0.0f && rect[2] >= 1.0f && rect[3] >= 1.0f;
}
const float ColorRange[2] = {0.0f, 1.0f};
const float SignedRange[2] = {-1.0f, 1.0f};
// Defaults for the quad parameters: opaque white, and a rectangle from 0 to 1 on both axes.
const float White[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float UnitRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
}

FDemoPlayerEffectImage::FDemoPlayerEffectImage(int32_t startFrame, int32_t endFrame)
    : FDemoPlayerEffect(startFrame, endFrame, FDPET_Image)
{
    // The three quad parameters are unsaved, so Save writes their curves but not their records.
    CreateQuadParameters(*this);
}

FDemoPlayerEffectImage::~FDemoPlayerEffectImage() = default;

FDemoPlayerEffect* FDemoPlayerEffectImage::Create()
{
    return new FDemoPlayerEffectImage(0, 100);
}

void FDemoPlayerEffectImage::Register()
{
    RegisterEffectType(FDPET_Image, "Display image", 0xFFAA8080u, &Create);
}

void FDemoPlayerEffectImage::CreateQuadParameters(FDemoPlayerEffect& effect)
{
    // The quad helpers look parameters up by these ids; all three are created with flags 1 and not
    // saved.
    effect.CreateColorParameter(0, "Color", ColorRange, White, 1, false);
    effect.CreateVectorParameter(1, "UV", SignedRange, UnitRect, 1, false);
    effect.CreateVectorParameter(2, "Rect", SignedRange, UnitRect, 1, false);
}

void FDemoPlayerEffectImage::Save(FArchiveWrite& archive) const
{
    FDemoPlayerEffect::Save(archive);
    // The path follows the base record, so Load reads it only after the base part has succeeded.
    archive.WriteString(Path);
}

bool FDemoPlayerEffectImage::Load(FArchiveRead& archive)
{
    // Short-circuit evaluation: when the base record is refused, Path is not read.
    return FDemoPlayerEffect::Load(archive) && !archive.ReadString(Path).IsDamaged();
}

void FDemoPlayerEffectImage::Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    // The base Prepare is not called; Prepared is set here directly.
    Prepared = 1;
    LoadTexture();
}

void FDemoPlayerEffectImage::LoadTexture()
{
    TextureOpaque = false;
    // An empty path leaves no texture and marks it as not opaque.
    if (Path.empty())
    {
        Texture.Reset();
        return;
    }
    Texture = FApplication::Get()->GetDevice()->CreateTexture2DFromFile(Path.c_str(), false, false, false, -1);
    // The texture counts as opaque only when the device made it and the separate decode finds
    // every alpha at 255.
    TextureOpaque = Texture && IsOpaqueImageFile(Path.c_str());
}

void FDemoPlayerEffectImage::ReleaseResources()
{
    Texture.Reset();
}

void FDemoPlayerEffectImage::Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                                    FComPointer<FPooledRendertarget>& auxiliary0,
                                    FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    EvaluateParameters(time);
    // Replace mode requires an existing, opaque texture; DrawQuad also requires colour alpha 1.
    DrawQuad(*this, Texture.Get(), target, TextureOpaque && Texture);
}

bool FDemoPlayerEffectImage::ReplacesTarget(float time)
{
    EvaluateParameters(time);
    // The parameters are evaluated first, so the check uses this time's Color and Rect.
    return QuadReplacesTarget(*this, TextureOpaque);
}

bool FDemoPlayerEffectImage::ReplacesTargetOpaque(float time)
{
    // For an image, the same test answers both questions.
    return ReplacesTarget(time);
}

bool FDemoPlayerEffectImage::GetChangedRect(FRendererRect& rect) const
{
    rect = QuadChangedRect(*this);
    // Always known: the quad's rectangle, or an empty one when the quad is invisible.
    return true;
}

bool FDemoPlayerEffectImage::WritesAuxiliaries() const
{
    // The image draws only into its target.
    return false;
}

bool FDemoPlayerEffectImage::QuadReplacesTarget(const FDemoPlayerEffect& effect, bool opaqueTexture)
{
    // The comparison is exact, so an alpha of 0.999 fails; the texture must also be opaque.
    return opaqueTexture && effect.FindParameter(0)->Value[3] == 1.0f && CoversCanvas(effect.FindParameter(2)->Value);
}

bool FDemoPlayerEffectImage::DrawQuadComposited(const FDemoPlayerEffect& effect, FComPointer<FPooledRendertarget>& target,
                                                const float (&tint)[4], uint8_t blend)
{
    const float* color = effect.FindParameter(0)->Value;
    const float* uv = effect.FindParameter(1)->Value;
    const float* rect = effect.FindParameter(2)->Value;
    // The effect's own target would hold the colour (white x colour) with alpha 1, rounded to
    // its half floats; the composite multiplies that by the tint, whose alpha is then the
    // source alpha. Unrounded, colour x tint is the same product.
    if (!IsHeldByDemoFrameTarget(color[0]) || !IsHeldByDemoFrameTarget(color[1]) || !IsHeldByDemoFrameTarget(color[2]))
        return false;
    // Rect {0, 0, 1, 1} becomes 0 and 1600 across, 0 and 900 down.
    const FRendererRect screen{rect[0] * 1600.0f, rect[2] * 1600.0f, rect[1] * 900.0f, rect[3] * 900.0f};
    // No texture is bound: the quad is filled with colour x tint, and its alpha is the tint's
    // alpha.
    FApplication::Get()->GetRenderer()->DrawTexturedQuad(
        screen, nullptr, FRendererRect{uv[0], uv[2], uv[1], uv[3]},
        FVector4DFloat(color[0] * tint[0], color[1] * tint[1], color[2] * tint[2], tint[3]), 1, 1, 0, blend,
        target->GetFramebuffer());
    return true;
}

FRendererRect FDemoPlayerEffectImage::QuadChangedRect(const FDemoPlayerEffect& effect)
{
    const float* color = effect.FindParameter(0)->Value;
    const float* rect = effect.FindParameter(2)->Value;
    if (!(color[3] > VisibleAlpha))
        return FRendererRect{0.0f, 0.0f, 0.0f, 0.0f};
    // min and max put flipped corners in order: Rect {0.5, 0, 0.25, 1} gives 400 to 800 across and
    // 0 to 900 down.
    return FRendererRect{std::min(rect[0], rect[2]) * 1600.0f, std::max(rect[0], rect[2]) * 1600.0f,
                         std::min(rect[1], rect[3]) * 900.0f, std::max(rect[1], rect[3]) * 900.0f};
}

void FDemoPlayerEffectImage::RenderOpaque(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                                          FComPointer<FPooledRendertarget>& auxiliary0,
                                          FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    EvaluateParameters(time);
    const float* color = FindParameter(0)->Value;
    const float* uv = FindParameter(1)->Value;
    const float* rect = FindParameter(2)->Value;
    // The parameters are evaluated even when there is no target.
    if (!target)
        return;
    // What the two-pass path leaves: the texel times the colour, alpha 1.
    const FRendererRect screen{rect[0] * 1600.0f, rect[2] * 1600.0f, rect[1] * 900.0f, rect[3] * 900.0f};
    // Blend selector 2 is the one DrawOrQueue uses for a replacing draw.
    FApplication::Get()->GetRenderer()->DrawTexturedQuad(screen, Texture.Get(), FRendererRect{uv[0], uv[2], uv[1], uv[3]},
                                                         FVector4DFloat(color[0], color[1], color[2], color[3]), 1, 1, 0, 2,
                                                         target->GetFramebuffer());
}

void FDemoPlayerEffectImage::DrawQuad(const FDemoPlayerEffect& effect, FRHITexture2D* texture,
                                      FComPointer<FPooledRendertarget>& target, bool opaqueTexture)
{
    const float* color = effect.FindParameter(0)->Value;
    const float* uv = effect.FindParameter(1)->Value;
    const float* rect = effect.FindParameter(2)->Value;
    // An invisible quad is neither drawn nor queued.
    if (!(color[3] > VisibleAlpha))
        return;
    const FRendererRect screen{rect[0] * 1600.0f, rect[2] * 1600.0f, rect[1] * 900.0f, rect[3] * 900.0f};
    // Replace mode also needs a colour alpha of exactly 1.
    DrawOrQueue(screen, texture, FRendererRect{uv[0], uv[2], uv[1], uv[3]}, color, target,
                opaqueTexture && color[3] == 1.0f);
}

void FDemoPlayerEffectImage::DrawOrQueue(const FRendererRect& screen, FRHITexture2D* texture, const FRendererRect& source,
                                         const float* color, FComPointer<FPooledRendertarget>& target, bool replace)
{
    const FVector4DFloat tint(color[0], color[1], color[2], color[3]);
    FRenderer* renderer = FApplication::Get()->GetRenderer();
    // With a target, the quad is drawn now with blend 2 for replace and 0 otherwise. Without one,
    // it is queued with the renderer and no blend selector is passed.
    if (target)
        renderer->DrawTexturedQuad(screen, texture, source, tint, 0, 1, 0, replace ? 2 : 0, target->GetFramebuffer());
    else
        renderer->QueueTexturedQuad(screen, texture, source, tint, 0, 1, 0);
}

// An empty override of a reserved slot.
void FDemoPlayerEffectImage::ReservedOperation2()
{
}
