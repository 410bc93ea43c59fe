#include "DemoPlayerRenderTestSupport.h"
#include "Player/DemoFramePlan.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectRegistry.h"

#include <algorithm>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// A frame of the player is, as written, every effect in order rendered into the targets of its
// route and its effect target composited onto an accumulation cleared to transparent black at
// the start, by the route's quad at the effect's opacity; then the global post-process or the
// output takes the accumulation. The plan may leave that order only where the pixels left in
// every target are the same. Each case below gives the steps a small frame must take, and
// runs on the device against that plain order, with colours and opacities the half floats
// round and targets that start with infinities. A composite whose alpha is 1 at every pixel
// (an opaque route at full opacity) replaces what it covers without reading it, in the plain
// order too. The proof over every combination is the model's (DemoFramePlanModelTests).

namespace
{
constexpr uint32_t None = FDemoFramePlan::NoEffect;

// One effect of a case: its route and opacity, and what it knows of its own drawing.
struct FCaseEffect
{
    uint8_t Route = FDPRM_Replace;
    float Opacity = 1.0f;
    bool Replaces = false;     // replaces every pixel of its target
    bool Opaque = false;       // ... with alpha 1
    bool Rect = false;         // knows the rectangle it changed (an image over part of the canvas)
    bool Global = false;       // a global post-process
    bool Composites = false;   // can draw its composite itself
    bool Video = false;        // a video effect without a video: its colour over the canvas
    float Colour = 0.0f;       // the colour of a video or a probe (0: the case's own)
    bool Scratches = false;    // a probe that uses C as scratch and says it changed nothing
};

// A linear fade-in over 3 s, 1 s in: about 1/3.
float Third()
{
    FDemoPlayerEffect fading(0, 100, FDPET_Image);
    fading.FadeInEasing = 1;
    fading.FadeInSeconds = 3.0f;
    fading.FadeOutSeconds = 0.0f;
    return fading.ComputeOpacity(30.0f);
}

// The steps, written out.
FDemoFrameStep Step(FDemoFrameStepKind kind, uint32_t effect, FDemoFrameTarget a = FDFT_None, FDemoFrameTarget b = FDFT_None,
    FDemoFrameTarget c = FDFT_None)
{
    FDemoFrameStep step;
    step.Kind = kind;
    step.Effect = effect;
    step.Targets[0] = a;
    step.Targets[1] = b;
    step.Targets[2] = c;
    return step;
}
FDemoFrameStep Clear(uint32_t effect) { return Step(FDFS_Clear, effect); }
FDemoFrameStep Render(uint32_t effect, FDemoFrameTarget a = FDFT_Effect, FDemoFrameTarget b = FDFT_Scratch0, FDemoFrameTarget c = FDFT_Scratch1)
{
    return Step(FDFS_Render, effect, a, b, c);
}
FDemoFrameStep RenderOpaque(uint32_t effect, FDemoFrameTarget a, FDemoFrameTarget c = FDFT_Scratch1)
{
    return Step(FDFS_RenderOpaque, effect, a, FDFT_Scratch0, c);
}
FDemoFrameStep Swap(uint32_t effect) { return Step(FDFS_Swap, effect); }
FDemoFrameStep Global(uint32_t effect) { return Step(FDFS_RenderGlobalPostprocess, effect, FDFT_Accumulation); }
FDemoFrameStep Queue() { return Step(FDFS_QueueOutput, None); }
// A composite of the effect target: the quad's colour (rgb, opacity), whether it makes the
// target's alpha 1, and its blend (0 alpha blending, 1 adding, 2 replacing).
FDemoFrameStep Composite(FDemoFrameStepKind kind, uint32_t effect, float rgb, float opacity, bool opaque, uint8_t blend)
{
    FDemoFrameStep step = Step(kind, effect);
    const float tint[4] = {rgb, rgb, rgb, opacity};
    std::copy(tint, tint + 4, step.Tint);
    step.Opaque = opaque;
    step.Blend = blend;
    return step;
}
// The effect draws into the accumulation what its composite would leave there; when it
// declines, the two steps after it are carried out.
FDemoFrameStep DrawnComposited(uint32_t effect, float opacity, float rgb = 1, uint8_t blend = 0)
{
    FDemoFrameStep step = Composite(FDFS_RenderComposited, effect, rgb, opacity, true, blend);
    step.Targets[0] = FDFT_Accumulation;
    step.Targets[1] = FDFT_Scratch0;
    step.Targets[2] = FDFT_Scratch1;
    step.FallbackSteps = 2;
    return step;
}
FDemoFrameStep Fallback(FDemoFrameStep step)
{
    step.Fallback = true;
    return step;
}
// An opaque route at full opacity: alpha blending of alpha 1 replaces every pixel.
FDemoFrameStep Replacing(uint32_t effect, FDemoFrameStepKind kind = FDFS_CompositeWhole) { return Composite(kind, effect, 1, 1, true, 2); }
// A copy of a target of alpha 1 is the quad's picture.
FDemoFrameStep Copy(uint32_t effect) { return Replacing(effect, FDFS_CompositeCopy); }
FDemoFrameStep Blended(uint32_t effect, float opacity = 1.0f) { return Composite(FDFS_CompositeWhole, effect, 1, opacity, false, 0); }

struct FCase
{
    const char* Name;
    std::vector<FCaseEffect> Effects;
    std::vector<FDemoFrameStep> Steps;
};

FCaseEffect Opaque(uint8_t route = FDPRM_Replace) { return {route, 1.0f, true, true}; }

const std::vector<FCase>& Cases()
{
    static const std::vector<FCase> cases = {
        // The composite of an opaque route at full opacity replaces every pixel: no clear.
        {"one opaque effect", {{}}, {Render(0), Replacing(0), Queue()}},
        {"one opaque effect replacing its target with alpha 1", {Opaque()}, {Render(0), Copy(0), Queue()}},
        // The blended picture is replaced before anything reads it: never seen.
        {"an opaque one after a blended one", {{FDPRM_Blend}, {}}, {Render(0), Render(1), Replacing(1), Queue()}},
        {"a blended one after an opaque one", {{}, {FDPRM_Blend}}, {Render(0), Replacing(0), Render(1), Blended(1), Queue()}},
        // The effect reading the accumulation sees the composite before it.
        {"an effect reading the accumulation",
            {{}, {FDPRM_ReplaceWithAccumulation}},
            {Render(0), Replacing(0), Render(1, FDFT_Effect, FDFT_Scratch0, FDFT_Accumulation), Replacing(1), Queue()}},
        // What its target holds is never read: it renders the copy's colours there, with alpha 1,
        // over a cleared accumulation it reads, and the two targets trade places.
        {"an effect reading the accumulation whose target a later one replaces",
            {{FDPRM_ReplaceWithAccumulation, 1.0f, true}, {FDPRM_Blend, 1.0f, true}},
            {Clear(0), RenderOpaque(0, FDFT_Effect, FDFT_Accumulation), Swap(0), Render(1), Blended(1), Queue()}},
        // Its target is replaced before anything reads it: the copy's colours go straight into
        // the accumulation, cleared first (the effect may blend at alpha 1).
        {"a later effect replacing the target",
            {{FDPRM_Replace, 1.0f, true}, {FDPRM_Blend, 1.0f, true}},
            {Clear(0), RenderOpaque(0, FDFT_Accumulation), Render(1), Blended(1), Queue()}},
        {"a later effect drawing over the target", {Opaque(), {FDPRM_Blend}}, {Render(0), Copy(0), Render(1), Blended(1), Queue()}},
        // A video's plain quad writes without blending: an infinity its target held leaves no
        // NaN in it, as none in the accumulation it renders straight into.
        {"a video over an infinity, whose target a later one replaces",
            {{FDPRM_Replace, 1.0f, true, true, false, false, false, true, 0.55f}, {FDPRM_Replace, 0.0f, true}},
            {Clear(0), RenderOpaque(0, FDFT_Accumulation), Render(1), Queue()}},
        // Faded, the effect draws its composite itself when it can; otherwise the plain order. The
        // later effect here replaces the effect target at its last frame: not composited, it
        // leaves the first one's composite to be seen.
        {"a faded effect whose target a later one replaces",
            {{FDPRM_Replace, Third(), true}, {FDPRM_Replace, 0.0f, true}},
            {Clear(0), DrawnComposited(0, Third()), Fallback(Render(0)),
                Fallback(Composite(FDFS_CompositeWhole, 0, 1, Third(), true, 0)), Render(1), Queue()}},
        // It can only for a colour its target holds unrounded (0.375); 0.1 and the videos' 0.7 and
        // 0.3 are rounded there before the composite reads them.
        {"a faded effect that draws its composite itself",
            {{FDPRM_Replace, Third(), true, false, false, false, true, false, 0.375f}, {FDPRM_Replace, 0.0f, true}},
            {Clear(0), DrawnComposited(0, Third()), Fallback(Render(0)),
                Fallback(Composite(FDFS_CompositeWhole, 0, 1, Third(), true, 0)), Render(1), Queue()}},
        {"a faded effect of a colour its target rounds",
            {{FDPRM_Replace, Third(), true, false, false, false, true}, {FDPRM_Replace, 0.0f, true}},
            {Clear(0), DrawnComposited(0, Third()), Fallback(Render(0)),
                Fallback(Composite(FDFS_CompositeWhole, 0, 1, Third(), true, 0)), Render(1), Queue()}},
        {"a faded video",
            {{FDPRM_Replace, Third(), true, true, false, false, false, true, 0.7f}, {FDPRM_Replace, 0.0f, true}},
            {Clear(0), DrawnComposited(0, Third()), Fallback(Render(0)),
                Fallback(Composite(FDFS_CompositeWhole, 0, 1, Third(), true, 0)), Render(1), Queue()}},
        {"an added video",
            {{FDPRM_Add, Third(), true, true, false, false, false, true, 0.3f}, {FDPRM_Replace, 0.0f, true}},
            {Clear(0), DrawnComposited(0, Third(), Third(), 1), Fallback(Render(0)),
                Fallback(Composite(FDFS_CompositeWhole, 0, Third(), Third(), true, 1)), Render(1), Queue()}},
        {"a faded video of a colour its target holds",
            {{FDPRM_Replace, Third(), true, true, false, false, false, true, 0.375f}, {FDPRM_Replace, 0.0f, true}},
            {Clear(0), DrawnComposited(0, Third()), Fallback(Render(0)),
                Fallback(Composite(FDFS_CompositeWhole, 0, 1, Third(), true, 0)), Render(1), Queue()}},
        // A blended route whose effect does not draw alpha 1 leaves the target's alpha in the
        // accumulation: only the plain order gives it (its clear may come before the render).
        {"a blended effect of unknown alpha whose target a later one replaces",
            {{FDPRM_Blend, 1.0f, true}, {FDPRM_Blend, 1.0f, true}},
            {Clear(0), Render(0), Blended(0), Render(1), Blended(1), Queue()}},
        // At its last frame (the end of its fade-out, opacity 0) an effect is drawn all the same:
        // what it leaves in its targets stays for later effects and frames. Its composite adds
        // nothing.
        {"an effect at its last frame", {{FDPRM_Replace, 0.0f}, Opaque()}, {Render(0), Render(1), Copy(1), Queue()}},
        // A fade blends over the accumulation, which is cleared first.
        {"a fade", {{FDPRM_Replace, Third()}}, {Render(0), Clear(0), Composite(FDFS_CompositeWhole, 0, 1, Third(), true, 0), Queue()}},
        {"an added fade", {{FDPRM_Add, Third()}},
            {Render(0), Clear(0), Composite(FDFS_CompositeWhole, 0, Third(), Third(), true, 1), Queue()}},
        // The opaque composite at full opacity replaces the infinity the first one left.
        {"an opaque effect after one of an infinite colour",
            {{FDPRM_Replace, 1.0f, false, false, false, false, false, false, std::numeric_limits<float>::infinity()}, {}},
            {Render(0), Render(1), Replacing(1), Queue()}},
        // A blend reads the accumulation at every pixel, even by a target of alpha 1 (an
        // infinity there gives NaN): a rectangle does not spare it.
        {"a blended effect that changes only a rectangle",
            {Opaque(), {FDPRM_Blend, 1.0f, false, false, true}},
            {Render(0), Copy(0), Render(1), Blended(1), Queue()}},
        // After a copy, a copy changes nothing outside the rectangle its effect drew into.
        {"an effect reading the accumulation that changes only a rectangle",
            {{}, {FDPRM_ReplaceWithAccumulation, 1.0f, false, false, true}},
            {Render(0), Replacing(0), Render(1, FDFT_Effect, FDFT_Scratch0, FDFT_Accumulation), Replacing(1, FDFS_CompositeRect),
                Queue()}},
        // ... unless its effect may write the accumulation as scratch: the rectangle speaks for
        // its target only.
        {"an effect using the accumulation as scratch that changed nothing in its target",
            {{}, {FDPRM_ReplaceWithAccumulation, 1.0f, false, false, false, false, false, false, 0.0f, true}},
            {Render(0), Replacing(0), Render(1, FDFT_Effect, FDFT_Scratch0, FDFT_Accumulation), Replacing(1), Queue()}},
        // A blend by a target of unknown alpha changes the accumulation everywhere.
        {"a rectangle blended over a target of unknown alpha",
            {{}, {FDPRM_Blend, 1.0f, false, false, true}},
            {Render(0), Replacing(0), Render(1), Blended(1), Queue()}},
        // Into an auxiliary target, not composited; the replacement after it reads that target,
        // not the accumulation.
        {"an auxiliary effect and one reading it",
            {{FDPRM_RenderToAux0}, {FDPRM_Blend}, {FDPRM_ReplaceWithAux}},
            {Render(0, FDFT_Aux0), Render(1), Render(2, FDFT_Effect, FDFT_Aux0, FDFT_Aux1), Replacing(2), Queue()}},
        {"the global post-process", {{}, {.Global = true}}, {Render(0), Replacing(0), Global(1)}},
        // It reads the accumulation, cleared when nothing was drawn into it.
        {"the global post-process alone", {{.Global = true}}, {Clear(None), Global(0)}},
    };
    return cases;
}

FDemoFrameInputs InputsOf(const FCase& c, std::vector<FDemoFrameEffect>& effects)
{
    FDemoFrameInputs inputs;
    effects.clear();
    for (size_t index = 0; index < c.Effects.size(); ++index)
    {
        const FCaseEffect& e = c.Effects[index];
        FDemoFrameEffect& known = effects.emplace_back();
        if (e.Global)
        {
            inputs.GlobalPostprocess = uint32_t(index);
            continue;
        }
        known.Drawn = true;
        known.RouteMode = e.Route;
        known.Opacity = e.Opacity;
        known.ReplacesTarget = e.Replaces;
        known.ReplacesTargetOpaque = e.Opaque;
        known.KnowsChangedRect = e.Rect || e.Video || e.Scratches;
        // Images and videos draw into their target only; probes may use B and C.
        known.WritesAuxiliaries = !(e.Rect || e.Video);
    }
    inputs.Effects = effects.data();
    inputs.EffectCount = effects.size();
    inputs.HasEffectTarget = inputs.HasAccumulation = true;
    return inputs;
}

} // namespace

