/*
 * Gives post-processing settings their defaults, turns the tonemapper fields into four constant
 * blocks, and reads and writes the settings as a versioned record. PrepareTonemapperCurve clears
 * the blocks and fills them only for tonemapper 5; the engine's Process refreshes it before each
 * run. Load reads the version first, then each field only from the version that introduced it,
 * into a copy that replaces this object only when every read succeeded. Save always writes the
 * current version and every field, in the order Load reads them at that version.
 */
#include "Renderer/PostprocessingSettings.h"

#include "Core/Log.h"
#include "Filesystem/Archive.h"
#include "Renderer/SettingsArchive.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

// The function-local defaults in PrepareTonemapperCurve are built by this constructor, so a
// default changed here also changes the fallback for non-finite curve fields.
FPostprocessingSettings::FPostprocessingSettings()
    : PassThruOnly(0),
      Tonemapper(1),
      ExposureCtrl(2.0f),
      BloomClamp(4.0f),
      ChromaticAberration(0.5f),
      ChromaticFlares(1.0f),
      ChromaticFlaresTID(0),
      ChromaticFlaresThreshold(0.9f),
      SharpenMask(0.5f),
      KuwaharaFactor(0.0f),
      KuwaharaRadius(5),
      DOFFocalDistance(50.0f),
      DOFDistanceFromCamera(0),
      DOFFocalRegion(20.0f),
      DOFNearTransitionRegion(100.0f),
      DOFFarTransitionRegion(20.0f),
      DOFScale(0.0f),
      DOFHexaBlur(0),
      DOFBokehThreshold(0.75f),
      DOFBokehSpriteScale(25.0f),
      DOFBokehIntensity(0.05f),
      BloomIntensity(1.0f),
      FFTBloom(0),
      FFTBloomKernelID(0),
      FFTBloomKernelTint(1, 1, 1, 1),
      FFTBloomColor(1, 1, 1, 0.7f),
      FFTBloomKernelOffAndSize(0, 0, 1, 1),
      FFTBloomKernelDistanceExp(0.0f),
      FFTBloomKernelDistanceExpClampMin(1.0f),
      FFTBloomKernelDistanceExpScale(1.0f),
      FFTBloomKernelImageUseLuminanceAsRGB(0),
      LargeBloomColor(0.33f, 0.29f, 0.29f, 0.7f),
      SmallBloomColor(0.29f, 0.29f, 0.3f, 0.5f),
      DirectionalBloomIntensity(0.0f),
      DirectionalBloomCenter(0, 0, 1),
      DirectionalBloomColor(1.0f, 0.8f, 0.7f, 1.0f),
      DirectionalBloomSteps(24),
      TonemapperContrast(1.4f),
      TonemapperShoulder(1.0f),
      TonemapperHDRMax(64.0f),
      TonemapperMidIn(0.18f),
      TonemapperMidOut(0.18f),
      TonemapperSaturation(0, 0, 0),
      TonemapperCrosstalk(64.0f / 255.0f, 32.0f / 255.0f, 128.0f / 255.0f),
      TonemapperCrosstalkSaturation(0.125f, 0.03125f, 0.5f),
      ShadowEnd(0.25f),
      HighlightStart(0.55f),
      RangeSoftness(0.2f),
      GlobalSaturation(1), GlobalContrast(1), GlobalGain(1), GlobalHue(0),
      ShadowsSaturation(1), ShadowsContrast(1), ShadowsGain(1), ShadowsHue(0),
      MidsSaturation(1), MidsContrast(1), MidsGain(1), MidsHue(0),
      HighsSaturation(1), HighsContrast(1), HighsGain(1), HighsHue(0),
      ContrastPivot(0.18f),
      ColorLUT(DefaultColorLUTPath)
{
}

namespace
{
// The value, or the fallback where it is not a finite number.
float FiniteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// A value beyond the float range saturates at the largest float of its sign.
float Saturated(double value)
{
    // Clamping in double before the conversion keeps the float finite: 1e39 becomes FLT_MAX and
    // -1e39 becomes -FLT_MAX.
    return float(std::clamp(value, -double(FLT_MAX), double(FLT_MAX)));
}
} // namespace

