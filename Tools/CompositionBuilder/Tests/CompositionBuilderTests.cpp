#include "CompositionBuilder/CompositionBuilderApplication.h"
#include "CompositionBuilder/CompositionDescription.h"
#include "CompositionBuilder/CompositionWriter.h"
#include "CompositionBuilder/PictureMaker.h"
#include "Core/Tests/LogCapture.h"
#include "Core/Tests/TestDirectory.h"
#include "Player/DemoPlayer.h"
#include "Player/DemoPlayerEffectGlobalPP.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectPlayScene.h"
#include "Renderer/PooledRendertarget.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Player/DemoPlayerEffectShader.h"
#include "Player/FluidSim3D.h"
#include "Player/AttractorSystem3D.h"
#include "Player/DemoPlayerEffectText.h"
#include "Player/DemoPlayerEffectVideo.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace
{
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
    FStoppedClock clock;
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
        {1, 0, 495, 0, "Images/Dawn.png"},           {4, 45, 450, 1, "FERNWAYSTONE"},
        {1, 480, 960, 0, "Images/Stripes.png"},      {4, 540, 930, 6, "in step with the music"},
        {1, 540, 930, 2, "Images/Sun.png"},          {3, 960, 1200, 0, "Scenes/Orbits.zv"},
        {4, 990, 1170, 1, "breakdown"},              {3, 1200, 1440, 0, "Scenes/Procedural.zv"},
        {1, 1470, 1559, 3, "Images/Night.png"},      {1, 1440, 1560, 5, "Images/Night.png"},
        {1, 1470, 1559, 4, "Images/Grid.png"},       {1, 1440, 1559, 7, "Images/Dawn.png"},
        {4, 1470, 1559, 1, "thanks for listening"},  {3, 1560, 1680, 0, "Scenes/Garden.zv"},
        {2, 1680, 2160, 4, "Shaders/FXPlasma.efx"},  {2, 1680, 2160, 5, "Shaders/FXReactionDiffusion.efx"},
        {2, 2160, 2400, 0, "Shaders/FXFluid.efx"},
        {5, 2160, 2167, 2, ""},                      {5, 2220, 2227, 2, ""},
        {5, 2280, 2287, 2, ""},                      {5, 2340, 2347, 2, ""},
        {2, 2400, 2880, 5, "Shaders/FXAttractor.efx"},
        {1, 2880, 3045, 0, "Images/Night.png"},      {4, 2895, 3045, 2, "Fernwaystone"},
        {0, 0, 3045, 0, ""},                         {0, 960, 1440, 0, ""},
        {0, 1560, 1680, 0, ""},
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
        else if (entry.Type == FDPET_Shader)
            text = static_cast<const FDemoPlayerEffectShader&>(effect).EffectPath;
        else if (entry.Type == FDPET_PlayScene)
            text = static_cast<const FDemoPlayerEffectPlayScene&>(effect).ScenePath;
        EXPECT_EQ(text, entry.Text) << index;
    }
    // What the player writes is the file, byte for byte.
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& archive) { player.SaveComposition(archive); }), bytes);
    // A keyed setting: the scene's haze thickens from an opacity of 0.2 to 0.5 over 8 s.
    auto& scene = static_cast<FDemoPlayerEffectPlayScene&>(*player.Effects[5]);
    EXPECT_EQ(scene.CameraName, "Observer");
    scene.EvaluateParameters(32.0f);
    EXPECT_NEAR(scene.FindParameter(0xEFF02)->Value[0], 0.2, 1e-4);
    scene.EvaluateParameters(40.0f);
    EXPECT_NEAR(scene.FindParameter(0xEFF02)->Value[0], 0.5, 1e-4);
    // The procedural objects' scene through its own camera, without haze or occlusion.
    auto& procedural = static_cast<FDemoPlayerEffectPlayScene&>(*player.Effects[7]);
    EXPECT_EQ(procedural.CameraName, "Viewer");
    // The garden runs its script, which the builder compiled.
    auto& garden = static_cast<FDemoPlayerEffectPlayScene&>(*player.Effects[13]);
    EXPECT_EQ(garden.CameraName, "Walker");
    EXPECT_EQ(garden.ScriptPath, "Scripts/Garden.as");
    // The flashes over the water, one layer each over its eight frames (the table above):
    // the colour at a bar's first beat, half gone four frames on, an eighth left on the last.
    FDemoPlayerEffect& flash = *player.Effects[19];
    for (const auto& [frame, blue] : {std::pair{2280.0f, 0.2}, std::pair{2284.0f, 0.1}, std::pair{2287.0f, 0.025}})
    {
        flash.EvaluateParameters(frame / 30.0f);
        EXPECT_NEAR(flash.FindParameter(0)->Value[2], blue, 1e-4) << frame;
        EXPECT_NEAR(flash.FindParameter(0)->Value[3], 1.0, 1e-4) << frame;
    }
    // A constant value: the title's position.
    EXPECT_FLOAT_EQ(player.Effects[1]->FindParameter(1)->Value[0], 0.22f);
    // The shader effects hold what their descriptions declare, and their keys. Each draws
    // straight into its target: the global post-processing grades the whole frame.
    const auto shaderAt = [&](size_t index) -> FDemoPlayerEffectShader& {
        return static_cast<FDemoPlayerEffectShader&>(*player.Effects[index]);
    };
    const auto parameterOf = [](FDemoPlayerEffect& effect, const char* name) -> FDemoPlayerEffectParam* {
        for (const auto& [id, parameter] : effect.Parameters)
            if (parameter->Name == name)
                return parameter.get();
        ADD_FAILURE() << "no parameter " << name;
        return nullptr;
    };
    for (size_t index : {14, 15, 16, 21})
        EXPECT_EQ(shaderAt(index).PostprocessingEnabled, 0) << index;
    FDemoPlayerEffectShader& chemicals = shaderAt(15);
    ASSERT_EQ(chemicals.ComputePasses.size(), 1u);
    EXPECT_EQ(chemicals.ComputePasses[0].ShaderPath, "Shaders/FXReactionDiffusion_Step.efo.dx11");
    EXPECT_EQ(chemicals.ComputePasses[0].PingPong, 1);
    EXPECT_EQ(chemicals.ComputePasses[0].PreDraw, 1);
    EXPECT_EQ(chemicals.ComputePasses[0].Width, 320);
    EXPECT_EQ(chemicals.ComputePasses[0].Height, 180);
    EXPECT_EQ(chemicals.ComputePasses[0].GroupSizeX, 24u);
    EXPECT_EQ(chemicals.ComputePasses[0].ResultKey, ComputeNameKey("IN_Chemicals"));
    // Feed holds 0.0545 until frame 1920 and falls to 0.037 by frame 2040: 0.04575 half-way.
    chemicals.EvaluateParameters(1980.0f / 30.0f);
    ASSERT_TRUE(parameterOf(chemicals, "Feed"));
    EXPECT_NEAR(parameterOf(chemicals, "Feed")->Value[0], 0.04575, 1e-4);
    // The chemicals mix in the plasma over the section's first bars: half of it at frame 1740.
    chemicals.EvaluateParameters(1740.0f / 30.0f);
    ASSERT_TRUE(parameterOf(chemicals, "Mix"));
    EXPECT_NEAR(parameterOf(chemicals, "Mix")->Value[0], 0.5, 1e-4);
    // The plasma's warp swings from 2.2 on a bar's first beat to 0.9 on its third: 1.55 between.
    FDemoPlayerEffectShader& plasma = shaderAt(14);
    plasma.EvaluateParameters(1695.0f / 30.0f);
    ASSERT_TRUE(parameterOf(plasma, "Warp"));
    EXPECT_NEAR(parameterOf(plasma, "Warp")->Value[0], 1.55, 1e-4);
    // The ripples and the lanterns are passes of the chemicals' effect: the ripples' slope in a
    // target of its own beside the shaded pattern, the lanterns drawn 140 times.
    ASSERT_EQ(chemicals.CustomPasses.size(), 2u);
    EXPECT_EQ(chemicals.CustomPasses[0].PassKey, ComputeNameKey("Shade"));
    EXPECT_EQ(chemicals.CustomPasses[1].PassKey, ComputeNameKey("Slope"));
    EXPECT_EQ(chemicals.CustomPasses[1].ParamKey, ComputeNameKey("IN_RippleSlope"));
    ASSERT_EQ(chemicals.InstanceCounts.size(), 1u);
    EXPECT_EQ(chemicals.InstanceCounts[0].PassKey, ComputeNameKey("Lanterns"));
    EXPECT_EQ(chemicals.InstanceCounts[0].Count, 140u);
    // The lanterns fade in over 2 s from frame 1920 with a quad-out easing, (2 - t) t, and out
    // linearly over the last half second; keyed every sixth frame, a value between the keys
    // stays within 0.0025 of the easing.
    const auto quadOut = [](double t) { return (2.0 - t) * t; };
    const struct
    {
        FDemoPlayerEffectShader& Effect;
        const char* Parameter;
        float Frame;
        double Value, Tolerance;
    } keyed[] = {
        {chemicals, "RippleStrength", 1790.0f, 0.0, 1e-4},
        {chemicals, "RippleStrength", 1830.0f, 0.5, 1e-4},
        {chemicals, "RippleStrength", 2000.0f, 1.0, 1e-4},
        {chemicals, "RippleStrength", 2145.0f, 0.25, 1e-4},
        {chemicals, "RippleStart", 1680.0f, 4.0, 1e-4},
        {chemicals, "LanternOpacity", 1900.0f, 0.0, 1e-4},
        {chemicals, "LanternOpacity", 1935.0f, quadOut(0.25), 0.003},
        {chemicals, "LanternOpacity", 1950.0f, quadOut(0.5), 1e-4},
        {chemicals, "LanternOpacity", 1971.0f, quadOut(0.85), 0.003},
        {chemicals, "LanternOpacity", 2100.0f, 1.0, 1e-4},
        {chemicals, "LanternOpacity", 2155.0f, 1.0 / 3.0, 1e-4},
        {chemicals, "LanternStart", 1680.0f, 8.0, 1e-4},
        {chemicals, "Rise", 1680.0f, 1.0, 1e-4},
        {chemicals, "Glow", 1680.0f, 1.0, 1e-4},
        // The finale's lanterns: in over 2 s from frame 2640, at their own speed and glow.
        {shaderAt(21), "LanternOpacity", 2600.0f, 0.0, 1e-4},
        {shaderAt(21), "LanternOpacity", 2661.0f, quadOut(0.35), 0.003},
        {shaderAt(21), "LanternOpacity", 2800.0f, 1.0, 1e-4},
        {shaderAt(21), "LanternStart", 2400.0f, 8.0, 1e-4},
        {shaderAt(21), "Rise", 2400.0f, 1.6, 1e-4},
        {shaderAt(21), "Glow", 2400.0f, 0.7, 1e-4},
    };
    for (const auto& key : keyed)
    {
        key.Effect.EvaluateParameters(key.Frame / 30.0f);
        const FDemoPlayerEffectParam* parameter = parameterOf(key.Effect, key.Parameter);
        ASSERT_TRUE(parameter) << key.Parameter;
        EXPECT_NEAR(parameter->Value[0], key.Value, key.Tolerance) << key.Parameter << " at frame " << key.Frame;
    }
    FDemoPlayerEffectShader& water = shaderAt(16);
    ASSERT_TRUE(water.FluidSim);
    EXPECT_EQ(water.FluidSim->SimSizeX, 32u);
    EXPECT_EQ(water.FluidSim->SimWarmupSteps, 12u);
    EXPECT_FLOAT_EQ(water.FluidSim->Gravity, 0.12f);
    EXPECT_EQ(water.FluidDensityKey, ComputeNameKey("IN_FS3DDensities"));
    FDemoPlayerEffectShader& dust = shaderAt(21);
    ASSERT_EQ(dust.Attractors.size(), 1u);
    EXPECT_EQ(dust.Attractors[0]->SimSizeX * dust.Attractors[0]->SimSizeY, 9216u);
    EXPECT_EQ(dust.Attractors[0]->FullPrecision, 1);
    // The dust, then the lanterns over it.
    ASSERT_EQ(dust.InstanceCounts.size(), 2u);
    EXPECT_EQ(dust.InstanceCounts[0].PassKey, ComputeNameKey("Points"));
    EXPECT_EQ(dust.InstanceCounts[0].Count, 9216u);
    EXPECT_EQ(dust.InstanceCounts[1].PassKey, ComputeNameKey("Lanterns"));
    EXPECT_EQ(dust.InstanceCounts[1].Count, 140u);
    // The camera's turn, keyed on the attractor's position: 0.6 half-way to 1.2 at frame 2640.
    dust.EvaluateParameters(2520.0f / 30.0f);
    ASSERT_TRUE(parameterOf(dust, "Attr0Pos"));
    EXPECT_NEAR(parameterOf(dust, "Attr0Pos")->Value[0], 0.6, 1e-4);

    // The global post-processing: its own fields, constant and keyed settings; half-way from
    // saturation 1.12 at frame 930 to 0.45 at frame 990 is 0.785 (linear keys). The bloom
    // fades out over the second before the Orbits (0.55 at frame 930, none at 960); neither
    // the chromatic aberration nor the sharpening is on, which a post-process's defaults are.
    auto& global = static_cast<FDemoPlayerEffectGlobalPP&>(*player.Effects[24]);
    EXPECT_EQ(global.StartFrame, 0);
    EXPECT_EQ(global.PostprocessingSettings.Tonemapper, 2);
    EXPECT_EQ(global.PostprocessingSettings.BloomClamp, 4.0f);
    EXPECT_EQ(global.PostprocessingSettings.PassThruOnly, 0);
    FComPointer<FPooledRendertarget> none;
    global.FDemoPlayerEffectWithPP::Render(0.0f, 32.0f, none, none, none, false);
    EXPECT_NEAR(global.PostprocessingSettings.GlobalSaturation, 0.785, 1e-4);
    EXPECT_FLOAT_EQ(global.PostprocessingSettings.BloomIntensity, 0.0f);
    EXPECT_FLOAT_EQ(global.PostprocessingSettings.ExposureCtrl, 1.25f);
    EXPECT_FLOAT_EQ(global.PostprocessingSettings.ChromaticAberration, 0.0f);
    EXPECT_FLOAT_EQ(global.PostprocessingSettings.SharpenMask, 0.0f);
    global.FDemoPlayerEffectWithPP::Render(0.0f, 945.0f / 30.0f, none, none, none, false);
    EXPECT_NEAR(global.PostprocessingSettings.BloomIntensity, 0.275, 1e-4);
    // Over the scenes the same grade in its pass-through form, later in the list.
    for (const auto& [index, time] : {std::pair{size_t(25), 36.0f}, std::pair{size_t(26), 54.0f}})
    {
        auto& passThru = static_cast<FDemoPlayerEffectGlobalPP&>(*player.Effects[index]);
        EXPECT_EQ(passThru.TypeId, FDPET_GlobalPP) << index;
        passThru.FDemoPlayerEffectWithPP::Render(0.0f, time, none, none, none, false);
        EXPECT_EQ(passThru.PostprocessingSettings.PassThruOnly, 1) << index;
        EXPECT_FLOAT_EQ(passThru.PostprocessingSettings.GlobalContrast, 1.08f) << index;
    }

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
        {"<Composition><Effect type=\"Hologram\" start=\"0\" end=\"1\"/></Composition>", "unknown effect type"},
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
    FStoppedClock clock;
    for (const auto& c : cases)
    {
        FDemoPlayer player(&clock, 0);
        std::vector<FPictureRequest> pictures;
        std::string error;
        EXPECT_FALSE(ReadCompositionDescription(c.Text, player, pictures, error)) << c.Text;
        EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Text << ": " << error;
    }
}

