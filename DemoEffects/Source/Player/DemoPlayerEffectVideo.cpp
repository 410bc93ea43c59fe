/*
 * Plays a video file as one textured quad that is drawn with the image effect's quad helpers. Save
 * and Load keep the path and the speed after the base record. Prepare opens a decoder for the
 * path. Render maps the demo time to seconds into the video and asks the decoder whether a new
 * frame is due. A new frame is copied into the next of three ring textures, and the quad is drawn
 * with the current one. ReplacesTarget and RenderComposited let the compositor treat the effect as
 * an opaque quad while there is neither a decoder nor a frame.
 */
#include "Player/DemoPlayerEffectVideo.h"

#include "Application/Application.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/VideoDecoder.h"
#include "RHI/RHIDevice.h"

#include <cmath>

FDemoPlayerEffectVideo::FDemoPlayerEffectVideo(int32_t startFrame, int32_t endFrame)
    : FDemoPlayerEffect(startFrame, endFrame, FDPET_Video)
{
    // Builds the image effect's quad parameters on this effect; DrawQuad, QuadReplacesTarget and
    // QuadChangedRect below are then called with this effect.
    FDemoPlayerEffectImage::CreateQuadParameters(*this);
}

FDemoPlayerEffectVideo::~FDemoPlayerEffectVideo() = default;

FDemoPlayerEffect* FDemoPlayerEffectVideo::Create()
{
    // This is the registry's factory: a new effect spans frames 0 to 100, and the caller owns the
    // returned pointer.
    return new FDemoPlayerEffectVideo(0, 100);
}

void FDemoPlayerEffectVideo::Register()
{
    // Registers the type under FDPET_Video with its display name and colour, with Create as the
    // factory.
    RegisterEffectType(FDPET_Video, "Display video", 0xFFAA8080u, &Create);
}

void FDemoPlayerEffectVideo::Save(FArchiveWrite& archive) const
{
    FDemoPlayerEffect::Save(archive);
    // The path comes first, then the speed; Load reads them back in the same order.
    archive.WriteString(Path).WriteValue(Speed);
}

bool FDemoPlayerEffectVideo::Load(FArchiveRead& archive)
{
    // The chain stops at the first failure. Speed is read only when its four bytes remain, so a
    // record cut short returns false instead of reading past its end.
    if (!FDemoPlayerEffect::Load(archive) || archive.ReadString(Path).IsDamaged() ||
        archive.GetRemaining() < int64_t(sizeof(Speed)))
        return false;
    archive.ReadValue(Speed);
    return true;
}

void FDemoPlayerEffectVideo::Prepare(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    // The effect counts as prepared even when the path is empty or does not open; Render then
    // draws the untextured quad.
    Prepared = 1;
    OpenVideo();
}

void FDemoPlayerEffectVideo::OpenVideo()
{
    // Drops the old decoder and all three textures first, so a changed Path never shows frames of
    // the previous video, and the slots are recreated at the new video's size.
    ReleaseResources();
    if (Path.empty())
        return;
    Decoder = std::make_unique<FVideoDecoder>(Path.c_str());
    // A decoder that did not open is discarded, so Decoder is either null or open.
    if (!Decoder->IsOpen())
        Decoder.reset();
}

void FDemoPlayerEffectVideo::ReleaseResources()
{
    Decoder.reset();
    // Each slot is recreated on demand by Render at the decoder's frame size.
    for (FComPointer<FRHITexture2D>& texture : Textures)
        texture.Reset();
}

float FDemoPlayerEffectVideo::ComputePlaybackTime(float time) const
{
    // Time is counted in whole 30 fps frames from the start frame. For example, time 2.5 s with
    // StartFrame 30 gives trunc(75) - 30 = 45 frames, which is 1.5 s times Speed. Any time before
    // the start frame gives negative frames, and those are clamped to 0.
    const float frames = std::trunc(time * 30.0f) - float(StartFrame);
    return std::max(0.0f, frames) * (1.0f / 30.0f) * Speed;
}

void FDemoPlayerEffectVideo::Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                                    FComPointer<FPooledRendertarget>& auxiliary0,
                                    FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    // Parameters are evaluated first, so that the quad is drawn with this time's values.
    EvaluateParameters(time);
    const float playbackTime = ComputePlaybackTime(time);
    if (Decoder && Decoder->IsValid() && Decoder->HasNewFrame(frameDelta, playbackTime))
    {
        // The ring advances only when the decoder reports a new frame. Slot 2 wraps to 0, so the
        // slot being written is never the one drawn at the previous render.
        CurrentTexture = (CurrentTexture + 1) % 3;
        const uint32_t width = Decoder->GetWidth();
        const uint32_t height = Decoder->GetHeight();
        // A zero size skips the upload, but the ring index has already moved, so the draw uses
        // whatever the new slot holds, or the plain quad when that slot is empty.
        if (width && height)
        {
            FRHIDevice* device = FApplication::Get()->GetDevice();
            FComPointer<FRHITexture2D>& slot = Textures[CurrentTexture];
            // A slot is created at the decoder's size the first time it is used; ReleaseResources
            // empties the slots, so a new video gets new ones.
            if (!slot)
                slot = device->CreateTexture2D(width, height, FRHIPF_R8G8B8A8UNorm, 1, true, false, false, false, false,
                                               false, false, false, 0, false);
            if (slot)
            {
                FComPointer<FRHIContext> context(device->GetPrimaryContext());
                uint32_t rowPitch = 0;
                // CopyFrame receives the row pitch that Map reports, because a mapped row can be
                // longer than width times four bytes.
                if (void* memory = slot->Map(FRHIMM_SyncWaitWrite, 0, &rowPitch, context))
                    Decoder->CopyFrame(0, memory, rowPitch);
                slot->Unmap(0, context, true);
            }
        }
    }
    // Without a frame the quad is plain white times the colour: opaque.
    FDemoPlayerEffectImage::DrawQuad(*this, Textures[CurrentTexture].Get(), target, !Textures[CurrentTexture]);
}

bool FDemoPlayerEffectVideo::ReplacesTarget(float time)
{
    // The parameters are evaluated at this time so the quad test sees current values.
    EvaluateParameters(time);
    // A decoder may bring a frame of unknown opacity at the next render.
    return FDemoPlayerEffectImage::QuadReplacesTarget(*this, !Decoder && !Textures[CurrentTexture]);
}

bool FDemoPlayerEffectVideo::ReplacesTargetOpaque(float time)
{
    // The same answer as ReplacesTarget at this time.
    return ReplacesTarget(time);
}

bool FDemoPlayerEffectVideo::RenderComposited(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                                              FComPointer<FPooledRendertarget>& auxiliary0,
                                              FComPointer<FPooledRendertarget>& auxiliary1, bool preroll,
                                              const float (&tint)[4], uint8_t blend)
{
    // Without a decoder Render only draws the quad.
    if (!target || !ReplacesTarget(time))
        return false;
    // Draws the quad into target with the caller's tint and blend mode.
    return FDemoPlayerEffectImage::DrawQuadComposited(*this, target, tint, blend);
}

bool FDemoPlayerEffectVideo::GetChangedRect(FRendererRect& rect) const
{
    // Always reports the quad's rectangle as the changed area.
    rect = FDemoPlayerEffectImage::QuadChangedRect(*this);
    return true;
}

bool FDemoPlayerEffectVideo::WritesAuxiliaries() const
{
    // Only the main target is ever drawn to.
    return false;
}

void FDemoPlayerEffectVideo::ReservedOperation2()
{
}
