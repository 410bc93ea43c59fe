/*
 * Drives the post-processing chain's effect passes one at a time and the whole Process path on
 * small float sources built by the fixture, then reads the targets back and compares texels with
 * values worked out in the test. Single-pass tests fetch a pass by technique and name, bind
 * IN_BaseTexture (and IN_BaseTextureSize where the shader needs it) before DrawQuad, because the
 * draw uses whatever the program holds. Whole-chain tests fill FPostprocessingSettings, call
 * Process or ProcessScene into a freshly cleared pooled target and read it back. The expected
 * numbers come from plain arithmetic here: 2 x 2 means, Gaussian weight sums, Reinhard x / (1 + x)
 * or the parametric tonemap reference.
 */
#include "PostprocessingChainFixture.h"
#include "TonemapperCurveReference.h"

#include "Renderer/SceneRendererInterface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

TEST_F(FPostprocessingChainTest, QuadDrawFillsOnlyTheGivenRectangle)
{
    // A constant source makes the downsample give the same colour everywhere, so any texel that
    // differs from the clear shows only where the quad did or did not reach.
    FComPointer<FRHITexture2D> source = MakeConstant(4, 4, 0.25f, 0.5f, 0.75f, 1.0f);
    FComPointer<FPooledRendertarget> target = Target(400, 200);
    FEffectPass* pass = Pass(0, "DownsampleRGBA");
    ASSERT_TRUE(pass);
    pass->GetProgram()->SetResource(ComputeNameKey("IN_BaseTexture"), source.Get());
    // The checks below read this as x from 100 up to 300 and y from 50 up to 150, both ends
    // exclusive.
    const float rect[4] = {100, 300, 50, 150};
    Engine->DrawQuad(pass, Context, target->GetFramebuffer(), rect);
    const std::vector<uint8_t> pixels = Read(target.Get());
    // 0.25, 0.5 and 0.75 of 255 are 63.75, 127.5 and 191.25, rounded to 64, 128 and 191.
    const std::array<int, 4> inside = {64, 128, 191, 255}, outside = {0, 0, 0, 0};
    // The first and last texel inside the rectangle on each axis, and one in its middle.
    for (auto [x, y] : {std::pair{100u, 50u}, {299u, 149u}, {200u, 100u}})
        EXPECT_EQ(TexelAt(pixels, 400, x, y), inside) << x << "," << y;
    // One texel past each edge of the rectangle, and a far corner.
    for (auto [x, y] : {std::pair{99u, 50u}, {300u, 100u}, {200u, 49u}, {200u, 150u}, {0u, 0u}})
        EXPECT_EQ(TexelAt(pixels, 400, x, y), outside) << x << "," << y;

    // Without a rectangle the whole target.
    Engine->DrawQuad(pass, Context, target->GetFramebuffer(), nullptr);
    // Texel (0, 0) lay outside the first draw and was still clear, so finding the colour there
    // shows the second draw covered the whole target.
    EXPECT_EQ(TexelAt(Read(target.Get()), 400, 0, 0), inside);
}

TEST_F(FPostprocessingChainTest, HalfDownsampleAveragesFourTexels)
{
    // 4 x 4 source: each 2 x 2 block holds four different values.
    std::vector<float> texels(4 * 4 * 4);
    // The 2 x 2 mean of each block, indexed [y][x][channel] at half size.
    double expected[2][2][4] = {};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            for (uint32_t c = 0; c < 4; ++c)
            {
                // Whole sixteenths are exact in float, so the only error left is the shader's; for
                // example x = 1, y = 0, c = 0 gives 7 / 16.
                const float v = float((x * 7 + y * 13 + c * 5) % 16) / 16.0f;
                texels[(y * 4 + x) * 4 + c] = v;
                // Each source texel adds a quarter of itself to the block that holds it, (y / 2, x
                // / 2).
                expected[y / 2][x / 2][c] += v / 4.0;
            }
    FComPointer<FRHITexture2D> source = MakeSource(4, 4, texels);
    FComPointer<FPooledRendertarget> half = Target(2, 2, FRHIPF_R32G32B32A32Float);
    FEffectPass* pass = Pass(0, "DownsampleRGBA");
    pass->GetProgram()->SetResource(ComputeNameKey("IN_BaseTexture"), source.Get());
    float size[4];
    MakeTextureSizeVector(source.Get(), size);
    // These pin the layout of the size vector the shader reads: for this 4 x 4 source the first
    // entry is 0.25 and the last is 4.
    EXPECT_EQ(size[0], 0.25f);
    EXPECT_EQ(size[3], 4.0f);
    pass->GetProgram()->SetVector(ComputeNameKey("IN_BaseTextureSize"), size);
    Engine->DrawQuad(pass, Context, half->GetFramebuffer(), nullptr);
    const std::vector<uint8_t> bytes = Read(half.Get());
    // Four RGBA32F texels of 16 bytes each.
    ASSERT_EQ(bytes.size(), 2u * 2u * 16u);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            for (uint32_t c = 0; c < 4; ++c)
            {
                float v;
                // Texel (x, y) starts at (y * 2 + x) * 16 bytes, and each channel is four bytes on
                // from the previous one.
                memcpy(&v, bytes.data() + ((y * 2 + x) * 4 + c) * 4, 4);
                EXPECT_NEAR(v, expected[y][x][c], 1e-5) << x << "," << y << "," << c;
            }
}