// A file an effect names must be there when the demo plays: before, a missing image or scene
// was written into the composition and the demo played without it, silently.
TEST(CompositionBuilder, EveryFileAnEffectNamesMustBeThere)
{
    FLogCapture log;
    FCompositionBuilderApplication application(FWS_GENERATED_DATA_DIR);
    ASSERT_TRUE(application.Mounted);
    const std::string root = application.GetFileSystemManager()->GetRootDirectory();
    const struct
    {
        const char* Effects;
        const char* Reason;  // empty: accepted
    } cases[] = {
        {R"(<Effect type="Image" start="0" end="1" path="Images/Gone.png"/>)",
         "image \"Images/Gone.png\" of effect 0 not found under "},
        // Made by the description, before or after the effect that shows it, or already there.
        {R"(<Effect type="Image" start="0" end="1" path="Images/Later.png"/>
            <Picture file="Images/Later.png" kind="grid" width="4" height="4"/>)", ""},
        {R"(<Effect type="Image" start="0" end="1" path="Images/Dawn.png"/>)", ""},
        {R"(<Effect type="Image" start="0" end="1"/>)", ""},
        {R"(<Effect type="Text" start="0" end="1" text="a"/><Effect type="Video" start="0" end="1" path="Videos/Gone.ivf"/>)",
         "video \"Videos/Gone.ivf\" of effect 1 not found under "},
        {R"(<Effect type="Video" start="0" end="1"/>)", ""},
        {R"(<Effect type="Scene" start="0" end="1" scene="Scenes/Gone.zv"/>)", "scene \"Scenes/Gone.zv\" of effect 0 not found under "},
        {R"(<Effect type="Scene" start="0" end="1" scene="Scenes/Orbits.zv"/>)", ""},
        {R"(<Effect type="GlobalPostprocess" start="0" end="1" colorLUT="System/Gone.dds"/>)",
         "colour lookup table \"System/Gone.dds\" of effect 0 not found under "},
        {R"(<Effect type="GlobalPostprocess" start="0" end="1" colorLUT="System/FullWhite.dds"/>)", ""},
    };
    FStoppedClock clock;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Effects);
        FDemoPlayer player(&clock, 0);
        std::vector<FPictureRequest> pictures;
        std::string error;
        const bool read = ReadCompositionDescription(std::string("<Composition>") + c.Effects + "</Composition>", player,
                                                     pictures, error);
        EXPECT_EQ(read, !*c.Reason) << error;
        if (*c.Reason)
        {
            EXPECT_EQ(error.rfind(c.Reason + root, 0), 0u) << error;
        }
    }
    EXPECT_TRUE(log.Fatals().empty());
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
    FStoppedClock clock;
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

