#include "Player/DemoFramePlan.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
bool Uses(const FDemoFrameRoute& route, FDemoFrameTarget target)
{
    return std::find(std::begin(route.Targets), std::end(route.Targets), target) != std::end(route.Targets);
}
}

const FDemoFrameRoute& GetDemoFrameRoute(uint8_t routeMode)
{
    static const FDemoFrameRoute routes[9] = {
        {{FDFT_Effect, FDFT_Scratch0, FDFT_Scratch1}, true, true, 0, false},
        {{FDFT_Effect, FDFT_Scratch0, FDFT_Scratch1}, true, false, 0, false},
        {{FDFT_Effect, FDFT_Scratch0, FDFT_Scratch1}, true, true, 1, true},
        {{FDFT_Aux0, FDFT_Scratch0, FDFT_Scratch1}, false, false, 0, false},
        {{FDFT_Aux1, FDFT_Scratch0, FDFT_Scratch1}, false, false, 0, false},
        {{FDFT_Effect, FDFT_Aux0, FDFT_Aux1}, true, true, 0, false},
        {{FDFT_Effect, FDFT_Scratch0, FDFT_Accumulation}, true, true, 0, false},
        {{FDFT_Effect, FDFT_Aux0, FDFT_Aux1}, true, false, 0, false},
        // Unknown modes: the targets of mode 0, no compositing.
        {{FDFT_Effect, FDFT_Scratch0, FDFT_Scratch1}, false, false, 0, false},
    };
    return routes[std::min<uint8_t>(routeMode, 8)];
}

bool IsHeldByDemoFrameTarget(float value)
{
    if (std::isnan(value))
        return false;
    const float magnitude = std::fabs(value);
    if (magnitude == 0.0f || std::isinf(magnitude))
        return true;
    if (magnitude > 65504.0f)
        return false;
    // A half float holds 11 significant bits; below 2^-14 its step is 2^-24.
    int exponent = 0;
    std::frexp(magnitude, &exponent);
    const float step = std::ldexp(1.0f, std::max(exponent - 11, -24));
    return std::fmod(magnitude, step) == 0.0f;
}

bool FDemoFrameStep::operator==(const FDemoFrameStep& other) const
{
    return Kind == other.Kind && Effect == other.Effect && Fallback == other.Fallback && FallbackSteps == other.FallbackSteps &&
           std::equal(std::begin(Targets), std::end(Targets), std::begin(other.Targets)) &&
           std::equal(std::begin(Tint), std::end(Tint), std::begin(other.Tint)) && Opaque == other.Opaque &&
           Blend == other.Blend;
}

FDemoFrameStep& FDemoFramePlan::Add(FDemoFrameStepKind kind, size_t effect)
{
    FDemoFrameStep& step = Steps.emplace_back();
    step.Kind = kind;
    step.Effect = uint32_t(effect);
    return step;
}

// An effect rendered with the accumulation as one of its targets reads it; the global
// post-process and the output read it only at the end of the frame. A later composite replaces
// all of it when its route is opaque, its opacity 1 and its blend alpha blending: the quad's
// alpha is then 1 at every pixel, which leaves nothing of what was below.
bool FDemoFramePlan::AccumulationReplacedAfter(const FDemoFrameInputs& inputs, size_t index) const
{
    for (size_t later = index + 1; later < inputs.EffectCount; ++later)
    {
        const FDemoFrameEffect& next = inputs.Effects[later];
        if (!next.Drawn)
            continue;
        const FDemoFrameRoute& route = GetDemoFrameRoute(next.RouteMode);
        if (Uses(route, FDFT_Accumulation))
            return false;
        if (route.Composites && route.Opaque && route.Blend == 0 && next.Opacity == 1.0f)
            return true;
    }
    return false;
}

// Only the next effect of this frame that takes the effect target can tell: when it renders
// into it and replaces all of it, what the target held is never read. Without such an effect
// the target goes on to the next frame as it is, and what that frame does with it is not known
// here (its time step may bring other effects).
bool FDemoFramePlan::EffectTargetDeadAfter(const FDemoFrameInputs& inputs, size_t index) const
{
    for (size_t later = index + 1; later < inputs.EffectCount; ++later)
    {
        const FDemoFrameEffect& next = inputs.Effects[later];
        if (!next.Drawn)
            continue;
        const FDemoFrameRoute& route = GetDemoFrameRoute(next.RouteMode);
        if (Uses(route, FDFT_Effect))
            return route.Targets[0] == FDFT_Effect && next.ReplacesTarget;
    }
    return false;
}