TEST_F(FPostprocessingChainTest, BothFormsOfTheBlurSpreadAnImpulseByTheGaussiansWeights)
{
    // The filtered form takes the nine-tap Gaussian as a centre tap and two pairs at 1.3846 and
    // 3.2308 texels; each pair splits between its two texels by the fraction. The plain form
    // reads the nine texels. Both clamp at the ends like the sampler: an impulse next to the
    // left edge also lands on texel 0 from the taps beyond it.
    const double centre = 0.2270270270, pairs[2] = {0.3162162162, 0.0702702703}, offsets[2] = {1.3846153846, 3.2307692308};
    // weights[k] becomes the weight at distance k. The 1.3846 pair gives 0.3162 x 0.6154 = 0.1946
    // and 0.3162 x 0.3846 = 0.1216. The 3.2308 pair gives 0.0541 and 0.0162. With the centre
    // 0.2270 these are 924, 792, 495, 220 and 66 over 4070.
    double weights[5] = {centre};
    for (int p = 0; p < 2; ++p)
    {
        const double fraction = offsets[p] - std::floor(offsets[p]);
        weights[1 + 2 * p] = pairs[p] * (1.0 - fraction);
        weights[2 + 2 * p] = pairs[p] * fraction;
    }
    constexpr uint32_t Width = 16;
    // An impulse at 8 lies more than four texels from both ends of the 16-texel row; one at 1 lies
    // within the blur's four-texel reach of the left end.
    for (uint32_t at : {1u, 8u})
    {
        std::vector<float> texels(Width * 4, 0.0f);
        for (int c = 0; c < 4; ++c)
            texels[at * 4 + c] = 1.0f;
        FComPointer<FRHITexture2D> source = MakeSource(Width, 1, texels);
        // Both techniques are checked against the same expected row, so the two forms must agree
        // with each other and with the Gaussian.
        for (size_t technique : {size_t(0), size_t(2)})
        {
            SCOPED_TRACE(testing::Message() << "impulse at " << at << ", technique " << technique);
            FComPointer<FPooledRendertarget> target = Target(int32_t(Width), 1, FRHIPF_R32G32B32A32Float);
            FEffectPass* pass = Pass(technique, "BlurByX");
            ASSERT_TRUE(pass && pass->GetProgram());
            const std::vector<uint8_t> bytes = DrawPass(pass, source.Get(), target.Get());
            for (int32_t x = 0; x < int32_t(Width); ++x)
            {
                double expected = 0.0;
                // Each tap reads its position clamped to the row, as the sampler does, and adds
                // its weight wherever that position is the impulse.
                for (int k = -4; k <= 4; ++k)
                    if (std::clamp(x + k, 0, int32_t(Width) - 1) == int32_t(at))
                        expected += weights[std::abs(k)];
                float v;
                memcpy(&v, bytes.data() + size_t(x) * 16, 4);
                // Only the first float of each 16-byte texel is read; all four channels carry the
                // same impulse.
                EXPECT_NEAR(v, expected, 2e-3) << x;
            }
        }
    }
}

TEST_F(FPostprocessingChainTest, OnePassBlursSpreadAnImpulseAsTheirRoundsOfTheGaussianWould)
{
    // Two and three rounds of the nine-tap Gaussian (binomial weights 66 220 495 792 924 / 4070),
    // each round clamping at the ends, worked out here round by round on an impulse far enough
    // from both ends that no round reaches them; the one-pass forms must give the same row but
    // for its outermost weights (beyond 6 and 8 texels), which they leave out, the rest scaled
    // to sum to one.
    const double nine[5] = {924.0 / 4070, 792.0 / 4070, 495.0 / 4070, 220.0 / 4070, 66.0 / 4070};
    // Three rounds spread an impulse 12 texels each way, and 20 - 12 still leaves 8 texels before
    // either end, so the clamp never changes the reference.
    constexpr int32_t Length = 41, At = 20;
    auto rounds = [&](int count) {
        std::vector<double> row(Length, 0.0);
        row[At] = 1.0;
        for (int r = 0; r < count; ++r)
        {
            std::vector<double> next(Length, 0.0);
            for (int32_t x = 0; x < Length; ++x)
                for (int k = -4; k <= 4; ++k)
                    next[x] += nine[std::abs(k)] * row[std::clamp(x + k, 0, Length - 1)];
            row = next;
        }
        return row;
    };
    struct FCase
    {
        const char* Pass;
        int Rounds;
        bool Vertical;
    };
    for (const FCase& c : {FCase{"BlurByXTwice", 2, false}, FCase{"BlurByYTwice", 2, true}, FCase{"BlurByXThrice", 3, false},
             FCase{"BlurByYThrice", 3, true}})
    {
        SCOPED_TRACE(c.Pass);
        // A 1-wide column and a 1-high row lay their texels out the same in memory, so one texel
        // array serves both directions.
        const uint32_t w = c.Vertical ? 1 : Length, h = c.Vertical ? Length : 1;
        std::vector<float> texels(size_t(Length) * 4, 0.0f);
        for (int k = 0; k < 4; ++k)
            texels[size_t(At) * 4 + k] = 1.0f;
        FComPointer<FRHITexture2D> source = MakeSource(w, h, texels);
        FComPointer<FPooledRendertarget> target = Target(int32_t(w), int32_t(h), FRHIPF_R32G32B32A32Float);
        FEffectPass* pass = Pass(0, c.Pass);
        ASSERT_TRUE(pass && pass->GetProgram());
        const std::vector<uint8_t> bytes = DrawPass(pass, source.Get(), target.Get());
        std::vector<double> expected = rounds(c.Rounds);
        // Two rounds reach 8 texels and three reach 12; the one-pass forms stop at 6 and 8.
        const int32_t reach = c.Rounds == 2 ? 6 : 8;
        double kept = 0.0;
        for (int32_t x = 0; x < Length; ++x)
            if (std::abs(x - At) > reach)
                expected[x] = 0.0;
            else
                kept += expected[x];
        // Dividing by the part kept rescales the truncated row to sum to one, as the one-pass
        // forms do.
        for (double& e : expected)
            e /= kept;
        double sum = 0.0;
        for (int32_t x = 0; x < Length; ++x)
        {
            float v;
            memcpy(&v, bytes.data() + size_t(x) * 16, 4);
            // An absolute floor of 1e-6 for the tiny tail weights, plus a relative 1e-4 for the
            // large ones.
            EXPECT_NEAR(v, expected[x], 1e-6 + expected[x] * 1e-4) << x;
            sum += v;
        }
        // The sum over every texel checks that nothing reaches beyond the kept taps.
        EXPECT_NEAR(sum, 1.0, 1e-4);
    }
}