namespace
{
// Files larger than the limit cannot be written while it holds (the write fails with EFBIG
// instead of raising SIGXFSZ); the old limit comes back at the end of the scope.
class FFileSizeLimit
{
public:
    explicit FFileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &Saved);
        OldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = Saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &Saved);
        std::signal(SIGXFSZ, OldHandler);
    }

private:
    rlimit Saved{};
    void (*OldHandler)(int) = nullptr;
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}
} // namespace

// The builder's outputs: the old files go first, every write is checked, and a failed one
// leaves neither the old file nor a partial new one, so a stale composition never passes for
// the new one.
TEST(CompositionBuilder, OutputsReplaceTheOldFilesOrFailWithoutLeavingThem)
{
    const FTestDirectory directory("composition-out");
    const std::filesystem::path root = directory.Path();
    const std::filesystem::path composition = root / "Compositions/Demo.zvp";
    const std::filesystem::path picture = root / "Images/Grid.png";
    const auto stale = [&] {
        std::filesystem::create_directories(root / "Compositions");
        std::filesystem::create_directories(root / "Images");
        std::ofstream(composition) << "an earlier composition";
        std::ofstream(picture) << "an earlier picture";
    };

    FStoppedClock clock;
    FDemoPlayer player(&clock, 0);
    std::vector<FPictureRequest> pictures;
    std::string error;
    ASSERT_TRUE(ReadCompositionDescription(R"(<Composition headerWord="6.66">
        <Picture file="Images/Grid.png" kind="grid" width="64" height="32" colors="06210F 3DDC84" shape="8"/>
        <Effect type="Image" start="0" end="480" path="Images/Grid.png"/>
        <Effect type="Text" start="30" end="60" text="a line of text"/></Composition>)",
                                           player, pictures, error))
        << error;
    const std::vector<uint8_t> expected = WriteToBytes([&](FArchiveWrite& archive) { player.SaveComposition(archive); });
    ASSERT_GT(expected.size(), 200u);

    // Writes that fail: the picture (larger than 64 bytes as a PNG), then the composition.
    for (const rlim_t limit : {rlim_t(64), rlim_t(expected.size() - 1)})
    {
        SCOPED_TRACE(limit);
        stale();
        bool written = true;
        {
            FFileSizeLimit cap(limit);
            written = WriteCompositionFiles(root, player, pictures, error);
        }
        EXPECT_FALSE(written);
        EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(composition));
    }
    EXPECT_NE(error.find("Demo.zvp"), std::string::npos) << error;

    // An old output that cannot be removed (a directory with a file in it) stops the run.
    std::filesystem::create_directories(composition / "inside");
    EXPECT_FALSE(RemoveOldOutput(composition, error));
    EXPECT_FALSE(WriteCompositionFiles(root, player, pictures, error));
    EXPECT_NE(error.find("cannot remove the old"), std::string::npos) << error;
    std::filesystem::remove_all(composition);

    // Written whole over the old files: the bytes the player saves, and a PNG of the picture.
    stale();
    ASSERT_TRUE(WriteCompositionFiles(root, player, pictures, error)) << error;
    EXPECT_EQ(ReadFile(composition), expected);
    const std::vector<uint8_t> png = ReadFile(picture);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 8), (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
}
