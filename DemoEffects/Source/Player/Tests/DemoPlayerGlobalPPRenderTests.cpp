// The global post-process effect in a player frame: the accumulation through the chain into
// the output, read back and compared with the tonemapper in double precision.

#include "DemoPlayerTestSupport.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectGlobalPP.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Renderer/Tests/PostprocessingTestApplication.h"

#include <algorithm>
#include <cmath>

namespace
{
// Fills the target it is given with one colour.
class FFlatEffect : public FDemoPlayerEffect
{
public:
    FFlatEffect(float r, float g, float b) : FDemoPlayerEffect(0, 1000, FDPET_Image), Color{r, g, b, 1.0f} {}
    void Render(float, float, FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>&,
        FComPointer<FPooledRendertarget>&, bool) override
    {
        target->GetFramebuffer()->ClearColor(FApplication::Get()->GetDevice()->GetPrimaryContext(), 0, Color);
    }
    float Color[4];
};

class FDemoPlayerGlobalPPTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App = std::make_unique<FPostprocessingTestApplication>(Width, Height);
        ASSERT_TRUE(App->Mounted);
        ASSERT_TRUE(App->DeviceReady);
        Renderer = App->StartRenderer();
        Player = std::make_unique<FDemoPlayer>(&Clock, 0);
        FComPointer<FSceneRendererInterface> none;
        Player->Init(none);
    }
    void TearDown() override
    {
        if (Player)
            Player->Shutdown();
        Player.reset();
        App.reset();
    }

    // One frame at the time over an output cleared to blue; the pixels of three places.
    std::vector<std::array<int, 4>> Frame(float seconds)
    {
        Clock.Time = seconds;
        App->ClearOutput(0, 0, 1, 1);
        Player->Render(1.0f / 60.0f);
        Renderer->FinishFrame(0, 0);
        const std::vector<uint8_t> pixels = App->ReadOutput();
        const uint32_t w = Width, h = Height;
        return {TexelAt(pixels, w, 0, 0), TexelAt(pixels, w, w / 2, h / 2), TexelAt(pixels, w, w - 1, h - 1)};
    }

    // A global effect whose chain only tonemaps: no blooms, flares or sharpening.
    FDemoPlayerEffectGlobalPP* AddGlobal()
    {
        auto* global = new FDemoPlayerEffectGlobalPP(0, 1000);
        for (uint32_t id : {0xFFF02u, 0xFFF05u, 0xFFF08u, 0xFFF0Au, 0xFFF0Bu, 0xFFF0Cu})
            global->FindParameter(id)->Value[0] = 0.0f;
        Player->Effects.emplace_back(global);
        return global;
    }

    std::unique_ptr<FPostprocessingTestApplication> App;
    static constexpr uint32_t Width = 32, Height = 18;
    FRenderer* Renderer = nullptr;
    FTestTimeProvider Clock;
    std::unique_ptr<FDemoPlayer> Player;
};

int ToByte(double v)
{
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}
} // namespace

TEST_F(FDemoPlayerGlobalPPTest, AccumulationIsTonemappedIntoTheOutputWithTheAnimatedExposure)
{
    const double input[3] = {0.3, 0.12, 0.05};
    Player->Effects.emplace_back(new FFlatEffect(float(input[0]), float(input[1]), float(input[2])));
    FDemoPlayerEffectGlobalPP* global = AddGlobal();
    const float low[4] = {1, 0, 0, 0}, high[4] = {5, 0, 0, 0};
    global->FindParameter(0xFFF01)->SetKey(30.0f, low);
    global->FindParameter(0xFFF01)->SetKey(90.0f, high);

    // Frames 30, 60 and 120: exposure 1, 3 (half-way) and 5 (held after the last key).
    for (auto [seconds, exposure] : {std::pair{1.0f, 1.0}, {2.0f, 3.0}, {4.0f, 5.0}})
    {
        SCOPED_TRACE(seconds);
        const std::vector<std::array<int, 4>> pixels = Frame(seconds);
        for (const std::array<int, 4>& pixel : pixels)
            for (int c = 0; c < 3; ++c)
            {
                const double x = input[c] * exposure;
                EXPECT_NEAR(pixel[c], ToByte(x / (1.0 + x)), 2) << "channel " << c;
            }
    }

    // Without the global effect the accumulation is copied as it is.
    global->Enabled = 0;
    for (const std::array<int, 4>& pixel : Frame(2.0f))
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c], ToByte(input[c]), 1) << "channel " << c;
}

TEST_F(FDemoPlayerGlobalPPTest, EmptyAccumulationGivesABlackOutput)
{
    AddGlobal();
    for (const std::array<int, 4>& pixel : Frame(1.0f))
    {
        EXPECT_EQ(pixel[0], 0);
        EXPECT_EQ(pixel[1], 0);
        EXPECT_EQ(pixel[2], 0); // the blue clear is covered
    }
}