TEST_F(FPostprocessingChainTest, PassThroughCompositionTonemapsAConstantColour)
{
    const double input[3] = {0.3, 0.15, 0.05};
    FComPointer<FRHITexture2D> source = MakeConstant(16, 16, float(input[0]), float(input[1]), float(input[2]), 0.5f);
    // Operator 1 is checked against Reinhard and operator 5 against the parametric reference.
    for (int op : {1, 5})
    {
        SCOPED_TRACE(op);
        FPostprocessingSettings settings;
        settings.PassThruOnly = 1;
        settings.Tonemapper = op;
        settings.ColorLUT = "System/NotThere.dds"; // pass-through runs use the default lookup
        FComPointer<FPooledRendertarget> target = Target(16, 16);
        // The source alpha is 0.5 and the check below expects 0.25, so the last argument sets the
        // output alpha when the flag before it is true.
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, true, 0.25f);
        double exposed[3];
        for (int i = 0; i < 3; ++i)
            exposed[i] = std::min(input[i] * settings.ExposureCtrl, double(settings.BloomClamp));
        std::array<double, 3> expected{};
        if (op == 1)
            for (int i = 0; i < 3; ++i)
                expected[i] = exposed[i] / (1.0 + exposed[i]);
        else
            expected = ParametricTonemapReference(settings, exposed);
        const std::vector<uint8_t> pixels = Read(target.Get());
        // A flat source must give the same texel at the corners and inside.
        for (auto [x, y] : {std::pair{0u, 0u}, {7u, 9u}, {15u, 15u}})
        {
            const std::array<int, 4> texel = TexelAt(pixels, 16, x, y);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(texel[i], ToByte(expected[i]), 2) << i;
            EXPECT_EQ(texel[3], ToByte(0.25)); // the replaced alpha
        }
    }
}

TEST_F(FPostprocessingChainTest, ASingleBrightTexelBloomsOutward)
{
    constexpr uint32_t Size = 128, Center = 64;
    std::vector<float> texels(Size * Size * 4, 0.0f);
    for (uint32_t i = 0; i < Size * Size; ++i)
        texels[i * 4 + 3] = 1.0f;
    for (int c = 0; c < 3; ++c)
        texels[(Center * Size + Center) * 4 + c] = 400.0f;
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    // The same source with and without bloom, so any difference between the two runs comes from
    // bloom alone.
    const std::vector<uint8_t> bloomed = RunBloom(source.Get(), 1.0f, false);
    const std::vector<uint8_t> plain = RunBloom(source.Get(), 0.0f, false);
    // Without bloom only the texel itself is lit; with it the light spreads around the texel
    // alike in every direction and fades with distance.
    EXPECT_GT(TexelAt(plain, Size, Center, Center)[1], 200);
    // Four texels away the plain run is black, so light found there in the bloomed run comes only
    // from the glow.
    EXPECT_EQ(TexelAt(plain, Size, Center + 4, Center)[1], 0);
    EXPECT_EQ(TexelAt(plain, Size, Center, Center - 4)[1], 0);
    const int near = TexelAt(bloomed, Size, Center + 4, Center)[1];
    const int farther = TexelAt(bloomed, Size, Center + 24, Center)[1];
    const int corner = TexelAt(bloomed, Size, 2, 2)[1];
    EXPECT_GE(near, 8);
    // Right, up and left of the texel must agree within 2 bytes, which checks that the glow is
    // round.
    EXPECT_NEAR(TexelAt(bloomed, Size, Center, Center - 4)[1], near, 2);
    EXPECT_NEAR(TexelAt(bloomed, Size, Center - 4, Center)[1], near, 2);
    EXPECT_GT(near, farther + 3);
    // (2, 2) is about 88 texels from the centre, diagonally.
    EXPECT_GT(farther, corner);
    EXPECT_LE(corner, 1);
}

