/*
 * Checks the post-processing settings record's stored form against bytes written by hand for every
 * version from 0 to 10, and its tonemapper curve block against a reference formula. FRows writes
 * the rows a version holds, with either a default record's values or distinct Alt values. Expected
 * builds the record those Alt rows should load into, and the two are compared through their saved
 * bytes. Newer, cut-short or damaged records must fail to load and leave the record saving as a
 * default one; newer and cut-short ones must also log one message. The curve tests set Tonemapper
 * to 5 before PrepareTonemapperCurve, since other operators clear the block.
 */
#include "Core/Tests/LogCapture.h"
#include "Renderer/PostprocessingSettings.h"
#include "SettingsTestBytes.h"
#include "TonemapperCurveReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// The path a default record holds. Records stored before version 10 carry no path, so loading one
// keeps this value.
const char* const DefaultLUT = "\\system\\defaultcolorlockup.dds";

// The stored rows of the record, written by hand for a given version. The values are those of
// a default record unless Alt is set, in which case every field gets a distinct other value.
struct FRows
{
    // With Alt false the rows are a default record's bytes, so FRows{}.Write(10, DefaultLUT) must
    // equal what a default record saves.
    bool Alt = false;
    float F(float def, float alt) const { return Alt ? alt : def; }
    uint32_t U(uint32_t def, uint32_t alt) const { return Alt ? alt : def; }

    // Rows come in stored order, and each row under a version test is present only from that
    // version on. A flag is one byte, a count four and each float four, so version 1 writes the
    // version and then 32 + 32 + 21 + 12 bytes.
    FBytes Write(uint32_t version, const std::string& lut) const
    {
        FBytes b;
        b.U32(version);
        if (version >= 3)
            b.U8(Alt ? 1 : 0);
        if (version >= 6)
            b.U32(U(1, 5)).F32(F(4.0f, 9.5f));
        b.F32(F(2.0f, 3.5f)).F32(F(0.5f, 0.25f)).F32(F(1.0f, 0.75f)).U32(U(0, 2)).F32(F(0.9f, 1.5f));
        b.F32(F(0.5f, 0.125f)).F32(F(0.0f, 0.625f)).U32(U(5, 7));
        if (version >= 4)
            b.F32(F(1.0f, 0.375f));
        if (version >= 5)
        {
            b.U8(Alt ? 1 : 0).U32(U(0, 1));
            b.F32s({F(1, 0.5f), F(1, 0.6f), F(1, 0.7f), F(1, 0.8f)});
            b.F32s({F(1, 2), F(1, 3), F(1, 4), F(0.7f, 0.2f)});
            b.F32s({F(0, 0.1f), F(0, 0.2f), F(1, 0.3f), F(1, 0.4f)});
            b.F32(F(0, 3)).F32(F(1, 2)).F32(F(1, 5)).U8(Alt ? 1 : 0);
        }
        b.F32s({F(0.33f, 0.1f), F(0.29f, 0.2f), F(0.29f, 0.3f), F(0.7f, 0.4f)});
        b.F32s({F(0.29f, 0.5f), F(0.29f, 0.6f), F(0.3f, 0.7f), F(0.5f, 0.8f)});
        if (version >= 2)
        {
            b.F32(F(0, 0.45f)).F32s({F(0, 0.3f), F(0, 0.6f), F(1, 2)});
            b.F32s({F(1, 0.9f), F(0.8f, 0.4f), F(0.7f, 0.2f), F(1, 0.35f)}).U32(U(24, 40));
        }
        // The one-byte flag after the focal distance is DOFDistanceFromCamera, as Expected orders
        // it; in a version 1 record it sits at offset 4 + 32 + 32 = 68.
        b.F32(F(50, -12)).U8(Alt ? 1 : 0).F32(F(20, 7)).F32(F(100, 33)).F32(F(20, 44)).F32(F(0, 0.9f));
        if (version >= 7)
            b.U8(Alt ? 1 : 0);
        b.F32(F(0.75f, 2)).F32(F(25, 40)).F32(F(0.05f, 3));
        if (version >= 8)
        {
            b.F32(F(1.4f, 2.2f)).F32(F(1, 0.8f)).F32(F(64, 16)).F32(F(0.18f, 0.3f)).F32(F(0.18f, 0.25f));
            b.F32s({F(0, 0.1f), F(0, 0.2f), F(0, 0.3f)});
            // Default crosstalk is stored as n/255; the prepared curve block gives 64, 32 and 128
            // back from these.
            b.F32s({F(64.0f / 255.0f, 0.4f), F(32.0f / 255.0f, 0.5f), F(128.0f / 255.0f, 0.6f)});
            b.F32s({F(0.125f, 0.7f), F(0.03125f, 0.8f), F(0.5f, 0.9f)});
        }
        if (version >= 9)
        {
            b.F32(F(0.25f, 0.3f)).F32(F(0.55f, 0.6f)).F32(F(0.2f, 0.1f));
            // Four groups of saturation, contrast, gain and hue, in the order global, shadows,
            // mids, highs, each given Alt values from its index to match the loop in Expected.
            for (int group = 0; group < 4; ++group)
                b.F32(F(1, 1.5f + group)).F32(F(1, 2.5f + group)).F32(F(1, 0.5f + group)).F32(F(0, 10.0f * (group + 1)));
            b.F32(F(0.18f, 0.4f));
        }
        // An empty path stores only its zero length, while a non-empty one adds its characters and
        // a terminator: the 30-character DefaultLUT takes 4 + 30 + 1 = 35 bytes.
        if (version >= 10)
            b.Str(lut);
        return b;
    }
};

