#include "DemoPlayerTestSupport.h"
#include "Player/DemoFramePlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The frame's plan against the plain order, both carried out on a model of the player's six
// targets: four pixels of half floats each, rounded to nearest or toward zero (the two ways
// devices round into them), blended in 32-bit floats as the blend states say. The plain order
// is the frame as written: the accumulation cleared, every effect rendered into its route's
// targets and, when its route composites and its opacity is above 0, its effect target drawn
// over the accumulation by the route's quad; a composite whose alpha is 1 at every pixel (an
// opaque route at full opacity) replaces what it covers without reading it, so that an
// infinity below leaves no NaN. Stand-in effects declare and do what real ones may: draw over
// part or all of their target (blending at alpha 0.6, or writing alpha 0.6 or 1 without reading
// it), say or not say the rectangle they changed, write B and C or not, read C, draw their
// composite themselves or decline. Every frame must leave the same bits in every target and in
// the output.

namespace
{
enum class FRounding
{
    Nearest,
    TowardZero
};

// An independent half-float conversion: the float's 24-bit significand cut to the bits the
// half keeps at its magnitude (11, fewer below 2^-14), rounded by what was cut.
uint16_t ToHalf(float value, FRounding rounding)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    const uint32_t magnitude = bits & 0x7FFFFFFF;
    if (magnitude > 0x7F800000)
        return 0x7E00;
    if (magnitude == 0x7F800000)
        return sign | 0x7C00;
    int exponent = int(magnitude >> 23) - 127;
    if (exponent < -40)
        return sign;
    const uint32_t significand = (magnitude & 0x7FFFFF) | 0x800000;
    const int cut = exponent >= -14 ? 13 : -1 - exponent;
    uint32_t kept = significand >> cut;
    const uint32_t rest = significand & ((1u << cut) - 1), half = 1u << (cut - 1);
    if (rounding == FRounding::Nearest && (rest > half || (rest == half && (kept & 1))))
        ++kept;
    if (exponent < -14)
        return sign | uint16_t(kept);
    if (kept == 2048)
    {
        kept = 1024;
        ++exponent;
    }
    if (exponent > 15)
        return sign | (rounding == FRounding::Nearest ? 0x7C00 : 0x7BFF);
    return sign | uint16_t((exponent + 15) << 10) | uint16_t(kept - 1024);
}

constexpr int Pixels = 4;
// Plain arrays: the test code is not optimised, and these are the inner loops.
struct FColour
{
    float C[4];
};
struct FTarget
{
    uint16_t T[Pixels][4];
    bool operator==(const FTarget& other) const { return std::memcmp(T, other.T, sizeof(T)) == 0; }
};

// Every half's value, decoded once.
const float* HalfValues()
{
    static const std::vector<float> values = [] {
        std::vector<float> all(0x10000);
        for (uint32_t half = 0; half < 0x10000; ++half)
            all[half] = HalfToFloat(uint16_t(half));
        return all;
    }();
    return values.data();
}

// The six targets by their part; a swap trades the storage of two parts.
struct FModel
{
    FRounding Rounding = FRounding::Nearest;
    FTarget Storage[6] = {};
    int Part[6] = {0, 1, 2, 3, 4, 5};
    FTarget Output = {};