namespace
{
// The first texel two half-float targets differ in, as a failure shows it.
std::string FirstDifference(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& planned)
{
    std::ostringstream out;
    for (size_t at = 0; at + 8 <= std::min(plain.size(), planned.size()); at += 8)
        if (!std::equal(plain.begin() + ptrdiff_t(at), plain.begin() + ptrdiff_t(at + 8), planned.begin() + ptrdiff_t(at)))
        {
            out << "texel " << at / 8 << ": plain";
            for (const std::vector<uint8_t>* bytes : {&plain, &planned})
            {
                for (size_t c = 0; c < 4; ++c)
                    out << " " << std::setprecision(9) << HalfToFloat(uint16_t((*bytes)[at + 2 * c] | (*bytes)[at + 2 * c + 1] << 8));
                out << (bytes == &plain ? ", planned" : "");
            }
            return out.str();
        }
    return "sizes " + std::to_string(plain.size()) + " and " + std::to_string(planned.size());
}
} // namespace

// A step as a failure shows it.
void PrintTo(const FDemoFrameStep& step, std::ostream* out)
{
    static const char* const kinds[] = {"Clear", "Render", "RenderOpaque", "RenderComposited", "CompositeWhole", "CompositeRect",
        "CompositeCopy", "Swap", "RenderGlobalPostprocess", "QueueOutput"};
    *out << kinds[step.Kind] << " effect " << (step.Effect == None ? std::string("-") : std::to_string(step.Effect)) << " targets "
         << int(step.Targets[0]) << int(step.Targets[1]) << int(step.Targets[2]) << " tint " << step.Tint[0] << "," << step.Tint[3]
         << " opaque " << step.Opaque << " blend " << int(step.Blend) << (step.Fallback ? " fallback" : "") << " then "
         << int(step.FallbackSteps);
}