void FDemoFramePlan::Build(const FDemoFrameInputs& inputs)
{
    Steps.clear();
    // The accumulation starts each frame transparent black. It is cleared before its first use
    // (an effect that reads or draws into it, a blended composite, the end of the frame), and
    // not at all when that first use is a composite that replaces every pixel of it.
    bool accumulationReady = !inputs.HasAccumulation;
    const auto clear = [&](size_t effect) {
        if (!accumulationReady)
            Add(FDFS_Clear, effect);
        accumulationReady = true;
    };
    // Whether the accumulation holds the effect target's colours with alpha 1 (its last
    // composite copied the whole target), and whether the effect target's alpha is 1 everywhere.
    bool effectTargetMirrored = false;
    bool effectTargetOpaque = false;
    // The RenderComposited step whose fallback the steps marked Fallback are.
    size_t declinable = 0;

    for (size_t index = 0; index < inputs.EffectCount; ++index)
    {
        const FDemoFrameEffect& effect = inputs.Effects[index];
        if (!effect.Drawn)
            continue;
        const FDemoFrameRoute& route = GetDemoFrameRoute(effect.RouteMode);
        const bool readsAccumulation = Uses(route, FDFT_Accumulation);
        const bool intoEffectTarget = route.Targets[0] == FDFT_Effect;
        // A composite at opacity 0 leaves the accumulation as it was, and one that a later
        // effect replaces before anything reads it is never seen.
        const bool composited = effect.Opacity > 0.0f && route.Composites && inputs.HasEffectTarget &&
                                inputs.HasAccumulation && !AccumulationReplacedAfter(inputs, index);
        const float rgb = route.ColorFromOpacity ? effect.Opacity : 1.0f;
        const float tint[4] = {rgb, rgb, rgb, effect.Opacity};
        // Opaque at full opacity, alpha blending leaves exactly the effect's colours: drawn
        // without blending, the accumulation is not read.
        const uint8_t blend = route.Opaque && route.Blend == 0 && effect.Opacity == 1.0f ? 2 : route.Blend;
        const auto composite = [&](FDemoFrameStepKind kind, bool fallback) {
            FDemoFrameStep& step = Add(kind, index);
            step.Fallback = fallback;
            if (fallback)
                ++Steps[declinable].FallbackSteps;
            std::copy(std::begin(tint), std::end(tint), step.Tint);
            step.Opaque = route.Opaque;
            step.Blend = blend;
        };
        const auto render = [&](FDemoFrameStepKind kind, FDemoFrameTarget target, bool fallback) {
            FDemoFrameStep& step = Add(kind, index);
            step.Fallback = fallback;
            if (fallback)
                ++Steps[declinable].FallbackSteps;
            step.Targets[0] = target;
            step.Targets[1] = route.Targets[1];
            step.Targets[2] = route.Targets[2];
        };
        // A composited effect that replaces the whole of its own target, where nothing reads
        // that target before a later effect replaces it in turn: what the target holds between
        // the two is of no consequence, so the effect need not leave its picture there.
        const bool ownTargetUnread = composited && intoEffectTarget && effect.ReplacesTarget &&
                                     EffectTargetDeadAfter(inputs, index);
        bool fallback = false;
        if (ownTargetUnread && !readsAccumulation)
        {
            // Cleared first: an effect may draw its pixels by blending at full alpha, which is
            // exact over the clear but not over what the last frame left (an infinity).
            clear(index);
            // An opaque composite at full opacity copies the target's colours with alpha 1,
            // which every such effect can render straight into the accumulation.
            if (blend == 2)
            {
                render(FDFS_RenderOpaque, FDFT_Accumulation, false);
                effectTargetMirrored = false;
                continue;
            }
            // The composite leaves what the effect draws with alpha 1 in an opaque route, and in
            // any route when the effect draws alpha 1 anyway: only then can it draw the composite
            // itself, when it knows how. Either way the accumulation no longer mirrors the target.
            if (route.Opaque || effect.ReplacesTargetOpaque)
            {
                composite(FDFS_RenderComposited, false);
                declinable = Steps.size() - 1;
                Steps.back().Targets[0] = FDFT_Accumulation;
                Steps.back().Targets[1] = route.Targets[1];
                Steps.back().Targets[2] = route.Targets[2];
                fallback = true;
            }
        }
        // One that reads the accumulation cannot draw into it; when the composite is that copy,
        // the effect renders the colours with alpha 1 into its own target and the two targets
        // trade places: the copy is free.
        if (ownTargetUnread && readsAccumulation && blend == 2)
        {
            clear(index);
            render(FDFS_RenderOpaque, FDFT_Effect, false);
            Add(FDFS_Swap, index);
            effectTargetMirrored = false;
            continue;
        }
        if (readsAccumulation)
            clear(index);
        // An effect that may use the accumulation as scratch leaves it unknown, outside the
        // rectangle it reports for its own target too.
        if (readsAccumulation && effect.WritesAuxiliaries)
            effectTargetMirrored = false;
        // The effect target keeps the effect's own alpha: a later effect that draws over it, a
        // composite that blends by it and the next frame may all read it.
        render(FDFS_Render, route.Targets[0], fallback);
        if (!composited)
        {
            // Drawn into, or used as scratch: neither target is known to mirror the other.
            if (Uses(route, FDFT_Effect) || readsAccumulation)
                effectTargetMirrored = false;
            continue;
        }
        // A composite that replaces every pixel needs no clear before it.
        if (blend == 2)
            accumulationReady = true;
        else
            clear(index);
        // While the accumulation holds the effect target's colours with alpha 1, a copy changes
        // nothing outside the rectangle the effect drew into: only that rectangle is composited.
        // A blend does not qualify even where the target's alpha is 1: its blend reads the
        // accumulation, and an infinity there gives NaN outside the rectangle too.
        if (effectTargetMirrored && blend == 2 && intoEffectTarget && effect.KnowsChangedRect)
        {
            composite(FDFS_CompositeRect, fallback);
            effectTargetOpaque = false;
            continue;
        }
        effectTargetMirrored = blend == 2;
        effectTargetOpaque = effectTargetMirrored && effect.ReplacesTargetOpaque;
        // A copy of a target whose alpha is 1 everywhere is the target itself.
        composite(effectTargetOpaque ? FDFS_CompositeCopy : FDFS_CompositeWhole, fallback);
    }

    // The post-process or the output reads the accumulation.
    clear(NoEffect);
    if (inputs.GlobalPostprocess != NoEffect)
    {
        FDemoFrameStep& step = Add(FDFS_RenderGlobalPostprocess, inputs.GlobalPostprocess);
        step.Targets[0] = FDFT_Accumulation;
    }
    else if (inputs.HasAccumulation)
        Add(FDFS_QueueOutput, NoEffect);
}
