#include "DemoPlayerRenderTestSupport.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/DemoPlayerEffectText.h"
#include "Player/DemoPlayerEffectVideo.h"
#include "ASManager/ASManager.h"
#include "Renderer/FrameProfiler.h"
#include "Renderer/Tests/RendererTestSupport.h"
#include "Text2D/D3D11On12.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace
{
// The ink of a text laid out by Pango itself, in pixels from the layout's top-left corner:
// the font (an absolute size in pixels, unhinted, at 96 dots an inch) and box (its width,
// broken at words or characters) the text effect gives its layout. Where the glyphs lie depends
// on the release's Pango, HarfBuzz and fonts; the effect must draw them where this says.
PangoRectangle PangoInkOf(const char* text, const char* family, int32_t size, bool italic, double width)
{
    PangoFontMap* fontMap = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(fontMap);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(context, 96.0);
    pango_context_set_round_glyph_positions(context, FALSE);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, family);
    pango_font_description_set_absolute_size(description, double(size) * PANGO_SCALE);
    pango_font_description_set_style(description, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_width(layout, int(std::lround(width * PANGO_SCALE)));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text, -1);
    PangoRectangle ink;
    pango_layout_get_extents(layout, &ink, nullptr);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(fontMap);
    return ink;
}
} // namespace

TEST_F(FDemoPlayerRenderTest, TargetsAreTheWindowSizeHalfFloatTargets)
{
    Start(40, 24);
    FComPointer<FPooledRendertarget>* targets[] = {&Player->AuxTarget0, &Player->AuxTarget1, &Player->EffectTarget,
        &Player->AccumulationTarget, &Player->ScratchTarget0, &Player->ScratchTarget1};
    for (FComPointer<FPooledRendertarget>* target : targets)
    {
        ASSERT_TRUE(*target);
        EXPECT_EQ((*target)->GetDesc().Width, 40);
        EXPECT_EQ((*target)->GetDesc().Height, 24);
        EXPECT_EQ((*target)->GetDesc().Format, int32_t(FRHIPF_R16G16B16A16Float));
        EXPECT_EQ((*target)->GetDesc().UnorderedAccess, 1);
        for (FComPointer<FPooledRendertarget>* other : targets)
            if (other != target)
            {
                EXPECT_NE(target->Get(), other->Get());
            }
    }
}

// Each route mode: the targets handed to the effect, and the pixel that reaches the output
// after a blue opaque effect and the probe at opacity 0.5 (half-way through a linear fade-in).
TEST_F(FDemoPlayerRenderTest, RouteModesByTheirTargetsAndPixels)
{
    Start();
    const double colour[4] = {0.8, 0.4, 0.2, 0.5};
    const double below[3] = {0.0, 0.0, 1.0};
    struct FMode
    {
        bool Composites, Opaque, Add;
        FComPointer<FPooledRendertarget> FDemoPlayer::*A, FDemoPlayer::*B, FDemoPlayer::*C;
    };
    using P = FDemoPlayer;
    const FMode modes[] = {
        {true, true, false, &P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1},
        {true, false, false, &P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1},
        {true, true, true, &P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1},
        {false, false, false, &P::AuxTarget0, &P::ScratchTarget0, &P::ScratchTarget1},
        {false, false, false, &P::AuxTarget1, &P::ScratchTarget0, &P::ScratchTarget1},
        {true, true, false, &P::EffectTarget, &P::AuxTarget0, &P::AuxTarget1},
        {true, true, false, &P::EffectTarget, &P::ScratchTarget0, &P::AccumulationTarget},
        {true, false, false, &P::EffectTarget, &P::AuxTarget0, &P::AuxTarget1},
        {false, false, false, &P::EffectTarget, &P::ScratchTarget0, &P::ScratchTarget1},
    };
    // Halfway through a 30-frame fade from frame 30, and at its end.
    for (const double opacity : {0.5, 1.0})
    for (uint8_t mode = 0; mode < 9; ++mode)
    {
        const FMode& m = modes[mode];
        Player->ClearEffects();
        Add(0, 100, FDPET_Image, FVector4DFloat(0, 0, 1, 1));
        FProbeEffect* probe = Add(30, 100, FDPET_Image, FVector4DFloat(0.8f, 0.4f, 0.2f, 0.5f));
        probe->RouteMode = mode;
        probe->FadeInEasing = 1;
        probe->FadeInSeconds = 1.0f;
        const std::array<int, 4> pixel = Centre(Frame(float(1.0 + opacity)));

        double expected[3] = {below[0], below[1], below[2]};
        if (m.Composites)
        {
            const double alpha = (m.Opaque ? 1.0 : colour[3]) * opacity;
            for (int i = 0; i < 3; ++i)
                expected[i] = m.Add ? std::min(1.0, colour[i] * opacity + below[i]) : colour[i] * alpha + below[i] * (1.0 - alpha);
        }
        ExpectPixel(pixel, expected, "mode " + std::to_string(mode) + " opacity " + std::to_string(opacity));
        EXPECT_EQ(probe->Targets[0], (Player.get()->*m.A).Get()) << int(mode);
        EXPECT_EQ(probe->Targets[1], (Player.get()->*m.B).Get()) << int(mode);
        EXPECT_EQ(probe->Targets[2], (Player.get()->*m.C).Get()) << int(mode);
    }
}

// Each frame composites onto a transparent black accumulation, also after a frame whose
// opaque effect at full opacity replaced all of it: here a half-transparent green blended
// alone shows half green and nothing of the red before it.
TEST_F(FDemoPlayerRenderTest, EachFrameStartsFromATransparentAccumulation)
{
    Start();
    FProbeEffect* red = Add(0, 100, FDPET_Image, FVector4DFloat(1, 0, 0, 1));
    const double opaqueRed[3] = {1.0, 0.0, 0.0};
    ExpectPixel(Centre(Frame(1.0f)), opaqueRed, "the red frame");
    red->Enabled = false;
    FProbeEffect* green = Add(0, 100, FDPET_Image, FVector4DFloat(0, 1, 0, 0.5f));
    green->RouteMode = 1;
    const double halfGreen[3] = {0.0, 0.5, 0.0};
    ExpectPixel(Centre(Frame(1.0f)), halfGreen, "the green frame after it");
}