TEST_F(FPostprocessingChainTest, FXAALeavesAFlatImageUnchanged)
{
    FComPointer<FRHITexture2D> source = MakeConstant(32, 32, 0.4f, 0.2f, 0.8f, 1.0f);
    // The flag selects the luma form of FXAA; either form must leave a flat image as it is.
    for (bool luma : {false, true})
    {
        FComPointer<FPooledRendertarget> target = Target(32, 32);
        Engine->ApplyFXAA(source.Get(), target->GetFramebuffer(), luma);
        const std::vector<uint8_t> pixels = Read(target.Get());
        for (uint32_t i = 0; i < 32 * 32; ++i)
        {
            const std::array<int, 4> texel = TexelAt(pixels, 32, i % 32, i / 32);
            // The source alpha of 1 must come out as 255, as the colour channels keep their bytes.
            ASSERT_EQ(texel, (std::array<int, 4>{ToByte(0.4), ToByte(0.2), ToByte(0.8), 255})) << i;
        }
    }
}

namespace
{
// 64 x 64: the left half lit, the right half black, every texel at the given view depth.
std::vector<float> EdgeImage(float depth)
{
    // Alpha carries the view depth that the depth of field reads.
    std::vector<float> texels(64 * 64 * 4, 0.0f);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
        {
            float* t = &texels[(y * 64 + x) * 4];
            // Columns 0 to 31 are lit, so the edge lies between columns 31 and 32.
            t[0] = t[1] = t[2] = x < 32 ? 0.5f : 0.0f;
            t[3] = depth;
        }
    return texels;
}

FPostprocessingSettings DepthOfFieldSettings(bool passThrough, bool hexa)
{
    // Bloom, flares, aberration, sharpening and bokeh light are all off, so only the
    // depth-of-field blur can change the edge.
    FPostprocessingSettings s;
    s.PassThruOnly = passThrough ? 1 : 0;
    s.DOFScale = 1.0f;
    s.DOFHexaBlur = hexa ? 1 : 0;
    s.DOFBokehIntensity = 0.0f;
    s.BloomIntensity = 0.0f;
    s.ChromaticFlares = 0.0f;
    s.ChromaticAberration = 0.0f;
    s.SharpenMask = 0.0f;
    return s;
}
} // namespace

TEST_F(FPostprocessingChainTest, DepthOfFieldBlursOnlyWhatIsOutOfFocus)
{
    // The two depths are chosen so that 50 comes out sharp and 5000 blurred, as the checks below
    // require.
    FComPointer<FRHITexture2D> inFocus = MakeSource(64, 64, EdgeImage(50.0f));
    FComPointer<FRHITexture2D> far = MakeSource(64, 64, EdgeImage(5000.0f));
    for (bool passThrough : {true, false})
        for (bool hexa : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "pass-through " << passThrough << " hexa " << hexa);
            auto run = [&](FRHITexture2D* source, bool disable) {
                FPostprocessingSettings settings = DepthOfFieldSettings(passThrough, hexa);
                FComPointer<FPooledRendertarget> target = Target(64, 64);
                // The fifth argument, when true, turns the blur off, as the check on the far image
                // run with it shows.
                Engine->Process(source, settings, target->GetFramebuffer(), nullptr, disable, false, 1.0f);
                return Read(target.Get());
            };
            const std::vector<uint8_t> sharp = run(inFocus.Get(), false);
            const std::vector<uint8_t> blurred = run(far.Get(), false);
            // The far image with the blur turned off must look like the in-focus one.
            const std::vector<uint8_t> disabled = run(far.Get(), true);
            // Reinhard of 0.5 x exposure 2: 0.5.
            const int lit = ToByte(0.5);
            for (const std::vector<uint8_t>* image : {&sharp, &disabled})
            {
                EXPECT_NEAR(TexelAt(*image, 64, 29, 20)[1], lit, 2);
                EXPECT_NEAR(TexelAt(*image, 64, 31, 20)[1], lit, 2);
                // Column 32 is the first dark column; a sharp result leaves it at exactly zero.
                EXPECT_EQ(TexelAt(*image, 64, 32, 20)[1], 0);
                EXPECT_EQ(TexelAt(*image, 64, 34, 20)[1], 0);
            }
            // Out of focus the edge spreads: light crosses into the black half and the lit
            // side darkens next to it; far from the edge both halves keep their values.
            EXPECT_GT(TexelAt(blurred, 64, 33, 20)[1], 8);
            // Column 30 is one texel from the lit side's last column and loses light to the dark
            // half.
            EXPECT_LT(TexelAt(blurred, 64, 30, 20)[1], lit - 8);
            EXPECT_NEAR(TexelAt(blurred, 64, 4, 20)[1], lit, 3);
            EXPECT_LE(TexelAt(blurred, 64, 60, 20)[1], 8);
            // Light fades across the dark half, so column 60 must be darker than column 33.
            EXPECT_LT(TexelAt(blurred, 64, 60, 20)[1], TexelAt(blurred, 64, 33, 20)[1]);
        }
}

