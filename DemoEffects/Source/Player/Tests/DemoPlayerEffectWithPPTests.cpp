// Effects with post-processing without a device: the animatable settings, their clamped
// render values, the effect record and the preset files.

#include "Core/Tests/LogCapture.h"
#include "DemoPlayerTestSupport.h"
#include "Player/DemoPlayerEffectGlobalPP.h"
#include "Player/DemoPlayerEffectRegistry.h"
#include "Renderer/PooledRendertarget.h"
#include "RHI/Tests/RHILooseFilesApplication.h"
#include "SceneManager/SceneScalarAnimationCurve.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace
{
// Used to check that render clamping and preset import both turn a NaN into a finite value.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// A shader-like effect: post-processing with depth of field.
class FDOFEffect : public FDemoPlayerEffectWithPP
{
public:
    // Passing true makes the effect carry the eight depth-of-field parameters, which the global
    // effect lacks. The default range 0..100 matches the global effects built in these tests.
    FDOFEffect(int32_t start = 0, int32_t end = 100) : FDemoPlayerEffectWithPP(start, end, FDPET_Shader, true) {}
};

// Sets all four components to the same value, so one helper keys scalar and colour parameters
// alike. FindParameter's result is dereferenced unchecked, so the id must exist on the effect.
void Key(FDemoPlayerEffect& effect, uint32_t id, float frame, float value)
{
    const float values[4] = {value, value, value, value};
    effect.FindParameter(id)->SetKey(frame, values);
}

void RenderAt(FDemoPlayerEffect& effect, float seconds)
{
    FComPointer<FPooledRendertarget> none;
    // Null render targets let Render run without a device. It still evaluates the curves at the
    // given seconds and writes the settings.
    effect.Render(1.0f / 60.0f, seconds, none, none, none, false);
}

std::vector<uint8_t> SaveRecord(const FDemoPlayerEffect& effect)
{
    return WriteToBytes([&](FArchiveWrite& archive) { effect.Save(archive); });
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // An unopenable file yields an empty vector, which then fails the byte comparisons rather than
    // throwing.
    return {std::istreambuf_iterator<char>(file), {}};
}

// Warnings of refused presets logged so far (while an FLogCapture is alive).
size_t RefusalReports()
{
    // Counts over everything captured so far. Callers either take a before/after difference or
    // expect an exact count right after creating a fresh capture.
    return size_t(std::count_if(FLogCapture::Entries().begin(), FLogCapture::Entries().end(),
        [](const FLogCapture::FEntry& e) { return e.Message.find("preset not imported") != std::string::npos; }));
}

std::vector<float> KeyTimes(const FDemoPlayerEffectParam& parameter)
{
    std::vector<float> times;
    // The static_cast assumes a scalar curve. The callers only pass the exposure, 0xFFF14 and
    // 0xFFFA1 parameters.
    for (const FSceneCurveKey& key : static_cast<const FSceneScalarAnimationCurve&>(*parameter.Curve).Keys)
        times.push_back(key.Time);
    return times;
}
} // namespace