TEST(FDemoFramePlanTest, EachSmallFrameTakesItsSteps)
{
    FDemoFramePlan plan;
    std::vector<FDemoFrameEffect> effects;
    for (const FCase& c : Cases())
    {
        SCOPED_TRACE(c.Name);
        plan.Build(InputsOf(c, effects));
        EXPECT_EQ(plan.GetSteps(), c.Steps);
    }
}

// Before the player has its targets nothing is cleared, composited or queued; the effects
// render all the same.
TEST(FDemoFramePlanTest, WithoutTargetsEffectsOnlyRender)
{
    FDemoFramePlan plan;
    std::vector<FDemoFrameEffect> effects;
    FDemoFrameInputs inputs = InputsOf(Cases()[0], effects);
    inputs.HasEffectTarget = inputs.HasAccumulation = false;
    plan.Build(inputs);
    EXPECT_EQ(plan.GetSteps(), std::vector<FDemoFrameStep>{Render(0)});
}

// A plan built again for a frame no larger keeps its storage.
TEST(FDemoFramePlanTest, AFrameReusesThePlansStorage)
{
    const FCase& largest =
        *std::max_element(Cases().begin(), Cases().end(), [](const FCase& a, const FCase& b) { return a.Steps.size() < b.Steps.size(); });
    FDemoFramePlan plan;
    std::vector<FDemoFrameEffect> effects;
    plan.Build(InputsOf(largest, effects));
    const FDemoFrameStep* storage = plan.GetSteps().data();
    for (const FCase& c : Cases())
    {
        plan.Build(InputsOf(c, effects));
        EXPECT_EQ(plan.GetSteps().data(), storage) << c.Name;
    }
}