    FTarget& operator[](FDemoFrameTarget target) { return Storage[Part[target]]; }
    FColour Read(FDemoFrameTarget target, int pixel)
    {
        const uint16_t* texel = Storage[Part[target]].T[pixel];
        const float* values = HalfValues();
        return {{values[texel[0]], values[texel[1]], values[texel[2]], values[texel[3]]}};
    }
    void Write(FDemoFrameTarget target, int pixel, const FColour& colour)
    {
        uint16_t* texel = Storage[Part[target]].T[pixel];
        for (int c = 0; c < 4; ++c)
            texel[c] = ToHalf(colour.C[c], Rounding);
    }
    // blend 0: source alpha and inverse source alpha, 1: one and one, 2: none (colour and
    // alpha alike).
    void Blend(FDemoFrameTarget target, int pixel, const FColour& source, uint8_t blend)
    {
        const FColour below = Read(target, pixel);
        FColour out = source;
        for (int c = 0; c < 4 && blend != 2; ++c)
            out.C[c] = blend == 1 ? source.C[c] + below.C[c] : source.C[c] * source.C[3] + below.C[c] * (1.0f - source.C[3]);
        Write(target, pixel, out);
    }
    // The player's quad: the effect target's texel, alpha 1 when opaque, times the tint.
    void Composite(int first, int last, const float (&tint)[4], bool opaque, uint8_t blend)
    {
        for (int pixel = first; pixel < last; ++pixel)
        {
            FColour source = Read(FDFT_Effect, pixel);
            if (opaque)
                source.C[3] = 1.0f;
            for (int c = 0; c < 4; ++c)
                source.C[c] *= tint[c];
            Blend(FDFT_Accumulation, pixel, source, blend);
        }
    }
    void Clear(FDemoFrameTarget target)
    {
        for (int pixel = 0; pixel < Pixels; ++pixel)
            Write(target, pixel, {{0.0f, 0.0f, 0.0f, 0.0f}});
    }
};

enum FDraw : uint8_t
{
    FDraw_Blend,         // alpha 0.6 blended over the target
    FDraw_Write,         // alpha 0.6 written, the target not read
    FDraw_WriteOpaque,   // alpha 1 written
};
enum FArea : uint8_t
{
    FArea_Whole,        // every pixel, no rectangle said
    FArea_WholeSaid,    // every pixel, said
    FArea_Part,         // pixels 0 and 1, said
    FArea_Empty,        // none, said
};

constexpr float Infinity = std::numeric_limits<float>::infinity();
const uint8_t Routes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
const float Opacities[] = {0.0f, 1.0f / 3.0f, 1.0f, 0.7183f};
const float Values[] = {0.1f, 0.7f, 1.5f, Infinity};
// What a stand-in writes into B and C when it writes them.
const FColour Scratch = {{0.3f, 0.3f, 0.3f, 0.125f}};

struct FStandIn
{
    uint8_t Route = 0;
    float Opacity = 1.0f;
    float Value = 0.1f;
    FDraw Draw = FDraw_Blend;
    FArea Area = FArea_Whole;
    bool WritesAuxiliaries = false;
    bool Declines = false;

    bool Covers(int pixel) const { return Area == FArea_Whole || Area == FArea_WholeSaid || (Area == FArea_Part && pixel < 2); }
    bool Replaces() const { return Draw != FDraw_Blend && (Area == FArea_Whole || Area == FArea_WholeSaid); }
    FDemoFrameEffect Facts() const
    {
        FDemoFrameEffect facts;
        facts.Drawn = true;
        facts.RouteMode = Route;
        facts.Opacity = Opacity;
        facts.ReplacesTarget = Replaces();
        facts.ReplacesTargetOpaque = Replaces() && Draw == FDraw_WriteOpaque;
        facts.KnowsChangedRect = Area != FArea_Whole;
        facts.WritesAuxiliaries = WritesAuxiliaries;
        return facts;
    }
    // The columns the said rectangle spans.
    std::pair<int, int> Said() const { return Area == FArea_Part ? std::pair(0, 2) : Area == FArea_Empty ? std::pair(0, 0) : std::pair(0, Pixels); }