TEST(DemoPlayerEffectWithPP, ParametersOfTheSettingsInTableOrder)
{
    FDemoPlayerEffectGlobalPP global(0, 100);
    FDOFEffect withDOF;
    // The global effect reports type 0 and no depth of field.
    EXPECT_EQ(global.TypeId, 0u);
    EXPECT_EQ(global.HasDepthOfField, 0);
    // 0xFFF01..0xFFF23 is 35 ids; the depth-of-field effect adds 0xFFFA1..0xFFFA8, eight more, for
    // 43.
    EXPECT_EQ(global.Parameters.size(), 35u);
    EXPECT_EQ(withDOF.Parameters.size(), 43u);
    for (uint32_t id = 0xFFF01; id <= 0xFFF23; ++id)
        EXPECT_TRUE(global.FindParameter(id)) << std::hex << id;
    for (uint32_t id = 0xFFFA1; id <= 0xFFFA8; ++id)
    {
        EXPECT_FALSE(global.FindParameter(id)) << std::hex << id;
        EXPECT_TRUE(withDOF.FindParameter(id)) << std::hex << id;
    }

    // The exposure row's default is taken from a default-constructed settings record, so the table
    // follows the struct's own default.
    const FPostprocessingSettings defaults;
    const struct
    {
        uint32_t Id;
        const char* Name;
        uint32_t Flags;
        float Min, Max;
        uint8_t Color, CurveType;
        float Default[4];
    } rows[] = {
        {0xFFF01, "Exposure", 2, 0.001f, 128, 0, 1, {defaults.ExposureCtrl, 0, 0, 0}},
        {0xFFF0D, "BloomKernelTint", 16, 0, 1, 1, 2, {1, 1, 1, 1}},
        {0xFFF0F, "BloomKrnOff&Size", 16, -4, 4, 0, 2, {0, 0, 1, 1}},
        {0xFFF06, "DirectionalBloomCenter", 4, -1, 1, 0, 2, {0, 0, 1, 0}}, // three components and 0
        {0xFFF16, "GlobalHue", 2, -180, 180, 0, 1, {0, 0, 0, 0}},
        {0xFFF23, "ContrastPivot", 2, 0, 1, 0, 1, {0.18f, 0, 0, 0}},
        {0xFFFA2, "DOFFocalDistance", 8, -1000, 1000, 0, 1, {50, 0, 0, 0}},
        {0xFFFA7, "DOFBokehSpriteScale", 256, 8, 64, 0, 1, {25, 0, 0, 0}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.Name);
        const FDemoPlayerEffectParam* parameter = withDOF.FindParameter(row.Id);
        ASSERT_TRUE(parameter);
        EXPECT_EQ(parameter->Name, row.Name);
        EXPECT_EQ(parameter->Flags, row.Flags);
        // No parameter of the settings is marked as saved before any key is set.
        EXPECT_EQ(parameter->Saved, 0);
        EXPECT_FLOAT_EQ(parameter->MinValue, row.Min);
        EXPECT_FLOAT_EQ(parameter->MaxValue, row.Max);
        EXPECT_EQ(parameter->IsColor, row.Color);
        // Curve type 1 marks one-component curves and 2 four-component ones, matching the bloom
        // tint and offset rows.
        EXPECT_EQ(parameter->GetCurveType(), row.CurveType);
        EXPECT_FALSE(parameter->HasKeys());
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ(parameter->Value[i], row.Default[i]) << i;
            EXPECT_FLOAT_EQ(parameter->DefaultValue[i], row.Default[i]) << i;
        }
    }
}