namespace
{
class FDemoFramePlanDeviceTest : public FDemoPlayerRenderTest
{
protected:
    // Every target of the player by its part, cleared to a colour of its own that the half
    // floats round; the effect target and the accumulation hold an infinity.
    FComPointer<FPooledRendertarget>* Targets[6] = {};
    void PointTargets()
    {
        FComPointer<FPooledRendertarget>* targets[6] = {&Player->AuxTarget0, &Player->AuxTarget1, &Player->EffectTarget,
            &Player->AccumulationTarget, &Player->ScratchTarget0, &Player->ScratchTarget1};
        std::copy(targets, targets + 6, Targets);
    }
    void ClearTargets()
    {
        for (int i = 0; i < 6; ++i)
            Clear(*Targets[i], 0.1f * float(i + 1), i == 2 || i == 3 ? std::numeric_limits<float>::infinity() : 0.7f - 0.1f * float(i),
                0.3f, i % 2 ? 1.0f : 0.6f);
    }
    // The bits of every target (a NaN is no number to compare).
    std::vector<std::vector<uint8_t>> ReadTargets()
    {
        std::vector<std::vector<uint8_t>> bytes;
        for (FComPointer<FPooledRendertarget>* target : Targets)
            bytes.push_back(ReadTextureThrough(App->GetDevice(), (*target)->GetTexture()));
        return bytes;
    }