void FPostprocessingSettings::PrepareTonemapperCurve()
{
    // Cleared first, so every tonemapper but 5 leaves all four blocks zero.
    memset(TonemapperCurve, 0, sizeof(TonemapperCurve));
    if (Tonemapper != 5)
        return;
    // The curve x^a / ((x^a)^d b + c) through (mi, mo) and (h, 1), exactly as written wherever
    // that is finite. It is worked out in double precision: b and c come from differences that
    // cancel when white lies near mid-grey, and from powers beyond the float range. Fields that
    // are not finite numbers (from files) count as their defaults.
    static const FPostprocessingSettings defaults;
    const float a = FiniteOr(TonemapperContrast, defaults.TonemapperContrast);
    const float d = FiniteOr(TonemapperShoulder, defaults.TonemapperShoulder);
    const double h = FiniteOr(TonemapperHDRMax, defaults.TonemapperHDRMax);
    const double mi = FiniteOr(TonemapperMidIn, defaults.TonemapperMidIn);
    const double mo = FiniteOr(TonemapperMidOut, defaults.TonemapperMidOut);
    // v = mi^(ad), A = mi^a, B = h^(ad), D = h^a; solving A = mo (v b + c) and D = B b + c gives
    // the c and b below.
    const double ad = double(a) * double(d);
    const double v = std::pow(mi, ad);
    const double A = std::pow(mi, double(a));
    const double B = std::pow(h, ad);
    const double D = std::pow(h, double(a));
    // With the defaults (a 1.4, d 1, h 64, mi = mo = 0.18): A = v ≈ 0.0906 and B = D ≈ 337.8, so c
    // ≈ 25.10 / 60.79 ≈ 0.413 and b ≈ 0.999; then 64 maps to 337.8 / (337.4 + 0.413) ≈ 1.
    double c = (B * A - D * v * mo) / (B * mo - v * mo);
    double b = (A - mo * c) / (v * mo);
    // The test is made on the float values, because the block stores floats: a double that is
    // finite but beyond the float range also takes the fallback.
    if (!std::isfinite(float(b)) || !std::isfinite(float(c)))
    {
        // A division by zero (white at mid-grey, no contrast or shoulder, mid-grey at 0) or a
        // result beyond the float range: the white point is let go and the curve only keeps
        // mid-grey, mo (x / mi)^a; where even that is undetermined, x^a / ((x^a)^d + 1).
        b = 0.0;
        // With b at 0 the curve is x^a / c = mo x^a / mi^a, which still maps mi to mo.
        c = A / mo;
        // A zero c would leave x^a / c undefined, so it takes the plain fallback as well.
        if (!std::isfinite(float(c)) || float(c) == 0.0f)
            b = 1.0, c = 1.0;
    }
    // Block 0 holds a and d after the finite fallback, and the solved b and c.
    TonemapperCurve[0] = FVector4DFloat(a, d, float(b), float(c));
    const float* sat = &TonemapperSaturation.x;
    const float* cross = &TonemapperCrosstalk.x;
    const float* crossSat = &TonemapperCrosstalkSaturation.x;
    const float* defaultSat = &defaults.TonemapperSaturation.x;
    const float* defaultCross = &defaults.TonemapperCrosstalk.x;
    const float* defaultCrossSat = &defaults.TonemapperCrosstalkSaturation.x;
    // Blocks 1 to 3 are per channel, and x, y, z are reached by indexing from each vector's x.
    // With the defaults (saturation 0, crosstalk 64/255, crosstalk saturation 0.125), each channel
    // gets (0 + 1.4) / 4 = 0.35, 64 and 4.
    for (int i = 0; i < 3; ++i)
    {
        const double saturation = FiniteOr(sat[i], defaultSat[i]);
        const double crosstalkSaturation = FiniteOr(crossSat[i], defaultCrossSat[i]);
        // Without crosstalk saturation (or next to none) block 3, the last exponent, is 0 (or
        // next to it) and takes the saturation's effect away whatever block 1 holds: 0 stands
        // in for a division by zero or a quotient beyond the float range.
        const float exponent = float((saturation + a) / (crosstalkSaturation * 32.0));
        (&TonemapperCurve[1].x)[i] = std::isfinite(exponent) ? exponent : 0.0f;
        (&TonemapperCurve[2].x)[i] = Saturated(double(FiniteOr(cross[i], defaultCross[i])) * 255.0);
        (&TonemapperCurve[3].x)[i] = Saturated(crosstalkSaturation * 32.0);
    }
}