TEST_F(FPostprocessingChainTest, BokehDrawClearsItsTargetWithoutSprites)
{
    // A black, out-of-focus image runs the bokeh extractor, which finds nothing bright.
    FComPointer<FRHITexture2D> black = MakeConstant(32, 32, 0.0f, 0.0f, 0.0f, 5000.0f);
    FPostprocessingSettings settings = DepthOfFieldSettings(true, false);
    settings.DOFBokehIntensity = 1.0f;
    FComPointer<FPooledRendertarget> output = Target(32, 32);
    // The chain runs first so that its bokeh stage has gone over this black image before the
    // sprites are drawn on their own.
    Engine->Process(black.Get(), settings, output->GetFramebuffer(), nullptr, false, false, 1.0f);

    FComPointer<FPooledRendertarget> target = Target(16, 16);
    const float red[4] = {1, 0, 0, 1};
    Context->BindFramebuffer(target->GetFramebuffer());
    // The red clear shows whether the sprite draw clears its target, because any red, or the alpha
    // of 1, left over would fail the zero check.
    target->GetFramebuffer()->ClearColor(Context, 0, red);
    Context->UnbindFramebuffer();
    FEffectPass* pass = Pass(0, "BokehPoints");
    ASSERT_TRUE(pass);
    Engine->DrawBokehSprites(pass, Context, target->GetFramebuffer());
    const std::vector<uint8_t> pixels = Read(target.Get());
    // Every byte must be zero, including alpha, so the draw clears to transparent black and adds
    // no sprite.
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(FPostprocessingChainTest, BrightOutOfFocusTexelsDrawBokehDiscs)
{
    std::vector<float> texels(64 * 64 * 4, 0.0f);
    for (uint32_t i = 0; i < 64 * 64; ++i)
        texels[i * 4 + 3] = 5000.0f;
    // A 2 x 2 block whose centre lies on the corner shared by texels 32 and 33.
    for (uint32_t y = 32; y < 34; ++y)
        for (uint32_t x = 32; x < 34; ++x)
            for (int c = 0; c < 3; ++c)
                texels[(y * 64 + x) * 4 + c] = 8.0f;
    FComPointer<FRHITexture2D> source = MakeSource(64, 64, texels);
    auto run = [&](float intensity) {
        FPostprocessingSettings settings = DepthOfFieldSettings(true, false);
        settings.DOFBokehIntensity = intensity;
        // Pixels 10 away from the block lie inside a disc 32 pixels across, and 24 away lie
        // outside it.
        settings.DOFBokehSpriteScale = 16.0f; // a disc of 16 half-size texels: 32 output pixels across
        settings.DOFBokehThreshold = 0.25f;
        settings.BloomClamp = 64.0f;
        FComPointer<FPooledRendertarget> target = Target(64, 64);
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        return Read(target.Get());
    };
    // Bokeh intensity 0 gives the reference, so any difference comes from the sprites.
    const std::vector<uint8_t> plain = run(0.0f);
    const std::vector<uint8_t> bokeh = run(1.0f);
    // Inside the disc the sprite adds light on every side; well outside it nothing changes.
    for (auto [x, y] : {std::pair{33u + 10u, 33u}, {33u - 10u, 33u}, {33u, 33u + 10u}, {33u, 33u - 10u}})
        EXPECT_GT(TexelAt(bokeh, 64, x, y)[1], TexelAt(plain, 64, x, y)[1] + 10) << x << "," << y;
    for (auto [x, y] : {std::pair{33u + 24u, 33u}, {4u, 4u}})
        EXPECT_NEAR(TexelAt(bokeh, 64, x, y)[1], TexelAt(plain, 64, x, y)[1], 1) << x << "," << y;
}

TEST_F(FPostprocessingChainTest, FFTBloomSpreadsABrightTexelEvenly)
{
    constexpr uint32_t Size = 128, Center = 64;
    std::vector<float> texels(Size * Size * 4, 0.0f);
    for (uint32_t i = 0; i < Size * Size; ++i)
        texels[i * 4 + 3] = 1.0f;
    // The 2 x 2 block is centred at 64.0 in pixel coordinates. Texels 67 and 60 have centres 67.5
    // and 60.5, both 3.5 from it, so the checks at +3 and -4 test equal distances.
    for (uint32_t y = Center - 1; y <= Center; ++y)
        for (uint32_t x = Center - 1; x <= Center; ++x)
            for (int c = 0; c < 3; ++c)
                texels[(y * Size + x) * 4 + c] = 60.0f;
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    const std::vector<uint8_t> plain = RunBloom(source.Get(), 0.0f, true);
    const std::vector<uint8_t> bloomed = RunBloom(source.Get(), 1.0f, true);
    EXPECT_EQ(TexelAt(plain, Size, Center + 4, Center)[1], 0);
    const int near = TexelAt(bloomed, Size, Center + 3, Center)[1];
    EXPECT_GE(near, 8);
    EXPECT_NEAR(TexelAt(bloomed, Size, Center - 4, Center)[1], near, 3);
    EXPECT_NEAR(TexelAt(bloomed, Size, Center, Center + 3)[1], near, 3);
    // (63, 60) lies 0.5 off the centre across and 3.5 along, the same distance as the checks
    // before it, but in the other direction.
    EXPECT_NEAR(TexelAt(bloomed, Size, Center - 1, Center - 4)[1], near, 3);
    EXPECT_GT(near, TexelAt(bloomed, Size, Center + 20, Center)[1] + 3);
    // (4, 4) is about 85 texels from the centre on the diagonal.
    EXPECT_LE(TexelAt(bloomed, Size, 4, 4)[1], 3);

    // A kernel number beyond the two kernels takes the last one rather than reading past them.
    EXPECT_EQ(RunBloom(source.Get(), 1.0f, true, 7), RunBloom(source.Get(), 1.0f, true, 1));
    // The two kernels must give different pictures, so the check before it really tells kernel 1
    // from kernel 0.
    EXPECT_NE(RunBloom(source.Get(), 1.0f, true, 1), RunBloom(source.Get(), 1.0f, true, 0));
}

TEST_F(FPostprocessingChainTest, FlatImagesKeepTheirToneThroughEveryStage)
{
    // Aberration, sharpening and Kuwahara (the post composition) and a 1 x 1 source, whose
    // half, quarter and eighth targets are 1 x 1 too, all leave a flat image at the tonemapped
    // value. A lookup path that does not load grades with the default lookup.
    const double input[3] = {0.2, 0.1, 0.35};
    // A 1 x 1 source and a 24 x 24 one. The first uses a lookup that cannot load and the second
    // the default path, so both must grade alike.
    for (uint32_t size : {1u, 24u})
    {
        SCOPED_TRACE(size);
        FComPointer<FRHITexture2D> source = MakeConstant(size, size, float(input[0]), float(input[1]), float(input[2]), 1.0f);
        FPostprocessingSettings settings;
        settings.BloomIntensity = 0.0f;
        settings.ChromaticFlares = 0.0f;
        settings.ChromaticAberration = 1.0f;
        settings.SharpenMask = 1.0f;
        settings.KuwaharaFactor = 1.0f;
        settings.ColorLUT = size == 1 ? "System/NotThere.dds" : FPostprocessingSettings::DefaultColorLUTPath;
        FComPointer<FPooledRendertarget> target = Target(int32_t(size), int32_t(size));
        // The same output-alpha arguments as the pass-through test, so 0.25 must come out through
        // the post composition too.
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, true, 0.25f);
        const std::vector<uint8_t> pixels = Read(target.Get());
        for (uint32_t i = 0; i < size * size; ++i)
        {
            const std::array<int, 4> texel = TexelAt(pixels, size, i % size, i / size);
            ASSERT_EQ(texel[3], ToByte(0.25)) << i; // the replaced alpha survives the post composition
            for (int c = 0; c < 3; ++c)
            {
                // Reinhard of each exposed channel; the lookup grading is taken as neutral within
                // three bytes.
                const double x = input[c] * settings.ExposureCtrl;
                ASSERT_NEAR(texel[c], ToByte(x / (1.0 + x)), 3) << i << " channel " << c;
            }
        }
    }
}