    // Its colour at the pixel: its value, plus half of what C holds there (read before it draws)
    // where C is an input (an auxiliary target or the accumulation).
    FColour Colour(FModel& model, FDemoFrameTarget c, int pixel) const
    {
        const float below = c == FDFT_Aux1 || c == FDFT_Accumulation ? model.Read(c, pixel).C[0] : 0.0f;
        const float rgb = Value + 0.5f * below;
        return {{rgb, rgb, rgb, Draw == FDraw_WriteOpaque ? 1.0f : 0.6f}};
    }
    void WriteAuxiliaries(FModel& model, FDemoFrameTarget b, FDemoFrameTarget c) const
    {
        for (FDemoFrameTarget target : {b, c})
            for (int pixel = 0; WritesAuxiliaries && target != FDFT_None && pixel < Pixels; ++pixel)
                model.Write(target, pixel, Scratch);
    }
    void Render(FModel& model, const FDemoFrameTarget (&targets)[3]) const
    {
        FColour colours[Pixels];
        for (int pixel = 0; pixel < Pixels; ++pixel)
            colours[pixel] = Colour(model, targets[2], pixel);
        for (int pixel = 0; pixel < Pixels; ++pixel)
            if (Covers(pixel))
                model.Blend(targets[0], pixel, colours[pixel], Draw == FDraw_Blend ? 0 : 2);
        WriteAuxiliaries(model, targets[1], targets[2]);
    }
    // For one that replaces its target: its colours with alpha 1.
    void RenderOpaque(FModel& model, const FDemoFrameTarget (&targets)[3]) const
    {
        FColour colours[Pixels];
        for (int pixel = 0; pixel < Pixels; ++pixel)
            colours[pixel] = Colour(model, targets[2], pixel);
        for (int pixel = 0; pixel < Pixels; ++pixel)
            model.Write(targets[0], pixel, {{colours[pixel].C[0], colours[pixel].C[1], colours[pixel].C[2], 1.0f}});
        WriteAuxiliaries(model, targets[1], targets[2]);
    }
    // As the quad effects draw it: its colour times the tint in one pass, the tint's alpha the
    // source alpha, where its target would hold that colour unrounded.
    bool RenderComposited(FModel& model, const FDemoFrameTarget (&targets)[3], const float (&tint)[4], uint8_t blend) const
    {
        if (Declines || !Replaces())
            return false;
        FColour colours[Pixels];
        for (int pixel = 0; pixel < Pixels; ++pixel)
        {
            colours[pixel] = Colour(model, targets[2], pixel);
            if (!IsHeldByDemoFrameTarget(colours[pixel].C[0]))
                return false;
        }
        for (int pixel = 0; pixel < Pixels; ++pixel)
        {
            const float* colour = colours[pixel].C;
            model.Blend(targets[0], pixel, {{colour[0] * tint[0], colour[1] * tint[1], colour[2] * tint[2], tint[3]}}, blend);
        }
        WriteAuxiliaries(model, targets[1], targets[2]);
        return true;
    }
};

// The route table written out from the player's route modes, independently of the plan.
struct FPlainRoute
{
    FDemoFrameTarget Targets[3];
    bool Composites, Opaque, Add;
};
const FPlainRoute PlainRoutes[9] = {
    {{FDFT_Effect, FDFT_Scratch0, FDFT_Scratch1}, true, true, false},
    {{FDFT_Effect, FDFT_Scratch0, FDFT_Scratch1}, true, false, false},
    {{FDFT_Effect, FDFT_Scratch0, FDFT_Scratch1}, true, true, true},
    {{FDFT_Aux0, FDFT_Scratch0, FDFT_Scratch1}, false, false, false},
    {{FDFT_Aux1, FDFT_Scratch0, FDFT_Scratch1}, false, false, false},
    {{FDFT_Effect, FDFT_Aux0, FDFT_Aux1}, true, true, false},
    {{FDFT_Effect, FDFT_Scratch0, FDFT_Accumulation}, true, true, false},
    {{FDFT_Effect, FDFT_Aux0, FDFT_Aux1}, true, false, false},
    {{FDFT_Effect, FDFT_Scratch0, FDFT_Scratch1}, false, false, false},
};

// Where every frame starts: each target of its own values, an infinity in one pixel of each
// (the accumulation's last frame included).
FModel MakeStart(FRounding rounding)
{
    FModel model;
    model.Rounding = rounding;
    for (int target = 0; target < 6; ++target)
        for (int pixel = 0; pixel < Pixels; ++pixel)
        {
            const float v = pixel == target % Pixels ? Infinity : 0.1f * float(target + 1) + 0.03f * float(pixel);
            model.Write(FDemoFrameTarget(target), pixel, {{v, 0.9f - v, v * 0.7f, 0.2f + 0.1f * float(target)}});
        }
    std::fill(&model.Output.T[0][0], &model.Output.T[0][0] + Pixels * 4, uint16_t(0x1234));
    return model;
}

const FModel& Start(FRounding rounding)
{
    static const FModel nearest = MakeStart(FRounding::Nearest), towardZero = MakeStart(FRounding::TowardZero);
    return rounding == FRounding::Nearest ? nearest : towardZero;
}

