/*
 * Plays a composition of effects: each Render turns the time provider's time into a timeline
 * frame, records what every enabled and prepared effect will do in FrameEffects, has FramePlan
 * build a list of steps from that, and CarryOut runs the steps against six pooled window-size
 * targets. New effects, whether read from a file, inserted or swapped in, wait in EffectsToPrepare
 * until PrepareNext has prepared and warmed them up one step at a time. Effects replaced while
 * running go to EffectsToDelete and are released by a later Render once they report ready. Init
 * (or Resize) must store the scene renderer and targets before PrepareNext or Render use them.
 * Loading reads a magic, a header word, a count and tagged entries, and saving writes the same
 * layout.
 */
#include "Player/DemoPlayer.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Filesystem/Archive.h"
#include "Filesystem/FilesystemManager.h"
#include "Player/DemoPlayerEffect.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "RHI/RHIContext.h"
#include "RHI/RHIDevice.h"
#include "Renderer/Renderer.h"
#include "Renderer/SceneRendererInterface.h"
#include "ASManager/ASManager.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <optional>
#include <utility>

namespace
{
// Source name passed with every log line this file writes.
const char* const PlayerSource = "DemoEffects/Source/Player/DemoPlayer";
// Timeline frames per second of time: 2.0 seconds of time is frame 60.
constexpr float TimelineFramesPerSecond = 30.0f;
// An entry holds at least its tag and type id.
constexpr int64_t EntryHeaderBytes = 8;

// Refuses a composition whose body is damaged: an error line naming the file (when the player
// was given one), the reason and where the reader stopped, then the fatal report.
__attribute__((format(printf, 4, 5))) void RefuseComposition(int32_t line, const char* path, FArchiveRead& archive,
                                                              const char* format, ...)
{
    // vsnprintf cuts a longer reason to 511 characters plus the terminator.
    char reason[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(reason, sizeof(reason), format, arguments);
    va_end(arguments);
    // The stream position is where the reader stopped, so the log shows how far the body was read.
    const long long position = (long long)archive.GetStream()->GetPosition();
    const long long size = (long long)archive.GetStream()->GetSize();
    if (path)
        LogMessage(FLL_Error, PlayerSource, line, "Composition \"%s\": %s (at byte %lld of %lld)", path, reason, position,
                   size);
    else
        LogMessage(FLL_Error, PlayerSource, line, "Composition: %s (at byte %lld of %lld)", reason, position, size);
    // The fatal line follows the error line; the callers still return false afterwards and clean
    // up themselves.
    LogMessage(FLL_Fatal, PlayerSource, line, "Composition refused: %s !", reason);
}

// Rounded frame bounds: a frame within 1/8 of an integer counts as that integer.
double RoundedBound(double frame)
{
    // Values outside the int32 range, and NaN (which fails the comparison), are returned
    // unchanged.
    if (!(std::fabs(frame) < 2147483647.0))
        return frame;
    // Example: 12.9 becomes trunc(13.025) = 13, while 12.8 becomes trunc(12.925) = 12.
    return std::trunc(frame + 0.125);
}

bool InRange(const FDemoPlayerEffect& effect, double lo, double hi)
{
    // Both bounds must lie inside the effect's frames: at frame 45.3, lo is 45 and hi is 46, so an
    // effect whose EndFrame is 45 is out of range.
    return double(effect.StartFrame) <= lo && hi <= double(effect.EndFrame);
}

}

namespace
{
// A player made after another one's shutdown (which destroys the script manager) gets a
// script manager again, not only the first player.
void RegisterTypesAndScripting()
{
    // Types are registered before any composition is read, because ReadEntries and CreateEffect
    // look up factories by type id.
    RegisterDemoPlayerEffectTypes();
    FASManager::CreateInstance();
}
}

FDemoPlayer::FDemoPlayer(IDemoTimeProvider* timeProvider, const char* compositionPath) : TimeProvider(timeProvider)
{
    RegisterTypesAndScripting();
    // A failed load leaves the player with no effects, and the reason is kept in
    // CompositionProblem.
    LoadCompositionFromPath(compositionPath, &CompositionProblem);
}

// Starts with no effects; nothing is loaded until a Load or Insert call.
FDemoPlayer::FDemoPlayer(IDemoTimeProvider* timeProvider, int32_t userValue)
    : TimeProvider(timeProvider), UserValue(userValue)
{
    RegisterTypesAndScripting();
}

FDemoPlayer::~FDemoPlayer()
{
    // Effects are released before the targets and scene renderer they may still refer to.
    ClearEffects();
    ScratchTarget1.Reset();
    ScratchTarget0.Reset();
    AccumulationTarget.Reset();
    EffectTarget.Reset();
    AuxTarget1.Reset();
    AuxTarget0.Reset();
    SceneRenderer.Reset();
    // Effects still queued for deletion were taken out of the list; they go with the player.
    DestroyEffects(EffectsToDelete);
}

void FDemoPlayer::AcquireTargets(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    // Kept for Prepare and OnResize, which take the player's scene renderer rather than the
    // argument.
    SceneRenderer = sceneRenderer;
    FRenderer* renderer = FApplication::Get()->GetRenderer();
    const int32_t width = int32_t(renderer->GetOutputWidth());
    const int32_t height = int32_t(renderer->GetOutputHeight());
    // All six targets get the output size and the same half-float RGBA format; assigning replaces
    // whatever the player held before, so a Resize picks up new sizes.
    for (FComPointer<FPooledRendertarget>* target :
         {&AuxTarget0, &AuxTarget1, &EffectTarget, &AccumulationTarget, &ScratchTarget0, &ScratchTarget1})
        *target = renderer->GetPooledRendertarget(width, height, 1, FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float,
                                                  0, 1, 0, 0, 0, 0);
}

void FDemoPlayer::Init(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    AcquireTargets(sceneRenderer);
}

void FDemoPlayer::Resize(FComPointer<FSceneRendererInterface>& sceneRenderer)
{
    AcquireTargets(sceneRenderer);
    // Only prepared effects are told about the resize; queued ones prepare later against the new
    // SceneRenderer.
    for (const std::unique_ptr<FDemoPlayerEffect>& effect : Effects)
        if (effect->IsPrepared())
            effect->OnResize(SceneRenderer);
}

bool FDemoPlayer::IsPrepared() const
{
    return EffectsToPrepare.empty();
}

bool FDemoPlayer::PrepareNext()
{
    if (EffectsToPrepare.empty())
        return false;
    // The queue is first in, first out: only the head advances on each call.
    FDemoPlayerEffect* effect = EffectsToPrepare.front();
    // Prepare runs once; after that, each call advances the effect with ContinuePrepare until
    // IsReady reports true.
    if (!effect->IsPrepared())
        effect->Prepare(SceneRenderer);
    if (effect->IsReady())
    {
        // A ready effect is warmed up with the effect and scratch targets, then leaves the queue;
        // the result says whether another effect still waits.
        effect->Warmup(EffectTarget, ScratchTarget0, ScratchTarget1);
        EffectsToPrepare.erase(EffectsToPrepare.begin());
        return !EffectsToPrepare.empty();
    }
    effect->ContinuePrepare();
    // True even for the last queued effect, because it is not ready yet.
    return true;
}

void FDemoPlayer::OnPlaybackStart()
{
}

void FDemoPlayer::Render(float frameDelta)
{
    // The index only advances when nothing was erased, so the entry moved into the erased slot is
    // checked too.
    for (size_t index = 0; index < EffectsToDelete.size();)
    {
        // A replaced effect is released only once it reports ready, never while its preparation
        // may still be running.
        if (EffectsToDelete[index]->IsReady())
        {
            EffectsToDelete[index]->ReleaseResources();
            EffectsToDelete.erase(EffectsToDelete.begin() + ptrdiff_t(index));
        }
        else
            ++index;
    }

    const float time = TimeProvider->GetTime();
    // Example: time 1.51 gives frame 45.3, lo 45 and hi 46; at an exact frame such as 45.0, lo and
    // hi are both 45.
    const float frame = time * TimelineFramesPerSecond;
    const double lo = RoundedBound(std::floor(double(frame)));
    const double hi = RoundedBound(std::ceil(double(frame)));
    const bool preroll = TimeProvider->IsPreroll(time);

    // Rebuilt every frame with one default entry per effect, so skipped effects keep their default
    // values in the plan's inputs.
    FrameEffects.assign(Effects.size(), FDemoFrameEffect{});
    FDemoFrameInputs inputs;
    inputs.Effects = FrameEffects.data();
    inputs.EffectCount = FrameEffects.size();
    inputs.HasEffectTarget = bool(EffectTarget);
    inputs.HasAccumulation = bool(AccumulationTarget);
    for (size_t index = 0; index < Effects.size(); ++index)
    {
        FDemoPlayerEffect& effect = *Effects[index];
        // An effect still waiting for its preparation (one read by a reload or a replacement
        // while the player runs) has nothing to show yet, and drawing it could blank the whole
        // frame (a shader effect without its technique renders opaque black): it is neither
        // rendered nor composited until it has been prepared and warmed up.
        if (!effect.Enabled || IsQueued(&effect))
            continue;
        const bool inRange = InRange(effect, lo, hi);
        // Global post-process effects are never drawn as ordinary effects; when several are in
        // range, the one with the highest index wins because later ones overwrite the index.
        if (effect.TypeId == FDPET_GlobalPP)
        {
            if (inRange)
                inputs.GlobalPostprocess = uint32_t(index);
            continue;
        }
        // An always-rendered effect is still drawn out of range, but with opacity 0.
        if (!effect.IsAlwaysRendered() && !inRange)
            continue;
        FDemoFrameEffect& known = FrameEffects[index];
        known.Drawn = true;
        known.RouteMode = effect.RouteMode;
        // Opacity uses the unrounded float frame, so fades move smoothly between timeline frames.
        known.Opacity = inRange ? effect.ComputeOpacity(frame) : 0.0f;
        known.ReplacesTarget = effect.ReplacesTarget(time);
        // An effect counts as opaque only when it also replaces the target.
        known.ReplacesTargetOpaque = known.ReplacesTarget && effect.ReplacesTargetOpaque(time);
        FRendererRect rect{};
        // Only whether the rectangle is known goes to the plan; CarryOut asks the effect again
        // when compositing.
        known.KnowsChangedRect = effect.GetChangedRect(rect);
        known.WritesAuxiliaries = effect.WritesAuxiliaries();
    }
    FramePlan.Build(inputs);
    CarryOut(frameDelta, time, preroll);
}

FComPointer<FPooledRendertarget>& FDemoPlayer::TargetOf(FDemoFrameTarget target, FComPointer<FPooledRendertarget>& none)
{
    // Returns the member itself, not a copy, so a step's targets are the player's own pointers.
    switch (target)
    {
    case FDFT_Aux0: return AuxTarget0;
    case FDFT_Aux1: return AuxTarget1;
    case FDFT_Effect: return EffectTarget;
    case FDFT_Accumulation: return AccumulationTarget;
    case FDFT_Scratch0: return ScratchTarget0;
    case FDFT_Scratch1: return ScratchTarget1;
    case FDFT_None: break;
    }
    // FDFT_None gets the caller's empty pointer, which is local to that step.
    return none;
}

void FDemoPlayer::CarryOut(float frameDelta, float time, bool preroll)
{
    FRHIDevice* device = FApplication::Get()->GetDevice();
    FRenderer* renderer = FApplication::Get()->GetRenderer();
    FRHIContext* context = device->GetPrimaryContext();
    // GPU event scopes are opened only when a context with an event listener exists.
    const bool profiled = context && context->GetEventListener();
    // Compositing works in a fixed 1600x900 space whatever the output size; whole is the full 0..1
    // texture range.
    const FRendererRect canvas{0.0f, 1600.0f, 0.0f, 900.0f};
    const FRendererRect whole{0.0f, 1.0f, 0.0f, 1.0f};
    const std::vector<FDemoFrameStep>& steps = FramePlan.GetSteps();
    // A profiler sees each effect's steps as one named scope, its compositing inside it.
    std::optional<FRHIGPUEventScope> effectScope;
    std::optional<FRHIGPUEventScope> compositeScope;
    // The effect whose scope is open; NoEffect when none is.
    uint32_t scoped = FDemoFramePlan::NoEffect;
    for (size_t index = 0; index < steps.size(); ++index)
    {
        const FDemoFrameStep& step = steps[index];
        if (step.Effect != scoped)
        {
            // The inner composite scope closes before the outer effect scope whenever the steps
            // move to another effect.
            compositeScope.reset();
            effectScope.reset();
            scoped = step.Effect;
            if (profiled && scoped != FDemoFramePlan::NoEffect)
                effectScope.emplace(context, EventName(scoped));
        }
        const bool compositing = step.Kind == FDFS_CompositeWhole || step.Kind == FDFS_CompositeRect || step.Kind == FDFS_CompositeCopy;
        // A Clear directly followed by a whole or rect composite of the same effect is counted as
        // part of that effect's compositing scope.
        const bool clearForComposite = step.Kind == FDFS_Clear && index + 1 < steps.size() && steps[index + 1].Effect == step.Effect &&
            (steps[index + 1].Kind == FDFS_CompositeWhole || steps[index + 1].Kind == FDFS_CompositeRect);
        // One composite scope per effect run; it stays open until the effect changes.
        if ((compositing || clearForComposite) && !compositeScope)
            compositeScope.emplace(context, L"Composite");
        // Null when the step's index is not in Effects, such as NoEffect.
        FDemoPlayerEffect* effect = step.Effect < Effects.size() ? Effects[step.Effect].get() : nullptr;
        // Three separate empty pointers, so each FDFT_None slot gets its own empty reference.
        FComPointer<FPooledRendertarget> none[3];
        FComPointer<FPooledRendertarget>& a = TargetOf(step.Targets[0], none[0]);
        FComPointer<FPooledRendertarget>& b = TargetOf(step.Targets[1], none[1]);
        FComPointer<FPooledRendertarget>& c = TargetOf(step.Targets[2], none[2]);
        const FVector4DFloat tint(step.Tint[0], step.Tint[1], step.Tint[2], step.Tint[3]);
        switch (step.Kind)
        {
        case FDFS_Clear:
        {
            const float transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            // A Clear always clears the accumulation target to transparent black, whatever the
            // step's targets are.
            AccumulationTarget->GetFramebuffer()->ClearColor(context, 0, transparent);
            break;
        }
        case FDFS_Render:
        case FDFS_RenderGlobalPostprocess:
            effect->Render(frameDelta, time, a, b, c, preroll);
            break;
        case FDFS_RenderOpaque:
            effect->RenderOpaque(frameDelta, time, a, b, c, preroll);
            break;
        case FDFS_RenderComposited:
            // Drawn: its fallback is passed over.
            if (effect->RenderComposited(frameDelta, time, a, b, c, preroll, step.Tint, step.Blend))
                index += step.FallbackSteps;
            break;
        case FDFS_CompositeRect:
        {
            FRendererRect changed{};
            if (effect->GetChangedRect(changed))
            {
                // Clamped to the canvas: a changed rect from -50 to 400 across becomes 0 to 400,
                // sampled at texture range 0 to 0.25.
                const FRendererRect inside{std::max(changed.Left, 0.0f), std::min(changed.Right, 1600.0f), std::max(changed.Top, 0.0f),
                    std::min(changed.Bottom, 900.0f)};
                // A rectangle left empty after clamping draws nothing.
                if (inside.Left < inside.Right && inside.Top < inside.Bottom)
                    renderer->DrawTexturedQuad(inside, EffectTarget->GetTexture(),
                        FRendererRect{inside.Left / 1600.0f, inside.Right / 1600.0f, inside.Top / 900.0f, inside.Bottom / 900.0f}, tint,
                        step.Opaque, 0, 0, step.Blend, AccumulationTarget->GetFramebuffer());
                break;
            }
            // Not known after all: the whole target.
            renderer->DrawTexturedQuad(canvas, EffectTarget->GetTexture(), whole, tint, step.Opaque, 0, 0, step.Blend,
                AccumulationTarget->GetFramebuffer());
            break;
        }
        case FDFS_CompositeCopy:
            // With a context, a direct texture copy is tried first; the draw below runs only when
            // there is no context or the copy reports failure.
            if (context && context->CopyTexture(AccumulationTarget->GetTexture(), 0, 0, EffectTarget->GetTexture()))
                break;
            // A device that cannot copy draws the same pixels.
            renderer->DrawTexturedQuad(canvas, EffectTarget->GetTexture(), whole, tint, step.Opaque, 0, 0, step.Blend,
                AccumulationTarget->GetFramebuffer());
            break;
        case FDFS_CompositeWhole:
            renderer->DrawTexturedQuad(canvas, EffectTarget->GetTexture(), whole, tint, step.Opaque, 0, 0, step.Blend,
                AccumulationTarget->GetFramebuffer());
            break;
        case FDFS_Swap:
            // Swaps the pointers only; no pixels move.
            std::swap(EffectTarget, AccumulationTarget);
            break;
        case FDFS_QueueOutput:
            // Queued with a white tint for the end of the frame instead of drawn now.
            renderer->QueueTexturedQuad(canvas, AccumulationTarget->GetTexture(), whole, FVector4DFloat(1, 1, 1, 1), 1, 0, 0);
            break;
        }
    }
}

std::string_view FDemoPlayer::EventName(size_t index)
{
    // When the effect count changes, every cached name is dropped.
    if (EventNames.size() != Effects.size())
    {
        EventNames.assign(Effects.size(), std::string());
        // ~0u matches no type id, so each name is built on first use.
        EventNameTypes.assign(Effects.size(), ~0u);
    }
    // The name is rebuilt only when the type at that index changes; example: "Effect 3 (<type
    // name>)" for index 3.
    if (EventNameTypes[index] != Effects[index]->TypeId)
    {
        EventNameTypes[index] = Effects[index]->TypeId;
        EventNames[index] = "Effect " + std::to_string(index) + " (" + GetEffectTypeName(Effects[index]->TypeId) + ")";
    }
    // The view points into EventNames and holds until that entry or the vector changes.
    return EventNames[index];
}

void FDemoPlayer::Shutdown()
{
    // Effects in EffectsToDelete are left for the destructor.
    ClearEffects();
    SceneRenderer.Reset();
    AuxTarget0.Reset();
    AuxTarget1.Reset();
    EffectTarget.Reset();
    AccumulationTarget.Reset();
    ScratchTarget0.Reset();
    ScratchTarget1.Reset();
    // Destroys the script manager; a player constructed afterwards creates it again.
    FASManager::DestroyInstance();
}

void FDemoPlayer::DestroyEffects(std::vector<std::unique_ptr<FDemoPlayerEffect>>& effects)
{
    for (std::unique_ptr<FDemoPlayerEffect>& effect : effects)
    {
        // Each effect releases its resources before it is destroyed.
        effect->ReleaseResources();
        effect.reset();
    }
    effects.clear();
}

void FDemoPlayer::ClearEffects()
{
    // Reset so a save made after clearing writes a zero header word.
    HeaderWord = 0;
    // The queue is emptied before the effects it points to are destroyed.
    EffectsToPrepare.clear();
    DestroyEffects(Effects);
}

void FDemoPlayer::ReloadAllEffects()
{
    for (const std::unique_ptr<FDemoPlayerEffect>& effect : Effects)
        effect->Reload();
}

bool FDemoPlayer::IsQueued(const FDemoPlayerEffect* effect) const
{
    // A linear search of the preparation queue.
    return std::find(EffectsToPrepare.begin(), EffectsToPrepare.end(), effect) != EffectsToPrepare.end();
}

void FDemoPlayer::Unqueue(FDemoPlayerEffect* effect)
{
    const auto queued = std::find(EffectsToPrepare.begin(), EffectsToPrepare.end(), effect);
    if (queued != EffectsToPrepare.end())
        EffectsToPrepare.erase(queued);
}

void FDemoPlayer::RemoveEffect(int index)
{
    // An index out of range is ignored.
    if (index < 0 || size_t(index) >= Effects.size())
        return;
    // Taken out of the queue first, so PrepareNext never reaches a destroyed effect.
    Unqueue(Effects[size_t(index)].get());
    Effects[size_t(index)]->ReleaseResources();
    // Erasing the unique_ptr destroys the effect.
    Effects.erase(Effects.begin() + index);
}

FDemoPlayerEffect* FDemoPlayer::CreateEffect(uint32_t typeId, bool addToList, int insertAfter, int* outIndex)
{
    const FDemoPlayerEffectFactory factory = GetEffectTypeFactory(typeId);
    if (!factory)
        return nullptr;
    std::unique_ptr<FDemoPlayerEffect> effect(factory());
    if (!effect)
        return nullptr;
    // Marks the effect as made by the player, as ReadEntries does for loaded ones.
    effect->CreatedByPlayer = 1;
    FDemoPlayerEffect* created = effect.get();
    if (addToList)
    {
        // Signed: into an empty list, count - 1 is -1 and every insert-after appends.
        const int64_t last = int64_t(Effects.size()) - 1;
        size_t position = Effects.size();
        // Example with three effects (last 2): insertAfter 0 gives position 1, 1 gives 2, while 2
        // or -1 give position 3, an append.
        if (insertAfter >= 0 && int64_t(insertAfter) < last)
            position = size_t(insertAfter) + 1;
        Effects.insert(Effects.begin() + ptrdiff_t(position), std::move(effect));
        if (outIndex)
            *outIndex = int(position);
    }
    else
    {
        // Not in the list: the effect is the caller's alone, and the player keeps no pointer
        // to it that its deletion could leave dangling.
        return effect.release();
    }
    // Only listed effects are queued; the caller must run PrepareNext before they render.
    EffectsToPrepare.push_back(created);
    return created;
}

FDemoPlayerEffect* FDemoPlayer::InsertEffect(uint32_t typeId, int insertAfter, int* outIndex)
{
    return CreateEffect(typeId, true, insertAfter, outIndex);
}

bool FDemoPlayer::ReadEntries(FArchiveRead& archive, const char* path)
{
    uint32_t count = 0;
    // Needs the header word and the count, four bytes each.
    if (archive.GetRemaining() < int64_t(sizeof(HeaderWord) + sizeof(count)))
    {
        RefuseComposition(__LINE__, path, archive, "its header is cut short");
        return false;
    }
    archive.ReadValue(HeaderWord);
    // Bytes after the count, kept for the refusal message.
    const int64_t following = archive.GetRemaining() - int64_t(sizeof(count));
    uint32_t announced = 0;
    // ReadCount is given the minimum entry size and reports the announced count through announced;
    // a false result means the entries could not fit in what follows.
    if (!archive.ReadCount(count, EntryHeaderBytes, &announced))
    {
        RefuseComposition(__LINE__, path, archive, "%u effects announced, but only %lld bytes follow", announced,
                          (long long)following);
        return false;
    }
    for (uint32_t index = 0; index < count; ++index)
    {
        uint32_t tag = 0;
        uint32_t typeId = 0;
        // Each entry needs at least its tag and type id before anything of it is read.
        if (archive.GetRemaining() < EntryHeaderBytes)
        {
            RefuseComposition(__LINE__, path, archive, "it ends before entry %u of %u", index, count);
            return false;
        }
        archive.ReadValue(tag).ReadValue(typeId);
        // Entries carry no length: past an unknown type nothing can be read in step.
        const FDemoPlayerEffectFactory factory = GetEffectTypeFactory(typeId);
        FDemoPlayerEffect* effect = factory ? factory() : nullptr;
        if (!effect)
        {
            RefuseComposition(__LINE__, path, archive,
                              "entry %u has the effect type id %u, which has no registered factory", index, typeId);
            return false;
        }
        effect->CreatedByPlayer = 1;
        // Listed and queued before Load, so a failed Load leaves it owned by Effects and removed
        // by the caller's cleanup.
        Effects.emplace_back(effect);
        EffectsToPrepare.push_back(effect);
        // The effect reads its own record, whose length only it knows.
        if (!effect->Load(archive))
        {
            RefuseComposition(__LINE__, path, archive, "the record of entry %u (type %u) is cut short or malformed",
                              index, typeId);
            return false;
        }
    }
    return true;
}

bool FDemoPlayer::LoadComposition(FArchiveRead& archive, std::string* problem)
{
    return LoadNamedComposition(archive, nullptr, problem);
}

bool FDemoPlayer::LoadNamedComposition(FArchiveRead& archive, const char* path, std::string* problem)
{
    // Stores the reason when the caller asked for it, and always gives false.
    auto refuse = [problem](std::string why) {
        if (problem)
            *problem = std::move(why);
        return false;
    };
    uint32_t magic = 0;
    const int64_t size = archive.GetRemaining();
    // An empty file and a too-short file get different reasons.
    if (size == 0)
        return refuse("the file is empty");
    if (size < int64_t(sizeof(magic)))
        return refuse("the file is " + std::to_string(size) + " bytes long, too short for a composition");
    archive.ReadValue(magic);
    // A wrong magic returns before ClearEffects, so the current effects remain.
    if (magic != CompositionMagic)
    {
        char why[128];
        snprintf(why, sizeof(why), "the file starts with 0x%08X, not the composition magic 0x%08X", magic, CompositionMagic);
        return refuse(why);
    }
    // Cleared only once the magic matches; a refusal from here on leaves the player empty.
    ClearEffects();
    if (!ReadEntries(archive, path))
    {
        // Effects read before the refusal are discarded too.
        ClearEffects();
        return refuse("its entries are refused");
    }
    // A composition with no effects is read but reported as a failure.
    if (Effects.empty())
        return refuse("it holds no effects");
    if (problem)
        problem->clear();
    return true;
}

bool FDemoPlayer::LoadCompositionFromPath(const char* path, std::string* problem)
{
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    if (FComPointer<FArchiveRead> archive = files->OpenArchiveRead(path))
        return LoadNamedComposition(*archive, path, problem);
    if (problem)
    {
        // A damaged archive entry has been reported already; otherwise the file is nowhere.
        *problem = files->Exists(path) ? "the file cannot be read" : "the file is " + files->DescribeMissing(path);
    }
    return false;
}

bool FDemoPlayer::ReloadComposition(FArchiveRead& archive)
{
    uint32_t magic = 0;
    // Too short or wrong magic: true, and nothing changes.
    if (archive.GetRemaining() < int64_t(sizeof(magic)))
        return true;
    archive.ReadValue(magic);
    if (magic != CompositionMagic)
        return true;

    // The running header, queue and effects are moved aside so ReadEntries fills fresh lists and
    // the old ones can be restored.
    const uint32_t oldHeaderWord = HeaderWord;
    HeaderWord = 0;
    std::vector<FDemoPlayerEffect*> oldQueue = std::move(EffectsToPrepare);
    EffectsToPrepare.clear();
    std::vector<std::unique_ptr<FDemoPlayerEffect>> old = std::move(Effects);
    Effects.clear();
    if (!ReadEntries(archive, nullptr))
    {
        // Refused: the running composition stays as it was, its unprepared effects still
        // waiting, so that none of them renders before it is prepared.
        DestroyEffects(Effects);
        EffectsToPrepare = std::move(oldQueue);
        Effects = std::move(old);
        HeaderWord = oldHeaderWord;
        return true;
    }

    // Changed when the count differs or any index holds another type.
    bool changed = Effects.size() != old.size();
    for (size_t index = 0; !changed && index < Effects.size(); ++index)
        changed = Effects[index]->TypeId != old[index]->TypeId;
    if (!changed)
    {
        for (size_t index = 0; index < Effects.size(); ++index)
        {
            FDemoPlayerEffect& fresh = *Effects[index];
            const FDemoPlayerEffect& previous = *old[index];
            // The user flag carries over per index whenever the types match.
            fresh.UserFlag = previous.UserFlag;
            // Parameter flags carry over only when both effects have the same number of
            // parameters.
            if (fresh.Parameters.size() != previous.Parameters.size())
                continue;
            for (auto& [id, parameter] : fresh.Parameters)
                if (const FDemoPlayerEffectParam* before = previous.FindParameter(id))
                    parameter->UserFlag = before->UserFlag;
        }
    }
    // The old effects are always released; every new effect waits in the preparation queue.
    DestroyEffects(old);
    return changed;
}

void FDemoPlayer::SaveComposition(FArchiveWrite& archive) const
{
    // The same layout ReadEntries reads: magic, header word, count, then a tag, type id and the
    // effect's own record per entry.
    archive.WriteValue(CompositionMagic).WriteValue(HeaderWord).WriteValue(uint32_t(Effects.size()));
    for (const std::unique_ptr<FDemoPlayerEffect>& effect : Effects)
    {
        archive.WriteValue(EntryTag).WriteValue(effect->TypeId);
        effect->Save(archive);
    }
}

void FDemoPlayer::SaveCompositionToPath(const char* path) const
{
    // A path that does not open writes nothing and reports nothing.
    if (FComPointer<FArchiveWrite> archive = FApplication::CurrentFileSystem()->OpenArchiveWrite(path))
        SaveComposition(*archive);
}

void FDemoPlayer::SaveEffectFile(const FDemoPlayerEffect* effect, const char* path) const
{
    if (FComPointer<FArchiveWrite> archive = FApplication::CurrentFileSystem()->OpenArchiveWrite(path))
    {
        // An eight-byte header, magic then type id, which ReplaceEffectFromFile checks before
        // anything else.
        archive->WriteValue(EffectFileMagic).WriteValue(effect->TypeId);
        effect->Save(*archive);
    }
}

void FDemoPlayer::ReplaceEffectFromFile(FDemoPlayerEffect* effect, const char* path)
{
    FComPointer<FArchiveRead> archive = FApplication::CurrentFileSystem()->OpenArchiveRead(path);
    // A missing file or one too short for the eight-byte header leaves the effect unchanged.
    if (!archive || archive->GetRemaining() < 8)
        return;
    uint32_t magic = 0;
    uint32_t typeId = 0;
    archive->ReadValue(magic);
    if (magic != EffectFileMagic)
        return;
    archive->ReadValue(typeId);
    // Only a record of the same type can replace the effect.
    if (typeId != effect->TypeId)
        return;
    // Made outside the list, so it is neither listed nor queued until it takes the slot below.
    std::unique_ptr<FDemoPlayerEffect> replacement(CreateEffect(typeId, false, -1, nullptr));
    // A record that does not read leaves the effect in place.
    if (!replacement || !replacement->Load(*archive))
        return;
    const auto slot = std::find_if(Effects.begin(), Effects.end(),
                                   [effect](const std::unique_ptr<FDemoPlayerEffect>& held) { return held.get() == effect; });
    // An effect the player does not hold is not replaced; the replacement is destroyed on return.
    if (slot == Effects.end())
        return;
    // E must not be prepared after it has been queued for deletion; N waits in its place.
    Unqueue(effect);
    // The replacement takes the old effect's index; Render releases the old one once it reports
    // ready.
    EffectsToPrepare.push_back(replacement.get());
    EffectsToDelete.push_back(std::move(*slot));
    *slot = std::move(replacement);
}