// Returns false, leaving this object unchanged, for a record newer than ArchiveVersion or one that
// ends early. Fields that an older record lacks keep the values this object held before the call,
// not the constructor's defaults.
bool FPostprocessingSettings::Load(FArchiveRead& archive)
{
    // Read into a copy so that a refused record leaves this one as it was.
    FPostprocessingSettings s = *this;
    FSettingsFieldReader in(archive);
    uint32_t version = 0;
    in.Get(version);
    // The version is compared only when it was read; a record too short to hold it is left to the
    // check at the end.
    if (in.IsGood() && version > ArchiveVersion)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
            "Post-processing settings of version %u are newer than this program reads (%u): not loaded", version, ArchiveVersion);
        return false;
    }
    // Each version gate must match the version that added the field, and the reads must follow
    // Save's order. A new field is appended here under a new gate and written in Save at the same
    // place.
    if (version >= 3)
        in.GetBool(s.PassThruOnly);
    if (version >= 6)
        in.Get(s.Tonemapper).Get(s.BloomClamp);
    in.Get(s.ExposureCtrl).Get(s.ChromaticAberration).Get(s.ChromaticFlares).Get(s.ChromaticFlaresTID);
    in.Get(s.ChromaticFlaresThreshold).Get(s.SharpenMask).Get(s.KuwaharaFactor).Get(s.KuwaharaRadius);
    if (version >= 4)
        in.Get(s.BloomIntensity);
    if (version >= 5)
    {
        in.GetBool(s.FFTBloom).Get(s.FFTBloomKernelID).Get(s.FFTBloomKernelTint).Get(s.FFTBloomColor).Get(s.FFTBloomKernelOffAndSize);
        in.Get(s.FFTBloomKernelDistanceExp).Get(s.FFTBloomKernelDistanceExpClampMin).Get(s.FFTBloomKernelDistanceExpScale);
        in.GetBool(s.FFTBloomKernelImageUseLuminanceAsRGB);
    }
    in.Get(s.LargeBloomColor).Get(s.SmallBloomColor);
    if (version >= 2)
        in.Get(s.DirectionalBloomIntensity).Get(s.DirectionalBloomCenter).Get(s.DirectionalBloomColor).Get(s.DirectionalBloomSteps);
    in.Get(s.DOFFocalDistance).GetBool(s.DOFDistanceFromCamera).Get(s.DOFFocalRegion).Get(s.DOFNearTransitionRegion);
    in.Get(s.DOFFarTransitionRegion).Get(s.DOFScale);
    if (version >= 7)
        in.GetBool(s.DOFHexaBlur);
    in.Get(s.DOFBokehThreshold).Get(s.DOFBokehSpriteScale).Get(s.DOFBokehIntensity);
    if (version >= 8)
    {
        in.Get(s.TonemapperContrast).Get(s.TonemapperShoulder).Get(s.TonemapperHDRMax).Get(s.TonemapperMidIn).Get(s.TonemapperMidOut);
        in.Get(s.TonemapperSaturation).Get(s.TonemapperCrosstalk).Get(s.TonemapperCrosstalkSaturation);
    }
    if (version >= 9)
    {
        in.Get(s.ShadowEnd).Get(s.HighlightStart).Get(s.RangeSoftness);
        in.Get(s.GlobalSaturation).Get(s.GlobalContrast).Get(s.GlobalGain).Get(s.GlobalHue);
        in.Get(s.ShadowsSaturation).Get(s.ShadowsContrast).Get(s.ShadowsGain).Get(s.ShadowsHue);
        in.Get(s.MidsSaturation).Get(s.MidsContrast).Get(s.MidsGain).Get(s.MidsHue);
        in.Get(s.HighsSaturation).Get(s.HighsContrast).Get(s.HighsGain).Get(s.HighsHue);
        in.Get(s.ContrastPivot);
    }
    if (version >= 10)
        in.GetString(s.ColorLUT);
    // One failed read anywhere refuses the whole record, so a partly read record never reaches
    // this object.
    if (!in.IsGood())
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Post-processing settings of version %u are cut short: not loaded", version);
        return false;
    }
    *this = s;
    return true;
}