void PlainFrame(FModel& model, const std::vector<FStandIn>& effects)
{
    model.Clear(FDFT_Accumulation);
    for (const FStandIn& effect : effects)
    {
        const FPlainRoute& route = PlainRoutes[effect.Route];
        effect.Render(model, route.Targets);
        const float o = effect.Opacity;
        if (!route.Composites || !(o > 0.0f))
            continue;
        const float rgb = route.Add ? o : 1.0f;
        const float tint[4] = {rgb, rgb, rgb, o};
        const uint8_t blend = route.Add ? 1 : route.Opaque && o == 1.0f ? 2 : 0;
        model.Composite(0, Pixels, tint, route.Opaque, blend);
    }
    // The post-process or the output's quad reads the accumulation.
    model.Output = model[FDFT_Accumulation];
}

void PlannedFrame(FModel& model, const std::vector<FStandIn>& effects, const FDemoFramePlan& plan, size_t* drawnComposited)
{
    const std::vector<FDemoFrameStep>& steps = plan.GetSteps();
    for (size_t index = 0; index < steps.size(); ++index)
    {
        const FDemoFrameStep& step = steps[index];
        const FStandIn* effect = step.Effect < effects.size() ? &effects[step.Effect] : nullptr;
        switch (step.Kind)
        {
        case FDFS_Clear: model.Clear(FDFT_Accumulation); break;
        case FDFS_Render: effect->Render(model, step.Targets); break;
        case FDFS_RenderOpaque: effect->RenderOpaque(model, step.Targets); break;
        case FDFS_RenderComposited:
            if (effect->RenderComposited(model, step.Targets, step.Tint, step.Blend))
            {
                index += step.FallbackSteps;
                ++*drawnComposited;
            }
            break;
        case FDFS_CompositeWhole: model.Composite(0, Pixels, step.Tint, step.Opaque, step.Blend); break;
        case FDFS_CompositeRect:
        {
            const std::pair<int, int> said = effect->Said();
            model.Composite(said.first, said.second, step.Tint, step.Opaque, step.Blend);
            break;
        }
        case FDFS_CompositeCopy: model[FDFT_Accumulation] = model[FDFT_Effect]; break;
        case FDFS_Swap: std::swap(model.Part[FDFT_Effect], model.Part[FDFT_Accumulation]); break;
        case FDFS_RenderGlobalPostprocess:
        case FDFS_QueueOutput: model.Output = model[FDFT_Accumulation]; break;
        }
    }
}

std::string Describe(const std::vector<FStandIn>& effects, FRounding rounding, bool global)
{
    static const char* const draws[] = {"blends 0.6", "writes 0.6", "writes 1"};
    static const char* const areas[] = {"whole", "whole said", "part said", "nothing said"};
    std::ostringstream out;
    out << (rounding == FRounding::Nearest ? "to nearest" : "toward zero") << (global ? ", global post-process" : "");
    for (const FStandIn& e : effects)
        out << " | route " << int(e.Route) << " opacity " << e.Opacity << " value " << e.Value << ", " << draws[e.Draw] << ", "
            << areas[e.Area] << (e.WritesAuxiliaries ? ", writes B and C" : "") << (e.Declines ? ", declines" : "");
    return out.str();
}

// Runs frames through both orders and keeps the first few that differ.
class FFrameComparer
{
public:
    void Run(const std::vector<FStandIn>& effects, FRounding rounding, bool global)
    {
        Facts.clear();
        for (const FStandIn& effect : effects)
            Facts.push_back(effect.Facts());
        FDemoFrameInputs inputs;
        if (global)
        {
            inputs.GlobalPostprocess = uint32_t(Facts.size());
            Facts.emplace_back();
        }
        inputs.Effects = Facts.data();
        inputs.EffectCount = Facts.size();
        inputs.HasEffectTarget = inputs.HasAccumulation = true;
        Plan.Build(inputs);

        FModel plain = Start(rounding);
        FModel planned = plain;
        PlainFrame(plain, effects);
        PlannedFrame(planned, effects, Plan, &DrawnComposited);
        ++Frames;
        for (const FDemoFrameStep& step : Plan.GetSteps())
            ++Kinds[step.Kind];
        static const char* const names[] = {"aux 0", "aux 1", "effect target", "accumulation", "scratch 0", "scratch 1"};
        std::string differing;
        for (int target = 0; target < 6; ++target)
            if (!(plain[FDemoFrameTarget(target)] == planned[FDemoFrameTarget(target)]))
                differing += std::string(" ") + names[target];
        if (!(plain.Output == planned.Output))
            differing += " output";
        if (differing.empty())
            return;
        if (++Differing <= 5)
            Reports.push_back(Describe(effects, rounding, global) + ": differs in" + differing);
    }

