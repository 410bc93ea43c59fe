// The chain's passes, in the order they ran and with the sizes of what they wrote, for the
// switches of the settings record.

#include "PostprocessingChainFixture.h"

#include "Core/Tests/LogCapture.h"

#include <sstream>

namespace
{
struct FStep
{
    std::string Name;
    uint32_t Width, Height;
    bool operator==(const FStep&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FStep& step)
{
    return out << step.Name << " " << step.Width << "x" << step.Height;
}

// Appends count copies of the pair (x then y) at the size.
void Rounds(std::vector<FStep>& steps, int count, const char* x, const char* y, uint32_t w, uint32_t h)
{
    for (int i = 0; i < count; ++i)
    {
        steps.push_back({x, w, h});
        steps.push_back({y, w, h});
    }
}

class FPostprocessingPassOrderTest : public FPostprocessingChainTest
{
protected:
    // Runs the chain over a black w x h source into a target of that size; the steps it took,
    // and whether the last draw went into the caller's target.
    std::vector<FStep> Run(FPostprocessingSettings settings, uint32_t w, uint32_t h, bool disableDOF = false,
        bool* lastIntoOutput = nullptr)
    {
        FComPointer<FRHITexture2D> source = MakeConstant(w, h, 0.0f, 0.0f, 0.0f, 1.0f);
        FComPointer<FPooledRendertarget> output = Target(int32_t(w), int32_t(h));
        std::vector<FPostprocessingStep> recorded;
        Engine->SetStepRecorder(&recorded);
        Engine->Process(source.Get(), settings, output->GetFramebuffer(), nullptr, disableDOF, false, 1.0f);
        Engine->SetStepRecorder(nullptr);
        std::vector<FStep> steps;
        for (const FPostprocessingStep& step : recorded)
            steps.push_back({step.Name, step.Width, step.Height});
        FRHIFramebuffer* last = nullptr;
        for (const FPostprocessingStep& step : recorded)
            if (step.Target)
                last = step.Target;
        if (lastIntoOutput)
            *lastIntoOutput = last == output->GetFramebuffer();
        return steps;
    }
};
} // namespace

TEST_F(FPostprocessingPassOrderTest, DefaultRecordRunsDownsampleBloomFlaresCompositionAndPostComposition)
{
    // 64 x 48 and 64 x 36, four times the quarter 16 x 12 or 16 x 9: the large bloom's and the
    // flares' bright-passes come straight from the source in one pass, which also writes the
    // quarter the small bloom's bright-pass reads. 64 x 38: half 32 x 19 is not twice 16 x 9,
    // so the chain goes through the half-size image and the quarter downsample. Each blur's
    // rounds run as one pass per axis; the large bloom's by x runs with the flares' last by x,
    // and the large bloom's last one adds the small bloom and the flares' last one in.
    for (const uint32_t height : {48u, 36u, 38u})
    {
        SCOPED_TRACE(height);
        const uint32_t h2 = height / 2, h4 = height / 4, h8 = height / 8;
        std::vector<FStep> expected;
        if (height % 4 == 0)
            expected = {{"ExtractBloomsAndFlaresFromSource", 16, h4}, {"ExtractBloom", 8, h8}};
        else
            expected = {{"DownsampleRGBMinAExp", 32, h2}, {"ExtractBloom", 16, h4}, {"DownsampleRGBMaxA", 16, h4},
                {"ExtractBloom", 8, h8}};
        expected.insert(expected.end(), {{"BlurByXThrice", 8, h8}, {"BlurByYThrice", 8, h8}});
        if (height % 4 != 0)
            expected.push_back({"ExtractBloom", 16, h4});
        Rounds(expected, 1, "BlurByX", "BlurByY", 16, h4);
        expected.insert(expected.end(), {{"AddFlareGhosts", 16, h4}, {"BlurByXThriceAndTwice", 16, h4}, {"BlurByYGlow", 16, h4},
                                            {"FinalComposition", 64, height}, {"DownsampleRGBA", 32, h2}, {"PostComposition", 64, height}});
        bool intoOutput = false;
        EXPECT_EQ(Run(FPostprocessingSettings(), 64, height, false, &intoOutput), expected);
        EXPECT_TRUE(intoOutput);
    }
    // The bloom alone ends with the large bloom's pass by y adding the small one in; the flares
    // alone end with their own pass by y, which adds the lens dirt as the glow's passes do.
    FPostprocessingSettings bloom = QuietSettings();
    bloom.BloomIntensity = 1.0f;
    EXPECT_EQ(Run(bloom, 64, 48), (std::vector<FStep>{{"ExtractBloomsFromSource", 16, 12}, {"ExtractBloom", 8, 6},
                                      {"BlurByXThrice", 16, 12}, {"BlurByXThrice", 8, 6},
                                      {"BlurByYThrice", 8, 6}, {"BlurByYBloom", 16, 12}, {"FinalComposition", 64, 48}}));
    FPostprocessingSettings flares = QuietSettings();
    flares.ChromaticFlares = 1.0f;
    EXPECT_EQ(Run(flares, 64, 48), (std::vector<FStep>{{"DownsampleRGBMinAExp", 32, 24}, {"ExtractBloom", 16, 12},
                                       {"BlurByX", 16, 12}, {"BlurByY", 16, 12}, {"AddFlareGhosts", 16, 12},
                                       {"BlurByXTwice", 16, 12}, {"BlurByYFlares", 16, 12}, {"FinalComposition", 64, 48}}));
}

TEST_F(FPostprocessingPassOrderTest, TheBloomsDrawAtAQuarterAndAnEighthOfTheSource)
{
    // Whatever passes the chain joins, the large bloom is worked at w/4 x h/4 and the small one
    // at w/8 x h/8 (integer division, at least 1): with the bloom alone (with the flares too)
    // every pass but the half downsample and the composition draws at one of the two sizes, and
    // each size is drawn at. Sizes that are multiples of 8, of 4 only, of 2 only, odd ones, the
    // demo's and one that ends at a texel.
    const std::pair<uint32_t, uint32_t> sizes[] = {{64, 48}, {64, 36}, {64, 38}, {66, 37}, {67, 45}, {1600, 900}, {1280, 720}, {5, 3}};
    for (const auto& [w, h] : sizes)
        for (bool flares : {false, true})
        {
            SCOPED_TRACE(testing::Message() << w << " x " << h << (flares ? " with the flares" : ""));
            FPostprocessingSettings s = QuietSettings();
            s.BloomIntensity = 1.0f;
            s.ChromaticFlares = flares ? 1.0f : 0.0f;
            const FStep half{"DownsampleRGBMinAExp", std::max(w / 2, 1u), std::max(h / 2, 1u)};
            const FStep composition{"FinalComposition", w, h};
            const uint32_t w4 = std::max(w / 4, 1u), h4 = std::max(h / 4, 1u), w8 = std::max(w / 8, 1u), h8 = std::max(h / 8, 1u);
            bool quarter = false, eighth = false;
            for (const FStep& step : Run(s, w, h))
            {
                quarter = quarter || (step.Width == w4 && step.Height == h4);
                eighth = eighth || (step.Width == w8 && step.Height == h8);
                EXPECT_TRUE(step == half || step == composition || (step.Width == w4 && step.Height == h4) ||
                            (step.Width == w8 && step.Height == h8))
                    << step;
            }
            EXPECT_TRUE(quarter);
            EXPECT_TRUE(eighth);
        }
}

TEST_F(FPostprocessingPassOrderTest, PassThroughIsOneDrawUnlessDepthOfFieldRuns)
{
    FPostprocessingSettings s; // every other stage on: pass-through leaves them out
    s.PassThruOnly = 1;
    s.DirectionalBloomIntensity = 1.0f;
    s.KuwaharaFactor = 1.0f;
    bool intoOutput = false;
    EXPECT_EQ(Run(s, 64, 48, false, &intoOutput), (std::vector<FStep>{{"FinalCompositionPassThru", 64, 48}}));
    EXPECT_TRUE(intoOutput);

    // With depth of field: the bilateral form, three wide rounds, into the output.
    s.DOFScale = 0.5f;
    s.DOFBokehIntensity = 0.0f;
    std::vector<FStep> expected = {{"DownsampleRGBInjectCOCExp", 32, 24}};
    Rounds(expected, 1, "BlurByXBilateral", "BlurByYBilateral", 32, 24);
    Rounds(expected, 3, "BlurByXBilateralWide", "BlurByYBilateralWide", 32, 24);
    expected.push_back({"FinalCompositionPassThruDOF", 64, 48});
    EXPECT_EQ(Run(s, 64, 48, false, &intoOutput), expected);
    EXPECT_TRUE(intoOutput);

    // With bokeh: sprites computed after the first bilateral round, drawn after the wide ones.
    s.DOFBokehIntensity = 1.0f;
    expected = {{"DownsampleRGBInjectCOCExp", 32, 24}};
    Rounds(expected, 1, "BlurByXBilateral", "BlurByYBilateral", 32, 24);
    expected.push_back({"ComputeBokeh", 32, 24});
    Rounds(expected, 3, "BlurByXBilateralWide", "BlurByYBilateralWide", 32, 24);
    expected.insert(expected.end(), {{"BokehPoints", 32, 24}, {"FinalCompositionPassThruDOF", 64, 48}});
    EXPECT_EQ(Run(s, 64, 48), expected);

    // The hexagonal form: no bokeh.
    s.DOFHexaBlur = 1;
    expected = {{"DownsampleRGBInjectCOCExp", 32, 24}, {"HexaBlurDOF", 32, 24}, {"DownsampleRGBMaxA", 16, 12}, {"HexaBlurDOF", 16, 12},
        {"FinalCompositionPassThruDOF", 64, 48}};
    EXPECT_EQ(Run(s, 64, 48), expected);
}

TEST_F(FPostprocessingPassOrderTest, DepthOfFieldDisabledByTheCallerRunsNoneOfItsPasses)
{
    for (bool passThrough : {true, false})
    {
        SCOPED_TRACE(passThrough);
        FPostprocessingSettings s = QuietSettings();
        s.PassThruOnly = passThrough ? 1 : 0;
        s.DOFScale = 1.0f;
        s.DOFBokehIntensity = 1.0f;
        s.ChromaticFlares = 1.0f; // the full chain still needs its half downsample
        const std::vector<FStep> steps = Run(s, 64, 48, true);
        if (passThrough)
            EXPECT_EQ(steps, (std::vector<FStep>{{"FinalCompositionPassThru", 64, 48}}));
        else
        {
            ASSERT_FALSE(steps.empty());
            EXPECT_EQ(steps.front(), (FStep{"DownsampleRGBMinAExp", 32, 24}));
            for (const FStep& step : steps)
                EXPECT_TRUE(step.Name.find("Bilateral") == std::string::npos && step.Name.find("Hexa") == std::string::npos &&
                            step.Name.find("Bokeh") == std::string::npos && step.Name.find("COC") == std::string::npos)
                    << step;
        }
    }
    // Not disabled, the full chain injects the circle of confusion and blurs.
    FPostprocessingSettings s = QuietSettings();
    s.DOFScale = 1.0f;
    s.DOFBokehIntensity = 1.0f;
    std::vector<FStep> expected = {{"DownsampleRGBInjectCOCExp", 32, 24}};
    Rounds(expected, 1, "BlurByXBilateral", "BlurByYBilateral", 32, 24);
    expected.push_back({"ComputeBokeh", 32, 24});
    Rounds(expected, 3, "BlurByXBilateralWide", "BlurByYBilateralWide", 32, 24);
    expected.insert(expected.end(), {{"BokehPoints", 32, 24}, {"FinalComposition", 64, 48}});
    EXPECT_EQ(Run(s, 64, 48), expected);
}

TEST_F(FPostprocessingPassOrderTest, OnePixelSourceGivesOnePixelTargets)
{
    FPostprocessingSettings s; // the default stages, plus directional bloom
    s.DirectionalBloomIntensity = 1.0f;
    const std::vector<FStep> steps = Run(s, 1, 1);
    ASSERT_GT(steps.size(), 15u);
    for (const FStep& step : steps)
        EXPECT_TRUE(step.Width == 1 && step.Height == 1) << step;
    EXPECT_EQ(steps.back().Name, "PostComposition");
}

TEST_F(FPostprocessingPassOrderTest, WithoutAberrationSharpeningOrKuwaharaTheCompositionDrawsIntoTheOutput)
{
    FPostprocessingSettings s = QuietSettings();
    s.BloomIntensity = 1.0f;
    bool intoOutput = false;
    const std::vector<FStep> steps = Run(s, 64, 48, false, &intoOutput);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), (FStep{"FinalComposition", 64, 48}));
    EXPECT_TRUE(intoOutput);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), FStep{"PostComposition", 64, 48}), 0);
    // Any one of the three brings the post composition back; sharpening adds its downsample.
    for (int which = 0; which < 3; ++which)
    {
        FPostprocessingSettings post = QuietSettings();
        (which == 0 ? post.ChromaticAberration : which == 1 ? post.SharpenMask : post.KuwaharaFactor) = 0.5f;
        std::vector<FStep> expected = {{"FinalComposition", 64, 48}};
        if (which == 1)
            expected.push_back({"DownsampleRGBA", 32, 24});
        expected.push_back({"PostComposition", 64, 48});
        EXPECT_EQ(Run(post, 64, 48, false, &intoOutput), expected) << which;
        EXPECT_TRUE(intoOutput);
    }
}

