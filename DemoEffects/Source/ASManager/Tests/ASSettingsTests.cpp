// The post-processing, ambient-occlusion and fog records as scripts change them: every float
// setter keeps its range (NaN to the low bound) and touches only its field, the integer
// setters their signed or unsigned ranges, switches and vectors are stored as given.

#include "ASTestSupport.h"

#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/PostprocessingSettings.h"

using namespace AngelScript;

namespace
{
using P = FPostprocessingSettings;

// The ranges as the script interface promises them.
const std::vector<FFloatAccessor<P>>& PostprocessingFloats()
{
    // A static list built once and shared by FloatAccessorScript and ExpectFloatRanges, so each
    // generated Set_ function has a matching set of cases. For ChromaticAberration, with range [0,
    // 1], the cases expect NaN and -1e30 to store 0, 1e30 and infinity to store 1, and 0.375 to be
    // kept.
    static const std::vector<FFloatAccessor<P>> accessors = {
        {"ExposureCtrl", &P::ExposureCtrl, 0.001f, 128.0f},
        {"BloomClamp", &P::BloomClamp, 0.001f, 128.0f},
        {"ChromaticAberration", &P::ChromaticAberration, 0.0f, 1.0f},
        {"ChromaticFlares", &P::ChromaticFlares, 0.0f, 1.0f},
        {"ChromaticFlaresThreshold", &P::ChromaticFlaresThreshold, 0.01f, 128.0f},
        {"SharpenMask", &P::SharpenMask, 0.0f, 1.0f},
        {"KuwaharaFactor", &P::KuwaharaFactor, 0.0f, 1.0f},
        {"DOFFocalDistance", &P::DOFFocalDistance, -1000000.0f, 1000000.0f},
        {"DOFFocalRegion", &P::DOFFocalRegion, 1.0f, 1000000.0f},
        {"DOFNearTransitionRegion", &P::DOFNearTransitionRegion, 1.0f, 1000000.0f},
        {"DOFFarTransitionRegion", &P::DOFFarTransitionRegion, 1.0f, 1000000.0f},
        {"DOFScale", &P::DOFScale, 0.0f, 1.0f},
        {"DOFBokehThreshold", &P::DOFBokehThreshold, 0.0f, 128.0f},
        {"DOFBokehSpriteScale", &P::DOFBokehSpriteScale, 8.0f, 64.0f},
        {"DOFBokehIntensity", &P::DOFBokehIntensity, 0.0f, 128.0f},
        {"DirectionalBloomIntensity", &P::DirectionalBloomIntensity, 0.0f, 1.0f},
        {"BloomIntensity", &P::BloomIntensity, 0.0f, 1.0f},
        {"FFTBloomKernelDistanceExp", &P::FFTBloomKernelDistanceExp, 0.0f, 16.0f},
        {"FFTBloomKernelDistanceExpClampMin", &P::FFTBloomKernelDistanceExpClampMin, 0.0f, 4.0f},
        {"FFTBloomKernelDistanceExpScale", &P::FFTBloomKernelDistanceExpScale, 0.0f, 16.0f},
        {"TonemapperContrast", &P::TonemapperContrast, 0.0f, 4.0f},
        {"TonemapperShoulder", &P::TonemapperShoulder, 0.75f, 1.25f},
        {"TonemapperHDRMax", &P::TonemapperHDRMax, 0.0f, 128.0f},
        {"TonemapperMidIn", &P::TonemapperMidIn, 0.0f, 1.0f},
        {"TonemapperMidOut", &P::TonemapperMidOut, 0.0f, 1.0f},
        {"ShadowEnd", &P::ShadowEnd, 0.0f, 1.0f},
        {"HighlightStart", &P::HighlightStart, 0.0f, 4.0f},
        {"RangeSoftness", &P::RangeSoftness, 0.0f, 1.0f},
        {"GlobalSaturation", &P::GlobalSaturation, 0.0f, 2.0f},
        {"GlobalContrast", &P::GlobalContrast, 0.0f, 4.0f},
        {"GlobalGain", &P::GlobalGain, 0.0f, 4.0f},
        {"GlobalHue", &P::GlobalHue, -180.0f, 180.0f},
        {"ShadowsSaturation", &P::ShadowsSaturation, 0.0f, 2.0f},
        {"ShadowsContrast", &P::ShadowsContrast, 0.0f, 4.0f},
        {"ShadowsGain", &P::ShadowsGain, 0.0f, 4.0f},
        {"ShadowsHue", &P::ShadowsHue, -180.0f, 180.0f},
        {"MidsSaturation", &P::MidsSaturation, 0.0f, 2.0f},
        {"MidsContrast", &P::MidsContrast, 0.0f, 4.0f},
        {"MidsGain", &P::MidsGain, 0.0f, 4.0f},
        {"MidsHue", &P::MidsHue, -180.0f, 180.0f},
        {"HighsSaturation", &P::HighsSaturation, 0.0f, 2.0f},
        {"HighsContrast", &P::HighsContrast, 0.0f, 4.0f},
        {"HighsGain", &P::HighsGain, 0.0f, 4.0f},
        {"HighsHue", &P::HighsHue, -180.0f, 180.0f},
        {"ContrastPivot", &P::ContrastPivot, 0.0f, 1.0f},
    };
    return accessors;
}

// The four ambient-occlusion ranges. Coverage's low bound is 0.1, so a NaN stores 0.1, not 0.
const std::vector<FFloatAccessor<FAOSettings>>& AOFloats()
{
    static const std::vector<FFloatAccessor<FAOSettings>> accessors = {
        {"Distance", &FAOSettings::Distance, 0.001f, 1000000.0f},
        {"Coverage", &FAOSettings::Coverage, 0.1f, 1.0f},
        {"Exponent", &FAOSettings::Exponent, 0.5f, 16.0f},
        {"Intensity", &FAOSettings::Intensity, 0.0f, 1.0f},
    };
    return accessors;
}

const std::vector<FFloatAccessor<FFogSettings>>& FogFloats()
{
    using F = FFogSettings;
    // Height is the only fog field here whose range reaches below zero, so it alone keeps negative
    // values unchanged.
    static const std::vector<FFloatAccessor<F>> accessors = {
        {"Density", &F::Density, 0.001f, 1.0f},
        {"Height", &F::Height, -1000000.0f, 1000000.0f},
        {"HeightFalloff", &F::HeightFalloff, 0.001f, 2.0f},
        {"MaxOpacity", &F::MaxOpacity, 0.0f, 1.0f},
        {"StartDistance", &F::StartDistance, 0.0f, 1000000.0f},
        {"CutoffDistance", &F::CutoffDistance, 0.0f, 1000000.0f},
        {"DirectionalInscatteringExponent", &F::DirectionalInscatteringExponent, 2.0f, 64.0f},
        {"DirectionalInscatteringStartDistance", &F::DirectionalInscatteringStartDistance, 1.0f, 1000000.0f},
        {"SkylightForce", &F::SkylightForce, 0.0f, 128.0f},
    };
    return accessors;
}

// Adds nothing to FScriptTest: each test gets a fresh manager from SetUp and loses it in TearDown.
class FScriptSettingsTest : public FScriptTest
{
};
} // namespace