// An effect that waits for its preparation (a reload or a replacement while the player runs)
// is left out of the frame: here one that would cover the frame with opaque black. Once
// prepared and warmed up it is drawn.
TEST_F(FDemoPlayerRenderTest, AnEffectWaitingForPreparationDoesNotBlankTheFrame)
{
    Start();
    Add(0, 100, FDPET_Image, FVector4DFloat(1, 0, 0, 1));
    FProbeEffect* waiting = Add(0, 100, FDPET_Image, FVector4DFloat(0, 0, 0, 1));
    Player->EffectsToPrepare.push_back(waiting);
    const double red[3] = {1.0, 0.0, 0.0}, black[3] = {0.0, 0.0, 0.0};
    ExpectPixel(Centre(Frame(1.0f)), red, "waiting");
    EXPECT_EQ(waiting->Renders, 0);
    EXPECT_FALSE(Player->PrepareNext());
    ExpectPixel(Centre(Frame(1.0f)), black, "prepared");
    EXPECT_EQ(waiting->Renders, 1);
}

// Frames are inclusive at both ends; a frame half-way outside is not drawn.
TEST_F(FDemoPlayerRenderTest, FrameBoundsAreInclusive)
{
    Start();
    FProbeEffect* probe = Add(90, 210, FDPET_Image, FVector4DFloat(1, 0, 0, 1));
    FProbeEffect* spec = Add(100, 200, FDPET_Image, FVector4DFloat(0, 1, 0, 1));
    spec->Enabled = 0;
    const struct
    {
        float Time;
        bool Drawn;
    } cases[] = {{89.5f / 30.0f, false}, {3.0f, true}, {90.5f / 30.0f, true}, {7.0f, true}, {210.5f / 30.0f, false}, {-1.0f, false}};
    for (const auto& c : cases)
    {
        const int before = probe->Renders;
        const std::array<int, 4> pixel = Centre(Frame(c.Time));
        EXPECT_EQ(probe->Renders - before, c.Drawn ? 1 : 0) << c.Time;
        EXPECT_EQ(pixel[0], c.Drawn ? 255 : 0) << c.Time;
    }
    // At frame 99.5 a range starting at 100 is not drawn (lo 99, hi 100).
    probe->Enabled = 0;
    spec->Enabled = 1;
    EXPECT_EQ(Centre(Frame(99.5f / 30.0f))[1], 0);
    EXPECT_EQ(spec->Renders, 0);
    EXPECT_EQ(Centre(Frame(100.0f / 30.0f + 1e-6f))[1], 255); // frame just above 100: lo 100, hi 101
    EXPECT_EQ(spec->Renders, 1);
}

// A cut: the first effect's last frame (60) is the second's first. The first is drawn there
// like every effect in its range, also when the second, opaque at full opacity, replaces the
// effect target and the accumulation: what it leaves in its other targets stays for later
// effects, and the next frame's time is not known.
TEST_F(FDemoPlayerRenderTest, AnEffectAtItsLastFrameUnderACutIsDrawn)
{
    Start();
    struct FCase
    {
        const char* Name;
        int32_t FirstEnd;
        uint8_t FirstRoute;
        bool FirstAlways;
        bool SecondReplaces;
        float SecondFadeIn;
        int Red; // of the output's centre
    };
    const FCase cases[] = {
        {"cut", 60, 0, false, true, 0.0f, 0},
        {"the second draws over the target", 60, 0, false, false, 0.0f, 0},
        {"the first goes on", 90, 0, false, true, 0.0f, 0},
        {"the second fades in", 60, 0, false, true, 4.0f, 255},
        {"the first is always drawn", 60, 0, true, true, 0.0f, 0},
        {"the first reads the accumulation", 60, 6, false, true, 0.0f, 0},
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Player->ClearEffects();
        FProbeEffect* first = Add(0, c.FirstEnd, FDPET_Image, FVector4DFloat(1, 0, 0, 1));
        first->RouteMode = c.FirstRoute;
        first->Always = c.FirstAlways;
        FProbeEffect* second = Add(60, 120, FDPET_Image, FVector4DFloat(0, 1, 0, 1));
        second->Replaces = c.SecondReplaces;
        if (c.SecondFadeIn > 0.0f)
        {
            second->FadeInEasing = 1;
            second->FadeInSeconds = c.SecondFadeIn;
        }
        const std::array<int, 4> pixel = Centre(Frame(2.0f));
        EXPECT_EQ(first->Renders, 1);
        EXPECT_EQ(second->Renders, 1);
        // The second's green over black, or at its first fade-in frame (opacity 0) the red.
        EXPECT_EQ(pixel[0], c.Red);
        EXPECT_EQ(pixel[1], c.SecondFadeIn > 0.0f ? 0 : 255);
    }
}

TEST_F(FDemoPlayerRenderTest, AlwaysRenderedAndZeroOpacityRenderButAreNotComposited)
{
    Start();
    FProbeEffect* always = Add(100, 200, FDPET_Image, FVector4DFloat(1, 0, 0, 1));
    always->Always = true;
    EXPECT_EQ(Centre(Frame(1.0f))[0], 0);
    EXPECT_EQ(always->Renders, 1);
    Clock.Preroll = true;
    EXPECT_EQ(Centre(Frame(4.0f))[0], 255);
    EXPECT_TRUE(always->Preroll);

    // A quadratic fade-in is 0 at the first frame.
    Player->ClearEffects();
    FProbeEffect* fading = Add(30, 100, FDPET_Image, FVector4DFloat(0, 1, 0, 1));
    fading->FadeInEasing = 2;
    EXPECT_EQ(Centre(Frame(1.0f))[1], 0);
    EXPECT_EQ(fading->Renders, 1);
}

