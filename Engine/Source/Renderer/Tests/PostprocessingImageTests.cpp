// Frames through the chain read back and compared with what the settings ask for, computed
// here: exact pass-through, the identity lookup, the tonemapping operators, FXAA on an edge,
// the energy of a bloom, the FFT bloom of an impulse against its kernel, and the settings
// the passes bring back within their loops.

#include "PostprocessingBloomModel.h"
#include "PostprocessingChainFixture.h"
#include "TonemapperCurveReference.h"

#include "Core/Tests/LogCapture.h"
#include "SystemContent/DDSWriter.h"
#include "SystemContent/SystemImages.h"

#include <cstring>
#include <functional>
#include <numeric>

namespace
{
// The identity lookup holds 32 levels per channel stored as bytes; the chain takes it as the
// identity (the levels' rounding is at most half a level of an 8-bit output).
double IdentityLookup(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// What went into the identity lookup, from what came out.
double InverseIdentityLookup(double out)
{
    return out;
}

double SRGBToLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The tonemapping operators by number, as published.
double TonemapReference(int op, double x)
{
    x = std::max(x, 0.0);
    switch (op)
    {
    case 0: // clamp
        return std::min(x, 1.0);
    case 1: // Reinhard
        return x / (1.0 + x);
    case 2: // the ACES film curve fitted by Narkowicz
        return std::clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
    case 3: // Hable's filmic curve, white at 11.2
    {
        auto f = [](double v) {
            const double A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
            return (v * (A * v + C * B) + D * E) / (v * (A * v + B) + D * F) - E / F;
        };
        return std::clamp(f(x) / f(11.2), 0.0, 1.0);
    }
    case 4: // exponential
        return 1.0 - std::exp(-x);
    default: // Hejl and Burgess-Dawson, its display gamma taken off
    {
        const double y = std::max(x - 0.004, 0.0);
        return std::pow((y * (6.2 * y + 0.5)) / (y * (6.2 * y + 1.7) + 0.06), 2.2);
    }
    }
}

float FloatAt(const std::vector<uint8_t>& bytes, uint32_t width, uint32_t x, uint32_t y, int channel)
{
    float v;
    memcpy(&v, bytes.data() + ((size_t(y) * width + x) * 4 + channel) * 4, 4);
    return v;
}

// A source of the given size, black with alpha 1, and a grey value at one texel.
std::vector<float> Impulse(uint32_t size, uint32_t x, uint32_t y, float value)
{
    std::vector<float> texels(size_t(size) * size * 4, 0.0f);
    for (size_t i = 0; i < size_t(size) * size; ++i)
        texels[i * 4 + 3] = 1.0f;
    for (int c = 0; c < 3; ++c)
        texels[(size_t(y) * size + x) * 4 + c] = value;
    return texels;
}

// size x size opaque colours spread over the cube, mostly between the lookup's levels.
std::vector<float> Spread(uint32_t size)
{
    std::vector<float> texels(size_t(size) * size * 4);
    for (uint32_t i = 0; i < size * size; ++i)
    {
        texels[i * 4 + 0] = float(i % 16) / 15.0f;
        texels[i * 4 + 1] = float((i * 7) % 23) / 22.0f;
        texels[i * 4 + 2] = float((i * 13) % 37) / 36.0f;
        texels[i * 4 + 3] = 1.0f;
    }
    return texels;
}

// Every stage off, the clamp operator, exposure 1: colours go through as they are.
FPostprocessingSettings Linear()
{
    FPostprocessingSettings s = QuietSettings();
    s.Tonemapper = 0;
    s.ExposureCtrl = 1.0f;
    s.BloomClamp = 128.0f;
    return s;
}
} // namespace

TEST_F(FPostprocessingChainTest, PassThroughFrameReturnsTheSourceExactly)
{
    // Colours on the lookup's levels, alpha anywhere: with the clamp operator, exposure 1 and
    // neutral grading every byte comes back.
    constexpr uint32_t Size = 32;
    std::vector<float> texels(Size * Size * 4);
    for (uint32_t y = 0; y < Size; ++y)
        for (uint32_t x = 0; x < Size; ++x)
        {
            float* t = &texels[(y * Size + x) * 4];
            t[0] = float(x) / 31.0f;
            t[1] = float(y) / 31.0f;
            t[2] = float((x * 7 + y * 3) % 32) / 31.0f;
            t[3] = float((x * 5 + y * 11) % 256) / 255.0f;
        }
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    FPostprocessingSettings settings = Linear();
    settings.PassThruOnly = 1;
    FComPointer<FPooledRendertarget> target = Target(Size, Size);
    Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
    const std::vector<uint8_t> pixels = Read(target.Get());
    for (uint32_t i = 0; i < Size * Size; ++i)
    {
        const float* t = &texels[i * 4];
        const std::array<int, 4> expected = {ToByte(t[0]), ToByte(t[1]), ToByte(t[2]), ToByte(t[3])};
        ASSERT_EQ(TexelAt(pixels, Size, i % Size, i / Size), expected) << i;
    }
}

TEST_F(FPostprocessingChainTest, IdentityLookupLeavesColoursUnchanged)
{
    // Colours between the lookup's levels too, through the full chain with every stage off.
    constexpr uint32_t Size = 16;
    const std::vector<float> texels = Spread(Size);
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    auto run = [&](const char* lookup) {
        FPostprocessingSettings settings = Linear();
        settings.ColorLUT = lookup;
        FComPointer<FPooledRendertarget> target = Target(Size, Size);
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        return Read(target.Get());
    };
    const std::vector<uint8_t> pixels = run(FPostprocessingSettings::DefaultColorLUTPath);
    for (uint32_t i = 0; i < Size * Size; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(TexelAt(pixels, Size, i % Size, i / Size)[c], ToByte(texels[i * 4 + c]), 1) << i << " channel " << c;
}

TEST_F(FPostprocessingChainTest, EachTonemapperOperatorMatchesItsFormula)
{
    // One input per texel column: greys from dark to far beyond white, and colours.
    const std::vector<std::array<double, 3>> inputs = {{0.02, 0.02, 0.02}, {0.18, 0.18, 0.18}, {0.5, 0.5, 0.5}, {1, 1, 1},
        {2.5, 2.5, 2.5}, {7, 7, 7}, {0.9, 0.3, 0.1}, {0.05, 0.4, 1.6}};
    const uint32_t width = uint32_t(inputs.size());
    std::vector<float> texels;
    for (const auto& in : inputs)
        texels.insert(texels.end(), {float(in[0]), float(in[1]), float(in[2]), 1.0f});
    FComPointer<FRHITexture2D> source = MakeSource(width, 1, texels);
    for (int op = 0; op <= 6; ++op)
    {
        SCOPED_TRACE(op);
        FPostprocessingSettings settings = Linear();
        settings.PassThruOnly = 1;
        settings.Tonemapper = op;
        FComPointer<FPooledRendertarget> target = Target(int32_t(width), 1);
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        const std::vector<uint8_t> pixels = Read(target.Get());
        for (uint32_t x = 0; x < width; ++x)
        {
            std::array<double, 3> mapped{};
            if (op == 5)
                mapped = ParametricTonemapReference(settings, inputs[x].data());
            else
                for (int c = 0; c < 3; ++c)
                    mapped[c] = TonemapReference(op, inputs[x][c]);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(TexelAt(pixels, width, x, 0)[c], ToByte(IdentityLookup(mapped[c])), 1)
                    << "input " << inputs[x][c] << " channel " << c;
        }
    }
}

TEST_F(FPostprocessingChainTest, OperatorAndGlobalGradingMatchTheirFormulasInTheFullComposition)
{
    // The full composition with every stage off, an exposure and a global grading: contrast
    // about the pivot and gain alone (which the chain takes as one curve with the operator,
    // except for the parametric operator and contrast after the exponential one), and with
    // a saturation or hue rotation as well (graded after the operator). All must give the
    // formula.
    const std::vector<std::array<double, 3>> inputs = {{0.02, 0.02, 0.02}, {0.18, 0.18, 0.18}, {0.5, 0.5, 0.5}, {1, 1, 1},
        {2.5, 2.5, 2.5}, {7, 7, 7}, {0.9, 0.3, 0.1}, {0.05, 0.4, 1.6}, {0, 0, 0}, {0.0, 3.0, 0.001}};
    const uint32_t width = uint32_t(inputs.size());
    std::vector<float> texels;
    for (const auto& in : inputs)
        texels.insert(texels.end(), {float(in[0]), float(in[1]), float(in[2]), 1.0f});
    FComPointer<FRHITexture2D> source = MakeSource(width, 1, texels);
    struct FGrading
    {
        float Saturation, Contrast, Gain, Hue;
    };
    for (const FGrading& grading : {FGrading{1.0f, 1.08f, 0.9f, 0.0f}, FGrading{1.0f, 0.7f, 1.2f, 0.0f},
             FGrading{0.6f, 0.9f, 1.1f, 0.0f}, FGrading{1.12f, 1.08f, 1.0f, 0.0f}, FGrading{0.45f, 1.08f, 1.0f, 0.0f},
             FGrading{1.0f, 1.0f, 1.0f, 35.0f}, FGrading{0.8f, 1.2f, 0.9f, -120.0f}})
        for (int op = 0; op <= 6; ++op)
        {
            SCOPED_TRACE(testing::Message() << "operator " << op << ", saturation " << grading.Saturation << ", contrast "
                                            << grading.Contrast << ", gain " << grading.Gain << ", hue " << grading.Hue);
            FPostprocessingSettings settings = Linear();
            settings.Tonemapper = op;
            settings.ExposureCtrl = 1.25f;
            settings.GlobalSaturation = grading.Saturation;
            settings.GlobalContrast = grading.Contrast;
            settings.GlobalGain = grading.Gain;
            settings.GlobalHue = grading.Hue;
            FComPointer<FPooledRendertarget> target = Target(int32_t(width), 1);
            Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
            const std::vector<uint8_t> pixels = Read(target.Get());
            for (uint32_t x = 0; x < width; ++x)
            {
                double exposed[3], mapped[3];
                for (int c = 0; c < 3; ++c)
                    exposed[c] = inputs[x][c] * settings.ExposureCtrl;
                if (op == 5)
                {
                    const std::array<double, 3> m = ParametricTonemapReference(settings, exposed);
                    std::copy(m.begin(), m.end(), mapped);
                }
                else
                    for (int c = 0; c < 3; ++c)
                        mapped[c] = TonemapReference(op, exposed[c]);
                // Rotation about the grey axis, then saturation towards luminance.
                const double angle = grading.Hue * 3.14159265358979 / 180.0, k = 1.0 / std::sqrt(3.0);
                const double co = std::cos(angle), si = std::sin(angle);
                const double along = k * (mapped[0] + mapped[1] + mapped[2]) * (1.0 - co);
                const double rotated[3] = {mapped[0] * co + k * (mapped[2] - mapped[1]) * si + k * along,
                    mapped[1] * co + k * (mapped[0] - mapped[2]) * si + k * along,
                    mapped[2] * co + k * (mapped[1] - mapped[0]) * si + k * along};
                const double luminance = 0.2126 * rotated[0] + 0.7152 * rotated[1] + 0.0722 * rotated[2];
                const double pivot = settings.ContrastPivot;
                for (int c = 0; c < 3; ++c)
                {
                    const double saturated = std::max(luminance + (rotated[c] - luminance) * grading.Saturation, 0.0);
                    const double graded = std::pow(saturated / pivot, double(grading.Contrast)) * pivot * grading.Gain;
                    EXPECT_NEAR(TexelAt(pixels, width, x, 0)[c], ToByte(IdentityLookup(graded)), 1)
                        << "input " << inputs[x][c] << " channel " << c;
                }
            }
        }
}

TEST_F(FPostprocessingChainTest, TheCompositionStretchesTheSourceOverTheViewportWhateverItsSize)
{
    // One row of eight greys. Into a viewport of the source's size each pixel shows its texel
    // (a whole target, or a rectangle starting on a pixel); into one twice as wide, or starting
    // half a pixel over, the pixels between texel centres interpolate linearly (clamped at the
    // ends). Outside a rectangle nothing is drawn.
    constexpr uint32_t Width = 8;
    const double greys[Width] = {0.05, 0.9, 0.2, 0.6, 0.0, 1.0, 0.35, 0.75};
    std::vector<float> texels;
    for (double g : greys)
        texels.insert(texels.end(), {float(g), float(g), float(g), 1.0f});
    FComPointer<FRHITexture2D> source = MakeSource(Width, 1, texels);
    auto sourceAt = [&](double u) { // bilinear at texture coordinate u, clamped
        const double x = std::clamp(u * Width - 0.5, 0.0, double(Width - 1));
        const int i = std::min(int(x), int(Width) - 2);
        return greys[i] + (greys[i + 1] - greys[i]) * (x - i);
    };
    struct FCase
    {
        int32_t TargetWidth;
        float Rect[4]; // right 0: the whole target
    };
    const FCase cases[] = {{8, {0, 0, 0, 1}}, {12, {3, 11, 0, 1}}, {16, {0, 0, 0, 1}}, {12, {2.5f, 10.5f, 0, 1}}};
    for (bool passThrough : {false, true})
        for (const FCase& test : cases)
        {
            SCOPED_TRACE(testing::Message() << (passThrough ? "pass-through" : "full") << ", target " << test.TargetWidth
                                            << ", rectangle " << test.Rect[0] << " to " << test.Rect[1]);
            FPostprocessingSettings settings = Linear();
            settings.PassThruOnly = passThrough ? 1 : 0;
            FComPointer<FPooledRendertarget> target = Target(test.TargetWidth, 1);
            const bool whole = test.Rect[1] == 0.0f;
            Engine->Process(source.Get(), settings, target->GetFramebuffer(), whole ? nullptr : test.Rect, false, false, 1.0f);
            const std::vector<uint8_t> pixels = Read(target.Get());
            const double left = whole ? 0.0 : test.Rect[0], right = whole ? double(test.TargetWidth) : test.Rect[1];
            for (int32_t x = 0; x < test.TargetWidth; ++x)
            {
                const double centre = x + 0.5;
                const std::array<int, 4> texel = TexelAt(pixels, uint32_t(test.TargetWidth), uint32_t(x), 0);
                if (centre < left || centre >= right) // a centre on the right edge is not covered
                {
                    EXPECT_EQ(texel, (std::array<int, 4>{0, 0, 0, 0})) << x;
                    continue;
                }
                const double expected = IdentityLookup(sourceAt((centre - left) / (right - left)));
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(texel[c], ToByte(expected), 1) << x << " channel " << c;
            }
        }
}

TEST_F(FPostprocessingChainTest, FXAASoftensAHardDiagonalEdge)
{
    // Lit above the diagonal (x > y), black below: a staircase one texel high.
    constexpr uint32_t Size = 32;
    std::vector<float> texels(Size * Size * 4, 0.0f);
    for (uint32_t y = 0; y < Size; ++y)
        for (uint32_t x = 0; x < Size; ++x)
        {
            float* t = &texels[(y * Size + x) * 4];
            t[0] = t[1] = t[2] = x > y ? 1.0f : 0.0f;
            t[3] = 1.0f;
        }
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    for (bool luma : {false, true})
    {
        SCOPED_TRACE(luma);
        FComPointer<FPooledRendertarget> target = Target(Size, Size);
        Engine->ApplyFXAA(source.Get(), target->GetFramebuffer(), luma);
        const std::vector<uint8_t> pixels = Read(target.Get());
        double before = 0.0, after = 0.0;
        for (uint32_t y = 1; y + 1 < Size; ++y)
            for (uint32_t x = 1; x + 1 < Size; ++x)
            {
                const int value = TexelAt(pixels, Size, x, y)[1];
                const int original = x > y ? 255 : 0;
                before += original, after += value;
                if (x == y + 1) // the lit texels of the steps darken
                {
                    EXPECT_TRUE(value < 250 && value > 128) << x << "," << y << ": " << value;
                }
                else if (x == y) // the dark ones lighten
                {
                    EXPECT_TRUE(value > 5 && value < 128) << x << "," << y << ": " << value;
                }
                else if (x > y + 2 || x + 2 < y) // away from the edge nothing changes
                {
                    EXPECT_EQ(value, original) << x << "," << y;
                }
            }
        // Softening moves light across the edge; it neither adds nor takes much.
        EXPECT_NEAR(after, before, before * 0.01);
    }
}

TEST_F(FPostprocessingContentTest, TheIdentityLookupIsTheIdentityInEveryComposition)
{
    // Colours between the lookup's 32 levels, into a float target, through the plain
    // compositions (pass-through and full) and a full composition's general form (the
    // directional bloom on, with a threshold that lets nothing through): the same colours, not
    // the levels' byte rounding, which is up to half a level of an 8-bit output away.
    Start({});
    constexpr uint32_t Size = 16;
    const std::vector<float> texels = Spread(Size);
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    struct FCase
    {
        const char* Name;
        bool PassThrough, General;
    };
    for (const FCase& k : {FCase{"pass-through", true, false}, FCase{"full", false, false}, FCase{"general", false, true}})
    {
        SCOPED_TRACE(k.Name);
        FPostprocessingSettings settings = Linear();
        settings.PassThruOnly = k.PassThrough ? 1 : 0;
        if (k.General)
        {
            settings.DirectionalBloomIntensity = 1.0f;
            settings.DirectionalBloomColor = FVector4DFloat(1.0f, 1.0f, 1.0f, 1e6f);
        }
        const std::vector<uint8_t> pixels = RunFloat(source.Get(), settings);
        for (uint32_t i = 0; i < Size * Size; ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(FloatAt(pixels, Size, i % Size, i / Size, c), texels[i * 4 + c], 2e-4) << i << " channel " << c;
    }
}

TEST_F(FPostprocessingContentTest, AGradingLookupRecoloursAsItsTexelsSayExceptInPassThrough)
{
    // A lookup that inverts every channel, in the identity's layout.
    Start({}, [](FPostprocessingTestApplication& app) {
        std::vector<uint32_t> texels = MakeIdentityColorLUT();
        for (uint32_t& t : texels)
            t = (t & 0xFF000000u) | (~t & 0x00FFFFFFu);
        app.Write("Grading/Inverted.dds", MakeDDS2D(1024, 32, texels));
    });
    constexpr uint32_t Size = 8;
    const std::vector<float> texels = Spread(Size);
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    for (bool passThrough : {false, true})
    {
        SCOPED_TRACE(passThrough);
        FPostprocessingSettings settings = Linear();
        settings.PassThruOnly = passThrough ? 1 : 0;
        settings.ColorLUT = "Grading/Inverted.dds";
        FComPointer<FPooledRendertarget> target = Target(Size, Size);
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        const std::vector<uint8_t> pixels = Read(target.Get());
        for (uint32_t i = 0; i < Size * Size; ++i)
            for (int c = 0; c < 3; ++c)
            {
                // Pass-through keeps to the identity whatever lookup the settings name.
                const double identity = IdentityLookup(texels[i * 4 + c]);
                ASSERT_NEAR(TexelAt(pixels, Size, i % Size, i / Size)[c], ToByte(passThrough ? identity : 1.0 - identity), 1)
                    << i << " channel " << c;
            }
    }
}

namespace
{
// A half float of a value that one holds exactly (an eighth of an integer below 32 here).
uint16_t ExactHalf(double value)
{
    if (value == 0.0)
        return 0;
    int exponent = 0;
    const double fraction = std::frexp(value, &exponent); // value = fraction x 2^exponent, fraction in [0.5, 1)
    return uint16_t((exponent + 14) << 10 | uint32_t(std::lround((fraction * 2.0 - 1.0) * 1024.0)));
}
} // namespace

TEST_F(FPostprocessingContentTest, ColoursAboveOneSurviveTheComposedImage)
{
    // A float lookup giving level k of each channel the value k / 8 (up to 3.875): a
    // composition followed by aberration, sharpening or the Kuwahara filter keeps what it
    // writes above 1 through the composed image. Flat images, so that those filters leave a
    // colour as it is; every value here is held exactly by the composed image's packed floats.
    Start({}, [](FPostprocessingTestApplication& app) {
        std::vector<uint16_t> halves;
        for (uint32_t g = 0; g < 32; ++g)
            for (uint32_t b = 0; b < 32; ++b)
                for (uint32_t r = 0; r < 32; ++r)
                    halves.insert(halves.end(), {ExactHalf(r / 8.0), ExactHalf(g / 8.0), ExactHalf(b / 8.0), ExactHalf(1.0)});
        app.Write("Grading/Bright.dds", MakeDDS2DHalf(1024, 32, halves));
    });
    constexpr uint32_t Size = 8;
    const std::array<std::array<int, 3>, 3> levels = {{{31, 20, 12}, {9, 30, 26}, {2, 5, 7}}};
    for (const char* filter : {"aberration", "sharpening", "Kuwahara"})
        for (const std::array<int, 3>& level : levels)
        {
            SCOPED_TRACE(testing::Message() << filter << ", levels " << level[0] << ", " << level[1] << ", " << level[2]);
            FPostprocessingSettings settings = Linear();
            settings.ColorLUT = "Grading/Bright.dds";
            settings.ChromaticAberration = filter[0] == 'a' ? 0.5f : 0.0f;
            settings.SharpenMask = filter[0] == 's' ? 0.5f : 0.0f;
            settings.KuwaharaFactor = filter[0] == 'K' ? 0.5f : 0.0f;
            FComPointer<FRHITexture2D> source = MakeConstant(Size, Size, level[0] / 31.0f, level[1] / 31.0f, level[2] / 31.0f, 1.0f);
            const std::vector<uint8_t> pixels = RunFloat(source.Get(), settings);
            for (uint32_t i = 0; i < Size * Size; ++i)
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(FloatAt(pixels, Size, i % Size, i / Size, c), level[size_t(c)] / 8.0, 1e-3) << i << " channel " << c;
        }
}

TEST_F(FPostprocessingContentTest, ALookupTwoTexelsAwayFromTheIdentityRecoloursThoseTexels)
{
    // The identity lookup is worked out rather than read; a lookup that differs from it in two
    // texels must still be read: colours on those texels' levels come out as the texels say,
    // the others as the identity gives them. Both compositions: the one curve (saturation 1)
    // and the graded one (saturation 0.5, which keeps greys grey).
    constexpr uint32_t R = 5, G = 7, B = 9, Grey = 12, Other = 20;
    Start({}, [](FPostprocessingTestApplication& app) {
        std::vector<uint32_t> texels = MakeIdentityColorLUT();
        texels[G * 1024 + B * 32 + R] = 0xFF00FFFFu;          // r 255, g 255, b 0
        texels[Grey * 1024 + Grey * 32 + Grey] = 0xFFFF00FFu; // r 255, g 0, b 255
        app.Write("Grading/Nearly.dds", MakeDDS2D(1024, 32, texels));
    });
    const float grey = Grey / 31.0f, other = Other / 31.0f;
    const std::vector<float> texels = {R / 31.0f, G / 31.0f, B / 31.0f, 1.0f, grey, grey, grey, 1.0f, other, other, other, 1.0f};
    FComPointer<FRHITexture2D> source = MakeSource(3, 1, texels);
    for (float saturation : {1.0f, 0.5f})
    {
        SCOPED_TRACE(saturation);
        FPostprocessingSettings settings = Linear();
        settings.ColorLUT = "Grading/Nearly.dds";
        settings.GlobalSaturation = saturation;
        FComPointer<FPooledRendertarget> target = Target(3, 1);
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        const std::vector<uint8_t> pixels = Read(target.Get());
        const std::array<int, 4> yellow = {255, 255, 0, 255}, magenta = {255, 0, 255, 255};
        if (saturation == 1.0f)
        {
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(TexelAt(pixels, 3, 0, 0)[c], yellow[c], 1) << c;
        }
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(TexelAt(pixels, 3, 1, 0)[c], magenta[c], 1) << c;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(TexelAt(pixels, 3, 2, 0)[c], ToByte(IdentityLookup(other)), 1) << c;
    }
}

TEST_F(FPostprocessingContentTest, ASingleBrightTexelBloomsWithTheExpectedEnergy)
{
    Start({"System/DefaultLensDirt.jpg"});
    // Exposed, the texel holds E. Half size it is E / 4 in one texel, a quarter E / 16, an
    // eighth E / 64; each bright-pass keeps what lies above its threshold, the blurs keep the
    // sum, and drawn back at full size each texel covers 16 (quarter) or 64 (eighth) pixels:
    // (E - 16 t_large) large colour + (E - 64 t_small) small colour.
    constexpr uint32_t Size = 256, Center = 128;
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, Impulse(Size, Center, Center, 32.0f));
    FPostprocessingSettings settings = Linear();
    settings.ExposureCtrl = 2.0f;
    const double exposed = 64.0;
    const std::vector<uint8_t> plain = RunFloat(source.Get(), settings);
    settings.BloomIntensity = 1.0f;
    const std::vector<uint8_t> bloomed = RunFloat(source.Get(), settings);
    // The blue channel: the lookup interpolates it between its slices in the shader, so that
    // small values come back exactly; the blurred targets' packed floats round some away.
    const FVector4DFloat& large = settings.LargeBloomColor;
    const FVector4DFloat& small = settings.SmallBloomColor;
    double energy = 0.0;
    for (uint32_t y = 0; y < Size; ++y)
        for (uint32_t x = 0; x < Size; ++x)
            energy += InverseIdentityLookup(FloatAt(bloomed, Size, x, y, 2)) - InverseIdentityLookup(FloatAt(plain, Size, x, y, 2));
    const double expected = (exposed - 16.0 * large.w) * large.z + (exposed - 64.0 * small.w) * small.z;
    EXPECT_NEAR(energy, expected, expected * 0.1);
    // Below the thresholds nothing blooms.
    FComPointer<FRHITexture2D> dim = MakeSource(Size, Size, Impulse(Size, Center, Center, 0.3f));
    FPostprocessingSettings off = Linear();
    off.ExposureCtrl = 2.0f;
    const std::vector<uint8_t> dimPlain = RunFloat(dim.Get(), off);
    off.BloomIntensity = 1.0f;
    EXPECT_EQ(RunFloat(dim.Get(), off), dimPlain);
}

TEST_F(FPostprocessingContentTest, ABrightTexelsBloomFollowsItsDownsamplesBrightPassesAndBlurs)
{
    Start({"System/DefaultLensDirt.jpg"});
    // The classic bloom of one bright texel, pixel by pixel, against its stages worked out in
    // doubles (FBloomModel): the large bloom at a quarter of the picture, the small one at an
    // eighth, three rounds of the nine-tap Gaussian on each. 256 x 256 halves exactly down to the
    // eighth; in 256 x 196 the half image (98 rows) is twice the quarter (49) but not four times
    // the eighth (24), so the small bloom's reads fall between texels; 1600 x 900 gives 225
    // quarter rows and 112 eighth ones; in 258 x 197 no size halves exactly but the eighth's
    // width. The chain takes the bright-passes straight from the source when its size is a
    // multiple of four and no other stage reads the half image: the directional bloom does, here
    // with a threshold that lets nothing through. The glow's peak and spread (its mean square
    // distance from the texel) follow the model's too.
    struct FCase
    {
        uint32_t Width, Height, X, Y;
        bool HalfImage;
        const char* LargePass;
        const char* SmallPass;
    };
    const FCase cases[] = {{256, 256, 128, 128, false, "ExtractBloomsFromSource", "ExtractBloom"},
        {256, 196, 128, 98, false, "ExtractBloomsFromSource", "ExtractBloom"},
        {256, 256, 128, 128, true, "DownsampleRGBMinAExp", "ExtractBloomQuarter"},
        {256, 196, 128, 98, true, "DownsampleRGBMinAExp", "ExtractBloomQuarterFiltered"},
        {258, 197, 131, 97, false, "DownsampleRGBMinAExp", "DownsampleRGBMaxA"},
        {1600, 900, 803, 451, false, "ExtractBloomsFromSource", "ExtractBloom"}};
    for (const FCase& k : cases)
    {
        const uint32_t width = k.Width, height = k.Height, cx = k.X, cy = k.Y;
        SCOPED_TRACE(testing::Message() << width << " x " << height << (k.HalfImage ? " through the half image" : ""));
        std::vector<float> texels(size_t(width) * height * 4, 0.0f);
        for (size_t i = 0; i < size_t(width) * height; ++i)
            texels[i * 4 + 3] = 1.0f;
        for (int c = 0; c < 3; ++c)
            texels[(size_t(cy) * width + cx) * 4 + c] = 60.0f;
        FComPointer<FRHITexture2D> source = MakeSource(width, height, texels);
        FPostprocessingSettings settings = Linear();
        settings.ExposureCtrl = 2.0f;
        settings.BloomIntensity = 0.8f;
        settings.LargeBloomColor = FVector4DFloat(1.0f, 1.0f, 1.0f, 0.7f);
        settings.SmallBloomColor = FVector4DFloat(1.0f, 1.0f, 1.25f, 0.5f);
        if (k.HalfImage)
        {
            settings.DirectionalBloomIntensity = 1.0f;
            settings.DirectionalBloomColor = FVector4DFloat(1.0f, 1.0f, 1.0f, 1e6f);
        }
        std::vector<FPostprocessingStep> steps;
        const std::vector<uint8_t> bloomed = RunFloat(source.Get(), settings, &steps);
        for (const char* pass : {k.LargePass, k.SmallPass})
            EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [&](const FPostprocessingStep& s) { return s.Name == pass; }))
                << pass;

        FBloomPlane exposed{int32_t(width), int32_t(height)};
        for (int c = 0; c < 3; ++c)
            exposed.At(int32_t(cx), int32_t(cy), c) = 120.0;
        const FBloomModel model = BloomsOf(exposed, settings.LargeBloomColor.w, settings.SmallBloomColor.w);
        // The blue channel, as the energy test reads it.
        std::vector<double> expected(size_t(width) * height);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                const double u = (x + 0.5) / width, v = (y + 0.5) / height;
                expected[size_t(y) * width + x] = settings.BloomIntensity * (model.Large.Sampled(u, v, 2) * settings.LargeBloomColor.z +
                                                                                model.Small.Sampled(u, v, 2) * settings.SmallBloomColor.z);
            }
        expected[size_t(cy) * width + cx] = 0.0; // the texel itself is white
        const double peak = *std::max_element(expected.begin(), expected.end());
        // The blurs may leave out the three rounds' outermost weights (beyond 8 texels, a quarter
        // of a per cent of the sum, each under 0.71 % of the middle one): what they held is off
        // by that part of the peak at most, and the spread narrower by 2.5 % at most.
        const double dropped = 0.0071 * peak;
        double checked = 0.0, seenPeak = 0.0, seenSum = 0.0, seenSpread = 0.0, spread = 0.0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                if (x == cx && y == cy)
                    continue;
                const double e = expected[size_t(y) * width + x];
                const double seen = InverseIdentityLookup(FloatAt(bloomed, width, x, y, 2));
                const double squared = (double(x) - cx) * (double(x) - cx) + (double(y) - cy) * (double(y) - cy);
                checked += e;
                spread += e * squared;
                seenPeak = std::max(seenPeak, seen);
                seenSum += seen;
                seenSpread += seen * squared;
                ASSERT_NEAR(seen, e, 5e-4 + dropped + e * 0.01) << x << "," << y;
            }
        EXPECT_NEAR(seenPeak, peak, 0.02 * peak);
        EXPECT_NEAR(seenSpread / seenSum, spread / checked, 0.04 * spread / checked);
        // The bloom is well above the tolerance near the texel and spreads most of the energy of
        // the exact halvings (E - 16 t_large + E - 64 t_small, times the intensity and blue
        // colours; reads between texels pass more of the small one through its threshold).
        EXPECT_GT(peak, 0.1);
        EXPECT_GT(checked, 0.8 * (120.0 - 16.0 * 0.7 + 1.25 * (120.0 - 64.0 * 0.5)) * 0.6);
    }
}