TEST_F(FScriptSettingsTest, PostprocessingFloatSettersKeepTheirRanges)
{
    // Load returns null when the generated script does not build, hence the ASSERT before any
    // call.
    FASContext* context = Load("Scripts/PPFloats.as", FloatAccessorScript("FPostprocessingSettings", PostprocessingFloats()));
    ASSERT_TRUE(context);
    FPostprocessingSettings settings;
    // Global returns the address of the module variable "got" once; it is read again after each
    // call to see what the getter returned.
    ExpectFloatRanges(context, "FPostprocessingSettings", settings, PostprocessingFloats(), Global<float>(context, "got"));
}

TEST_F(FScriptSettingsTest, AmbientOcclusionAndFogFloatSettersKeepTheirRanges)
{
    FASContext* ao = Load("Scripts/AOFloats.as", FloatAccessorScript("FAOSettings", AOFloats()));
    // Two modules, each with its own "got" global.
    FASContext* fog = Load("Scripts/FogFloats.as", FloatAccessorScript("FFogSettings", FogFloats()));
    ASSERT_TRUE(ao && fog);
    FAOSettings aoSettings;
    // One record serves every case of every accessor, so each case's check that the other fields
    // are unchanged compares against what the earlier cases left.
    ExpectFloatRanges(ao, "FAOSettings", aoSettings, AOFloats(), Global<float>(ao, "got"));
    FFogSettings fogSettings;
    ExpectFloatRanges(fog, "FFogSettings", fogSettings, FogFloats(), Global<float>(fog, "got"));
}