TEST_F(FPostprocessingChainTest, SharpeningLiftsTheLitSideOfAnEdge)
{
    // The same lit/black edge, at depth 1 in alpha.
    FComPointer<FRHITexture2D> source = MakeSource(64, 64, EdgeImage(1.0f));
    auto run = [&](float sharpen) {
        FPostprocessingSettings settings;
        settings.BloomIntensity = 0.0f;
        settings.ChromaticFlares = 0.0f;
        settings.ChromaticAberration = 0.0f;
        settings.SharpenMask = sharpen;
        FComPointer<FPooledRendertarget> target = Target(64, 64);
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        return Read(target.Get());
    };
    const std::vector<uint8_t> plain = run(0.0f);
    const std::vector<uint8_t> sharp = run(1.0f);
    const int lit = ToByte(0.5);
    EXPECT_NEAR(TexelAt(plain, 64, 31, 10)[1], lit, 2);
    // Column 31 is the last lit column, right at the edge.
    EXPECT_GT(TexelAt(sharp, 64, 31, 10)[1], lit + 10); // overshoot next to the edge
    EXPECT_NEAR(TexelAt(sharp, 64, 8, 10)[1], lit, 2);   // flat far from it
    // The dark side cannot go below zero in bytes, so this only checks that no light crosses eight
    // texels into the dark half.
    EXPECT_EQ(TexelAt(sharp, 64, 40, 10)[1], 0);
}

TEST_F(FPostprocessingChainTest, FlaresAndDirectionalBloomLightTheirOwnPlaces)
{
    // A bright spot in the upper left quarter: the flare ghosts appear mirrored through the
    // centre; the directional bloom streaks the spot outwards, away from its centre.
    constexpr uint32_t Size = 128;
    std::vector<float> texels(Size * Size * 4, 0.0f);
    for (uint32_t i = 0; i < Size * Size; ++i)
        texels[i * 4 + 3] = 1.0f;
    // An 8 x 8 spot over texels 28 to 35, centred at (32, 32); mirrored through the image centre
    // (64, 64) it lands at (96, 96).
    for (uint32_t y = 28; y < 36; ++y)
        for (uint32_t x = 28; x < 36; ++x)
            for (int c = 0; c < 3; ++c)
                texels[(y * Size + x) * 4 + c] = 60.0f;
    FComPointer<FRHITexture2D> source = MakeSource(Size, Size, texels);
    // Each run turns on at most one effect, so the plain run tells whether a place was already
    // lit.
    auto run = [&](float flares, float directional) {
        FPostprocessingSettings settings;
        settings.BloomIntensity = 0.0f;
        settings.BloomClamp = 128.0f;
        settings.ChromaticFlares = flares;
        settings.DirectionalBloomIntensity = directional;
        settings.DirectionalBloomCenter = {0.5f, 0.5f, 1.0f};
        settings.ChromaticAberration = 0.0f;
        settings.SharpenMask = 0.0f;
        FComPointer<FPooledRendertarget> target = Target(Size, Size);
        Engine->Process(source.Get(), settings, target->GetFramebuffer(), nullptr, false, false, 1.0f);
        return Read(target.Get());
    };
    const std::vector<uint8_t> plain = run(0.0f, 0.0f);
    const std::vector<uint8_t> flares = run(1.0f, 0.0f);
    const std::vector<uint8_t> directional = run(0.0f, 1.0f);
    auto sum = [](const std::array<int, 4>& t) { return t[0] + t[1] + t[2]; };
    // The mirrored place of the spot (around 96, 96) and a place beyond the spot (20, 20).
    EXPECT_EQ(sum(TexelAt(plain, Size, 96, 96)), 0);
    EXPECT_EQ(sum(TexelAt(plain, Size, 20, 20)), 0);
    EXPECT_GT(sum(TexelAt(flares, Size, 96, 96)), 6);
    EXPECT_GT(sum(TexelAt(directional, Size, 20, 20)), 6);
    // Directional light does not cross to the far side of the centre, nor run inwards.
    EXPECT_LE(sum(TexelAt(directional, Size, 96, 96)), 1);
    // (50, 50) lies between the spot and the centre, and (20, 20) lies beyond the spot, away from
    // the centre.
    EXPECT_GT(sum(TexelAt(directional, Size, 20, 20)), sum(TexelAt(directional, Size, 50, 50)) + 6);
}