TEST_F(FPostprocessingPassOrderTest, DirectionalBloomExtractsAtHalfSizeThenBlursRadially)
{
    FPostprocessingSettings s = QuietSettings();
    s.DirectionalBloomIntensity = 0.5f;
    EXPECT_EQ(Run(s, 64, 48), (std::vector<FStep>{{"DownsampleRGBMinAExp", 32, 24}, {"ExtractBloomNoDownsample", 32, 24},
                                  {"BlurRadial", 32, 24}, {"FinalComposition", 64, 48}}));
}

TEST_F(FPostprocessingPassOrderTest, FFTBloomRendersKernelAndSourceThenTransformsConvolvesAndInverts)
{
    FPostprocessingSettings s = QuietSettings();
    s.BloomIntensity = 1.0f;
    s.FFTBloom = 1;
    // No half downsample: the FFT bloom reads the source itself.
    const std::vector<FStep> expected = {{"FFTBloomRenderKernel", 512, 512}, {"FFTBloomRenderSource", 512, 512},
        {"FFTKernelTransform", 512, 512}, {"FFTTwoForOneForwardHorizontal", 512, 512}, {"FFTTwoForOneForwardHorizontal", 512, 512},
        {"FFTVertical", 1024, 512}, {"FFTVertical", 1024, 512}, {"FFTConvolution", 1024, 512}, {"FFTVertical", 1024, 512},
        {"FFTTwoForOneInverseHorizontal", 1024, 512}, {"FinalComposition", 64, 48}};
    EXPECT_EQ(Run(s, 64, 48), expected);
}