// A default record with the Alt values of the fields stored at the given version.
FPostprocessingSettings Expected(uint32_t version, const std::string& lut)
{
    // Starts from a default record so that fields the version does not store keep their defaults,
    // as a load of that version must leave them.
    FPostprocessingSettings s;
    if (version >= 3)
        s.PassThruOnly = 1;
    if (version >= 6)
        s.Tonemapper = 5, s.BloomClamp = 9.5f;
    s.ExposureCtrl = 3.5f, s.ChromaticAberration = 0.25f, s.ChromaticFlares = 0.75f, s.ChromaticFlaresTID = 2;
    s.ChromaticFlaresThreshold = 1.5f, s.SharpenMask = 0.125f, s.KuwaharaFactor = 0.625f, s.KuwaharaRadius = 7;
    if (version >= 4)
        s.BloomIntensity = 0.375f;
    if (version >= 5)
    {
        s.FFTBloom = 1, s.FFTBloomKernelID = 1;
        s.FFTBloomKernelTint = {0.5f, 0.6f, 0.7f, 0.8f};
        s.FFTBloomColor = {2, 3, 4, 0.2f};
        s.FFTBloomKernelOffAndSize = {0.1f, 0.2f, 0.3f, 0.4f};
        s.FFTBloomKernelDistanceExp = 3, s.FFTBloomKernelDistanceExpClampMin = 2, s.FFTBloomKernelDistanceExpScale = 5;
        s.FFTBloomKernelImageUseLuminanceAsRGB = 1;
    }
    s.LargeBloomColor = {0.1f, 0.2f, 0.3f, 0.4f};
    s.SmallBloomColor = {0.5f, 0.6f, 0.7f, 0.8f};
    if (version >= 2)
    {
        s.DirectionalBloomIntensity = 0.45f;
        s.DirectionalBloomCenter = {0.3f, 0.6f, 2};
        s.DirectionalBloomColor = {0.9f, 0.4f, 0.2f, 0.35f};
        s.DirectionalBloomSteps = 40;
    }
    s.DOFFocalDistance = -12, s.DOFDistanceFromCamera = 1, s.DOFFocalRegion = 7, s.DOFNearTransitionRegion = 33;
    s.DOFFarTransitionRegion = 44, s.DOFScale = 0.9f;
    if (version >= 7)
        s.DOFHexaBlur = 1;
    s.DOFBokehThreshold = 2, s.DOFBokehSpriteScale = 40, s.DOFBokehIntensity = 3;
    if (version >= 8)
    {
        s.TonemapperContrast = 2.2f, s.TonemapperShoulder = 0.8f, s.TonemapperHDRMax = 16, s.TonemapperMidIn = 0.3f;
        s.TonemapperMidOut = 0.25f;
        s.TonemapperSaturation = {0.1f, 0.2f, 0.3f};
        s.TonemapperCrosstalk = {0.4f, 0.5f, 0.6f};
        s.TonemapperCrosstalkSaturation = {0.7f, 0.8f, 0.9f};
    }
    if (version >= 9)
    {
        s.ShadowEnd = 0.3f, s.HighlightStart = 0.6f, s.RangeSoftness = 0.1f;
        // Pointers let one loop give each group what FRows writes: group g gets 1.5 + g, 2.5 + g,
        // 0.5 + g and 10(g + 1). For example, the mids (g = 2) get 3.5, 4.5, 2.5 and 30.
        float* groups[4][4] = {{&s.GlobalSaturation, &s.GlobalContrast, &s.GlobalGain, &s.GlobalHue},
            {&s.ShadowsSaturation, &s.ShadowsContrast, &s.ShadowsGain, &s.ShadowsHue},
            {&s.MidsSaturation, &s.MidsContrast, &s.MidsGain, &s.MidsHue},
            {&s.HighsSaturation, &s.HighsContrast, &s.HighsGain, &s.HighsHue}};
        for (int g = 0; g < 4; ++g)
        {
            *groups[g][0] = 1.5f + g, *groups[g][1] = 2.5f + g, *groups[g][2] = 0.5f + g, *groups[g][3] = 10.0f * (g + 1);
        }
        s.ContrastPivot = 0.4f;
    }
    if (version >= 10)
        s.ColorLUT = lut;
    return s;
}