TEST_F(FPostprocessingContentTest, TheLensDirtLightsTheBloomWhereItLies)
{
    Start({});
    // The bloom of one bright texel placed on the lens dirt's brightest speck. The blooms'
    // glow, at a quarter of the picture's size, is lit through the dirt (sRGB texels read
    // linearly) at each of its texel centres and read back linearly at full size: the glow times
    // one plus the dirt, where the dirt lies.
    constexpr int32_t Size = 256;
    FRHITexture2D* dirtTexture = Engine->GetLensDirt();
    ASSERT_TRUE(dirtTexture);
    const int32_t dw = int32_t(dirtTexture->Width), dh = int32_t(dirtTexture->Height);
    const std::vector<uint8_t> dirtBytes = ReadTextureThrough(App->GetDevice(), dirtTexture);
    FBloomPlane dirt(dw, dh);
    int32_t brightest = -1;
    for (int32_t y = 0; y < dh; ++y)
        for (int32_t x = 0; x < dw; ++x)
        {
            for (int c = 0; c < 3; ++c)
                dirt.At(x, y, c) = SRGBToLinear(dirtBytes[(size_t(y) * dw + x) * 4 + c] / 255.0);
            // The speck must lie far enough inside for the bloom to keep off the edges.
            const int32_t sx = x * Size / dw, sy = y * Size / dh;
            if (sx >= 48 && sx < Size - 48 && sy >= 48 && sy < Size - 48 &&
                (brightest < 0 || dirt.At(x, y, 2) > dirt.V[size_t(brightest) * 3 + 2]))
                brightest = y * dw + x;
        }
    ASSERT_GE(brightest, 0);
    const int32_t cx = (brightest % dw) * Size / dw, cy = (brightest / dw) * Size / dh;
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, Impulse(Size, uint32_t(cx), uint32_t(cy), 60.0f));
    FPostprocessingSettings settings = Linear();
    settings.ExposureCtrl = 2.0f;
    settings.BloomIntensity = 0.8f;
    settings.LargeBloomColor = FVector4DFloat(1.0f, 1.0f, 1.0f, 0.7f);
    settings.SmallBloomColor = FVector4DFloat(1.0f, 1.0f, 1.25f, 0.5f);
    const std::vector<uint8_t> bloomed = RunFloat(source.Get(), settings);

    FBloomPlane exposed{Size, Size};
    for (int c = 0; c < 3; ++c)
        exposed.At(cx, cy, c) = 120.0;
    const FBloomModel model = BloomsOf(exposed, settings.LargeBloomColor.w, settings.SmallBloomColor.w);
    const FBloomPlane &large = model.Large, &small = model.Small;
    // The glow by quarter texel, with and without the dirt (blue channel).
    FBloomPlane glow(large.W, large.H), bare(large.W, large.H);
    for (int32_t y = 0; y < large.H; ++y)
        for (int32_t x = 0; x < large.W; ++x)
        {
            const double u = (x + 0.5) / large.W, v = (y + 0.5) / large.H;
            const double g = settings.BloomIntensity * (large.Clamped(x, y, 2) * settings.LargeBloomColor.z +
                                                           small.Linear(u * small.W - 0.5, v * small.H - 0.5, 2) *
                                                               settings.SmallBloomColor.z);
            bare.At(x, y, 2) = g;
            glow.At(x, y, 2) = g * (1.0 + dirt.Linear(u * dw - 0.5, v * dh - 0.5, 2));
        }
    // What the blurs may leave out of the three rounds (see the test above).
    const double dropped = 0.0071 * *std::max_element(glow.V.begin(), glow.V.end());
    double dirtLight = 0.0;
    for (int32_t y = 0; y < Size; ++y)
        for (int32_t x = 0; x < Size; ++x)
        {
            if (x == cx && y == cy)
                continue;
            const double u = (x + 0.5) / Size * large.W - 0.5, v = (y + 0.5) / Size * large.H - 0.5;
            const double expected = glow.Linear(u, v, 2);
            const double tolerance = 5e-4 + dropped + expected * 0.01;
            dirtLight = std::max(dirtLight, (expected - bare.Linear(u, v, 2)) / tolerance);
            ASSERT_NEAR(InverseIdentityLookup(FloatAt(bloomed, Size, uint32_t(x), uint32_t(y), 2)), expected, tolerance)
                << x << "," << y;
        }
    // The dirt adds many times the tolerance somewhere: a bloom without it would fail.
    EXPECT_GT(dirtLight, 10.0);
}