namespace
{
// A scene renderer that hands out a fixed image and records its debug drawing.
class FFixedImageSceneRenderer : public FSceneRendererInterface
{
public:
    // Init ignores its arguments and always reports success, so the engine can use the fixed image
    // without any set-up.
    bool Init(uint32_t, uint32_t, int32_t, int32_t, FVectorXMV) override { return true; }
    bool IsRayTraced() const override { return false; }
    FRHITexture2D* GetOutputTexture() const override { return Output.Get(); }
    bool HasDebugGeometry() const override { return DebugGeometry; }
    void RenderDebug(FRHIContext* context, FRHIFramebuffer* target, const float* rect) override
    {
        ++DebugCalls;
        DebugTarget = target;
        // Only the pointer is kept, so the test checks that the engine passes the caller's own
        // rectangle array through.
        DebugRect = rect;
    }

    FComPointer<FRHITexture2D> Output;
    bool DebugGeometry = false;
    int DebugCalls = 0;
    FRHIFramebuffer* DebugTarget = nullptr;
    const float* DebugRect = nullptr;
};
} // namespace

TEST_F(FPostprocessingChainTest, SceneRunsTheChainOverItsOutputThenItsDebugDrawing)
{
    FComPointer<FFixedImageSceneRenderer> scene;
    scene.Attach(new FFixedImageSceneRenderer);
    scene->Output = MakeConstant(8, 8, 0.5f, 0.25f, 0.0f, 1.0f);
    // Read as in the first test: x 0 to 4 and y 0 to 8, so the viewport covers the left half of
    // the 8 x 8 target.
    const float rect[4] = {0, 4, 0, 8};
    // Pass-through, the full chain straight into the output (no post composition) and the full
    // chain through the post composition all keep to the viewport.
    struct FCase
    {
        bool DrawDebug, Geometry;
        int Calls;
        bool PassThrough, Post;
    };
    // Debug drawing runs once only when it is asked for and the scene has debug geometry;
    // otherwise it does not run at all. Each case sets both flags.
    for (const FCase& c : {FCase{true, true, 1, true, false}, FCase{true, false, 0, true, false}, FCase{false, true, 0, true, false},
             FCase{true, true, 1, false, false}, FCase{true, true, 1, false, true}})
    {
        scene->DebugGeometry = c.Geometry;
        // The call count is reset for each case, because the scene object is shared across cases.
        scene->DebugCalls = 0;
        FPostprocessingSettings settings;
        settings.PassThruOnly = c.PassThrough ? 1 : 0;
        settings.BloomIntensity = 0.0f;
        settings.ChromaticFlares = 0.0f;
        settings.ChromaticAberration = c.Post ? 0.5f : 0.0f;
        settings.SharpenMask = c.Post ? 0.5f : 0.0f;
        FComPointer<FPooledRendertarget> target = Target(8, 8);
        Engine->ProcessScene(scene.Get(), settings, target->GetFramebuffer(), rect, c.DrawDebug, false, false, 1.0f);
        EXPECT_EQ(scene->DebugCalls, c.Calls);
        if (c.Calls)
        {
            EXPECT_EQ(scene->DebugTarget, target->GetFramebuffer());
            EXPECT_EQ(scene->DebugRect, rect);
        }
        const std::vector<uint8_t> pixels = Read(target.Get());
        EXPECT_NEAR(TexelAt(pixels, 8, 1, 3)[0], ToByte(1.0 / 2.0), 2); // Reinhard of 0.5 x 2
        EXPECT_NEAR(TexelAt(pixels, 8, 1, 3)[1], ToByte(0.5 / 1.5), 2);
        // Column 5 lies outside the viewport and must keep the target's clear.
        EXPECT_EQ(TexelAt(pixels, 8, 5, 3)[0], 0); // outside the viewport
    }
}