TEST(DemoPlayerEffectWithPP, RenderWritesTheCurvesClampedIntoTheSettings)
{
    // Two linear keys; the value at the frame is interpolated here, then clamped by the render
    // bounds written in the test.
    struct FCase
    {
        uint32_t Id;
        float Frame0, Value0, Frame1, Value1;
        float Seconds;
        double Lo, Hi;
        float FPostprocessingSettings::*Field;
    };
    const FCase cases[] = {
        {0xFFF01, 0, 1, 30, 3, 0.5f, 0.001, 128, &FPostprocessingSettings::ExposureCtrl},
        {0xFFF01, 0, 0, 30, -4, 0.25f, 0.001, 128, &FPostprocessingSettings::ExposureCtrl},
        {0xFFF01, 0, 0, 30, 0, 1.0f, 0.001, 128, &FPostprocessingSettings::ExposureCtrl},
        {0xFFF01, 0, 400, 60, 600, 1.0f, 0.001, 128, &FPostprocessingSettings::ExposureCtrl},
        {0xFFF16, 0, 200, 30, 200, 0.3f, -180, 180, &FPostprocessingSettings::GlobalHue},
        {0xFFF1A, 0, -90, 30, -300, 0.8f, -180, 180, &FPostprocessingSettings::ShadowsHue},
        {0xFFF09, 0, 0, 30, 1, 0.1f, 0.01, 128, &FPostprocessingSettings::ChromaticFlaresThreshold},
        {0xFFF13, 10, 0.5f, 40, 3, 1.0f, 0, 2, &FPostprocessingSettings::GlobalSaturation},
        {0xFFF02, 0, 0.2f, 30, 0.6f, 0.5f, 0, 1, &FPostprocessingSettings::BloomIntensity},
        {0xFFFA2, 0, 1000, 30, 9000, 0.25f, -1e6, 1e6, &FPostprocessingSettings::DOFFocalDistance},
        {0xFFFA3, 0, 0, 30, 0, 0.25f, 1, 1e6, &FPostprocessingSettings::DOFFocalRegion},
        {0xFFFA7, 0, 0, 30, 100, 0.5f, 8, 64, &FPostprocessingSettings::DOFBokehSpriteScale},
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.Id << std::dec << " at " << c.Seconds);
        FDOFEffect effect;
        Key(effect, c.Id, c.Frame0, c.Value0);
        Key(effect, c.Id, c.Frame1, c.Value1);
        RenderAt(effect, c.Seconds);
        // Render maps seconds to frames at 30 per second. In the first case, 0.5 s is frame 15, so
        // t = 0.5 and the value is 1 + (3 - 1) * 0.5 = 2, inside [0.001, 128]. In the second, 0.25
        // s gives t = 0.25 and -1, which is clamped up to 0.001.
        const double frame = c.Seconds * 30.0;
        // Clamping t to [0, 1] holds the value at the end keys outside their span, as for the
        // saturation case keyed from frame 10 and rendered at frame 30.
        const double t = std::clamp((frame - c.Frame0) / (c.Frame1 - c.Frame0), 0.0, 1.0);
        const double expected = std::clamp(c.Value0 + (c.Value1 - c.Value0) * t, c.Lo, c.Hi);
        // The tolerance scales with the magnitude, so large results such as the focal distance
        // case (1000 + 8000 * 0.25 = 3000) are not held to an absolute 1e-4.
        EXPECT_NEAR(effect.PostprocessingSettings.*c.Field, expected, 1e-4 * std::max(1.0, std::fabs(expected)));
    }

    // Colours copy all four components unclamped; the bloom centre only x, y and z.
    FDemoPlayerEffectGlobalPP global(0, 100);
    const float tint0[4] = {0, 0, 0, 0}, tint1[4] = {2, -1, 0.5f, 4};
    global.FindParameter(0xFFF0E)->SetKey(0, tint0);
    global.FindParameter(0xFFF0E)->SetKey(60, tint1);
    const float centre[4] = {0.25f, -0.75f, 3, 9};
    // Written straight into Value without keys, so render copies it as it stands. The w of 9 is
    // then dropped by the three-component centre.
    std::memcpy(global.FindParameter(0xFFF06)->Value, centre, sizeof(centre));
    // Keys at frames 0 and 60, so frame 45 gives t = 0.75: {2, -1, 0.5, 4} * 0.75 = {1.5, -0.75,
    // 0.375, 3}, with no clamp applied to the colour.
    RenderAt(global, 1.5f); // frame 45: three quarters
    const FVector4DFloat& color = global.PostprocessingSettings.FFTBloomColor;
    EXPECT_NEAR(color.x, 1.5, 1e-5);
    EXPECT_NEAR(color.y, -0.75, 1e-5);
    EXPECT_NEAR(color.z, 0.375, 1e-5);
    EXPECT_NEAR(color.w, 3.0, 1e-5);
    const FVector3DFloat& c = global.PostprocessingSettings.DirectionalBloomCenter;
    EXPECT_EQ(c.x, 0.25f);
    EXPECT_EQ(c.y, -0.75f);
    EXPECT_EQ(c.z, 3.0f);
}

