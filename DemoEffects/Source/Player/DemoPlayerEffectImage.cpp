#include "Player/DemoPlayerEffectImage.h"

#include "Application/Application.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "RHI/RHIDevice.h"
#include "Renderer/Renderer.h"

namespace
{
constexpr float VisibleAlpha = 1.0f / 16384.0f;
const float ColorRange[2] = {0.0f, 1.0f};
const float SignedRange[2] = {-1.0f, 1.0f};
const float White[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float UnitRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
}

FDemoPlayerEffectImage::FDemoPlayerEffectImage(int32_t startFrame, int32_t endFrame)
    : FDemoPlayerEffect(startFrame, endFrame, FDPET_Image)
{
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
    effect.CreateColorParameter(0, "Color", ColorRange, White, 1, false);
    effect.CreateVectorParameter(1, "UV", SignedRange, UnitRect, 1, false);
    effect.CreateVectorParameter(2, "Rect", SignedRange, UnitRect, 1, false);
}

void FDemoPlayerEffectImage::Save(FArchiveWrite& archive) const
{
    FDemoPlayerEffect::Save(archive);
    archive.WriteString(Path);
}

bool FDemoPlayerEffectImage::Load(FArchiveRead& archive)
{
    return FDemoPlayerEffect::Load(archive) && !archive.ReadString(Path).IsDamaged();
}

void FDemoPlayerEffectImage::Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    Prepared = 1;
    LoadTexture();
}

void FDemoPlayerEffectImage::LoadTexture()
{
    if (Path.empty())
        Texture.Reset();
    else
        Texture = FApplication::Get()->GetDevice()->CreateTexture2DFromFile(Path.c_str(), false, false, false, -1);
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
    DrawQuad(*this, Texture.Get(), target);
}

void FDemoPlayerEffectImage::DrawQuad(const FDemoPlayerEffect& effect, FRHITexture2D* texture,
                                      FComPointer<FPooledRendertarget>& target)
{
    const float* color = effect.FindParameter(0)->Value;
    const float* uv = effect.FindParameter(1)->Value;
    const float* rect = effect.FindParameter(2)->Value;
    if (!(color[3] > VisibleAlpha))
        return;
    const FRendererRect screen{rect[0] * 1600.0f, rect[2] * 1600.0f, rect[1] * 900.0f, rect[3] * 900.0f};
    DrawOrQueue(screen, texture, FRendererRect{uv[0], uv[2], uv[1], uv[3]}, color, target);
}

void FDemoPlayerEffectImage::DrawOrQueue(const FRendererRect& screen, FRHITexture2D* texture, const FRendererRect& source,
                                         const float* color, FComPointer<FPooledRendertarget>& target)
{
    const FVector4DFloat tint(color[0], color[1], color[2], color[3]);
    FRenderer* renderer = FApplication::Get()->GetRenderer();
    if (target)
        renderer->DrawTexturedQuad(screen, texture, source, tint, 0, 1, 0, 0, target->GetFramebuffer());
    else
        renderer->QueueTexturedQuad(screen, texture, source, tint, 0, 1, 0);
}

void FDemoPlayerEffectImage::ReservedOperation2()
{
}