// Integers compare signed or unsigned as their script type says: a uint made from a negative
// int is very large.
TEST_F(FScriptSettingsTest, IntegerSettersUseTheirSignedOrUnsignedRanges)
{
    // The int setters take v itself and the uint setters take uint(v). The global i packs two
    // results as a*1000+b, and u packs three as a*1000000+b*1000+c.
    FASContext* context = Load("Scripts/PPIntegers.as",
                               "int i; uint u;\n"
                               "void Run(FPostprocessingSettings @PP, int v) {\n"
                               "  PP.SetTonemapper(v); PP.SetKuwaharaRadius(v); PP.SetChromaticFlaresTID(uint(v));\n"
                               "  PP.SetFFTBloomKernelID(uint(v)); PP.SetDirectionalBloomSteps(uint(v));\n"
                               "  i = PP.GetTonemapper() * 1000 + PP.GetKuwaharaRadius();\n"
                               "  u = PP.GetChromaticFlaresTID() * 1000000 + PP.GetFFTBloomKernelID() * 1000 + PP.GetDirectionalBloomSteps();\n"
                               "}\n");
    ASSERT_TRUE(context);
    struct FCase
    {
        int32_t Value;
        int32_t Tonemapper, KuwaharaRadius;
        uint32_t FlaresTID, KernelID, Steps;
    };
    // The expected rows imply clamping ranges of 0..6 for the tonemapper, 3..10 for the Kuwahara
    // radius, and 0..2, 0..1 and 8..64 for the three unsigned fields. For -1, uint(-1) is
    // 4294967295, so the unsigned fields take their high bounds 2, 1 and 64, while the signed ones
    // take their lows 0 and 3.
    const FCase cases[] = {
        {-1, 0, 3, 2, 1, 64},
        {0, 0, 3, 0, 0, 8},
        {1, 1, 3, 1, 1, 8},
        {4, 4, 4, 2, 1, 8},
        {6, 6, 6, 2, 1, 8},
        {9, 6, 9, 2, 1, 9},
        {12, 6, 10, 2, 1, 12},
        {100, 6, 10, 2, 1, 64},
        {INT32_MIN, 0, 3, 2, 1, 64},
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.Value);
        // A fresh record for each row, so every row starts from the defaults.
        FPostprocessingSettings settings;
        // The value goes in as its 32-bit pattern, which the script reads as int v. INT32_MIN
        // therefore arrives as the most negative int and ends like -1 in every field.
        ASSERT_EQ(context->Call("void Run(FPostprocessingSettings @, int)", FASAT_Object, &settings, FASAT_UInt32, uint32_t(c.Value),
                                FASAT_End),
                  asEXECUTION_FINISHED);
        EXPECT_EQ(settings.Tonemapper, c.Tonemapper);
        EXPECT_EQ(settings.KuwaharaRadius, c.KuwaharaRadius);
        EXPECT_EQ(settings.ChromaticFlaresTID, c.FlaresTID);
        EXPECT_EQ(settings.FFTBloomKernelID, c.KernelID);
        EXPECT_EQ(settings.DirectionalBloomSteps, c.Steps);
        // For the row 12 this is 6*1000+10 = 6010. The u check for -1 is 2*1000000+1*1000+64 =
        // 2001064.
        EXPECT_EQ(*Global<int32_t>(context, "i"), c.Tonemapper * 1000 + c.KuwaharaRadius);
        EXPECT_EQ(*Global<uint32_t>(context, "u"), c.FlaresTID * 1000000 + c.KernelID * 1000 + c.Steps);
    }
}