TEST(DemoPlayerEffectWithPP, AnimatableFieldsFollowTheirParametersOthersKeepDirectChanges)
{
    FDemoPlayerEffectGlobalPP effect(0, 100);
    // Judging by the expectation below, 0xFFF15 drives GlobalGain, so the direct GlobalGain of 3
    // is overwritten by 1.75.
    effect.FindParameter(0xFFF15)->Value[0] = 1.75f; // keyless: the value stands
    // A NaN exposure comes out as the lower bound 0.001; the NaN on 0xFFF0C leaves KuwaharaFactor
    // at 0.
    effect.FindParameter(0xFFF01)->Value[0] = NaN;
    effect.FindParameter(0xFFF0C)->Value[0] = NaN;
    effect.PostprocessingSettings.GlobalGain = 3.0f;
    effect.PostprocessingSettings.Tonemapper = 5;
    effect.PostprocessingSettings.KuwaharaRadius = 9;
    effect.PostprocessingSettings.DOFScale = 0.3f; // no depth-of-field parameters here
    RenderAt(effect, 2.0f);
    EXPECT_EQ(effect.PostprocessingSettings.GlobalGain, 1.75f);
    EXPECT_EQ(effect.PostprocessingSettings.ExposureCtrl, 0.001f);
    EXPECT_EQ(effect.PostprocessingSettings.KuwaharaFactor, 0.0f);
    // The tonemapper, Kuwahara radius and depth-of-field scale have no parameter on this effect,
    // so render leaves the values set directly.
    EXPECT_EQ(effect.PostprocessingSettings.Tonemapper, 5);
    EXPECT_EQ(effect.PostprocessingSettings.KuwaharaRadius, 9);
    EXPECT_EQ(effect.PostprocessingSettings.DOFScale, 0.3f);

    // Warmup evaluates at time 0 without writing the settings.
    Key(effect, 0xFFF14, 0, 2.5f);
    Key(effect, 0xFFF14, 30, 0.5f);
    FComPointer<FPooledRendertarget> none;
    // Warmup evaluates the curve at time 0, which sets Value to the frame-0 key of 2.5.
    // GlobalContrast keeps its prior 1.0 because Warmup writes no settings.
    effect.Warmup(none, none, none);
    EXPECT_EQ(effect.FindParameter(0xFFF14)->Value[0], 2.5f);
    EXPECT_EQ(effect.PostprocessingSettings.GlobalContrast, 1.0f);
    EXPECT_TRUE(effect.UsesPostprocessing());
    // The global effect reports depth of field in use although it has none of the depth-of-field
    // parameters.
    EXPECT_TRUE(effect.UsesDepthOfField());
}

TEST(DemoPlayerEffectWithPP, RecordSaveLoadSaveIsByteIdenticalAndShortRecordsAreRefused)
{
    FDemoPlayerEffectGlobalPP first(12, 480);
    first.FadeInEasing = 3;
    Key(first, 0xFFF01, 12, 0.5f);
    Key(first, 0xFFF01, 100, 4.0f);
    const float tint[4] = {0.9f, 0.8f, 0.7f, 1};
    first.FindParameter(0xFFF03)->SetKey(40, tint);
    first.PostprocessingSettings.Tonemapper = 5;
    first.PostprocessingSettings.ColorLUT = "Grading/Warm.dds";
    first.PostprocessingSettings.DirectionalBloomSteps = 33;
    // A non-zero fade easing, keys on two parameters and a changed lookup path and step count make
    // the record differ from a default one.
    const std::vector<uint8_t> saved = SaveRecord(first);

    // The base record comes first, the settings record after it.
    const std::vector<uint8_t> base = WriteToBytes([&](FArchiveWrite& a) { first.FDemoPlayerEffect::Save(a); });
    ASSERT_GT(saved.size(), base.size());
    EXPECT_TRUE(std::equal(base.begin(), base.end(), saved.begin()));
    uint32_t version = 0;
    // The settings record's version sits directly after the base record.
    std::memcpy(&version, saved.data() + base.size(), 4);
    EXPECT_EQ(version, 10u);

    FDemoPlayerEffectGlobalPP second(0, 100);
    ASSERT_TRUE(second.Load(*MakeReader(saved)));
    // Loading and saving again must reproduce every byte, the keys and the lookup path included.
    EXPECT_EQ(SaveRecord(second), saved);
    EXPECT_EQ(second.PostprocessingSettings.ColorLUT, "Grading/Warm.dds");
    EXPECT_EQ(second.PostprocessingSettings.Tonemapper, 5);
    EXPECT_EQ(KeyTimes(*second.FindParameter(0xFFF01)), (std::vector<float>{12, 100}));

    // The cuts fall at nothing, one byte short of the base record, exactly at its end with no
    // settings, three bytes into the version, and one byte short of the whole record.
    for (size_t cut : {size_t(0), base.size() - 1, base.size(), base.size() + 3, saved.size() - 1})
    {
        FDemoPlayerEffectGlobalPP shortened(0, 100);
        std::vector<uint8_t> bytes(saved.begin(), saved.begin() + std::ptrdiff_t(cut));
        EXPECT_FALSE(shortened.Load(*MakeReader(bytes))) << cut;
    }
}

