#include "CompositionBuilder/CompositionDescription.h"
#include "CompositionBuilder/PictureMaker.h"
#include "Core/Tests/LogCapture.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectGlobalPP.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Renderer/PooledRendertarget.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/DemoPlayerEffectText.h"
#include "Player/DemoPlayerEffectVideo.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
class FNoClock : public IDemoTimeProvider
{
public:
    float GetTime() override { return 0.0f; }
    bool IsPreroll(float) override { return false; }
};

std::vector<uint8_t> ReadFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}
} // namespace

// The built composition, read by the player as the demo reads it.
TEST(CompositionBuilder, DemoCompositionLoadsWithItsEntries)
{
    const std::vector<uint8_t> bytes = ReadFile(FWS_DEMO_COMPOSITION);
    ASSERT_FALSE(bytes.empty());
    FLogCapture log;
    FNoClock clock;
    FDemoPlayer player(&clock, 0);
    player.LoadComposition(*MakeReader(bytes));
    EXPECT_TRUE(log.Fatals().empty());
    float header = 0.0f;
    std::memcpy(&header, &player.HeaderWord, 4);
    EXPECT_EQ(header, 6.66f);

    struct FEntry
    {
        uint32_t Type;
        int32_t Start, End;
        uint8_t Route;
        const char* Text; // the path, or the text
    };
    const FEntry expected[] = {
        {1, 0, 480, 0, "Images/Dawn.png"},           {4, 45, 450, 1, "FERNWAYSTONE"},
        {1, 480, 960, 0, "Images/Stripes.png"},      {4, 540, 930, 6, "in step with the music"},
        {1, 540, 930, 2, "Images/Sun.png"},          {5, 960, 1200, 0, "Video/Clouds.ivf"},
        {4, 990, 1170, 1, "breakdown"},              {1, 1200, 1680, 3, "Images/Night.png"},
        {1, 1200, 1680, 5, "Images/Night.png"},      {1, 1200, 1440, 4, "Images/Grid.png"},
        {1, 1440, 1680, 7, "Images/Dawn.png"},       {4, 1290, 1650, 1, "thanks for listening"},
        {1, 1680, 1845, 0, "Images/Night.png"},      {4, 1695, 1845, 2, "Fernwaystone"},
        {0, 0, 1845, 0, ""},
    };
    ASSERT_EQ(player.Effects.size(), std::size(expected));
    for (size_t index = 0; index < std::size(expected); ++index)
    {
        const FDemoPlayerEffect& effect = *player.Effects[index];
        const FEntry& entry = expected[index];
        EXPECT_EQ(effect.TypeId, entry.Type) << index;
        EXPECT_EQ(effect.StartFrame, entry.Start) << index;
        EXPECT_EQ(effect.EndFrame, entry.End) << index;
        EXPECT_EQ(effect.RouteMode, entry.Route) << index;
        std::string text;
        if (entry.Type == FDPET_Image)
            text = static_cast<const FDemoPlayerEffectImage&>(effect).Path;
        else if (entry.Type == FDPET_Text)
            text = static_cast<const FDemoPlayerEffectText&>(effect).Text;
        else if (entry.Type == FDPET_Video)
            text = static_cast<const FDemoPlayerEffectVideo&>(effect).Path;
        EXPECT_EQ(text, entry.Text) << index;
    }
    // What the player writes is the file, byte for byte.
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& archive) { player.SaveComposition(archive); }), bytes);
    // A keyed colour: the video goes from (0.35, 0.1, 0.5) to (0.1, 0.45, 0.5) over 8 s.
    FDemoPlayerEffect& video = *player.Effects[5];
    video.EvaluateParameters(32.0f);
    EXPECT_NEAR(video.FindParameter(0)->Value[0], 0.35, 1e-4);
    video.EvaluateParameters(40.0f);
    EXPECT_NEAR(video.FindParameter(0)->Value[1], 0.45, 1e-4);
    // A constant value: the title's position.
    EXPECT_FLOAT_EQ(player.Effects[1]->FindParameter(1)->Value[0], 0.22f);
    // The global post-processing: its own fields, constant and keyed settings; half-way from
    // saturation 1.12 at frame 930 to 0.45 at frame 990 is 0.785 (linear keys).
    auto& global = static_cast<FDemoPlayerEffectGlobalPP&>(*player.Effects.back());
    EXPECT_EQ(global.PostprocessingSettings.Tonemapper, 2);
    EXPECT_EQ(global.PostprocessingSettings.BloomClamp, 4.0f);
    FComPointer<FPooledRendertarget> none;
    global.FDemoPlayerEffectWithPP::Render(0.0f, 32.0f, none, none, none, false);
    EXPECT_NEAR(global.PostprocessingSettings.GlobalSaturation, 0.785, 1e-4);
    EXPECT_FLOAT_EQ(global.PostprocessingSettings.BloomIntensity, 0.55f);
    EXPECT_FLOAT_EQ(global.PostprocessingSettings.ExposureCtrl, 1.25f);

}