TEST_F(FPostprocessingContentTest, BloomAndFlaresTogetherAddWhatEachAddsAlone)
{
    Start({});
    // Together the blooms and the flares share passes (their blurs by x in one draw, one glow
    // texture through the lens dirt); alone each runs its own. What they add to a picture of
    // two bright texels must be the sum of what each adds alone (a clamp operator and an
    // identity grading keep the picture linear).
    constexpr uint32_t Size = 128;
    std::vector<float> texels = Impulse(Size, 40, 50, 120.0f);
    for (int c = 0; c < 3; ++c)
        texels[(size_t(70) * Size + 90) * 4 + c] = 80.0f + 20.0f * float(c);
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    auto run = [&](bool bloom, bool flares) {
        FPostprocessingSettings settings = Linear();
        settings.BloomIntensity = bloom ? 0.8f : 0.0f;
        settings.ChromaticFlares = flares ? 0.5f : 0.0f;
        settings.ChromaticFlaresThreshold = 0.9f;
        return RunFloat(source.Get(), settings);
    };
    const std::vector<uint8_t> plain = run(false, false), bloomed = run(true, false), flared = run(false, true),
                               both = run(true, true);
    double bloomPeak = 0.0, flarePeak = 0.0;
    for (uint32_t y = 0; y < Size; ++y)
        for (uint32_t x = 0; x < Size; ++x)
            for (int c = 0; c < 3; ++c)
            {
                if ((x == 40 && y == 50) || (x == 90 && y == 70))
                    continue;
                auto added = [&](const std::vector<uint8_t>& image) {
                    return InverseIdentityLookup(FloatAt(image, Size, x, y, c)) - InverseIdentityLookup(FloatAt(plain, Size, x, y, c));
                };
                const double bloom = added(bloomed), flare = added(flared);
                bloomPeak = std::max(bloomPeak, bloom);
                flarePeak = std::max(flarePeak, flare);
                ASSERT_NEAR(added(both), bloom + flare, 1e-3 + (bloom + flare) * 0.01) << x << "," << y << " channel " << c;
            }
    // Each adds well above the tolerance somewhere.
    EXPECT_GT(bloomPeak, 0.02);
    EXPECT_GT(flarePeak, 0.01);
}