// Records are compared through their saved bytes rather than field by field.
std::vector<uint8_t> Bytes(const FPostprocessingSettings& s) { return Save(s); }
} // namespace

TEST(PostprocessingSettingsTest, DefaultRecordSavesTheHandWrittenBytes)
{
    const FPostprocessingSettings defaults;
    const std::vector<uint8_t> expected = FRows{}.Write(10, DefaultLUT).Data;
    // 353 bytes of version and fields before the path, plus the 35-byte default path.
    ASSERT_EQ(expected.size(), 388u);
    EXPECT_EQ(Save(defaults), expected);
    EXPECT_EQ(defaults.ColorLUT, DefaultLUT);
    EXPECT_EQ(defaults.Tonemapper, 1);
    EXPECT_EQ(defaults.DirectionalBloomSteps, 24u);
    EXPECT_FLOAT_EQ(defaults.TonemapperCrosstalk.y, 32.0f / 255.0f);
}

TEST(PostprocessingSettingsTest, SmallRecordBytesByHand)
{
    // Version 1 holds rows 3, 6, 8 and 10 only: 32 + 32 + 21 + 12 bytes after the version.
    const std::vector<uint8_t> bytes = FRows{true}.Write(1, "").Data;
    ASSERT_EQ(bytes.size(), 4u + 97u);
    // Version 1 as a little-endian 32-bit value, then the first stored float, the Alt exposure
    // control 3.5f.
    const uint8_t head[] = {1, 0, 0, 0, 0x00, 0x00, 0x60, 0x40 /* 3.5f */};
    EXPECT_TRUE(std::equal(head, head + 8, bytes.begin()));
    // The DOF flag sits after the focal distance (-12.0f = 0xC1400000).
    const size_t dof = 4 + 32 + 32;
    const uint8_t focal[] = {0x00, 0x00, 0x40, 0xC1, 0x01};
    EXPECT_TRUE(std::equal(focal, focal + 5, bytes.begin() + dof));
}