    size_t Frames = 0, Differing = 0;
    // How often each kind of step was planned, and how often an effect drew its composite.
    size_t Kinds[FDFS_QueueOutput + 1] = {};
    size_t DrawnComposited = 0;
    std::vector<std::string> Reports;

private:
    FDemoFramePlan Plan;
    std::vector<FDemoFrameEffect> Facts;
};

// Every stand-in: each route, opacity, draw, area, and with and without B and C and a declined
// composite. With `every`, each with every value; otherwise the values turn from `turn` on, and
// the two fade opacities take turns as one.
template <typename FVisit>
void ForEachStandIn(bool every, size_t turn, FVisit&& visit)
{
    FStandIn e;
    size_t index = turn;
    const float turned[] = {Opacities[0], Opacities[2], Opacities[turn % 2 ? 1 : 3]};
    const std::vector<float> opacities = every ? std::vector<float>(std::begin(Opacities), std::end(Opacities))
                                               : std::vector<float>(std::begin(turned), std::end(turned));
    for (uint8_t route : Routes)
        for (float opacity : opacities)
            for (int draw = 0; draw < 3; ++draw)
                for (int area = 0; area < 4; ++area)
                    for (int flags = 0; flags < 4; ++flags)
                        for (size_t value = 0; value < (every ? 4u : 1u); ++value)
                        {
                            e.Route = route;
                            e.Opacity = opacity;
                            e.Draw = FDraw(draw);
                            e.Area = FArea(area);
                            e.WritesAuxiliaries = flags & 1;
                            e.Declines = flags & 2;
                            // Scattered, so that no value keeps to one kind of stand-in.
                            e.Value = Values[every ? value : (index++ * 0x9E3779B97F4A7C15ull) >> 62];
                            visit(e);
                        }
}

void ExpectNoneDiffer(const FFrameComparer& comparer, bool everyShortcut = true)
{
    // Every shortcut was taken (they need a later effect), and an effect both drew its
    // composite and declined it.
    for (FDemoFrameStepKind kind : {FDFS_RenderOpaque, FDFS_RenderComposited, FDFS_CompositeRect, FDFS_CompositeCopy, FDFS_Swap})
        EXPECT_TRUE(!everyShortcut || comparer.Kinds[kind] > 0) << "step kind " << int(kind);
    EXPECT_TRUE(!everyShortcut || comparer.DrawnComposited > 0);
    EXPECT_TRUE(!everyShortcut || comparer.DrawnComposited < comparer.Kinds[FDFS_RenderComposited]);
    EXPECT_EQ(comparer.Differing, 0u) << "of " << comparer.Frames << " frames";
    for (const std::string& report : comparer.Reports)
        ADD_FAILURE() << report;
}

} // namespace