TEST_F(FPostprocessingChainTest, LensTexturesLoadFromTheSystemContent)
{
    struct FExpected
    {
        FRHITexture2D* Texture;
        uint32_t Width, Height, X, Y;
        std::array<int, 4> Texel;
    };
    // Each row pins the size of one lens texture and one texel of it, read back through the
    // device.
    const FExpected textures[] = {
        {Engine->GetChromaticGradient(0), 64, 4, 0, 1, {255, 64, 32, 255}},
        {Engine->GetChromaticGradient(0), 64, 4, 63, 2, {64, 96, 255, 255}},
        {Engine->GetChromaticGradient(1), 64, 4, 0, 0, {160, 200, 255, 255}},
        {Engine->GetChromaticGradient(2), 64, 4, 63, 3, {255, 64, 160, 255}},
        {Engine->GetBokehShape(), 64, 64, 32, 32, {255, 255, 255, 255}},
        {Engine->GetBokehShape(), 64, 64, 0, 0, {0, 0, 0, 0}},
        {Engine->GetFFTBloomKernel(0), 128, 128, 0, 0, {0, 0, 0, 255}},
        {Engine->GetFFTBloomKernel(1), 128, 128, 127, 127, {0, 0, 0, 255}},
    };
    for (const FExpected& expected : textures)
    {
        ASSERT_TRUE(expected.Texture);
        EXPECT_EQ(expected.Texture->Width, expected.Width);
        EXPECT_EQ(expected.Texture->Height, expected.Height);
        EXPECT_EQ(TexelAt(ReadTextureThrough(App->GetDevice(), expected.Texture), expected.Width, expected.X, expected.Y),
            expected.Texel)
            << expected.Texture->GetFileName();
    }
    // The kernels peak at their centre; the six-ray kernel is brighter along a ray than between.
    const std::vector<uint8_t> rays = ReadTextureThrough(App->GetDevice(), Engine->GetFFTBloomKernel(1));
    EXPECT_GT(TexelAt(rays, 128, 63, 63)[0], 200);
    // (103, 63) lies 40 texels from the centre along the x axis and (98, 83) lies 40.3 away off
    // the axis, so the difference shows how the rays point, not how far the texels are.
    EXPECT_GT(TexelAt(rays, 128, 63 + 40, 63)[0], TexelAt(rays, 128, 63 + 35, 63 + 20)[0] + 20);
    ASSERT_TRUE(Engine->GetLensDirt());
    EXPECT_EQ(Engine->GetLensDirt()->Width, 256u);
    // Only two kernels exist: index 2 gives null.
    EXPECT_FALSE(Engine->GetFFTBloomKernel(2));
}

TEST_F(FPostprocessingChainTest, FFTPassBindsTheGivenTargetsAndTheDirection)
{
    // Writes the direction flag and a texel of its source into the frequency target.
    const char* writer = R"(
cbuffer FFTConstants : register(b0) { float IsForward; };
[[vk::image_format("rgba16f")]] RWTexture2D<float4> SourceTexture : register(u0);
[[vk::image_format("rgba16f")]] RWTexture2D<float4> FrequencyTexture : register(u1);
[numthreads(1, 1, 1)]
void main() { FrequencyTexture[uint2(0, 0)] = float4(IsForward, SourceTexture[uint2(0, 0)].x, 0.5, 1.0); }
)";
    FComPointer<FRHIComputeShader> program = App->GetDevice()->CreateComputeShaderFromSource(writer, "main", FRHISM_SM50);
    ASSERT_TRUE(program);
    FComPointer<FRHIBaseShaderCB> bindings;
    program->CreateBindingState(bindings);
    auto take = [&] { return Renderer->GetPooledRendertarget(1, 1, 1, FRHIPF_R16G16B16A16Float, 0, FRHIPF_R16G16B16A16Float, 0, 1, 0, 0, 0, 0); };
    // Two 1 x 1 half-float targets, one for each of the shader's two image slots.
    FComPointer<FPooledRendertarget> source = take(), frequency = take();
    const float quarter[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    Context->BindFramebuffer(source->GetFramebuffer());
    // The source is cleared to 0.25, so the 0x3400 in the second channel shows that it was bound
    // as u0.
    source->GetFramebuffer()->ClearColor(Context, 0, quarter);
    Context->UnbindFramebuffer();
    // 16-bit floats: 1.0 = 0x3C00, 0.5 = 0x3800, 0.25 = 0x3400, 0 = 0.
    auto halves = [&] {
        const std::vector<uint8_t> bytes = Read(frequency.Get());
        std::array<uint16_t, 4> h{};
        memcpy(h.data(), bytes.data(), 8);
        return h;
    };
    // Forward, with source and frequency bound: the flag is written as 1.0.
    Engine->RunFFTPass(Context, program.Get(), bindings.Get(), source.Get(), frequency.Get(), nullptr, nullptr, true, 1, 1, 1);
    EXPECT_EQ(halves(), (std::array<uint16_t, 4>{0x3C00, 0x3400, 0x3800, 0x3C00}));
    // The same targets, inverse: the flag is written as 0.
    Engine->RunFFTPass(Context, program.Get(), bindings.Get(), source.Get(), frequency.Get(), nullptr, nullptr, false, 1, 1, 1);
    EXPECT_EQ(halves(), (std::array<uint16_t, 4>{0, 0x3400, 0x3800, 0x3C00}));
    // Given no targets it binds nothing new: the direction changes, the dispatch runs on what
    // the bindings held.
    std::vector<FPostprocessingStep> steps;
    Engine->SetStepRecorder(&steps);
    // No targets given: the result shows the dispatch still wrote into the frequency target bound
    // before, now with the forward flag again.
    Engine->RunFFTPass(Context, program.Get(), bindings.Get(), nullptr, nullptr, nullptr, nullptr, true, 1, 1, 1);
    Engine->SetStepRecorder(nullptr);
    EXPECT_EQ(halves(), (std::array<uint16_t, 4>{0x3C00, 0x3400, 0x3800, 0x3C00}));
    ASSERT_EQ(steps.size(), 1u);
    // The recorded step has width 0 and no target, because no target was given to record.
    EXPECT_EQ(steps[0].Width, 0u);
    EXPECT_EQ(steps[0].Target, nullptr);
}