TEST(CompositionBuilder, DescriptionsItRefuses)
{
    const struct
    {
        const char* Text;
        const char* Reason;
    } cases[] = {
        {"<Composition", "not XML"},
        {"<Timeline/>", "not <Composition>"},
        {"<Composition><Effect type=\"Scene\" start=\"0\" end=\"1\"/></Composition>", "unknown effect type"},
        {"<Composition><Effect type=\"Image\" start=\"5\" end=\"1\"/></Composition>", "start not after end"},
        {"<Composition><Effect type=\"Image\" start=\"0\" end=\"1\" route=\"8\"/></Composition>", "route mode"},
        {"<Composition><Effect type=\"Image\" start=\"0\" end=\"1\"><Value parameter=\"Rect\" value=\"1 2\"/></Effect></Composition>",
            "not 4 numbers"},
        {"<Composition><Effect type=\"Text\" start=\"0\" end=\"1\"><Key parameter=\"PositionX\" value=\"1\"/></Effect></Composition>",
            "needs a frame"},
        {"<Composition><Effect type=\"Text\" start=\"0\" end=\"1\"><Value parameter=\"Nope\" value=\"1\"/></Effect></Composition>",
            "unknown"},
        {"<Composition><Picture file=\"a.png\" kind=\"swirl\" width=\"4\" height=\"4\"/></Composition>", "unknown kind"},
        {"<Composition><Picture file=\"a.png\" kind=\"grid\" width=\"4\" height=\"4\" colors=\"12345G\"/></Composition>", "bad colour"},
        {"<Composition><Sound/></Composition>", "unknown element"},
        {"<Composition><Effect type=\"GlobalPostprocess\" start=\"0\" end=\"1\" tonemapper=\"7\"/></Composition>", "tonemapper"},
        {"<Composition><Effect type=\"GlobalPostprocess\" start=\"0\" end=\"1\" bloomClamp=\"0\"/></Composition>", "bloom clamp"},
    };
    FNoClock clock;
    for (const auto& c : cases)
    {
        FDemoPlayer player(&clock, 0);
        std::vector<FPictureRequest> pictures;
        std::string error;
        EXPECT_FALSE(ReadCompositionDescription(c.Text, player, pictures, error)) << c.Text;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Text << ": " << error;
    }
}

// Pictures by their pixels: colours packed red lowest, gradients from top to bottom.
TEST(CompositionBuilder, PicturesFromTheirNumbers)
{
    FPictureRequest gradient{"g.png", "gradient", 2, 3, {0xFF0000FFu, 0xFFFF0000u, 0}, {}};
    const std::vector<uint32_t> ramp = MakePicture(gradient);
    ASSERT_EQ(ramp.size(), 6u);
    EXPECT_EQ(ramp[0], 0xFF0000FFu);
    EXPECT_EQ(ramp[2], 0xFF800080u); // half-way: 127.5 rounds to 128
    EXPECT_EQ(ramp[5], 0xFFFF0000u);
    FPictureRequest disc{"d.png", "disc", 9, 9, {0xFFFFFFFFu}, {}};
    const std::vector<uint32_t> spot = MakePicture(disc);
    EXPECT_EQ(spot[4 * 9 + 4] >> 24, 255u); // the centre texel: distance 0
    EXPECT_EQ(spot[4 * 9 + 8] >> 24, 3u);   // (1 - 4/4.5)^2 x 255 = 3.1
    EXPECT_EQ(spot[4 * 9 + 8] & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(spot[0] >> 24, 0u);
    EXPECT_TRUE(MakePicture({"x.png", "grid", 0, 4, {}, {}}).empty());
}

// Every operator the record knows is taken, the last one included.
TEST(CompositionBuilder, GlobalPostProcessTakesEveryTonemapper)
{
    FNoClock clock;
    for (int tonemapper = 0; tonemapper <= 6; ++tonemapper)
    {
        FDemoPlayer player(&clock, 0);
        std::vector<FPictureRequest> pictures;
        std::string error;
        const std::string text = "<Composition><Effect type=\"GlobalPostprocess\" start=\"0\" end=\"1\" tonemapper=\"" +
                                 std::to_string(tonemapper) + "\"/></Composition>";
        EXPECT_TRUE(ReadCompositionDescription(text.c_str(), player, pictures, error)) << tonemapper << ": " << error;
    }
}