TEST_F(FDemoPlayerRenderTest, LastGlobalPostprocessInRangeTakesTheAccumulation)
{
    Start();
    Add(0, 100, FDPET_Image, FVector4DFloat(1, 0, 0, 1));
    FProbeEffect* early = Add(0, 100, FDPET_GlobalPP, FVector4DFloat(0, 1, 0, 1));
    FProbeEffect* late = Add(0, 100, FDPET_GlobalPP, FVector4DFloat(0, 1, 0, 1));
    FProbeEffect* disabled = Add(0, 100, FDPET_GlobalPP, FVector4DFloat(0, 1, 0, 1));
    disabled->Enabled = 0;
    FProbeEffect* outside = Add(200, 300, FDPET_GlobalPP, FVector4DFloat(0, 1, 0, 1));
    outside->Always = true;

    // The global effect writes the output itself: nothing is queued, the output keeps its clear.
    const std::array<int, 4> pixel = Centre(Frame(1.0f, 0, 0, 1));
    EXPECT_EQ(pixel, (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(early->Renders, 0);
    EXPECT_EQ(disabled->Renders, 0);
    EXPECT_EQ(outside->Renders, 0);
    ASSERT_EQ(late->Renders, 1);
    EXPECT_EQ(late->Targets[0], Player->AccumulationTarget.Get());
    EXPECT_EQ(late->Targets[1], nullptr);
    EXPECT_EQ(late->Targets[2], nullptr);

    // None in range: the accumulation is queued as a plain quad.
    EXPECT_EQ(Centre(Frame(5.0f, 0, 0, 1)), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(Centre(Frame(3.0f, 0, 0, 1)), (std::array<int, 4>{0, 0, 255, 255}));
    early->Enabled = late->Enabled = 0;
    EXPECT_EQ(Centre(Frame(1.0f, 0, 0, 1)), (std::array<int, 4>{255, 0, 0, 255}));
}

TEST_F(FDemoPlayerRenderTest, PreparationOneStepPerCallAndDeferredDeletes)
{
    Start();
    EXPECT_FALSE(Player->PrepareNext());
    FProbeEffect* first = Add(0, 10, FDPET_Image, FVector4DFloat(0, 0, 0, 0));
    first->Name = "first";
    first->ReadyAfter = 1;
    FProbeEffect* second = Add(0, 10, FDPET_Image, FVector4DFloat(0, 0, 0, 0));
    second->Name = "second";
    Player->EffectsToPrepare = {first, second};
    EXPECT_FALSE(Player->IsPrepared());
    EXPECT_TRUE(Player->PrepareNext());
    EXPECT_TRUE(Player->PrepareNext());
    EXPECT_FALSE(Player->PrepareNext());
    EXPECT_TRUE(Player->IsPrepared());
    EXPECT_EQ(Log, (std::vector<std::string>{"first prepare", "first ready?", "first continue", "first ready?", "first warmup",
                       "second prepare", "second ready?", "second warmup"}));

    // Queued deletions go at the first frame at which they are ready; ClearEffects leaves them.
    Log.clear();
    Player->EffectsToDelete.push_back(std::move(Player->Effects[0]));
    Player->Effects.erase(Player->Effects.begin());
    first->ReadyAfter = 1;
    Player->ClearEffects();
    Log.clear();
    Frame(0.0f);
    EXPECT_EQ(Player->EffectsToDelete.size(), 1u);
    Frame(0.0f);
    EXPECT_TRUE(Player->EffectsToDelete.empty());
    EXPECT_EQ(Log, (std::vector<std::string>{"first ready?", "first ready?", "first release", "first destroyed"}));
}

// The image effect: "Rect" (0.25, 0.25, 0.75, 0.75) covers x 400 to 1200 and y 225 to 675 of
// the canvas; without a file the quad shows the plain colour.
TEST_F(FDemoPlayerRenderTest, ImageRectangleAndTransparentColour)
{
    Start(160, 90);
    auto* image = static_cast<FDemoPlayerEffectImage*>(Player->CreateEffect(FDPET_Image, true, -1));
    while (Player->PrepareNext()) {}
    const float red[4] = {1, 0, 0, 1};
    std::copy(red, red + 4, image->FindParameter(0)->Value);
    const float rect[4] = {0.25f, 0.25f, 0.75f, 0.75f};
    std::copy(rect, rect + 4, image->FindParameter(2)->Value);
    Clear(Player->EffectTarget, 0, 0, 0, 1);
    const std::vector<uint8_t> pixels = Frame(1.0f);
    EXPECT_EQ(TexelAt(pixels, 160, 41, 45)[0], 255);
    EXPECT_EQ(TexelAt(pixels, 160, 38, 45)[0], 0);
    EXPECT_EQ(TexelAt(pixels, 160, 118, 66)[0], 255);
    EXPECT_EQ(TexelAt(pixels, 160, 121, 45)[0], 0);
    EXPECT_EQ(TexelAt(pixels, 160, 80, 23)[0], 255);
    EXPECT_EQ(TexelAt(pixels, 160, 80, 21)[0], 0);

    // Alpha 0 draws nothing, while the effect's target is still composited.
    image->FindParameter(0)->Value[3] = 0.0f;
    Clear(Player->EffectTarget, 0.2f, 0.2f, 0.2f, 1);
    EXPECT_NEAR(TexelAt(Frame(1.0f), 160, 80, 45)[0], 51, 1);
}

// The text starts where "PositionX" and "PositionY" put it; at 1.0 the texture stays empty.
TEST_F(FDemoPlayerRenderTest, TextPlacedByItsPosition)
{
    Start(320, 180, true);
    auto* text = static_cast<FDemoPlayerEffectText*>(Player->CreateEffect(FDPET_Text, true, -1));
    text->Text = "MMMM";
    text->SetFont("DejaVu Sans", 40, 0, 1);
    while (Player->PrepareNext()) {}
    ASSERT_TRUE(text->TextTexture);
    ASSERT_TRUE(text->Font);
    const struct
    {
        float X, Y;
    } cases[] = {{0.5f, 0.5f}, {0.25f, 0.0f}, {1.0f, 0.5f}};
    for (const auto& c : cases)
    {
        text->FindParameter(1)->Value[0] = c.X;
        text->FindParameter(2)->Value[0] = c.Y;
        Clear(Player->EffectTarget, 0, 0, 0, 1);
        const std::vector<uint8_t> pixels = Frame(1.0f);
        uint32_t inside = 0, outside = 0;
        for (uint32_t y = 0; y < 180; ++y)
            for (uint32_t x = 0; x < 320; ++x)
            {
                const bool lit = TexelAt(pixels, 320, x, y)[0] > 64;
                const bool inCorner = x >= uint32_t(320 * c.X) && y >= uint32_t(180 * c.Y);
                (inCorner ? inside : outside) += lit ? 1 : 0;
            }
        EXPECT_EQ(outside, 0u) << c.X << "," << c.Y;
        if (c.X < 1.0f)
            EXPECT_GT(inside, 50u) << c.X << "," << c.Y;
        else
            EXPECT_EQ(inside, 0u);
    }
}

// The text is drawn into its texture while the effect is prepared: the first frame that shows
// it draws no 2D (which would make the frame wait for the GPU work before it), and shows the
// text; a new text is drawn at the next frame.
TEST_F(FDemoPlayerRenderTest, TextIsDrawnIntoItsTextureWhileTheDemoLoads)
{
    Start(320, 180, true);
    auto* text = static_cast<FDemoPlayerEffectText*>(Player->CreateEffect(FDPET_Text, true, -1));
    text->Text = "MMMM";
    text->SetFont("DejaVu Sans", 40, 0, 1);
    text->FindParameter(1)->Value[0] = 0.25f;
    text->FindParameter(2)->Value[0] = 0.25f;
    while (Player->PrepareNext()) {}
    ID3D11On12Device* on12 = App->GetDevice()->GetD3D11On12Device();
    ASSERT_NE(on12, nullptr);
    const auto blends = [&] {
        FText2DTransferCounts counts{};
        on12->GetTransferCounts(&counts);
        return counts.Blends;
    };
    const auto lit = [](const std::vector<uint8_t>& pixels) {
        uint32_t count = 0;
        for (uint32_t i = 0; i < 320 * 180; ++i)
            count += TexelAt(pixels, 320, i % 320, i / 320)[0] > 64 ? 1 : 0;
        return count;
    };
    for (const char* shown : {"MMMM", "WWWWWW"})
    {
        SCOPED_TRACE(shown);
        text->Text = shown;
        const uint64_t before = blends();
        Clear(Player->EffectTarget, 0, 0, 0, 1);
        const std::vector<uint8_t> pixels = Frame(1.0f);
        EXPECT_EQ(blends() - before, std::string(shown) == "MMMM" ? 0u : 1u);
        EXPECT_GT(lit(pixels), 200u);
    }
}

// The text's texture is kept from frame to frame: a change of text, font or position shows
// at the next frame as a fresh effect with the same values draws it, and a change of colour
// alone tints the same text.
TEST_F(FDemoPlayerRenderTest, TextShowsEachChangeAtTheNextFrame)
{
    Start(320, 180, true);
    auto lit = [&](const std::vector<uint8_t>& pixels) {
        uint32_t count = 0;
        for (uint32_t i = 0; i < 320 * 180; ++i)
            count += TexelAt(pixels, 320, i % 320, i / 320)[1] > 64 ? 1 : 0;
        return count;
    };
    struct FState
    {
        const char* Text;
        float X, Y;
        int32_t Size;
        float Green;
    };
    auto draw = [&](FDemoPlayerEffectText* text, const FState& state) {
        text->Text = state.Text;
        text->SetFont("DejaVu Sans", state.Size, 0, 1);
        text->FindParameter(0)->Value[1] = state.Green;
        text->FindParameter(1)->Value[0] = state.X;
        text->FindParameter(2)->Value[0] = state.Y;
        Clear(Player->EffectTarget, 0, 0, 0, 1);
        return Frame(1.0f);
    };
    const FState states[] = {{"MMMM", 0.1f, 0.2f, 40, 1.0f}, {"MM", 0.1f, 0.2f, 40, 1.0f}, {"MM", 0.5f, 0.2f, 40, 1.0f},
        {"MM", 0.5f, 0.6f, 40, 1.0f}, {"MM", 0.5f, 0.6f, 24, 1.0f}, {"MM", 0.5f, 0.6f, 24, 0.0f}, {"MMMM", 0.1f, 0.2f, 40, 1.0f}};
    auto* kept = static_cast<FDemoPlayerEffectText*>(Player->CreateEffect(FDPET_Text, true, -1));
    while (Player->PrepareNext()) {}
    std::vector<std::vector<uint8_t>> frames;
    for (const FState& state : states)
        frames.push_back(draw(kept, state));
    Player->ClearEffects();
    for (size_t i = 0; i < std::size(states); ++i)
    {
        SCOPED_TRACE(i);
        auto* fresh = static_cast<FDemoPlayerEffectText*>(Player->CreateEffect(FDPET_Text, true, -1));
        while (Player->PrepareNext()) {}
        const std::vector<uint8_t> expected = draw(fresh, states[i]);
        Player->ClearEffects();
        EXPECT_EQ(frames[i], expected);
        if (states[i].Green > 0.0f)
            EXPECT_GT(lit(frames[i]), 50u);
        else
            EXPECT_EQ(lit(frames[i]), 0u);
    }
    // Each change shows: no two neighbouring states give the same frame.
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_NE(frames[i], frames[i - 1]) << i;
}

// The text drawn over what the target holds: every pixel is the target's colour blended with
// the text texture's texel tinted by the colour, worked out here from the two read back, also
// for glyphs that reach back before the text's corner (italics) or above it (accents): the ink
// starts where Pango's own layout of the text puts it, on any release.
TEST_F(FDemoPlayerRenderTest, TextBlendsOverTheTargetAtEveryPixel)
{
    Start(320, 180, true);
    auto* text = static_cast<FDemoPlayerEffectText*>(Player->CreateEffect(FDPET_Text, true, -1));
    text->Text = "\xC3\x89jfMW\xC3\x85";
    text->SetFont("DejaVu Sans", 40, 1, 0);
    while (Player->PrepareNext()) {}
    const float colour[4] = {1.0f, 0.5f, 0.25f, 0.8f};
    const float below[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    auto half = [](const std::vector<uint8_t>& bytes, size_t index) {
        const uint16_t h = uint16_t(bytes[index * 2] | (bytes[index * 2 + 1] << 8));
        const int exponent = (h >> 10) & 31, mantissa = h & 1023;
        const double magnitude = exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
        return (h & 0x8000) ? -magnitude : magnitude;
    };
    // The small texts end far from the target's edges; the last wraps into three lines in its
    // box, all of which must be drawn.
    const struct
    {
        float X, Y;
        const char* Text;
        int32_t Size;
    } cases[] = {{0.3f, 0.4f, nullptr, 40}, {0.01f, 0.0f, nullptr, 40}, {0.6f, 0.75f, nullptr, 40},
        {0.1f, 0.2f, "\xC3\x89jfMW\xC3\x85", 14}, {0.7f, 0.1f, "\xC3\x89jf gyp MW\xC3\x85 gyp \xC3\x89jf gyp MW\xC3\x85", 14}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y << " " << c.Size);
        text->Text = c.Text ? c.Text : "\xC3\x89jfMW\xC3\x85";
        text->SetFont("DejaVu Sans", c.Size, 1, 0);
        for (int i = 0; i < 4; ++i)
            text->FindParameter(0)->Value[i] = colour[i];
        text->FindParameter(1)->Value[0] = c.X;
        text->FindParameter(2)->Value[0] = c.Y;
        Clear(Player->EffectTarget, below[0], below[1], below[2], below[3]);
        text->Render(1.0f / 60.0f, 1.0f, Player->EffectTarget, Player->ScratchTarget0, Player->ScratchTarget1, false);
        const std::vector<uint8_t> texels = ReadTextureThrough(App->GetDevice(), text->TextTexture.Get());
        const std::vector<uint8_t> drawn = ReadTextureThrough(App->GetDevice(), Player->EffectTarget->GetTexture());
        ASSERT_EQ(texels.size(), size_t(320 * 180 * 4));
        ASSERT_EQ(drawn.size(), size_t(320 * 180 * 8));
        uint32_t covered = 0, reachingBack = 0, inkLeft = 320, inkTop = 180;
        for (uint32_t i = 0; i < 320 * 180; ++i)
        {
            const double alpha = texels[i * 4 + 3] / 255.0 * colour[3];
            covered += texels[i * 4 + 3] > 0 ? 1 : 0;
            reachingBack += texels[i * 4 + 3] > 0 && (i % 320 < uint32_t(320 * c.X) || i / 320 < uint32_t(180 * c.Y)) ? 1 : 0;
            if (texels[i * 4 + 3] > 0)
            {
                inkLeft = std::min(inkLeft, i % 320);
                inkTop = std::min(inkTop, i / 320);
            }
            for (int ch = 0; ch < 3; ++ch)
            {
                const double expected = texels[i * 4 + ch] / 255.0 * colour[ch] * alpha + below[ch] * (1.0 - alpha);
                ASSERT_NEAR(half(drawn, i * 4 + ch), expected, 2e-3) << "pixel " << i % 320 << "," << i / 320 << " channel " << ch;
            }
        }
        EXPECT_GT(covered, c.Size == 40 ? 200u : 60u);
        // The first inked pixel from the left and from the top: that of Pango's ink box (the
        // pixel its edge falls in, or the next when the edge only grazes it; antialiasing may
        // reach one before), clipped by the texture's edge.
        const double cornerX = 320.0 * double(c.X), cornerY = 180.0 * double(c.Y);
        const PangoRectangle ink = PangoInkOf(text->Text.c_str(), "DejaVu Sans", c.Size, true, 320.0 - cornerX);
        const double expectedLeft = std::max(0.0, std::floor(cornerX + double(ink.x) / PANGO_SCALE));
        const double expectedTop = std::max(0.0, std::floor(cornerY + double(ink.y) / PANGO_SCALE));
        EXPECT_NEAR(double(inkLeft), expectedLeft, 1.0) << "Pango's ink from x " << cornerX + double(ink.x) / PANGO_SCALE;
        EXPECT_NEAR(double(inkTop), expectedTop, 1.0) << "Pango's ink from y " << cornerY + double(ink.y) / PANGO_SCALE;
        // Where that ink reaches a pixel or more before the corner (within the texture), the
        // pixels there are drawn, and blended as checked above.
        if (expectedLeft + 1.0 < std::floor(cornerX) || expectedTop + 1.0 < std::floor(cornerY))
        {
            EXPECT_GT(reachingBack, 0u);
        }
        uint32_t lowest = 0;
        for (uint32_t i = 0; i < 320 * 180; ++i)
            if (texels[i * 4 + 3] > 0)
                lowest = std::max(lowest, i / 320);
        if (c.Size == 14)
        {
            EXPECT_LT(lowest, 120u); // far from the bottom edge
        }
        if (c.Text && std::string(c.Text).find(' ') != std::string::npos)
        {
            EXPECT_GT(lowest, uint32_t(180 * c.Y) + 2 * c.Size); // ink on the third line
        }
    }
}

// A new font is made at the next draw after the family, size or style changed, not when the
// same values are set again.
TEST_F(FDemoPlayerRenderTest, TextFontIsMadeAgainOnlyWhenItChanged)
{
    Start(64, 36, true);
    auto* text = static_cast<FDemoPlayerEffectText*>(Player->CreateEffect(FDPET_Text, true, -1));
    text->SetFont("DejaVu Sans", 20, 0, 0);
    while (Player->PrepareNext()) {}
    text->FindParameter(1)->Value[0] = 0.0f;
    const FRHIFont* first = text->Font.Get();
    ASSERT_TRUE(first);
    text->SetFont("DejaVu Sans", 20, 0, 0);
    Frame(1.0f);
    EXPECT_EQ(text->Font.Get(), first);
    text->SetFont("DejaVu Sans", 20, 1, 0);
    Frame(1.0f);
    EXPECT_NE(text->Font.Get(), first);
}

// Resizing takes six new targets of the output's new size and tells the prepared effects.
TEST_F(FDemoPlayerRenderTest, ResizeTakesNewTargetsAndTellsPreparedEffects)
{
    Start(32, 18);
    FProbeEffect* prepared = Add(0, 10, FDPET_Image, FVector4DFloat(0, 0, 0, 0));
    prepared->Name = "prepared";
    prepared->Prepared = 1;
    FProbeEffect* waiting = Add(0, 10, FDPET_Image, FVector4DFloat(0, 0, 0, 0));
    waiting->Name = "waiting";
    App->GetDevice()->ResizeVirtualFramebuffer(48, 20);
    Renderer->OnResize();
    FComPointer<FSceneRendererInterface> none;
    Player->Resize(none);
    EXPECT_EQ(Player->AccumulationTarget->GetDesc().Width, 48);
    EXPECT_EQ(Player->ScratchTarget1->GetDesc().Height, 20);
    EXPECT_EQ(Log, (std::vector<std::string>{"prepared resize"}));

    // Shutting the player down releases its targets and the script manager.
    ASSERT_NE(*FASManager::GetInstance(), nullptr);
    Player->Shutdown();
    EXPECT_FALSE(Player->AccumulationTarget);
    EXPECT_TRUE(Player->Effects.empty());
    EXPECT_EQ(*FASManager::GetInstance(), nullptr);
    Player.reset();
}

// Profiled, each effect's rendering and compositing is one scope named by its place and type,
// the compositing a scope inside it; effects outside their range leave no scope.
TEST_F(FDemoPlayerRenderTest, AProfiledFrameTimesEachEffectByItsPlaceAndType)
{
    Start();
    RegisterDemoPlayerEffectTypes();
    Add(0, 100, FDPET_Image, FVector4DFloat(1, 0, 0, 1));
    Add(500, 600, FDPET_Text, FVector4DFloat(0, 1, 0, 1));
    // Blended over the image: the image's composite is read, so both effects composite.
    Add(0, 100, FDPET_Shader, FVector4DFloat(0, 0, 1, 1))->RouteMode = 1;
    std::vector<std::string> scopes;
    ProfiledFrame(1.0f, scopes);
    const std::vector<std::string> expected = {
        "Effect 0 (Display image)", "  Composite", "Effect 2 (Shader effect)", "  Composite", "BeforePresent"};
    EXPECT_EQ(scopes, expected);
}

// An effect's composite is left out when a later effect of the frame replaces the whole
// accumulation (opaque, full opacity, no blending) before anything reads it; the picture is
// the one every composite gives. Kept when the later effect is faded, blended, out of range or
// disabled, or when an effect before the replacement reads the accumulation (route 6).
TEST_F(FDemoPlayerRenderTest, ACompositeReplacedLaterInTheFrameIsLeftOut)
{
    Start();
    RegisterDemoPlayerEffectTypes();
    const double red[3] = {1.0, 0.0, 0.0};
    const double green[3] = {0.0, 1.0, 0.0};
    struct FCase
    {
        const char* Name;
        uint8_t SecondRoute;
        float SecondFadeIn;   // seconds of fade from frame 0: at time 1 s, opacity 1/fade
        bool SecondEnabled;
        int32_t SecondEnd;
        bool AuxBetween;      // an effect into an auxiliary target between the two
        bool ReadsAccumulation; // a route-6 effect between the two, reading the accumulation
        bool FirstComposited;
    };
    const FCase cases[] = {
        {"replaced", 0, 0.0f, true, 100, false, false, false},
        {"replaced past an auxiliary effect", 0, 0.0f, true, 100, true, false, false},
        {"replaced with the auxiliary targets", 5, 0.0f, true, 100, false, false, false},
        {"replacement half faded in", 0, 2.0f, true, 100, false, false, true},
        {"blended over", 1, 0.0f, true, 100, false, false, true},
        {"replacement out of range", 0, 0.0f, true, 20, false, false, true},
        {"replacement disabled", 0, 0.0f, false, 100, false, false, true},
        {"read before the replacement", 0, 0.0f, true, 100, false, true, true},
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Player->ClearEffects();
        Add(0, 100, FDPET_Image, FVector4DFloat(1, 0, 0, 1));
        FProbeEffect* reader = nullptr;
        if (c.AuxBetween)
            Add(0, 100, FDPET_Image, FVector4DFloat(0, 0, 1, 1))->RouteMode = 3;
        if (c.ReadsAccumulation)
        {
            // Draws a transparent colour into the effect target and reads the accumulation.
            reader = Add(0, 100, FDPET_Image, FVector4DFloat(0, 0, 0, 0));
            reader->RouteMode = 6;
            reader->ReadThird = true;
            reader->ReadWidth = Width;
            reader->ReadHeight = Height;
        }
        FProbeEffect* second = Add(0, c.SecondEnd, FDPET_Image, FVector4DFloat(0, 1, 0, 1));
        second->RouteMode = c.SecondRoute;
        second->Enabled = c.SecondEnabled;
        if (c.SecondFadeIn > 0.0f)
        {
            second->FadeInEasing = 1;
            second->FadeInSeconds = c.SecondFadeIn;
        }
        std::vector<std::string> scopes;
        const std::array<int, 4> pixel = Centre(ProfiledFrame(1.0f, scopes));

        ASSERT_GE(scopes.size(), 2u);
        EXPECT_EQ(scopes[0], "Effect 0 (Display image)");
        EXPECT_EQ(scopes[1] == "  Composite", c.FirstComposited);

        // What the output shows: the red image, then the green one by its route at its opacity.
        const bool secondShown = c.SecondEnabled && c.SecondEnd >= 30;
        const double opacity = c.SecondFadeIn > 0.0f ? 1.0 / c.SecondFadeIn : 1.0;
        double expected[3];
        for (int i = 0; i < 3; ++i)
            expected[i] = secondShown ? green[i] * opacity + red[i] * (1.0 - opacity) : red[i];
        ExpectPixel(pixel, expected, c.Name);
        if (reader)
        {
            // The reader saw the red composite in the accumulation.
            EXPECT_EQ(reader->ThirdCentre[0], 1.0f);
            EXPECT_EQ(reader->ThirdCentre[1], 0.0f);
            EXPECT_EQ(reader->ThirdCentre[2], 0.0f);
            EXPECT_EQ(reader->ThirdCentre[3], 1.0f);
        }
    }
}

namespace
{
// A 4 x 2 PNG of RGBA8 texels (bytes r, g, b, a).
std::vector<uint8_t> PngOf(const std::array<std::array<uint8_t, 4>, 8>& texels)
{
    std::vector<uint8_t> out;
    const auto sink = [](void* context, void* bytes, int size) {
        auto* file = static_cast<std::vector<uint8_t>*>(context);
        file->insert(file->end(), static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
    };
    stbi_write_png_to_func(sink, &out, 4, 2, 4, texels.data(), 16);
    return out;
}

} // namespace

// An image whose file is opaque at every texel, drawn at alpha 1 over the whole canvas,
// replaces the effect target: in an opaque route at full opacity (0 and 5) it is drawn
// straight into the accumulation, without a composite, when a later effect replaces the
// effect target before anything reads it. One texel of alpha 254 in the file, an alpha below
// 1, a smaller rectangle or a later effect that draws over the target keep the composite. The
// accumulation is the same on both paths, half float for half float: the file's colour
// (64, 128, 255) times the tint (1, 0.5, 1), alpha 1.
TEST_F(FDemoPlayerRenderTest, AnOpaqueFullCanvasImageIsDrawnStraightIntoTheAccumulationWhereTheTargetIsNotReadAfter)
{
    std::array<std::array<uint8_t, 4>, 8> opaque;
    opaque.fill({64, 128, 255, 255});
    std::array<std::array<uint8_t, 4>, 8> oneTranslucent = opaque;
    oneTranslucent[5][3] = 254;
    ExtraFiles = {{"Images/Opaque.png", PngOf(opaque)}, {"Images/OneTranslucent.png", PngOf(oneTranslucent)}};
    Start();
    struct FCase
    {
        const char* Path;
        uint8_t Route;
        float Alpha;
        float Right;
        bool LaterReplaces;
        bool Direct;
    };
    const FCase cases[] = {
        {"Images/Opaque.png", 0, 1.0f, 1.0f, true, true},
        {"Images/Opaque.png", 5, 1.0f, 1.0f, true, true},
        {"Images/Opaque.png", 0, 1.0f, 1.0f, false, false},
        {"Images/OneTranslucent.png", 0, 1.0f, 1.0f, true, false},
        {"Images/Opaque.png", 0, 0.99f, 1.0f, true, false},
        {"Images/Opaque.png", 0, 1.0f, 0.5f, true, false},
    };
    std::vector<std::array<float, 4>> twoPass;
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.Path) + " route " + std::to_string(c.Route) + " alpha " + std::to_string(c.Alpha) + " right " +
                     std::to_string(c.Right) + (c.LaterReplaces ? "" : ", later reads"));
        Player->ClearEffects();
        auto* image = static_cast<FDemoPlayerEffectImage*>(Player->CreateEffect(FDPET_Image, true, -1));
        image->Path = c.Path;
        image->RouteMode = c.Route;
        image->FadeInSeconds = 0.0f;
        image->FadeOutSeconds = 0.0f;
        while (Player->PrepareNext()) {}
        const float tint[4] = {1.0f, 0.5f, 1.0f, c.Alpha};
        std::copy(tint, tint + 4, image->FindParameter(0)->Value);
        image->FindParameter(2)->Value[2] = c.Right;
        FProbeEffect* later = Add(0, 100, FDPET_Image, FVector4DFloat(0.3f, 0.6f, 0.9f, 0.0f));
        later->RouteMode = 1;
        later->Replaces = c.LaterReplaces;
        Clear(Player->EffectTarget, 0.0f, 1.0f, 0.0f, 1.0f);

        std::vector<std::string> scopes;
        ProfiledFrame(1.0f, scopes);
        const auto own = std::find(scopes.begin(), scopes.end(), "Effect 0 (Display image)");
        ASSERT_NE(own, scopes.end());
        EXPECT_EQ(own + 1 != scopes.end() && own[1] == "  Composite", !c.Direct);
        const std::vector<std::array<float, 4>> texels = HalfTexelsOf(Player->AccumulationTarget->GetTexture());
        ASSERT_EQ(texels.size(), size_t(Width) * Height);
        const double expected[4] = {64.0 / 255.0, 0.5 * 128.0 / 255.0, 1.0, 1.0};
        if (std::string(c.Path) != "Images/Opaque.png")
        {
            // The translucent texel (1, 1) still blends over the green the effect target held:
            // pixel (11, 13) samples it with weight 15/16, alpha 254/255, so green rises by about
            // 15/16 x (1 - 254/255) x (1 - 0.25).
            const double rise = 15.0 / 16.0 * (1.0 / 255.0) * (1.0 - expected[1]);
            EXPECT_NEAR(texels[13 * Width + 11][1] - expected[1], rise, 0.3 * rise);
            continue;
        }
        if (c.Alpha < 1.0f || c.Right < 1.0f)
            continue;
        for (size_t i : {size_t(0), size_t(Width * Height / 2 + 3), texels.size() - 1})
            for (size_t k = 0; k < 4; ++k)
                EXPECT_NEAR(texels[i][k], expected[k], 1e-3) << i << " " << k;
        if (twoPass.empty())
            twoPass = texels;
        else
            EXPECT_EQ(texels, twoPass);
    }
}

// A full-canvas opaque image whose composite adds, blends or fades is drawn into its target and
// composited, also when a later effect replaces the effect target before anything reads it:
// the target rounds each texel times the colour to half floats before the composite reads it,
// which a draw straight into the accumulation would skip. The accumulation holds the composite
// of the file's colour (64, 128, 255) times the tint (1, 0.5, 1) at the opacity o over what was
// accumulated below it.
TEST_F(FDemoPlayerRenderTest, AnAddedOrBlendedOpaqueImageIsCompositedFromItsTarget)
{
    std::array<std::array<uint8_t, 4>, 8> opaque;
    opaque.fill({64, 128, 255, 255});
    ExtraFiles = {{"Images/Opaque.png", PngOf(opaque)}};
    Start();
    struct FCase
    {
        uint8_t Route;
        float FadeIn; // seconds of a linear fade-in: at 1 s, 2 gives o = 0.5
        bool LaterReplaces;
    };
    const FCase cases[] = {{2, 0.0f, true}, {2, 2.0f, true}, {1, 2.0f, true}, {0, 2.0f, true}, {7, 0.0f, true}, {2, 2.0f, false},
        {1, 2.0f, false}};
    const double below[3] = {0.25, 0.5, 0.125};
    const double image[3] = {64.0 / 255.0, 0.5 * 128.0 / 255.0, 1.0};
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "route " << int(c.Route) << " fade-in " << c.FadeIn << (c.LaterReplaces ? "" : ", later reads"));
        Player->ClearEffects();
        Add(0, 100, FDPET_Image, FVector4DFloat(float(below[0]), float(below[1]), float(below[2]), 1.0f));
        auto* effect = static_cast<FDemoPlayerEffectImage*>(Player->CreateEffect(FDPET_Image, true, -1));
        effect->Path = "Images/Opaque.png";
        effect->RouteMode = c.Route;
        effect->FadeInEasing = 1;
        effect->FadeInSeconds = c.FadeIn;
        effect->FadeOutSeconds = 0.0f;
        while (Player->PrepareNext()) {}
        const float tint[4] = {1.0f, 0.5f, 1.0f, 1.0f};
        std::copy(tint, tint + 4, effect->FindParameter(0)->Value);
        FProbeEffect* later = Add(0, 100, FDPET_Image, FVector4DFloat(0.3f, 0.6f, 0.9f, 0.0f));
        later->RouteMode = 1;
        later->Replaces = c.LaterReplaces;

        std::vector<std::string> scopes;
        ProfiledFrame(1.0f, scopes);
        const auto own = std::find(scopes.begin(), scopes.end(), "Effect 1 (Display image)");
        ASSERT_NE(own, scopes.end());
        EXPECT_TRUE(own + 1 != scopes.end() && own[1] == "  Composite");
        const double o = c.FadeIn > 0.0f ? 0.5 : 1.0;
        double expected[4];
        for (int k = 0; k < 3; ++k)
            expected[k] = c.Route == 2 ? below[k] + o * image[k] : image[k] * o + below[k] * (1.0 - o);
        expected[3] = c.Route == 2 ? 1.0 + o : o * o + (1.0 - o);
        const std::vector<std::array<float, 4>> texels = HalfTexelsOf(Player->AccumulationTarget->GetTexture());
        ASSERT_EQ(texels.size(), size_t(Width) * Height);
        for (size_t i = 0; i < texels.size(); ++i)
            for (size_t k = 0; k < 4; ++k)
                ASSERT_NEAR(texels[i][k], expected[k], 2e-3) << "pixel " << i << " channel " << k;
    }
}