TEST(FDemoFramePlanModelTest, HalfFloatsRoundAsDevicesDo)
{
    struct FCase
    {
        float Value;
        uint16_t Nearest, TowardZero;
    };
    // 0.7 lies between 0x399A (0.7001953) and 0x3999 (0.6997070), nearer the first; 65519 rounds
    // to the largest half, 65520 (half-way to 65536) to infinity; 2^-25 is half the least step.
    for (const FCase& c : {FCase{0.7f, 0x399A, 0x3999}, FCase{-0.7f, 0xB99A, 0xB999}, FCase{1.5f, 0x3E00, 0x3E00},
             FCase{65519.0f, 0x7BFF, 0x7BFF}, FCase{65520.0f, 0x7C00, 0x7BFF}, FCase{Infinity, 0x7C00, 0x7C00},
             FCase{std::ldexp(3.0f, -25), 0x0002, 0x0001}, FCase{std::ldexp(1.0f, -25), 0x0000, 0x0000},
             FCase{std::ldexp(1.0f, -14), 0x0400, 0x0400}, FCase{std::ldexp(2047.0f, -25), 0x0400, 0x03FF},
             FCase{1.0f + std::ldexp(1.0f, -11), 0x3C00, 0x3C00}, FCase{1.0f + std::ldexp(3.0f, -11), 0x3C02, 0x3C01}})
    {
        EXPECT_EQ(ToHalf(c.Value, FRounding::Nearest), c.Nearest) << c.Value;
        EXPECT_EQ(ToHalf(c.Value, FRounding::TowardZero), c.TowardZero) << c.Value;
    }
    EXPECT_EQ(HalfToFloat(0x399A), 0.7001953125f);
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isnan(HalfToFloat(ToHalf(std::numeric_limits<float>::quiet_NaN(), FRounding::Nearest))));
}

// What the targets hold unrounded: every half value, and nothing between two of them.
TEST(FDemoFramePlanModelTest, TheTargetsHoldExactlyTheHalfValues)
{
    for (uint32_t half = 0; half < 0x10000; ++half)
    {
        const float value = HalfToFloat(uint16_t(half));
        if (std::isnan(value))
            EXPECT_FALSE(IsHeldByDemoFrameTarget(value));
        else
            ASSERT_TRUE(IsHeldByDemoFrameTarget(value)) << std::hex << half;
    }
    for (float value : {0.7f, 0.1f, 1.0f / 3.0f, 65504.0f + 16.0f, 1.0f + std::ldexp(1.0f, -11), std::ldexp(1.0f, -25), 1e-30f})
        EXPECT_FALSE(IsHeldByDemoFrameTarget(value)) << value;
}

// Every frame of one effect, with every value, both roundings, with and without the global
// post-process.
TEST(FDemoFramePlanModelTest, EveryFrameOfOneEffectLeavesTheBitsOfThePlainOrder)
{
    FFrameComparer comparer;
    std::vector<FStandIn> effects(1);
    ForEachStandIn(true, 0, [&](const FStandIn& e) {
        effects[0] = e;
        for (FRounding rounding : {FRounding::Nearest, FRounding::TowardZero})
            for (bool global : {false, true})
                comparer.Run(effects, rounding, global);
    });
    ExpectNoneDiffer(comparer, false);
}

// Every pair of stand-ins; the values and the rounding turn from frame to frame, so that every
// value meets every kind of effect before and after it.
TEST(FDemoFramePlanModelTest, EveryFrameOfTwoEffectsLeavesTheBitsOfThePlainOrder)
{
    FFrameComparer comparer;
    std::vector<FStandIn> effects(2);
    size_t turn = 0;
    ForEachStandIn(false, 0, [&](const FStandIn& first) {
        effects[0] = first;
        ForEachStandIn(false, ++turn, [&](const FStandIn& second) {
            effects[1] = second;
            comparer.Run(effects, turn % 2 ? FRounding::Nearest : FRounding::TowardZero, false);
        });
    });
    ExpectNoneDiffer(comparer);
}

// Three effects drawn at random from the same stand-ins (a fixed seed).
TEST(FDemoFramePlanModelTest, FramesOfThreeEffectsLeaveTheBitsOfThePlainOrder)
{
    std::vector<FStandIn> all;
    ForEachStandIn(true, 0, [&](const FStandIn& e) { all.push_back(e); });
    std::mt19937 random(77);
    std::uniform_int_distribution<size_t> pick(0, all.size() - 1);
    FFrameComparer comparer;
    std::vector<FStandIn> effects(3);
    for (int frame = 0; frame < 200000; ++frame)
    {
        for (FStandIn& e : effects)
            e = all[pick(random)];
        comparer.Run(effects, frame % 2 ? FRounding::Nearest : FRounding::TowardZero, frame % 3 == 0);
    }
    ExpectNoneDiffer(comparer);
}