// Writes no version gates, so the record holds every field Load reads at ArchiveVersion. The
// tonemapper curve blocks are not written, because PrepareTonemapperCurve derives them from the
// fields.
void FPostprocessingSettings::Save(FArchiveWrite& out) const
{
    // PassThruOnly, Tonemapper and BloomClamp come first, as in Load, even though they were added
    // in later versions than ExposureCtrl.
    out.WriteValue(ArchiveVersion).WriteValue(PassThruOnly).WriteValue(Tonemapper).WriteValue(BloomClamp);
    out.WriteValue(ExposureCtrl).WriteValue(ChromaticAberration).WriteValue(ChromaticFlares).WriteValue(ChromaticFlaresTID);
    out.WriteValue(ChromaticFlaresThreshold).WriteValue(SharpenMask).WriteValue(KuwaharaFactor).WriteValue(KuwaharaRadius);
    out.WriteValue(BloomIntensity);
    out.WriteValue(FFTBloom).WriteValue(FFTBloomKernelID).WriteValue(FFTBloomKernelTint).WriteValue(FFTBloomColor);
    out.WriteValue(FFTBloomKernelOffAndSize).WriteValue(FFTBloomKernelDistanceExp).WriteValue(FFTBloomKernelDistanceExpClampMin);
    out.WriteValue(FFTBloomKernelDistanceExpScale).WriteValue(FFTBloomKernelImageUseLuminanceAsRGB);
    out.WriteValue(LargeBloomColor).WriteValue(SmallBloomColor);
    out.WriteValue(DirectionalBloomIntensity).WriteValue(DirectionalBloomCenter).WriteValue(DirectionalBloomColor);
    out.WriteValue(DirectionalBloomSteps);
    out.WriteValue(DOFFocalDistance).WriteValue(DOFDistanceFromCamera).WriteValue(DOFFocalRegion).WriteValue(DOFNearTransitionRegion);
    out.WriteValue(DOFFarTransitionRegion).WriteValue(DOFScale);
    out.WriteValue(DOFHexaBlur);
    out.WriteValue(DOFBokehThreshold).WriteValue(DOFBokehSpriteScale).WriteValue(DOFBokehIntensity);
    out.WriteValue(TonemapperContrast).WriteValue(TonemapperShoulder).WriteValue(TonemapperHDRMax).WriteValue(TonemapperMidIn);
    out.WriteValue(TonemapperMidOut).WriteValue(TonemapperSaturation).WriteValue(TonemapperCrosstalk);
    out.WriteValue(TonemapperCrosstalkSaturation);
    out.WriteValue(ShadowEnd).WriteValue(HighlightStart).WriteValue(RangeSoftness);
    out.WriteValue(GlobalSaturation).WriteValue(GlobalContrast).WriteValue(GlobalGain).WriteValue(GlobalHue);
    out.WriteValue(ShadowsSaturation).WriteValue(ShadowsContrast).WriteValue(ShadowsGain).WriteValue(ShadowsHue);
    out.WriteValue(MidsSaturation).WriteValue(MidsContrast).WriteValue(MidsGain).WriteValue(MidsHue);
    out.WriteValue(HighsSaturation).WriteValue(HighsContrast).WriteValue(HighsGain).WriteValue(HighsHue);
    out.WriteValue(ContrastPivot);
    // The string comes last, matching Load's read under version 10.
    out.WriteString(ColorLUT);
}