    // The frame as written: the accumulation cleared, each effect rendered into its route's
    // targets and its effect target composited at its opacity, then the post-process or the
    // output's quad. An opaque route at full opacity composites alpha 1 at every pixel: it
    // replaces what it covers, without blending.
    std::vector<uint8_t> PlainFrame(float time)
    {
        struct FRoute
        {
            FComPointer<FPooledRendertarget> FDemoPlayer::*A, FDemoPlayer::*B, FDemoPlayer::*C;
            bool Composites, Opaque, Add;
        };
        using P = FDemoPlayer;
        const FRoute routes[] = {
            {&P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1, true, true, false},
            {&P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1, true, false, false},
            {&P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1, true, true, true},
            {&P::AuxTarget0, &P::ScratchTarget0, &P::ScratchTarget1, false, false, false},
            {&P::AuxTarget1, &P::ScratchTarget0, &P::ScratchTarget1, false, false, false},
            {&P::EffectTarget, &P::AuxTarget0, &P::AuxTarget1, true, true, false},
            {&P::EffectTarget, &P::ScratchTarget0, &P::AccumulationTarget, true, true, false},
            {&P::EffectTarget, &P::AuxTarget0, &P::AuxTarget1, true, false, false},
        };
        Clock.Time = time;
        App->ClearOutput(0, 0, 0, 1);
        Clear(Player->AccumulationTarget, 0, 0, 0, 0);
        const float frame = time * 30.0f;
        FDemoPlayerEffect* global = nullptr;
        for (const std::unique_ptr<FDemoPlayerEffect>& effect : Player->Effects)
        {
            const bool inRange = float(effect->StartFrame) <= frame && frame <= float(effect->EndFrame);
            if (effect->TypeId == FDPET_GlobalPP)
            {
                global = inRange ? effect.get() : global;
                continue;
            }
            const FRoute& route = routes[effect->RouteMode];
            effect->Render(1.0f / 60.0f, time, Player.get()->*route.A, Player.get()->*route.B, Player.get()->*route.C, false);
            const float o = effect->ComputeOpacity(frame);
            if (!route.Composites || !(o > 0.0f))
                continue;
            const float rgb = route.Add ? o : 1.0f;
            const uint8_t blend = route.Add ? 1 : route.Opaque && o == 1.0f ? 2 : 0;
            Renderer->DrawTexturedQuad(FRendererRect{0, 1600, 0, 900}, Player->EffectTarget->GetTexture(), FRendererRect{0, 1, 0, 1},
                FVector4DFloat(rgb, rgb, rgb, o), route.Opaque, 0, 0, blend, Player->AccumulationTarget->GetFramebuffer());
        }
        FComPointer<FPooledRendertarget> none0, none1;
        if (global)
            global->Render(1.0f / 60.0f, time, Player->AccumulationTarget, none0, none1, false);
        else
            Renderer->QueueTexturedQuad(FRendererRect{0, 1600, 0, 900}, Player->AccumulationTarget->GetTexture(), FRendererRect{0, 1, 0, 1},
                FVector4DFloat(1, 1, 1, 1), 1, 0, 0);
        Renderer->FinishFrame(0, 0);
        return App->ReadOutput();
    }