TEST(DemoPlayerEffectWithPP, SmallPresetHoldsTheHandWrittenBytes)
{
    FLooseFilesApplication app("pp-preset");
    FDemoPlayerEffectGlobalPP effect(5, 65);
    effect.FindParameter(0xFFF01)->Value[0] = 2.5f;
    RenderAt(effect, 0.0f);
    effect.ExportPostprocessPreset("Small.pp");
    const std::vector<uint8_t> bytes = ReadFile(app.Root / "Small.pp");

    FByteTable expected;
    // The small preset is the magic, the settings record, the effect's start and end frames, then
    // one block for each of the 35 parameters.
    expected.U32(0x0004EEAA);
    const std::vector<uint8_t> settings = WriteToBytes([&](FArchiveWrite& a) { effect.PostprocessingSettings.Save(a); });
    ASSERT_EQ(settings.size(), 388u); // a default record with its default lookup path
    expected.Append(settings).I32(5).I32(65);
    for (uint32_t id = 0xFFF01; id <= 0xFFF23; ++id)
    {
        const FDemoPlayerEffectParam& parameter = *effect.FindParameter(id);
        // Each parameter block holds its id, then 16 bytes of default and 16 bytes of current
        // value.
        expected.U32(id).Raw(parameter.DefaultValue, 16).Raw(parameter.Value, 16);
        // Seven of the ids carry four-component curves; all other ids have one component.
        const bool four = (id >= 0xFFF03 && id <= 0xFFF07 && id != 0xFFF05) || (id >= 0xFFF0D && id <= 0xFFF0F);
        // The curve type byte matches GetCurveType: 2 for the seven four-component ids and 1 for
        // the rest.
        expected.U8(four ? 2 : 1);
        for (int component = 0; component < (four ? 4 : 1); ++component)
            expected.U8(0).U64(0); // linear, no keys
    }
    // 4 + 388 + 8 + 28 * 46 + 7 * 73 = 2199 bytes. A scalar block is 4 id + 33 values and type + 9
    // for its one component; a four-component block has 36 bytes of components.
    ASSERT_EQ(bytes.size(), 4u + 388u + 8u + 28u * (4 + 33 + 9) + 7u * (4 + 33 + 36));
    EXPECT_EQ(bytes, expected.Bytes);
    // The settings block itself: version 10, then pass-through, tonemapper, bloom clamp and
    // the exposure the render wrote.
    const uint8_t head[] = {10, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0x40, 0, 0, 0x20, 0x40};
    EXPECT_TRUE(std::equal(head, head + sizeof(head), bytes.begin() + 4));
}

