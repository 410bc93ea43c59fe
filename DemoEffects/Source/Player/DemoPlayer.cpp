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
#include <utility>

namespace
{
const char* const PlayerSource = "DemoEffects/Source/Player/DemoPlayer";
constexpr float TimelineFramesPerSecond = 30.0f;
// An entry holds at least its tag and type id.
constexpr int64_t EntryHeaderBytes = 8;

// Refuses a composition whose body is damaged: an error line naming the file (when the player
// was given one), the reason and where the reader stopped, then the fatal report.
__attribute__((format(printf, 4, 5))) void RefuseComposition(int32_t line, const char* path, FArchiveRead& archive,
                                                              const char* format, ...)
{
    char reason[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(reason, sizeof(reason), format, arguments);
    va_end(arguments);
    const long long position = (long long)archive.GetStream()->GetPosition();
    const long long size = (long long)archive.GetStream()->GetSize();
    if (path)
        LogMessage(FLL_Error, PlayerSource, line, "Composition \"%s\": %s (at byte %lld of %lld)", path, reason, position,
                   size);
    else
        LogMessage(FLL_Error, PlayerSource, line, "Composition: %s (at byte %lld of %lld)", reason, position, size);
    LogMessage(FLL_Fatal, PlayerSource, line, "Composition refused: %s !", reason);
}

// Rounded frame bounds: a frame within 1/8 of an integer counts as that integer.
double RoundedBound(double frame)
{
    if (!(std::fabs(frame) < 2147483647.0))
        return frame;
    return std::trunc(frame + 0.125);
}

bool InRange(const FDemoPlayerEffect& effect, double lo, double hi)
{
    return double(effect.StartFrame) <= lo && hi <= double(effect.EndFrame);
}

struct FRoute
{
    FComPointer<FPooledRendertarget> FDemoPlayer::* Targets[3];
    bool Composites;
    uint8_t Opaque;
    uint8_t Blend;
    bool ColorFromOpacity;
};

const FRoute& RouteFor(uint8_t mode)
{
    using P = FDemoPlayer;
    static const FRoute routes[9] = {
        {{&P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1}, true, 1, 0, false},
        {{&P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1}, true, 0, 0, false},
        {{&P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1}, true, 1, 1, true},
        {{&P::AuxTarget0, &P::ScratchTarget0, &P::ScratchTarget1}, false, 0, 0, false},
        {{&P::AuxTarget1, &P::ScratchTarget0, &P::ScratchTarget1}, false, 0, 0, false},
        {{&P::EffectTarget, &P::AuxTarget0, &P::AuxTarget1}, true, 1, 0, false},
        {{&P::EffectTarget, &P::ScratchTarget0, &P::AccumulationTarget}, true, 1, 0, false},
        {{&P::EffectTarget, &P::AuxTarget0, &P::AuxTarget1}, true, 0, 0, false},
        // Unknown modes: the targets of mode 0, no compositing.
        {{&P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1}, false, 0, 0, false},
    };
    return routes[std::min<uint8_t>(mode, 8)];
}

}

namespace
{
// A player made after another one's shutdown (which destroys the script manager) gets a
// script manager again, not only the first player.
void RegisterTypesAndScripting()
{
    RegisterDemoPlayerEffectTypes();
    FASManager::CreateInstance();
}
}

FDemoPlayer::FDemoPlayer(IDemoTimeProvider* timeProvider, const char* compositionPath) : TimeProvider(timeProvider)
{
    RegisterTypesAndScripting();
    LoadCompositionFromPath(compositionPath, &CompositionProblem);
}

FDemoPlayer::FDemoPlayer(IDemoTimeProvider* timeProvider, int32_t userValue)
    : TimeProvider(timeProvider), UserValue(userValue)
{
    RegisterTypesAndScripting();
}

FDemoPlayer::~FDemoPlayer()
{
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
    SceneRenderer = sceneRenderer;
    FRenderer* renderer = FApplication::Get()->GetRenderer();
    const int32_t width = int32_t(renderer->GetOutputWidth());
    const int32_t height = int32_t(renderer->GetOutputHeight());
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
    FDemoPlayerEffect* effect = EffectsToPrepare.front();
    if (!effect->IsPrepared())
        effect->Prepare(SceneRenderer);
    if (effect->IsReady())
    {
        effect->Warmup(EffectTarget, ScratchTarget0, ScratchTarget1);
        EffectsToPrepare.erase(EffectsToPrepare.begin());
        return !EffectsToPrepare.empty();
    }
    effect->ContinuePrepare();
    return true;
}

void FDemoPlayer::OnPlaybackStart()
{
}

void FDemoPlayer::Render(float frameDelta)
{
    for (size_t index = 0; index < EffectsToDelete.size();)
    {
        if (EffectsToDelete[index]->IsReady())
        {
            EffectsToDelete[index]->ReleaseResources();
            EffectsToDelete.erase(EffectsToDelete.begin() + ptrdiff_t(index));
        }
        else
            ++index;
    }

    const float time = TimeProvider->GetTime();
    const float frame = time * TimelineFramesPerSecond;
    const double lo = RoundedBound(std::floor(double(frame)));
    const double hi = RoundedBound(std::ceil(double(frame)));
    const bool preroll = TimeProvider->IsPreroll(time);

    const float transparent[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    FRHIDevice* device = FApplication::Get()->GetDevice();
    FRenderer* renderer = FApplication::Get()->GetRenderer();
    // The accumulation starts each frame transparent black. It is cleared when first used,
    // unless that use is a composite that replaces all of it.
    bool accumulationReady = !AccumulationTarget;
    const auto prepareAccumulation = [&] {
        if (!accumulationReady)
            AccumulationTarget->GetFramebuffer()->ClearColor(device->GetPrimaryContext(), 0, transparent);
        accumulationReady = true;
    };

    const FRendererRect canvas{0.0f, 1600.0f, 0.0f, 900.0f};
    const FRendererRect whole{0.0f, 1.0f, 0.0f, 1.0f};
    FDemoPlayerEffect* globalPostprocess = nullptr;
    size_t globalPostprocessIndex = 0;
    FRHIContext* context = device->GetPrimaryContext();
    const bool profiled = context && context->GetEventListener();
    // Whether a later effect of this frame replaces the whole accumulation (an opaque route at
    // full opacity, drawn without blending) before anything reads it: an accumulation that no
    // one reads need not be composited into. Effects rendered with the accumulation as one of
    // their targets read it; the global post-process and the output read it only at the end.
    const auto replacedLater = [&](size_t after) {
        for (size_t later = after + 1; later < Effects.size(); ++later)
        {
            const FDemoPlayerEffect& next = *Effects[later];
            if (!next.Enabled || IsQueued(&next) || next.TypeId == FDPET_GlobalPP)
                continue;
            const bool nextInRange = InRange(next, lo, hi);
            if (!Effects[later]->IsAlwaysRendered() && !nextInRange)
                continue;
            const FRoute& nextRoute = RouteFor(next.RouteMode);
            for (FComPointer<FPooledRendertarget> FDemoPlayer::*target : nextRoute.Targets)
                if (target == &FDemoPlayer::AccumulationTarget)
                    return false;
            if (nextInRange && nextRoute.Composites && nextRoute.Opaque && nextRoute.Blend == 0 &&
                next.ComputeOpacity(frame) == 1.0f)
                return true;
        }
        return false;
    };
    const auto usesEffectTarget = [](const FRoute& route) {
        return std::find(std::begin(route.Targets), std::end(route.Targets), &FDemoPlayer::EffectTarget) != std::end(route.Targets);
    };
    // Whether what the effect target holds after the effect at `after` is never read: a later
    // effect of this frame replaces all of it before any other one draws into it or reads it.
    // Without such a user in this frame the target goes on to the next frame as it is, and
    // what that frame does with it is not known here (its time step may bring other effects).
    const auto effectTargetDeadAfter = [&](size_t after) {
        for (size_t later = after + 1; later < Effects.size(); ++later)
        {
            FDemoPlayerEffect& next = *Effects[later];
            if (!next.Enabled || IsQueued(&next) || next.TypeId == FDPET_GlobalPP)
                continue;
            if (!next.IsAlwaysRendered() && !InRange(next, lo, hi))
                continue;
            const FRoute& nextRoute = RouteFor(next.RouteMode);
            if (usesEffectTarget(nextRoute))
                return nextRoute.Targets[0] == &FDemoPlayer::EffectTarget && next.ReplacesTarget(time);
        }
        return false;
    };
    // Whether the accumulation holds the effect target's colours with alpha 1 (set by a
    // composite that copies the effect target), and whether the effect target's alpha is 1
    // everywhere too.
    bool effectTargetMirrored = false;
    bool effectTargetOpaque = false;
    for (size_t index = 0; index < Effects.size(); ++index)
    {
        const std::unique_ptr<FDemoPlayerEffect>& effect = Effects[index];
        // An effect still waiting for its preparation (one read by a reload or a replacement
        // while the player runs) has nothing to show yet, and drawing it could blank the whole
        // frame (a shader effect without its technique renders opaque black): it is neither
        // rendered nor composited until it has been prepared and warmed up.
        if (!effect->Enabled || IsQueued(effect.get()))
            continue;
        const bool inRange = InRange(*effect, lo, hi);
        if (effect->TypeId == FDPET_GlobalPP)
        {
            if (inRange)
            {
                globalPostprocess = effect.get();
                globalPostprocessIndex = index;
            }
            continue;
        }
        const FRoute& route = RouteFor(effect->RouteMode);
        if (!effect->IsAlwaysRendered() && !inRange)
            continue;
        // A profiler sees each effect's rendering and compositing as one named scope.
        FRHIGPUEventScope event(profiled ? context : nullptr, profiled ? EventName(index) : std::string_view());
        bool readsAccumulation = false;
        for (FComPointer<FPooledRendertarget> FDemoPlayer::*target : route.Targets)
            readsAccumulation = readsAccumulation || target == &FDemoPlayer::AccumulationTarget;
        const float opacity = inRange ? effect->ComputeOpacity(frame) : 0.0f;
        const bool composited = opacity > 0.0f && route.Composites && EffectTarget && AccumulationTarget && !replacedLater(index);
        const float rgb = route.ColorFromOpacity ? opacity : 1.0f;
        const float tint[4] = {rgb, rgb, rgb, opacity};
        // Opaque at full opacity, alpha blending leaves exactly the effect's colours: drawn
        // without blending, the accumulation is not read.
        const uint8_t blend = route.Opaque && route.Blend == 0 && opacity == 1.0f ? 2 : route.Blend;
        const bool touchesEffectTarget = readsAccumulation || usesEffectTarget(route);
        // Composited, and replacing the whole of its own target at the time.
        const bool replacesOwnTarget = composited && route.Targets[0] == &FDemoPlayer::EffectTarget && effect->ReplacesTarget(time);
        // An effect that replaces its whole target can draw what its composite would leave
        // straight into the accumulation, one full-screen pass less, when nothing reads the
        // effect target before a later effect replaces it in turn (what it held then is of no
        // consequence). An opaque composite at full opacity copies the target's colours with
        // alpha 1, which every such effect can render.
        if (replacesOwnTarget && !readsAccumulation && effectTargetDeadAfter(index))
        {
            // Cleared first: an effect may draw its pixels by blending at full alpha, which is
            // exact over the clear but not over what the last frame left (an infinity).
            prepareAccumulation();
            if (blend == 2)
            {
                effect->RenderOpaque(frameDelta, time, AccumulationTarget, this->*route.Targets[1], this->*route.Targets[2], preroll);
                effectTargetMirrored = false;
                continue;
            }
            // The composite leaves what the effect draws with alpha 1 in an opaque route, and in
            // any route when the effect draws alpha 1 anyway: only then can it draw it itself.
            if ((route.Opaque || effect->ReplacesTargetOpaque(time)) &&
                effect->RenderComposited(frameDelta, time, AccumulationTarget, this->*route.Targets[1], this->*route.Targets[2],
                    preroll, tint, blend))
            {
                effectTargetMirrored = false;
                continue;
            }
        }
        // One that reads the accumulation cannot draw into it; when the composite is that
        // copy and nothing reads the effect target afterwards, the effect renders the colours
        // with alpha 1 into its own target and the two targets trade places: the copy is free.
        if (replacesOwnTarget && readsAccumulation && blend == 2 && effectTargetDeadAfter(index))
        {
            prepareAccumulation();
            effect->RenderOpaque(frameDelta, time, EffectTarget, this->*route.Targets[1], this->*route.Targets[2], preroll);
            std::swap(EffectTarget, AccumulationTarget);
            effectTargetMirrored = false;
            continue;
        }
        if (readsAccumulation)
            prepareAccumulation();
        // The effect target keeps the effect's own alpha: a later effect that draws over it, a
        // composite that blends by it and the next frame may all read it.
        effect->Render(frameDelta, time, this->*route.Targets[0], this->*route.Targets[1], this->*route.Targets[2], preroll);
        if (!composited)
        {
            if (touchesEffectTarget)
                effectTargetMirrored = false;
            continue;
        }
        FRHIGPUEventScope composite(context, L"Composite");
        if (blend == 2)
            accumulationReady = true;
        else
            prepareAccumulation();
        // While the accumulation holds the effect target's colours with alpha 1 (its last
        // composite was a copy), a composite at full opacity that copies, or that blends a
        // target of alpha 1, changes nothing outside the rectangle the effect drew into: only
        // that rectangle is composited.
        FRendererRect changed{};
        if (effectTargetMirrored && opacity == 1.0f && (blend == 2 || (blend == 0 && effectTargetOpaque)) &&
            route.Targets[0] == &FDemoPlayer::EffectTarget && effect->GetChangedRect(changed))
        {
            const FRendererRect inside{std::max(changed.Left, 0.0f), std::min(changed.Right, 1600.0f), std::max(changed.Top, 0.0f),
                std::min(changed.Bottom, 900.0f)};
            if (inside.Left < inside.Right && inside.Top < inside.Bottom)
            {
                renderer->DrawTexturedQuad(inside, EffectTarget->GetTexture(),
                    FRendererRect{inside.Left / 1600.0f, inside.Right / 1600.0f, inside.Top / 900.0f, inside.Bottom / 900.0f},
                    FVector4DFloat(tint[0], tint[1], tint[2], tint[3]), route.Opaque, 0, 0, blend, AccumulationTarget->GetFramebuffer());
                effectTargetOpaque = false;
            }
            // A blend leaves in the rectangle what the effect target does not hold.
            effectTargetMirrored = blend == 2;
            continue;
        }
        effectTargetMirrored = blend == 2;
        effectTargetOpaque = effectTargetMirrored && effect->ReplacesTargetOpaque(time);
        // A copy of a target whose alpha is 1 everywhere is the target itself: copied as it is,
        // without a draw.
        if (effectTargetOpaque && context &&
            context->CopyTexture(AccumulationTarget->GetTexture(), 0, 0, EffectTarget->GetTexture()))
            continue;
        renderer->DrawTexturedQuad(canvas, EffectTarget->GetTexture(), whole, FVector4DFloat(tint[0], tint[1], tint[2], tint[3]),
            route.Opaque, 0, 0, blend, AccumulationTarget->GetFramebuffer());
    }

    prepareAccumulation();
    if (globalPostprocess)
    {
        FRHIGPUEventScope event(profiled ? context : nullptr, profiled ? EventName(globalPostprocessIndex) : std::string_view());
        FComPointer<FPooledRendertarget> none0;
        FComPointer<FPooledRendertarget> none1;
        globalPostprocess->Render(frameDelta, time, AccumulationTarget, none0, none1, preroll);
    }
    else if (AccumulationTarget)
        renderer->QueueTexturedQuad(canvas, AccumulationTarget->GetTexture(), whole, FVector4DFloat(1, 1, 1, 1), 1, 0, 0);
}

std::string_view FDemoPlayer::EventName(size_t index)
{
    if (EventNames.size() != Effects.size())
    {
        EventNames.assign(Effects.size(), std::string());
        EventNameTypes.assign(Effects.size(), ~0u);
    }
    if (EventNameTypes[index] != Effects[index]->TypeId)
    {
        EventNameTypes[index] = Effects[index]->TypeId;
        EventNames[index] = "Effect " + std::to_string(index) + " (" + GetEffectTypeName(Effects[index]->TypeId) + ")";
    }
    return EventNames[index];
}

void FDemoPlayer::Shutdown()
{
    ClearEffects();
    SceneRenderer.Reset();
    AuxTarget0.Reset();
    AuxTarget1.Reset();
    EffectTarget.Reset();
    AccumulationTarget.Reset();
    ScratchTarget0.Reset();
    ScratchTarget1.Reset();
    FASManager::DestroyInstance();
}

void FDemoPlayer::DestroyEffects(std::vector<std::unique_ptr<FDemoPlayerEffect>>& effects)
{
    for (std::unique_ptr<FDemoPlayerEffect>& effect : effects)
    {
        effect->ReleaseResources();
        effect.reset();
    }
    effects.clear();
}

void FDemoPlayer::ClearEffects()
{
    HeaderWord = 0;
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
    if (index < 0 || size_t(index) >= Effects.size())
        return;
    Unqueue(Effects[size_t(index)].get());
    Effects[size_t(index)]->ReleaseResources();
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
    effect->CreatedByPlayer = 1;
    FDemoPlayerEffect* created = effect.get();
    if (addToList)
    {
        // Signed: into an empty list, count - 1 is -1 and every insert-after appends.
        const int64_t last = int64_t(Effects.size()) - 1;
        size_t position = Effects.size();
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
    if (archive.GetRemaining() < int64_t(sizeof(HeaderWord) + sizeof(count)))
    {
        RefuseComposition(__LINE__, path, archive, "its header is cut short");
        return false;
    }
    archive.ReadValue(HeaderWord);
    const int64_t following = archive.GetRemaining() - int64_t(sizeof(count));
    uint32_t announced = 0;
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
        Effects.emplace_back(effect);
        EffectsToPrepare.push_back(effect);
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
    auto refuse = [problem](std::string why) {
        if (problem)
            *problem = std::move(why);
        return false;
    };
    uint32_t magic = 0;
    const int64_t size = archive.GetRemaining();
    if (size == 0)
        return refuse("the file is empty");
    if (size < int64_t(sizeof(magic)))
        return refuse("the file is " + std::to_string(size) + " bytes long, too short for a composition");
    archive.ReadValue(magic);
    if (magic != CompositionMagic)
    {
        char why[128];
        snprintf(why, sizeof(why), "the file starts with 0x%08X, not the composition magic 0x%08X", magic, CompositionMagic);
        return refuse(why);
    }
    ClearEffects();
    if (!ReadEntries(archive, path))
    {
        ClearEffects();
        return refuse("its entries are refused");
    }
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
    if (archive.GetRemaining() < int64_t(sizeof(magic)))
        return true;
    archive.ReadValue(magic);
    if (magic != CompositionMagic)
        return true;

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

    bool changed = Effects.size() != old.size();
    for (size_t index = 0; !changed && index < Effects.size(); ++index)
        changed = Effects[index]->TypeId != old[index]->TypeId;
    if (!changed)
    {
        for (size_t index = 0; index < Effects.size(); ++index)
        {
            FDemoPlayerEffect& fresh = *Effects[index];
            const FDemoPlayerEffect& previous = *old[index];
            fresh.UserFlag = previous.UserFlag;
            if (fresh.Parameters.size() != previous.Parameters.size())
                continue;
            for (auto& [id, parameter] : fresh.Parameters)
                if (const FDemoPlayerEffectParam* before = previous.FindParameter(id))
                    parameter->UserFlag = before->UserFlag;
        }
    }
    DestroyEffects(old);
    return changed;
}

void FDemoPlayer::SaveComposition(FArchiveWrite& archive) const
{
    archive.WriteValue(CompositionMagic).WriteValue(HeaderWord).WriteValue(uint32_t(Effects.size()));
    for (const std::unique_ptr<FDemoPlayerEffect>& effect : Effects)
    {
        archive.WriteValue(EntryTag).WriteValue(effect->TypeId);
        effect->Save(archive);
    }
}

void FDemoPlayer::SaveCompositionToPath(const char* path) const
{
    if (FComPointer<FArchiveWrite> archive = FApplication::CurrentFileSystem()->OpenArchiveWrite(path))
        SaveComposition(*archive);
}

void FDemoPlayer::SaveEffectFile(const FDemoPlayerEffect* effect, const char* path) const
{
    if (FComPointer<FArchiveWrite> archive = FApplication::CurrentFileSystem()->OpenArchiveWrite(path))
    {
        archive->WriteValue(EffectFileMagic).WriteValue(effect->TypeId);
        effect->Save(*archive);
    }
}

void FDemoPlayer::ReplaceEffectFromFile(FDemoPlayerEffect* effect, const char* path)
{
    FComPointer<FArchiveRead> archive = FApplication::CurrentFileSystem()->OpenArchiveRead(path);
    if (!archive || archive->GetRemaining() < 8)
        return;
    uint32_t magic = 0;
    uint32_t typeId = 0;
    archive->ReadValue(magic);
    if (magic != EffectFileMagic)
        return;
    archive->ReadValue(typeId);
    if (typeId != effect->TypeId)
        return;
    std::unique_ptr<FDemoPlayerEffect> replacement(CreateEffect(typeId, false, -1, nullptr));
    // A record that does not read leaves the effect in place.
    if (!replacement || !replacement->Load(*archive))
        return;
    const auto slot = std::find_if(Effects.begin(), Effects.end(),
                                   [effect](const std::unique_ptr<FDemoPlayerEffect>& held) { return held.get() == effect; });
    if (slot == Effects.end())
        return;
    // E must not be prepared after it has been queued for deletion; N waits in its place.
    Unqueue(effect);
    EffectsToPrepare.push_back(replacement.get());
    EffectsToDelete.push_back(std::move(*slot));
    *slot = std::move(replacement);
}