// A text drawn over the effect target after the accumulation took a copy of it: the
// accumulation is what compositing the whole target gives, at every pixel (an opaque route
// copies it with alpha 1; a blend mixes it by its alpha over what was accumulated), also when
// an effect drew into the target in between without being composited.
TEST_F(FDemoPlayerRenderTest, TextOverACopiedTargetIsCompositedAsTheWholeTarget)
{
    Start(320, 180, true);
    const double below[3] = {0.2, 0.4, 0.6};
    const double between[3] = {0.9, 0.1, 0.1};
    for (const uint8_t route : {uint8_t(6), uint8_t(0), uint8_t(1)})
        for (const bool drawnBetween : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "route " << int(route) << (drawnBetween ? ", drawn between" : ""));
            Player->ClearEffects();
            Add(0, 100, FDPET_Image, FVector4DFloat(float(below[0]), float(below[1]), float(below[2]), 1.0f));
            // Out of its range: rendered into the effect target, not composited.
            FProbeEffect* other = Add(200, 300, FDPET_Image, FVector4DFloat(float(between[0]), float(between[1]), float(between[2]), 1.0f));
            other->Always = drawnBetween;
            auto* text = static_cast<FDemoPlayerEffectText*>(Player->CreateEffect(FDPET_Text, true, -1));
            text->Text = "\xC3\x89jfMW\xC3\x85";
            text->SetFont("DejaVu Sans", 40, 1, 0);
            text->RouteMode = route;
            text->FadeInSeconds = text->FadeOutSeconds = 0.0f;
            while (Player->PrepareNext()) {}
            const float colour[4] = {1.0f, 0.5f, 0.25f, 0.8f};
            std::copy(colour, colour + 4, text->FindParameter(0)->Value);
            text->FindParameter(1)->Value[0] = 0.3f;
            text->FindParameter(2)->Value[0] = 0.4f;
            Frame(1.0f);
            const std::vector<std::array<float, 4>> target = HalfTexelsOf(Player->EffectTarget->GetTexture());
            const std::vector<std::array<float, 4>> accumulation = HalfTexelsOf(Player->AccumulationTarget->GetTexture());
            ASSERT_EQ(target.size(), size_t(320 * 180));
            ASSERT_EQ(accumulation.size(), target.size());
            const double* under = drawnBetween ? between : below;
            uint32_t inked = 0;
            for (size_t i = 0; i < target.size(); ++i)
            {
                const double alpha = route == 1 ? target[i][3] : 1.0;
                inked += std::fabs(target[i][0] - under[0]) > 0.01 ? 1 : 0;
                for (size_t k = 0; k < 3; ++k)
                    ASSERT_NEAR(accumulation[i][k], target[i][k] * alpha + below[k] * (1.0 - alpha), 2e-3)
                        << "pixel " << i % 320 << "," << i / 320 << " channel " << k;
                ASSERT_NEAR(accumulation[i][3], route == 1 ? alpha * alpha + (1.0 - alpha) : 1.0, 2e-3) << "pixel " << i % 320 << "," << i / 320;
            }
            EXPECT_GT(inked, 200u);
        }
}