TEST(DemoPlayerEffectWithPP, ImportTakesClampedSettingsAndRemapsCurves)
{
    FLooseFilesApplication app("pp-import");
    FDOFEffect author(0, 300);
    Key(author, 0xFFF14, 0, 1);
    Key(author, 0xFFF14, 150, 2);
    Key(author, 0xFFFA1, 150, 0.5f);
    Key(author, 0xFFFA1, 300, 1);
    FPostprocessingSettings& s = author.PostprocessingSettings;
    s.PassThruOnly = 1, s.Tonemapper = 5, s.BloomClamp = 3;
    s.ExposureCtrl = 500, s.GlobalHue = -400, s.HighlightStart = NaN, s.BloomIntensity = 0.5f;
    s.FFTBloom = 1, s.FFTBloomKernelID = 7, s.FFTBloomKernelDistanceExp = 20, s.FFTBloomKernelDistanceExpClampMin = -1;
    s.DirectionalBloomSteps = 100, s.ChromaticFlaresTID = 0xFFFFFFFFu, s.KuwaharaRadius = -5;
    s.FFTBloomColor = {5, -5, 2, 0};
    s.ColorLUT = "Grading/Cold.dds";
    s.DOFScale = 4, s.DOFFocalDistance = 5000, s.DOFFocalRegion = 0, s.DOFDistanceFromCamera = 1, s.DOFHexaBlur = 1;
    author.ExportPostprocessPreset("All.pp");
    author.ExportDOFPreset("All.dof");

    FDOFEffect taker(600, 900);
    // Importing a preset clamps its settings to the render bounds. A NaN becomes 0, and
    // out-of-range counts and ids are pulled into their allowed values. The tonemapper and bloom
    // clamp are not taken from the preset.
    ASSERT_TRUE(taker.ImportPostprocessPreset("All.pp"));
    const FPostprocessingSettings& t = taker.PostprocessingSettings;
    const FPostprocessingSettings defaults;
    EXPECT_EQ(t.PassThruOnly, 1);
    EXPECT_EQ(t.Tonemapper, defaults.Tonemapper);
    EXPECT_EQ(t.BloomClamp, defaults.BloomClamp);
    EXPECT_EQ(t.ExposureCtrl, 128.0f);
    EXPECT_EQ(t.GlobalHue, -180.0f);
    EXPECT_EQ(t.HighlightStart, 0.0f);
    EXPECT_EQ(t.BloomIntensity, 0.5f);
    EXPECT_EQ(t.FFTBloom, 1);
    EXPECT_EQ(t.FFTBloomKernelID, 1u);
    EXPECT_EQ(t.FFTBloomKernelDistanceExp, 16.0f);
    EXPECT_EQ(t.FFTBloomKernelDistanceExpClampMin, 0.0f);
    EXPECT_EQ(t.DirectionalBloomSteps, 64u);
    EXPECT_EQ(t.ChromaticFlaresTID, 2u);
    EXPECT_EQ(t.KuwaharaRadius, 3);
    EXPECT_EQ(t.FFTBloomColor.x, 5.0f);
    EXPECT_EQ(t.FFTBloomColor.y, -5.0f);
    EXPECT_EQ(t.ColorLUT, "Grading/Cold.dds");
    EXPECT_EQ(t.DOFScale, defaults.DOFScale); // the depth-of-field kind is a preset of its own
    EXPECT_EQ(t.DOFDistanceFromCamera, defaults.DOFDistanceFromCamera);
    // [0, 300] onto [600, 900]: the key at 150 moves to 750.
    EXPECT_EQ(KeyTimes(*taker.FindParameter(0xFFF14)), (std::vector<float>{600, 750}));
    // The postprocess preset brings no depth-of-field curves, so 0xFFFA1 stays keyless until the
    // depth-of-field preset is read.
    EXPECT_FALSE(taker.FindParameter(0xFFFA1)->HasKeys());

    ASSERT_TRUE(taker.ImportDOFPreset("All.dof"));
    // Scale 4 is clamped to 1 and focal region 0 up to 1; the hexagonal blur flag is not taken and
    // stays at its default.
    EXPECT_EQ(t.DOFScale, 1.0f);
    EXPECT_EQ(t.DOFFocalDistance, 5000.0f);
    EXPECT_EQ(t.DOFFocalRegion, 1.0f);
    EXPECT_EQ(t.DOFDistanceFromCamera, 1);
    EXPECT_EQ(t.DOFHexaBlur, defaults.DOFHexaBlur);
    EXPECT_EQ(KeyTimes(*taker.FindParameter(0xFFFA1)), (std::vector<float>{750, 900}));
    // The depth-of-field import leaves the earlier-imported exposure as it was.
    EXPECT_EQ(t.ExposureCtrl, 128.0f);

    // The other kind's magic, a missing file, and depth of field on an effect without it
    // change nothing; the global effect writes no depth-of-field preset.
    FDOFEffect untouched(600, 900);
    const std::vector<uint8_t> before = SaveRecord(untouched);
    EXPECT_FALSE(untouched.ImportPostprocessPreset("All.dof"));
    EXPECT_FALSE(untouched.ImportDOFPreset("All.pp"));
    EXPECT_FALSE(untouched.ImportPostprocessPreset("Missing.pp"));
    // A refused import must leave the saved record byte for byte as before.
    EXPECT_EQ(SaveRecord(untouched), before);
    FDemoPlayerEffectGlobalPP global(0, 100);
    EXPECT_FALSE(global.ImportDOFPreset("All.dof"));
    global.ExportDOFPreset("Global.dof");
    // Exporting a depth-of-field preset from the global effect writes no file at all.
    EXPECT_FALSE(std::filesystem::exists(app.Root / "Global.dof"));

    // Export, import, export again: the same bytes when the ranges match.
    FDOFEffect again(0, 300);
    ASSERT_TRUE(again.ImportPostprocessPreset("All.pp"));
    // Copying the author's settings restores the fields the import skips or clamped, so the export
    // can match the first file byte for byte.
    again.PostprocessingSettings = author.PostprocessingSettings; // fields an import leaves out
    again.ExportPostprocessPreset("Again.pp");
    EXPECT_EQ(ReadFile(app.Root / "Again.pp"), ReadFile(app.Root / "All.pp"));
}