namespace
{
// The FFT bloom's geometry: the picture takes the middle 256 x 256 texels (128 to 383) of the
// 512 x 512 transform, and the kernel image is drawn over the same middle square, its centre
// on texel 256.
constexpr uint32_t FFTSize = 512, FFTPicture = 256, FFTBorder = 128;

// The kernel as the chain draws it: the image stretched over the middle square, sampled
// linearly after its sRGB decoding, normalised to a sum of 1 (as the convolution does), by
// transform texel, channel last. Nothing outside the middle square.
std::vector<double> FFTKernel(FRHIDevice* device, FRHITexture2D* kernelTexture)
{
    const uint32_t kw = kernelTexture->Width, kh = kernelTexture->Height;
    const std::vector<uint8_t> bytes = ReadTextureThrough(device, kernelTexture);
    auto texel = [&](int x, int y, int c) {
        x = std::clamp(x, 0, int(kw) - 1), y = std::clamp(y, 0, int(kh) - 1);
        return SRGBToLinear(bytes[(size_t(y) * kw + x) * 4 + c] / 255.0);
    };
    std::vector<double> kernel(size_t(FFTSize) * FFTSize * 3, 0.0);
    double sum[3] = {};
    for (uint32_t y = FFTBorder; y <= FFTBorder + FFTPicture; ++y)
        for (uint32_t x = FFTBorder; x <= FFTBorder + FFTPicture; ++x)
        {
            const double ku = double(x - FFTBorder) / FFTPicture, kv = double(y - FFTBorder) / FFTPicture;
            const double u = ku * kw - 0.5, v = kv * kh - 0.5;
            const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
            const double fx = u - x0, fy = v - y0;
            for (int c = 0; c < 3; ++c)
            {
                const double k = (texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx) * (1 - fy) +
                                 (texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx) * fy;
                kernel[(size_t(y) * FFTSize + x) * 3 + c] = k;
                sum[c] += k;
            }
        }
    for (size_t i = 0; i < size_t(FFTSize) * FFTSize; ++i)
        for (int c = 0; c < 3; ++c)
            kernel[i * 3 + c] /= sum[c];
    return kernel;
}

// A texture read bilinearly at texel coordinates (x, y) (texel centres on whole numbers),
// zero outside.
double Bilinear(const std::vector<double>& image, uint32_t size, double x, double y, int c)
{
    auto at = [&](int tx, int ty) {
        return tx < 0 || ty < 0 || tx >= int(size) || ty >= int(size) ? 0.0 : image[(size_t(ty) * size + tx) * 3 + c];
    };
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// A black, opaque source of the given size with 2 x 2 texels at (x, y) to (x + 1, y + 1) of the
// given grey.
std::vector<float> Block(uint32_t size, uint32_t x, uint32_t y, float value)
{
    std::vector<float> texels = Impulse(size, x, y, value);
    for (uint32_t dy = 0; dy < 2; ++dy)
        for (uint32_t dx = 0; dx < 2; ++dx)
            for (int c = 0; c < 3; ++c)
                texels[(size_t(y + dy) * size + x + dx) * 4 + c] = value;
    return texels;
}
} // namespace

TEST_F(FPostprocessingContentTest, BloomOfAFlatImageCarriesTheGlobalGrading)
{
    Start({"System/DefaultLensDirt.jpg"});
    // Bright-passes without thresholds keep the whole graded colour, and blurring a flat image
    // keeps it flat: both blooms hold G(x), and the composition grades x + G(x) (large + small
    // colour) with G again. G: hue rotation about the grey axis, saturation towards luminance,
    // contrast about the pivot and gain.
    const double input[3] = {0.3, 0.12, 0.05};
    constexpr uint32_t Size = 16;
    FComPointer<FRHITexture2D> source = MakeConstant(Size, Size, float(input[0]), float(input[1]), float(input[2]), 1.0f);
    FPostprocessingSettings settings = Linear();
    settings.BloomIntensity = 1.0f;
    settings.LargeBloomColor.w = 0.0f;
    settings.SmallBloomColor.w = 0.0f;
    settings.GlobalHue = 100.0f;
    settings.GlobalSaturation = 0.7f;
    settings.GlobalContrast = 1.1f;
    settings.GlobalGain = 0.9f;
    auto grade = [&](const double c[3], double out[3]) {
        const double angle = settings.GlobalHue * 3.14159265358979 / 180.0, k = 1.0 / std::sqrt(3.0);
        const double co = std::cos(angle), si = std::sin(angle), along = k * (c[0] + c[1] + c[2]) * (1.0 - co);
        const double rotated[3] = {c[0] * co + k * (c[2] - c[1]) * si + k * along, c[1] * co + k * (c[0] - c[2]) * si + k * along,
            c[2] * co + k * (c[1] - c[0]) * si + k * along};
        const double l = 0.2126 * rotated[0] + 0.7152 * rotated[1] + 0.0722 * rotated[2];
        const double pivot = settings.ContrastPivot;
        for (int i = 0; i < 3; ++i)
        {
            const double saturated = std::max(l + (rotated[i] - l) * settings.GlobalSaturation, 0.0);
            out[i] = std::pow(saturated / pivot, double(settings.GlobalContrast)) * pivot * settings.GlobalGain;
        }
    };
    const double colours[3] = {double(settings.LargeBloomColor.x) + settings.SmallBloomColor.x,
        double(settings.LargeBloomColor.y) + settings.SmallBloomColor.y, double(settings.LargeBloomColor.z) + settings.SmallBloomColor.z};
    double bloom[3], composed[3], expected[3];
    grade(input, bloom);
    for (int c = 0; c < 3; ++c)
        composed[c] = std::min(input[c] + bloom[c] * colours[c], 1.0);
    grade(composed, expected);
    const std::vector<uint8_t> pixels = RunFloat(source.Get(), settings);
    for (uint32_t i = 0; i < Size * Size; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(FloatAt(pixels, Size, i % Size, i / Size, c), IdentityLookup(expected[c]), 0.004) << i << " channel " << c;
}

TEST_F(FPostprocessingContentTest, FFTBloomOfAnImpulseIsTheKernel)
{
    Start({"System/DefaultLensDirt.jpg"});
    // A 512 x 512 picture goes into the transform at half size: the 2 x 2 block at (256, 256)
    // becomes the one texel 256 of the transform, where the kernel's centre is, so the
    // convolution gives the kernel itself scaled by the block's bright part. The composition
    // reads it back stretched over the picture, linearly: picture pixel p at transform
    // coordinate 127.75 + p / 2.
    constexpr uint32_t Size = 512, Center = 256;
    for (uint32_t kernelId : {0u, 1u})
    {
        SCOPED_TRACE(kernelId);
        FRHITexture2D* kernelTexture = Engine->GetFFTBloomKernel(kernelId);
        ASSERT_TRUE(kernelTexture);
        const std::vector<double> kernel = FFTKernel(App->GetDevice(), kernelTexture);
        const double peak = *std::max_element(kernel.begin(), kernel.end());
        // A block whose bright part puts the kernel's peak at 0.5.
        FPostprocessingSettings settings = Linear();
        settings.BloomClamp = 60000.0f;
        settings.FFTBloom = 1;
        settings.FFTBloomKernelID = kernelId;
        const double bright = 0.5 / peak;
        FComPointer<FRHITexture2D> source = MakeSource(Size, Size, Block(Size, Center, Center, float(bright + settings.FFTBloomColor.w)));
        settings.BloomIntensity = 1.0f;
        const std::vector<uint8_t> bloomed = RunFloat(source.Get(), settings);
        double worst = 0.0, energy = 0.0;
        for (uint32_t y = 0; y < Size; ++y)
            for (uint32_t x = 0; x < Size; ++x)
            {
                const double tx = FFTBorder - 0.25 + x * 0.5, ty = FFTBorder - 0.25 + y * 0.5;
                for (int c = 0; c < 3; ++c)
                {
                    const double expected = bright * Bilinear(kernel, FFTSize, tx, ty, c);
                    if (x - Center < 2 && y - Center < 2) // the block itself, clamped to white
                    {
                        energy += c == 2 ? expected : 0.0;
                        continue;
                    }
                    const double got = InverseIdentityLookup(FloatAt(bloomed, Size, x, y, c));
                    worst = std::max(worst, std::fabs(got - expected));
                    if (c == 2) // see the bloom's energy above
                        energy += got;
                }
            }
        EXPECT_LT(worst, 0.5 * 0.04) << "largest difference from the kernel";
        // Each transform texel covers 2 x 2 picture pixels: the block's bright part four times.
        EXPECT_NEAR(energy, 4.0 * bright, 4.0 * bright * 0.01);
    }
}

TEST_F(FPostprocessingContentTest, FFTBloomDoesNotWrapAroundThePicture)
{
    Start({"System/DefaultLensDirt.jpg"});
    // A bright block at one edge (or corner) of the picture blooms into the picture from there;
    // its light reaches at most half the picture's size, so the opposite edge gets none of it.
    // The sides of the picture next to the block are lit, so the bloom did run.
    constexpr uint32_t Size = 256, Last = Size - 1, Mid = Size / 2;
    struct FCase
    {
        const char* What;
        uint32_t X, Y;              // the block's corner
        uint32_t NearX, NearY;      // a pixel next to it
        uint32_t FarX0, FarX1, FarY0, FarY1; // the opposite side, inclusive
    };
    const FCase cases[] = {
        {"left edge", 0, Mid, 2, Mid, Last - 8, Last, Mid - 24, Mid + 24},
        {"right edge", Last - 1, Mid, Last - 2, Mid, 0, 8, Mid - 24, Mid + 24},
        {"top edge", Mid, 0, Mid, 2, Mid - 24, Mid + 24, Last - 8, Last},
        {"bottom edge", Mid, Last - 1, Mid, Last - 2, Mid - 24, Mid + 24, 0, 8},
        {"top left corner", 0, 0, 2, 2, Last - 24, Last, Last - 24, Last},
    };
    for (uint32_t kernelId : {0u, 1u})
        for (const FCase& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.What << ", kernel " << kernelId);
            FPostprocessingSettings settings = Linear();
            settings.BloomClamp = 60000.0f;
            settings.FFTBloom = 1;
            settings.FFTBloomKernelID = kernelId;
            FComPointer<FRHITexture2D> source = MakeSource(Size, Size, Block(Size, c.X, c.Y, 300.0f));
            const std::vector<uint8_t> plain = RunFloat(source.Get(), settings);
            settings.BloomIntensity = 1.0f;
            const std::vector<uint8_t> bloomed = RunFloat(source.Get(), settings);
            auto added = [&](uint32_t x, uint32_t y) {
                double sum = 0.0;
                for (int ch = 0; ch < 3; ++ch)
                    sum += InverseIdentityLookup(FloatAt(bloomed, Size, x, y, ch)) - InverseIdentityLookup(FloatAt(plain, Size, x, y, ch));
                return sum;
            };
            EXPECT_GT(added(c.NearX, c.NearY), 0.3);
            double worst = 0.0;
            for (uint32_t y = c.FarY0; y <= c.FarY1; ++y)
                for (uint32_t x = c.FarX0; x <= c.FarX1; ++x)
                    worst = std::max(worst, std::fabs(added(x, y)));
            EXPECT_LT(worst, 0.003) << "light on the far side";
        }
}

TEST_F(FPostprocessingContentTest, BokehLightGrowsInProportionToItsIntensity)
{
    Start({});
    // Far out of focus and black but for two bright spots: the sprites they throw are the only
    // light the bokeh adds to the frame without it, and the sprites' intensity scales it.
    constexpr uint32_t Size = 64;
    std::vector<float> texels = Block(Size, 16, 16, 12.0f);
    for (uint32_t y = 40; y < 42; ++y)
        for (uint32_t x = 44; x < 46; ++x)
            for (int c = 0; c < 3; ++c)
                texels[(size_t(y) * Size + x) * 4 + c] = 12.0f;
    for (uint32_t i = 0; i < Size * Size; ++i)
        texels[i * 4 + 3] = 5000.0f;
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    auto run = [&](float intensity) {
        FPostprocessingSettings settings = Linear();
        settings.PassThruOnly = 1;
        settings.DOFScale = 1.0f;
        settings.DOFBokehIntensity = intensity;
        settings.DOFBokehSpriteScale = 8.0f;
        settings.DOFBokehThreshold = 0.25f;
        return RunFloat(source.Get(), settings);
    };
    const std::vector<uint8_t> plain = run(0.0f);
    const float low = 0.01f, high = 0.04f;
    const std::vector<uint8_t> dim = run(low), bright = run(high);
    double dimSum = 0.0, brightSum = 0.0, highest = 0.0;
    size_t lit = 0;
    for (uint32_t y = 0; y < Size; ++y)
        for (uint32_t x = 0; x < Size; ++x)
            for (int c = 0; c < 3; ++c)
            {
                const double base = InverseIdentityLookup(FloatAt(plain, Size, x, y, c));
                const double a = InverseIdentityLookup(FloatAt(dim, Size, x, y, c)) - base;
                const double b = InverseIdentityLookup(FloatAt(bright, Size, x, y, c)) - base;
                highest = std::max(highest, base + b);
                dimSum += a, brightSum += b;
                if (b > 0.02)
                {
                    ++lit;
                    EXPECT_NEAR(a, b * low / high, 0.003 + b * 0.05) << x << "," << y << " channel " << c;
                }
            }
    EXPECT_NEAR(dimSum, brightSum * low / high, brightSum * low / high * 0.03);
    // Enough sprite light to measure, none of it clipped at white.
    EXPECT_GT(lit, 200u);
    EXPECT_LT(highest, 0.95);
}

TEST_F(FPostprocessingContentTest, MissingComputeProgramsAreReportedAndTheirPassesSkipped)
{
    FLogCapture log;
    Start({"Shaders/SYSFFTBloomConvolution.efo.dx11", "Shaders/SYSBokehExtractor.efo.dx11"});
    for (const char* missing : {"Shaders/SYSFFTBloomConvolution.efo.dx11", "Shaders/SYSBokehExtractor.efo.dx11"})
        EXPECT_EQ(std::count_if(log.Entries().begin(), log.Entries().end(),
                      [&](const FLogCapture::FEntry& e) { return e.Message.find(missing) != std::string::npos; }),
            1)
            << missing;
    FComPointer<FRHITexture2D> source = MakeSource(64, 64, Impulse(64, 32, 32, 50.0f));
    // The FFT bloom is left out: the frame is the one without bloom.
    FPostprocessingSettings fft = Linear();
    fft.FFTBloom = 1;
    const std::vector<uint8_t> withoutBloom = RunFloat(source.Get(), fft);
    fft.BloomIntensity = 1.0f;
    std::vector<FPostprocessingStep> steps;
    EXPECT_EQ(RunFloat(source.Get(), fft, &steps), withoutBloom);
    for (const FPostprocessingStep& step : steps)
        EXPECT_EQ(step.Name.find("FFT"), std::string::npos) << step.Name;
    // Bokeh is left out: depth of field runs without sprites.
    FPostprocessingSettings dof = Linear();
    dof.DOFScale = 1.0f;
    dof.DOFBokehIntensity = 0.0f;
    const std::vector<uint8_t> withoutBokeh = RunFloat(source.Get(), dof);
    dof.DOFBokehIntensity = 1.0f;
    steps.clear();
    EXPECT_EQ(RunFloat(source.Get(), dof, &steps), withoutBokeh);
    for (const FPostprocessingStep& step : steps)
        EXPECT_EQ(step.Name.find("Bokeh"), std::string::npos) << step.Name;
}

TEST_F(FPostprocessingChainTest, SettingsBeyondWhatThePassesHoldAreBroughtBack)
{
    // A bright spot off the centre lights flares and a directional bloom.
    constexpr uint32_t Size = 64;
    std::vector<float> texels = Impulse(Size, 16, 16, 0.0f);
    for (uint32_t y = 14; y < 18; ++y)
        for (uint32_t x = 14; x < 18; ++x)
            for (int c = 0; c < 3; ++c)
                texels[(y * Size + x) * 4 + c] = 40.0f;
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    auto run = [&](const std::function<void(FPostprocessingSettings&)>& set) {
        FPostprocessingSettings settings = QuietSettings();
        set(settings);
        FComPointer<FPooledRendertarget> target = Target(Size, Size);
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        return Read(target.Get());
    };
    // Flare gradient numbers past the three take the last gradient.
    auto flares = [](uint32_t id) { return [id](FPostprocessingSettings& s) { s.ChromaticFlares = 1.0f, s.ChromaticFlaresTID = id; }; };
    EXPECT_EQ(run(flares(7)), run(flares(2)));
    EXPECT_EQ(run(flares(0xFFFFFFFFu)), run(flares(2)));
    EXPECT_NE(run(flares(2)), run(flares(0)));
    // Radial blur steps: at most 64, at least 1.
    auto radial = [](uint32_t steps) {
        return [steps](FPostprocessingSettings& s) { s.DirectionalBloomIntensity = 1.0f, s.DirectionalBloomSteps = steps; };
    };
    EXPECT_EQ(run(radial(1000)), run(radial(64)));
    EXPECT_EQ(run(radial(0)), run(radial(1)));
    EXPECT_NE(run(radial(64)), run(radial(8)));
    // Kuwahara radius: 1 to 10.
    auto kuwahara = [](int32_t radius) {
        return [radius](FPostprocessingSettings& s) { s.KuwaharaFactor = 1.0f, s.KuwaharaRadius = radius; };
    };
    EXPECT_EQ(run(kuwahara(1000)), run(kuwahara(10)));
    EXPECT_EQ(run(kuwahara(-4)), run(kuwahara(1)));
    EXPECT_NE(run(kuwahara(10)), run(kuwahara(3)));
}

TEST_F(FPostprocessingChainTest, BokehSpritesStopAtTheVertexBuffersLimit)
{
    // The draw's vertex count, as the extractor left it in the indirect arguments.
    auto vertexCount = [&] {
        FRHIVertexBuffer* arguments = Engine->GetBokehIndirectArguments();
        const std::vector<uint8_t> bytes = ReadBufferThrough(App->GetDevice(), arguments->GetResource(), 16, arguments);
        uint32_t count = 0;
        memcpy(&count, bytes.data(), 4);
        return count;
    };
    auto run = [&](uint32_t size, float value) {
        FComPointer<FRHITexture2D> source = MakeConstant(size, size, value, value, value, 5000.0f); // far out of focus
        FPostprocessingSettings settings = QuietSettings();
        settings.DOFScale = 1.0f;
        settings.DOFBokehIntensity = 1.0f;
        settings.DOFBokehThreshold = 1.0f;
        FComPointer<FPooledRendertarget> target = Target(int32_t(size), int32_t(size));
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        return vertexCount();
    };
    // Six vertices a bright texel of the half-size image: 32 x 32 of them here.
    EXPECT_EQ(run(64, 4.0f), 32u * 32u * 6u);
    EXPECT_EQ(run(64, 0.1f), 0u);
    // 512 x 512 bright texels would take three times the buffer: it fills up exactly.
    const uint32_t wanted = 512u * 512u * 6u;
    ASSERT_GT(wanted, uint32_t(FPostprocessingEngine::BokehVertexLimit));
    EXPECT_EQ(run(1024, 4.0f), uint32_t(FPostprocessingEngine::BokehVertexLimit));
}