// A section change with an uneven time step. At frame 15 the effect of the first section (red,
// replacing its target) is the last to draw into the effect target; a step of the frame delta
// (1/4 s) would bring the second section, which replaces the target too, but the next frame
// comes 1/2 s on, in the third section, whose image draws blue over the left half of the
// effect target and is blended by its alpha. The right half shows what the first section left
// in the effect target: red, alpha 1, whatever the target held before and by either route of
// the first section (a copy, or a copy of an effect that reads the accumulation).
TEST_F(FDemoPlayerRenderTest, ASectionChangeWithAnUnevenTimeStepShowsWhatTheTargetHeld)
{
    Start();
    for (const uint8_t route : {uint8_t(0), uint8_t(6)})
    {
        SCOPED_TRACE(testing::Message() << "route " << int(route));
        Player->ClearEffects();
        FProbeEffect* first = Add(0, 15, FDPET_Image, FVector4DFloat(1, 0, 0, 1));
        first->Replaces = true;
        first->RouteMode = route;
        FProbeEffect* second = Add(16, 25, FDPET_Image, FVector4DFloat(0, 1, 0, 1));
        second->Replaces = true;
        auto* third = static_cast<FDemoPlayerEffectImage*>(Player->CreateEffect(FDPET_Image, true, -1));
        while (Player->PrepareNext()) {}
        third->StartFrame = 26;
        third->EndFrame = 40;
        third->RouteMode = 1;
        const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f}, leftHalf[4] = {0.0f, 0.0f, 0.5f, 1.0f};
        std::copy(blue, blue + 4, third->FindParameter(0)->Value);
        std::copy(leftHalf, leftHalf + 4, third->FindParameter(2)->Value);
        Clear(Player->EffectTarget, 0.0f, 0.5f, 0.5f, 1.0f);

        Clock.Time = 0.5f;
        Player->Render(0.25f);
        EXPECT_EQ(first->Renders, 1);
        Clock.Time = 1.0f;
        Player->Render(0.5f);
        EXPECT_EQ(second->Renders, 0);
        const std::vector<std::array<float, 4>> texels = HalfTexelsOf(Player->AccumulationTarget->GetTexture());
        ASSERT_EQ(texels.size(), size_t(Width) * Height);
        for (uint32_t y : {0u, Height / 2, Height - 1})
        {
            EXPECT_EQ(texels[y * Width + Width / 4], (std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f})) << y;
            EXPECT_EQ(texels[y * Width + 3 * Width / 4], (std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f})) << y;
        }
    }
}