    // The case's effects: probes that clear their target to a colour of their own (alpha 1 when
    // they replace it opaque, 0.6 otherwise), an image over the middle of the canvas for an
    // effect that knows its rectangle, a video without a video for a plain quad. The opacity
    // Third() is a third of a linear fade-in, 0 the end of a fade-out at the effect's last frame
    // (30, the frame of time 1).
    void Build(const FCase& c)
    {
        Player->ClearEffects();
        for (size_t index = 0; index < c.Effects.size(); ++index)
        {
            const FCaseEffect& e = c.Effects[index];
            const float shade = 0.1f + 0.3f * float(index);
            FDemoPlayerEffect* effect = nullptr;
            if (e.Rect || e.Video)
            {
                effect = Player->CreateEffect(e.Video ? FDPET_Video : FDPET_Image, true, -1);
                while (Player->PrepareNext()) {}
                const float colour[4] = {1.0f, shade, 0.3f, 0.7f}, middle[4] = {0.25f, 0.25f, 0.75f, 0.75f};
                const float plain[4] = {e.Colour, e.Colour, e.Colour, 1.0f}, whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
                std::copy(e.Video ? plain : colour, (e.Video ? plain : colour) + 4, effect->FindParameter(0)->Value);
                std::copy(e.Video ? whole : middle, (e.Video ? whole : middle) + 4, effect->FindParameter(2)->Value);
            }
            else
            {
                const float rgb = e.Colour != 0.0f ? e.Colour : shade;
                FProbeEffect* probe = Add(0, 100, e.Global ? FDPET_GlobalPP : FDPET_Image,
                    FVector4DFloat(rgb, e.Colour != 0.0f ? rgb : 1.0f - shade, e.Colour != 0.0f ? rgb : 0.3f,
                        e.Opaque || e.Replaces ? 1.0f : 0.6f));
                probe->Replaces = e.Replaces;
                probe->OpaqueReplace = e.Opaque;
                probe->DrawsComposited = e.Composites;
                probe->ScratchesThird = probe->SaysNothingChanged = e.Scratches;
                effect = probe;
            }
            effect->RouteMode = e.Route;
            effect->FadeInSeconds = effect->FadeOutSeconds = 0.0f;
            if (e.Opacity == Third())
            {
                effect->FadeInEasing = 1;
                effect->FadeInSeconds = 3.0f;
            }
            else if (e.Opacity == 0.0f)
            {
                effect->EndFrame = 30;
                effect->FadeOutEasing = 1;
                effect->FadeOutSeconds = 1.0f;
            }
        }
    }
};
} // namespace

// Each case on the device: the player takes the case's steps, and every target and the output
// hold after them what they hold after the plain order from the same start.
TEST_F(FDemoFramePlanDeviceTest, EachSmallFrameLeavesThePixelsOfThePlainOrder)
{
    Start();
    RegisterDemoPlayerEffectTypes();
    PointTargets();
    for (const FCase& c : Cases())
    {
        SCOPED_TRACE(c.Name);
        Build(c);
        ClearTargets();
        const std::vector<uint8_t> planned = Frame(1.0f);
        EXPECT_EQ(Player->GetFramePlan().GetSteps(), c.Steps);
        const auto plannedTargets = ReadTargets();
        ClearTargets();
        const std::vector<uint8_t> plain = PlainFrame(1.0f);
        const auto plainTargets = ReadTargets();
        EXPECT_EQ(planned, plain);
        const char* const names[] = {"aux 0", "aux 1", "effect target", "accumulation", "scratch 0", "scratch 1"};
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(plannedTargets[size_t(i)] == plainTargets[size_t(i)])
                << names[i] << ": " << FirstDifference(plainTargets[size_t(i)], plannedTargets[size_t(i)]);
    }
}