TEST(DemoPlayerEffectWithPP, MalformedPresetsAreRefusedAndChangeNothing)
{
    FDOFEffect author(0, 300);
    Key(author, 0xFFF01, 0, 1);
    Key(author, 0xFFF01, 30, 2);
    author.PostprocessingSettings.ColorLUT = "Grading/Cold.dds";
    const std::vector<uint8_t> preset = WriteToBytes([&](FArchiveWrite& a) { author.WritePreset(a, false); });
    const std::vector<uint8_t> dof = WriteToBytes([&](FArchiveWrite& a) { author.WritePreset(a, true); });
    // Magic, then the settings: 353 bytes before the lookup path, its length, 16 characters
    // and the 0.
    const size_t settingsEnd = 4 + 353 + 4 + 17;
    // 378 + 8 + 4 = 390. Within the block, +32 is the curve type byte and +34 the first
    // component's key count, after its kind byte at +33.
    const size_t firstCurve = settingsEnd + 8 + 4;   // start, end, id: the exposure's curve block

    auto patched = [](std::vector<uint8_t> bytes, size_t at, const void* value, size_t size) {
        std::memcpy(bytes.data() + at, value, size);
        return bytes;
    };
    // Both values are far beyond the few hundred bytes of the preset, so the reader must refuse
    // them and not try to allocate for them.
    const uint64_t hugeCount = 0x0FFFFFFFFFFFFFFFull;
    const uint32_t hugeLength = 0x7FFFFFF0u;
    // 9 is neither of the two curve types. 2 is valid but names a four-component block for the
    // one-component exposure.
    const uint8_t badType = 9, vectorType = 2;
    struct FCase
    {
        const char* What;
        std::vector<uint8_t> Bytes;
        bool DepthOfField;
    };
    std::vector<FCase> cases = {
        {"empty", {}, false},
        {"magic only", {0xAA, 0xEE, 0x04, 0x00}, false},
        {"lookup path longer than the file", patched(preset, settingsEnd - 21, &hugeLength, 4), false},
        {"key count beyond the file", patched(preset, firstCurve + 33 + 1, &hugeCount, 8), false},
        {"unknown curve type", patched(preset, firstCurve + 32, &badType, 1), false},
        {"vector block for a scalar", patched(preset, firstCurve + 32, &vectorType, 1), false},
        {"cut before the frames", std::vector<uint8_t>(preset.begin(), preset.begin() + settingsEnd + 5), false},
        {"depth of field cut in the last curve", std::vector<uint8_t>(dof.begin(), dof.end() - 3), true},
    };
    // Cuts every 37 bytes from 0 upward. Cut 0 repeats the empty case, and every cut stops short
    // of the full preset.
    for (size_t cut = 0; cut < preset.size(); cut += 37)
        cases.push_back({"cut", std::vector<uint8_t>(preset.begin(), preset.begin() + std::ptrdiff_t(cut)), false});

    FLogCapture log; // unknown curve types are reported fatally
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.What);
        FDOFEffect effect(600, 900);
        // A key at frame 610 the preset does not have. A partly applied preset would replace it,
        // and the record comparison would catch that.
        Key(effect, 0xFFF01, 610, 7);
        const std::vector<uint8_t> before = SaveRecord(effect);
        const size_t reportsBefore = RefusalReports();
        EXPECT_FALSE(effect.ReadPreset(*MakeReader(c.Bytes), c.DepthOfField)) << c.Bytes.size();
        EXPECT_EQ(SaveRecord(effect), before);
        // Once the magic is there, the refusal says so; a file too short for it is no preset.
        EXPECT_EQ(RefusalReports() - reportsBefore, c.Bytes.size() >= 4 ? 1u : 0u) << c.Bytes.size();
    }
    // Only the unknown curve type case raises a fatal; truncations and the vector block for a
    // scalar are refused without one.
    ASSERT_EQ(log.Fatals().size(), 1u);
    EXPECT_NE(log.Fatals()[0].find("Unsupported curve type !"), std::string::npos);
    FDOFEffect whole(600, 900);
    EXPECT_TRUE(whole.ReadPreset(*MakeReader(preset), false));
    // The untouched preset is taken, and its exposure keys at 0 and 30 in 0..300 map onto 600 and
    // 630 in 600..900.
    EXPECT_EQ(KeyTimes(*whole.FindParameter(0xFFF01)), (std::vector<float>{600, 630}));
}