// The video effect without a decoder draws its colour over the whole canvas, blended at alpha 1,
// and replaces its target; before a later effect that replaces the effect target it is drawn
// straight into the accumulation. The accumulation is cleared first, as every frame's is: what
// the last frame left there (here an infinity, which a blend by zero would turn into NaN) does
// not show. The opaque composite leaves the colour (0.25, 0.5, 0.75) with alpha 1.
TEST_F(FDemoPlayerRenderTest, AnEffectDrawnStraightIntoTheAccumulationDrawsOverItsClear)
{
    Start();
    auto* video = static_cast<FDemoPlayerEffectVideo*>(Player->CreateEffect(FDPET_Video, true, -1));
    while (Player->PrepareNext()) {}
    video->FadeInSeconds = video->FadeOutSeconds = 0.0f;
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::copy(colour, colour + 4, video->FindParameter(0)->Value);
    FProbeEffect* later = Add(0, 100, FDPET_Image, FVector4DFloat(0.3f, 0.6f, 0.9f, 0.0f));
    later->RouteMode = 1;
    later->Replaces = true;
    const float infinity = std::numeric_limits<float>::infinity();
    Clear(Player->AccumulationTarget, infinity, infinity, infinity, infinity);
    Clock.Time = 1.0f;
    Player->Render(1.0f / 30.0f);
    const std::vector<std::array<float, 4>> texels = HalfTexelsOf(Player->AccumulationTarget->GetTexture());
    ASSERT_EQ(texels.size(), size_t(Width) * Height);
    for (size_t i : {size_t(0), size_t(Width * Height / 2 + 3), texels.size() - 1})
        EXPECT_EQ(texels[i], (std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f})) << i;
}