// Switches are stored as one byte, vectors as given (colours are not clamped), and the colour
// lookup's path byte for byte; a getter before any setter returns the record's own value.
TEST_F(FScriptSettingsTest, SwitchesVectorsAndTheColourLookupAreStoredAsGiven)
{
    // FFTBloom is read first and written inverted, so the test holds whatever the record's default
    // is. The later vectors include negatives and 1e6 to show that nothing is clamped.
    FASContext* context = Load("Scripts/PPOthers.as",
                               "bool before; string lut; bool stored;\n"
                               "void Run(FPostprocessingSettings @PP, float t) {\n"
                               "  before = PP.GetFFTBloom();\n"
                               "  PP.SetPassThruOnly(true); PP.SetFFTBloom(!before); PP.SetDOFHexaBlur(true);\n"
                               "  PP.SetDOFDistanceFromCamera(false); PP.SetFFTBloomKernelImageUseLuminanceAsRGB(true);\n"
                               "  PP.SetFFTBloomColor(FVector4DFloat(2, -1, 0, 5));\n"
                               "  PP.SetLargeBloomColor(PP.GetFFTBloomColor() * 2.0f);\n"
                               "  PP.SetSmallBloomColor(FVector4DFloat(-3, 1e6, t, -0.5));\n"
                               "  PP.SetDirectionalBloomColor(FVector4DFloat(1, 2, 3, 4)); PP.SetFFTBloomKernelTint(FVector4DFloat(0, 0, 0, -1));\n"
                               "  PP.SetFFTBloomKernelOffAndSize(FVector4DFloat(0.5, 0.5, 64, 64));\n"
                               "  PP.SetDirectionalBloomCenter(FVector3DFloat(-7, 8, 9)); PP.SetTonemapperSaturation(FVector3DFloat(3, 0, -1));\n"
                               "  PP.SetTonemapperCrosstalk(FVector3DFloat(0.25, 0.5, 0.75));\n"
                               "  PP.SetTonemapperCrosstalkSaturation(PP.GetTonemapperCrosstalk() + FVector3DFloat(1, 1, 1));\n"
                               "  stored = PP.SetColorLUT('Textures/\xc3\xa9t\xc3\xa9 LUT.dds');\n"
                               "  lut = PP.GetColorLUT();\n"
                               "}\n");
    ASSERT_TRUE(context);
    FPostprocessingSettings settings;
    // The default is taken before the call, because the script changes it.
    const uint8_t fftBloom = settings.FFTBloom;
    // 42.5 goes in as a double for the float argument; it surfaces as SmallBloomColor.z.
    ASSERT_EQ(context->Call("void Run(FPostprocessingSettings @, float)", FASAT_Object, &settings, FASAT_Float, 42.5, FASAT_End),
              asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<bool>(context, "before"), fftBloom != 0);
    EXPECT_EQ(settings.PassThruOnly, 1);
    // Written inverted: 1 when the default was 0, otherwise 0, and either way stored as one byte.
    EXPECT_EQ(settings.FFTBloom, fftBloom ? 0 : 1);
    EXPECT_EQ(settings.DOFHexaBlur, 1);
    EXPECT_EQ(settings.DOFDistanceFromCamera, 0);
    EXPECT_EQ(settings.FFTBloomKernelImageUseLuminanceAsRGB, 1);
    // EXPECT_EQ on floats asks for exact values. Every expected value is exact in float, 42.5 and
    // 1e6 included.
    const auto expect4 = [](const FVector4DFloat& v, float x, float y, float z, float w) {
        EXPECT_EQ(v.x, x);
        EXPECT_EQ(v.y, y);
        EXPECT_EQ(v.z, z);
        EXPECT_EQ(v.w, w);
    };
    const auto expect3 = [](const FVector3DFloat& v, float x, float y, float z) {
        EXPECT_EQ(v.x, x);
        EXPECT_EQ(v.y, y);
        EXPECT_EQ(v.z, z);
    };
    expect4(settings.FFTBloomColor, 2, -1, 0, 5);
    // LargeBloomColor is the stored FFTBloomColor (2, -1, 0, 5) doubled through the getter, so (4,
    // -2, 0, 10) shows that the getter returns exactly what was set.
    expect4(settings.LargeBloomColor, 4, -2, 0, 10);
    expect4(settings.SmallBloomColor, -3, 1e6f, 42.5f, -0.5f);
    expect4(settings.DirectionalBloomColor, 1, 2, 3, 4);
    expect4(settings.FFTBloomKernelTint, 0, 0, 0, -1);
    expect4(settings.FFTBloomKernelOffAndSize, 0.5f, 0.5f, 64, 64);
    expect3(settings.DirectionalBloomCenter, -7, 8, 9);
    expect3(settings.TonemapperSaturation, 3, 0, -1);
    expect3(settings.TonemapperCrosstalk, 0.25f, 0.5f, 0.75f);
    // The crosstalk (0.25, 0.5, 0.75) is read back and raised by 1 in each component.
    expect3(settings.TonemapperCrosstalkSaturation, 1.25f, 1.5f, 1.75f);
    EXPECT_TRUE(*Global<bool>(context, "stored"));
    // The path holds multi-byte characters and a space. It must match byte for byte, and the
    // script's global copy must equal the record's path.
    EXPECT_EQ(settings.ColorLUT, "Textures/\xc3\xa9t\xc3\xa9 LUT.dds");
    EXPECT_EQ(*Global<std::string>(context, "lut"), settings.ColorLUT);
}