TEST(DemoPlayerEffectWithPP, PresetsOfANewerSettingsVersionAreRefusedWithAMessage)
{
    FDOFEffect author(0, 300);
    Key(author, 0xFFF01, 0, 1);
    author.PostprocessingSettings.ExposureCtrl = 5.0f;
    std::vector<uint8_t> preset = WriteToBytes([&](FArchiveWrite& a) { author.WritePreset(a, false); });
    const uint32_t newer = 11; // the settings record's version follows the magic
    std::memcpy(preset.data() + 4, &newer, 4);
    FLogCapture log;
    FDOFEffect effect(600, 900);
    const std::vector<uint8_t> before = SaveRecord(effect);
    // Version 11 is refused before anything is applied, with one refusal warning and a message
    // mentioning "newer".
    EXPECT_FALSE(effect.ReadPreset(*MakeReader(preset), false));
    EXPECT_EQ(SaveRecord(effect), before);
    EXPECT_EQ(RefusalReports(), 1u);
    EXPECT_TRUE(std::any_of(log.Entries().begin(), log.Entries().end(),
        [](const FLogCapture::FEntry& e) { return e.Message.find("newer") != std::string::npos; }));
}

TEST(DemoPlayerEffectWithPP, DepthOfFieldPresetChangesNothingOnAnEffectWithoutDepthOfField)
{
    FDOFEffect author(0, 300);
    Key(author, 0xFFFA1, 150, 0.5f);
    author.PostprocessingSettings.DOFScale = 0.75f;
    author.PostprocessingSettings.DOFFocalDistance = 12.0f;
    author.PostprocessingSettings.DOFDistanceFromCamera = 1;
    const std::vector<uint8_t> preset = WriteToBytes([&](FArchiveWrite& a) { author.WritePreset(a, true); });
    FLogCapture log;
    FDemoPlayerEffectGlobalPP global(0, 100);
    global.PostprocessingSettings.ExposureCtrl = 3.0f;
    const std::vector<uint8_t> before = SaveRecord(global);
    // The global effect has no depth-of-field parameters, so the whole preset is refused and even
    // DOFScale keeps its default.
    EXPECT_FALSE(global.ReadPreset(*MakeReader(preset), true));
    EXPECT_EQ(SaveRecord(global), before);
    EXPECT_EQ(global.PostprocessingSettings.DOFScale, FPostprocessingSettings().DOFScale);
    EXPECT_EQ(RefusalReports(), 1u);
    // The same preset is taken by an effect that has the parameters.
    FDOFEffect taker(0, 300);
    // The same bytes are accepted by an effect with the parameters, which shows the refusal above
    // came from the missing parameters and not from the preset itself.
    EXPECT_TRUE(taker.ReadPreset(*MakeReader(preset), true));
    EXPECT_EQ(taker.PostprocessingSettings.DOFScale, 0.75f);
}