TEST(PostprocessingSettingsTest, EveryVersionReadsItsFieldsAndKeepsTheRest)
{
    // Versions 0 and 1 hold the same rows, and each later version adds its guarded rows. Every Alt
    // record must load to exactly the fields its version stores.
    for (uint32_t version = 0; version <= 10; ++version)
    {
        SCOPED_TRACE(version);
        FPostprocessingSettings loaded;
        ASSERT_TRUE(Load(loaded, FRows{true}.Write(version, "textures\\grade.dds").Data));
        EXPECT_EQ(Bytes(loaded), Bytes(Expected(version, "textures\\grade.dds")));
        EXPECT_EQ(loaded.ColorLUT, version >= 10 ? "textures\\grade.dds" : DefaultLUT);
    }
    // Version 1 changes only rows 3, 6, 8 and 10: everything else keeps the defaults.
    FPostprocessingSettings v1;
    ASSERT_TRUE(Load(v1, FRows{true}.Write(1, "").Data));
    // PassThruOnly is stored only from version 3, so a version 1 load leaves it 0 even though Alt
    // is set.
    EXPECT_EQ(v1.PassThruOnly, 0);
    EXPECT_EQ(v1.Tonemapper, 1);
    EXPECT_EQ(v1.BloomIntensity, 1.0f);
    EXPECT_EQ(v1.DirectionalBloomSteps, 24u);
    EXPECT_EQ(v1.DOFHexaBlur, 0);
    EXPECT_EQ(v1.TonemapperHDRMax, 64.0f);
    EXPECT_EQ(v1.ContrastPivot, 0.18f);
    EXPECT_EQ(v1.KuwaharaRadius, 7);
    EXPECT_EQ(v1.DOFScale, 0.9f);
}