// The lookup's path read into a script's local string and written back changed (a script the
// fuzzer starts from): the local lives on the script library's stack.
TEST_F(FScriptSettingsTest, TheColourLookupPathReadIntoALocalStringComesBackChanged)
{
    FASContext* context = Load("Scripts/PPLocal.as",
                               "void Run(FPostprocessingSettings @PP, float t) {\n"
                               "  string lut = PP.GetColorLUT(); PP.SetColorLUT(lut + 'x');\n"
                               "}\n");
    ASSERT_TRUE(context);
    FPostprocessingSettings settings;
    // A known path is set first, so the appended 'x' shows the getter handed back the record's
    // text.
    settings.ColorLUT = "Textures/Grade.dds";
    ASSERT_EQ(context->Call("void Run(FPostprocessingSettings @, float)", FASAT_Object, &settings, FASAT_Float, 0.0, FASAT_End),
              asEXECUTION_FINISHED);
    EXPECT_EQ(settings.ColorLUT, "Textures/Grade.ddsx");
}

// The renderer keys the lookup's path when it loads it: a path it could not key is refused and
// the stored one kept.
TEST_F(FScriptSettingsTest, AColourLookupPathThatCannotBeKeyedIsRefused)
{
    // The first call gets a 300-character path. Because of ||, '///' is only tried when that one
    // is refused, so stored ends false only when both are refused.
    FASContext* context = Load("Scripts/PPLut.as",
                               "bool stored; string tooLong;\n"
                               "void Run(FPostprocessingSettings @PP, float t) {\n"
                               "  tooLong.resize(300); for (uint i = 0; i < 300; ++i) tooLong[i] = 0x61;\n"
                               "  stored = PP.SetColorLUT(tooLong) || PP.SetColorLUT('///');\n"
                               "}\n");
    ASSERT_TRUE(context);
    // Captures the log lines of the call, so the test can require that neither refusal logged a
    // fatal.
    FLogCapture log;
    FPostprocessingSettings settings;
    // The default path, which both refused calls must leave in place.
    const std::string original = settings.ColorLUT;
    ASSERT_EQ(context->Call("void Run(FPostprocessingSettings @, float)", FASAT_Object, &settings, FASAT_Float, 0.0, FASAT_End),
              asEXECUTION_FINISHED);
    EXPECT_FALSE(*Global<bool>(context, "stored"));
    EXPECT_EQ(settings.ColorLUT, original);
    EXPECT_TRUE(FLogCapture::Fatals().empty());
}

// The fog's switch is exchanged as a float: 0.5 and above turn it on; it reads back 1 or 0.
TEST_F(FScriptSettingsTest, TheFogSwitchIsAFloatForScriptsAndAByteInTheRecord)
{
    FASContext* context = Load("Scripts/FogSwitch.as",
                               "float got;\n"
                               "void Run(FFogSettings @Fog, float v) {\n"
                               "  Fog.SetUseDirectionalInscattering(v); got = Fog.GetUseDirectionalInscattering();\n"
                               "  Fog.SetDirectionalInscatteringDirection(FVector4DFloat(0, 2, 0, 5));\n"
                               "  Fog.SetInscatteringColor(FVector4DFloat(-1, 0.5, 3, 7));\n"
                               "  Fog.SetDirectionalInscatteringColor(Fog.GetInscatteringColor() * 2.0f);\n"
                               "}\n");
    ASSERT_TRUE(context);
    const struct
    {
        float Value;
        uint8_t Flag;
    } cases[] = {{1.0f, 1}, {0.0f, 0}, {0.5f, 1}, {0.49f, 0}, {-1.0f, 0}, {100.0f, 1}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Value);
        FFogSettings fog;
        // The record starts with the opposite of the expected switch, so a setter that left the
        // field alone would fail.
        fog.UseDirectionalInscattering = 1 - c.Flag;
        ASSERT_EQ(context->Call("void Run(FFogSettings @, float)", FASAT_Object, &fog, FASAT_Float, double(c.Value), FASAT_End),
                  asEXECUTION_FINISHED);
        EXPECT_EQ(fog.UseDirectionalInscattering, c.Flag);
        EXPECT_EQ(*Global<float>(context, "got"), float(c.Flag));
        // The direction (0, 2, 0, 5) comes back as given, not normalised.
        EXPECT_EQ(fog.DirectionalInscatteringDirection.y, 2.0f);
        EXPECT_EQ(fog.DirectionalInscatteringDirection.w, 5.0f);
        EXPECT_EQ(fog.InscatteringColor.x, -1.0f);
        // DirectionalInscatteringColor is InscatteringColor (-1, 0.5, 3, 7) doubled: z is 6 and w
        // is 14, so the colour's w is not clamped either.
        EXPECT_EQ(fog.DirectionalInscatteringColor.z, 6.0f);
        EXPECT_EQ(fog.DirectionalInscatteringColor.w, 14.0f);
    }
}