TEST(PostprocessingSettingsTest, SaveLoadSaveIsByteIdentical)
{
    FPostprocessingSettings source = Expected(10, "a\\b.dds");
    const std::vector<uint8_t> first = Save(source);
    FPostprocessingSettings loaded;
    ASSERT_TRUE(Load(loaded, first));
    EXPECT_EQ(Save(loaded), first);
    // Ties the field order of Expected to the hand-written row order: both must give the same
    // 388-plus-path bytes.
    EXPECT_EQ(first, FRows{true}.Write(10, "a\\b.dds").Data);

    // An empty path stores only its length and reads back empty.
    source.ColorLUT.clear();
    const std::vector<uint8_t> empty = Save(source);
    // 4 bytes of version, 349 bytes of fields, and the path's 4-byte zero length with no
    // terminator.
    ASSERT_EQ(empty.size(), 4u + 349u + 4u);
    EXPECT_EQ(std::vector<uint8_t>(empty.end() - 4, empty.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
    ASSERT_TRUE(Load(loaded, empty));
    EXPECT_TRUE(loaded.ColorLUT.empty());
}

TEST(PostprocessingSettingsTest, NewerVersionsAreRefusedWithAMessage)
{
    // A record of a later version may have fields in other places: nothing of it is taken.
    const std::vector<uint8_t> untouched = Save(FPostprocessingSettings());
    // 11 and 12 lie just past the last known version, and 0xFFFFFFFF is the far end.
    for (uint32_t version : {11u, 12u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(version);
        FLogCapture log;
        FPostprocessingSettings loaded;
        EXPECT_FALSE(Load(loaded, FRows{true}.Write(version, "grade.dds").Data));
        EXPECT_EQ(Save(loaded), untouched);
        ASSERT_EQ(log.Entries().size(), 1u);
        EXPECT_NE(log.Entries()[0].Message.find("newer"), std::string::npos) << log.Entries()[0].Message;
        EXPECT_NE(log.Entries()[0].Message.find(std::to_string(version)), std::string::npos);
    }
    // A record cut short says so too.
    FLogCapture log;
    FPostprocessingSettings loaded;
    const std::vector<uint8_t> full = FRows{true}.Write(10, "grade.dds").Data;
    // 100 bytes stop inside the version 5 bloom rows, which take bytes 49 to 114.
    EXPECT_FALSE(Load(loaded, std::vector<uint8_t>(full.begin(), full.begin() + 100)));
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_NE(log.Entries()[0].Message.find("cut short"), std::string::npos) << log.Entries()[0].Message;
}

TEST(PostprocessingSettingsTest, StoredBooleansReadAsZeroOrOne)
{
    std::vector<uint8_t> bytes = FRows{}.Write(10, "").Data;
    // Offset 4 is the first byte after the version: the PassThruOnly flag. Any non-zero byte must
    // load as 1.
    bytes[4] = 7; // PassThruOnly
    FPostprocessingSettings loaded;
    ASSERT_TRUE(Load(loaded, bytes));
    EXPECT_EQ(loaded.PassThruOnly, 1);
}

TEST(PostprocessingSettingsTest, ShortOrDamagedRecordsAreRefusedAndChangeNothing)
{
    const std::vector<uint8_t> full = FRows{true}.Write(10, "grade.dds").Data;
    const std::vector<uint8_t> untouched = Save(FPostprocessingSettings());
    FLogCapture log; // each refusal is reported
    // Every prefix, from 0 bytes to one byte short of the whole record, is refused, including cuts
    // inside the path.
    for (size_t size = 0; size < full.size(); ++size)
    {
        SCOPED_TRACE(size);
        FPostprocessingSettings loaded;
        EXPECT_FALSE(Load(loaded, std::vector<uint8_t>(full.begin(), full.begin() + size)));
        EXPECT_EQ(Save(loaded), untouched);
    }
    // Damaged path fields: a length the stream cannot hold, and characters without their NUL.
    std::vector<uint8_t> prefix = FRows{true}.Write(9, "").Data;
    // A version 9 record has every row up to the path. Raising the low byte of its version to 10
    // makes the appended tail be read as the path.
    prefix[0] = 10;
    std::vector<uint8_t> huge = prefix, noTerminator = prefix;
    FBytes hugeTail;
    // A length of 0xFFFFFFFF followed by a single character, far more than the stream holds.
    hugeTail.U32(0xFFFFFFFFu).U8('a');
    huge.insert(huge.end(), hugeTail.Data.begin(), hugeTail.Data.end());
    FBytes badTail;
    // A length of 3, with 'd' where the terminator after "abc" belongs.
    badTail.U32(3).U8('a').U8('b').U8('c').U8('d');
    noTerminator.insert(noTerminator.end(), badTail.Data.begin(), badTail.Data.end());
    for (const std::vector<uint8_t>* bytes : {&huge, &noTerminator})
    {
        FPostprocessingSettings loaded;
        EXPECT_FALSE(Load(loaded, *bytes));
        EXPECT_EQ(Save(loaded), untouched);
    }
}


TEST(PostprocessingSettingsTest, TonemapperCurveFollowsTheFormula)
{
    FPostprocessingSettings other = Expected(10, "");
    // A second field set, with MidOut moved off the 0.18 mid-in, so the curve has to move
    // mid-grey.
    other.TonemapperMidOut = 0.22f;
    FPostprocessingSettings defaults;
    defaults.Tonemapper = 5;
    for (FPostprocessingSettings* s : {&defaults, &other})
    {
        s->Tonemapper = 5;
        s->PrepareTonemapperCurve();
        // ref is the reference block in double precision. The tolerance of 2e-5, relative above 1
        // and absolute below it, allows for float arithmetic in the prepared block.
        double ref[4][4];
        TonemapperCurveReference(*s, ref);
        for (int row = 0; row < 4; ++row)
        {
            const float* got = &s->TonemapperCurve[row].x;
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(got[i], ref[row][i], 2e-5 * std::max(1.0, std::fabs(ref[row][i]))) << row << "," << i;
        }
    }
    // With the default fields the block starts (1.4, 1.0, ...) and its third row is (64, 32, 128, 0).
    EXPECT_FLOAT_EQ(defaults.TonemapperCurve[0].x, 1.4f);
    // Row 0 starts with the contrast and shoulder as set (1.4, 1.0). Row 2 is the crosstalk times
    // 255: 64/255 × 255 = 64.
    EXPECT_FLOAT_EQ(defaults.TonemapperCurve[0].y, 1.0f);
    EXPECT_NEAR(defaults.TonemapperCurve[2].x, 64.0, 1e-4);
    EXPECT_NEAR(defaults.TonemapperCurve[2].y, 32.0, 1e-4);
    EXPECT_NEAR(defaults.TonemapperCurve[2].z, 128.0, 1e-4);
    EXPECT_EQ(defaults.TonemapperCurve[2].w, 0.0f);

    // Any other operator clears the block, whatever it held.
    for (int op : {0, 1, 4, 6})
    {
        defaults.Tonemapper = op;
        // Filling every byte with 0x7f leaves non-zero values, so an all-zero block afterwards can
        // only come from PrepareTonemapperCurve.
        memset(defaults.TonemapperCurve, 0x7f, sizeof(defaults.TonemapperCurve));
        defaults.PrepareTonemapperCurve();
        for (const FVector4DFloat& row : defaults.TonemapperCurve)
            EXPECT_TRUE(row.x == 0 && row.y == 0 && row.z == 0 && row.w == 0) << op;
    }
}

TEST(PostprocessingSettingsTest, TonemapperCurveIsTheFormulaWhereverItIsFinite)
{
    // Fields the record accepts where the formula divides by no zero and stays within the float
    // range, near the places where it does not: the block is the formula, rounded to floats.
    struct FCase
    {
        const char* What;
        // These defaults equal a default record's tonemapper fields, the ones FRows stores from
        // version 8.
        float Contrast = 1.4f, Shoulder = 1.0f, HDRMax = 64.0f, MidIn = 0.18f, MidOut = 0.18f;
        FVector3DFloat Saturation{0, 0, 0};
        FVector3DFloat Crosstalk{64.0f / 255.0f, 32.0f / 255.0f, 128.0f / 255.0f};
        FVector3DFloat CrosstalkSaturation{0.125f, 0.03125f, 0.5f};
    };
    // Each case starts at the defaults and changes only what its lambda sets.
    auto with = [](const char* what, auto set) {
        FCase c;
        c.What = what;
        set(c);
        return c;
    };
    // grey is the default mid-in, so the white-point cases sit just around it.
    const float grey = 0.18f;
    const FCase cases[] = {
        with("defaults", [](FCase&) {}),
        with("negative crosstalk saturation", [](FCase& c) { c.CrosstalkSaturation = {-0.25f, -0.5f, -1.0f}; }),
        with("crosstalk saturation below 1/1024", [](FCase& c) { c.CrosstalkSaturation = {0.0005f, 1.0f / 4096.0f, 1e-6f}; }),
        with("white 1% above mid-grey", [&](FCase& c) { c.HDRMax = grey * 1.01f; }),
        with("white 1% below mid-grey", [&](FCase& c) { c.HDRMax = grey * 0.99f; }),
        with("white one float above mid-grey", [&](FCase& c) { c.HDRMax = std::nextafter(grey, 1.0f); }),
        with("white near mid-grey, other mid-out", [&](FCase& c) { c.HDRMax = grey * 1.005f, c.MidOut = 0.22f; }),
        with("white at 0", [](FCase& c) { c.HDRMax = 0.0f; }),
        with("contrast below 1/1024", [](FCase& c) { c.Contrast = 0.0005f; }),
        with("negative contrast", [](FCase& c) { c.Contrast = -0.5f; }),
        with("shoulder beyond 64", [](FCase& c) { c.Shoulder = 70.0f, c.MidIn = 0.9f, c.HDRMax = 1.2f, c.MidOut = 0.5f; }),
        with("mid-in below 1/1024", [](FCase& c) { c.MidIn = 0.0005f; }),
        with("mid-out beyond a million", [](FCase& c) { c.MidOut = 2e6f; }),
        with("saturation and crosstalk beyond a million", [](FCase& c) {
            c.Saturation = {2e6f, -3e6f, 0.5f};
            c.Crosstalk = {4e6f, -1.5e6f, 0.25f};
        }),
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.What);
        FPostprocessingSettings s;
        s.Tonemapper = 5;
        s.TonemapperContrast = c.Contrast, s.TonemapperShoulder = c.Shoulder, s.TonemapperHDRMax = c.HDRMax;
        s.TonemapperMidIn = c.MidIn, s.TonemapperMidOut = c.MidOut;
        s.TonemapperSaturation = c.Saturation, s.TonemapperCrosstalk = c.Crosstalk;
        s.TonemapperCrosstalkSaturation = c.CrosstalkSaturation;
        s.PrepareTonemapperCurve();
        double ref[4][4];
        TonemapperCurveReference(s, ref);
        for (int row = 0; row < 4; ++row)
        {
            const float* got = &s.TonemapperCurve[row].x;
            for (int i = 0; i < 4; ++i)
            {
                // A reference that is not finite or leaves the float range means the table holds a
                // wrong case; it says nothing about the block.
                ASSERT_TRUE(std::isfinite(ref[row][i]) && std::fabs(ref[row][i]) < 3e38) << "not a case of finite values";
                // Rounding to a float: half a unit in the last place, 2^-24 relative.
                EXPECT_NEAR(got[i], ref[row][i], std::fabs(ref[row][i]) * 1e-7) << "block " << row << "," << i;
            }
        }
    }
}

namespace
{
// The parametric curve of a prepared block at x, in double precision.
double CurveAt(const FPostprocessingSettings& s, double x)
{
    // Row 0 carries the curve's four coefficients: y = x^a / ((x^a)^d · b + c).
    const double a = s.TonemapperCurve[0].x, d = s.TonemapperCurve[0].y, b = s.TonemapperCurve[0].z, c = s.TonemapperCurve[0].w;
    const double xa = std::pow(x, a);
    return xa / (std::pow(xa, d) * b + c);
}
} // namespace

TEST(PostprocessingSettingsTest, TonemapperCurveStaysFiniteAtTheEndsOfItsRanges)
{
    // Values the setters accept where the curve's divisions fail as written. The curve stays
    // finite and keeps mid-grey where the fields still say where it is.
    struct FCase
    {
        const char* What;
        float Contrast, Shoulder, HDRMax, MidIn, MidOut;
        FVector3DFloat CrosstalkSaturation;
        bool KeepsMidGrey;
    };
    const FVector3DFloat defaultCross(0.125f, 0.03125f, 0.5f);
    const FCase cases[] = {
        {"contrast 0", 0.0f, 1.0f, 64.0f, 0.18f, 0.18f, defaultCross, true},
        {"mid-out 0", 1.4f, 1.0f, 64.0f, 0.18f, 0.0f, defaultCross, false},
        {"mid-in 0", 1.4f, 1.0f, 64.0f, 0.0f, 0.18f, defaultCross, false},
        {"HDR maximum at mid-in", 1.4f, 1.0f, 0.18f, 0.18f, 0.18f, defaultCross, true},
        {"HDR maximum 0", 1.4f, 1.0f, 0.0f, 0.18f, 0.18f, defaultCross, true},
        {"crosstalk saturation 0", 1.4f, 1.0f, 64.0f, 0.18f, 0.18f, FVector3DFloat(0, 0, 0), true},
        {"all at their lowest", 0.0f, 0.75f, 0.0f, 0.0f, 0.0f, FVector3DFloat(0, 0, 0), false},
        {"all at their highest", 4.0f, 1.25f, 128.0f, 1.0f, 1.0f, FVector3DFloat(1, 1, 1), true},
        {"not numbers", NAN, NAN, NAN, NAN, NAN, FVector3DFloat(NAN, NAN, NAN), false},
    };
    for (const FCase& c : cases)
    {
        SCOPED_TRACE(c.What);
        FPostprocessingSettings s;
        s.Tonemapper = 5;
        s.TonemapperContrast = c.Contrast, s.TonemapperShoulder = c.Shoulder, s.TonemapperHDRMax = c.HDRMax;
        s.TonemapperMidIn = c.MidIn, s.TonemapperMidOut = c.MidOut, s.TonemapperCrosstalkSaturation = c.CrosstalkSaturation;
        s.PrepareTonemapperCurve();
        for (const FVector4DFloat& row : s.TonemapperCurve)
            EXPECT_TRUE(std::isfinite(row.x) && std::isfinite(row.y) && std::isfinite(row.z) && std::isfinite(row.w));
        // Points from below mid-grey up to 16 must all give finite values, not only the block
        // entries.
        for (double x : {0.05, 0.18, 0.5, 1.0, 4.0, 16.0})
        {
            const double y = CurveAt(s, x);
            EXPECT_TRUE(std::isfinite(y)) << x << " gives " << y;
        }
        // Cases marked false have mid-in or mid-out at 0 or not a number. Only the others check
        // that the curve takes MidIn to MidOut within 2e-3.
        if (c.KeepsMidGrey)
        {
            EXPECT_NEAR(CurveAt(s, c.MidIn), c.MidOut, 2e-3);
        }
    }
}
