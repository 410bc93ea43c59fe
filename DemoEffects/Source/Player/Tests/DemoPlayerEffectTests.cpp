/*
 * Tests of the demo player effect base: opacity from fade-in and fade-out easing, parameter
 * records made by type-specific creators, curve evaluation at 30 frames per second, range edits
 * that remap key times, trimming and baking of curves, fatal logging when a call needs another
 * curve kind, and the saved byte layout with its load round trips and malformed streams. Helpers
 * in the anonymous namespace compute expected fade factors in doubles, serialize an effect to
 * bytes, flatten any parameter's key times into one list, and build an effect holding one
 * parameter of each kind. Each test builds its own effects, and tests that expect fatals wrap them
 * in an FLogCapture, which records the messages so the test keeps running.
 */
#include "Core/Tests/LogCapture.h"
#include "Player/DemoPlayerEffect.h"
#include "Renderer/PooledRendertarget.h"
#include "Renderer/SceneRendererInterface.h"
#include "SceneManager/SceneIntAnimationCurve.h"
#include "SceneManager/SceneScalarAnimationCurve.h"
#include "SceneManager/SceneVectorAnimationCurve.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The File value that every captured fatal entry must carry; checked in
// UnexpectedCurveTypesAreFatal.
const char* const EffectSource = "DemoEffects/Source/Player/DemoPlayerEffect";
// Used to check that a NaN frame gives an opacity of 0, the same result as a frame outside the
// range.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float UnitRange[2] = {0.0f, 1.0f};
// Integer bounds; the upper one becomes MaxIntValue (checked as 255), while the float MinValue
// keeps its own default.
const int32_t ByteRange[2] = {0, 255};

// Fade factors in doubles: position = elapsed frames / (30 x seconds).
double ExpectedFade(int easing, double seconds, double elapsed)
{
    // Easing 0 or a fade of zero or negative length gives a factor of 1, so such a fade has no
    // effect on the product in OpacityTable.
    if (seconds <= 0.0 || easing == 0)
        return 1.0;
    // Frames are converted at 30 per second: 15 elapsed frames in a 1 s fade give x = 15 / 30 =
    // 0.5.
    const double x = elapsed / (30.0 * seconds);
    if (x >= 1.0)
        return 1.0;
    switch (easing)
    {
    // Easing 1 is linear, 2 is quadratic ease-in and 3 is quadratic ease-out; at x = 0.5 they give
    // 0.5, 0.25 and 0.75.
    case 1: return x;
    case 2: return x * x;
    case 3: return 1.0 - (1.0 - x) * (1.0 - x);
    // The table only uses easings 0 to 3, so any other code fails the test here.
    default: ADD_FAILURE() << "no expected values for easing " << easing; return 0.0;
    }
}

// The bytes are exactly what Save writes, with no framing added, so they can be compared against
// hand-written tables or fed back to Load.
std::vector<uint8_t> SaveEffect(const FDemoPlayerEffect& effect)
{
    return WriteToBytes([&](FArchiveWrite& archive) { effect.Save(archive); });
}

// Times come out in curve order; a vector curve yields its four components one after another, so
// one vector key at frame 10 becomes {10, 10, 10, 10}.
std::vector<float> KeyTimes(const FDemoPlayerEffectParam& parameter)
{
    std::vector<float> times;
    // Anything that is neither scalar nor int is cast as a vector curve, so the parameter must
    // have a curve of one of these three kinds.
    if (parameter.GetCurveType() == FSAVT_Scalar)
        for (const FSceneCurveKey& key : static_cast<const FSceneScalarAnimationCurve&>(*parameter.Curve).Keys)
            times.push_back(key.Time);
    else if (parameter.GetCurveType() == FSAVT_Int)
        for (const FSceneIntCurveKey& key : static_cast<const FSceneIntAnimationCurve&>(*parameter.Curve).Keys)
            times.push_back(key.Time);
    else
        for (const FSceneScalarAnimationCurve& component :
             static_cast<const FSceneVectorAnimationCurve&>(*parameter.Curve).Components)
            for (const FSceneCurveKey& key : component.Keys)
                times.push_back(key.Time);
    return times;
}

// An effect with one parameter of each kind; the vector parameter is made by "the
// constructor" (not saved as a record), the others from data (saved).
void AddParameters(FDemoPlayerEffect& effect)
{
    // Three keys with a downward last step; these frames come back unchanged through KeyTimes and
    // through a save and load.
    const std::vector<FDemoPlayerScalarKey> scalarKeys = {{0.0f, 0.0f}, {30.0f, 3.0f}, {45.0f, -1.0f}};
    FDemoPlayerEffectParam* scalar = effect.CreateScalarParameter(4, "Speed", UnitRange, 0.5f, 2, true, &scalarKeys);
    // Smooth is switched on after creation so the save and load test can check that the flag
    // survives (Smooth == 1 after loading).
    static_cast<FSceneScalarAnimationCurve&>(*scalar->Curve).SetSmooth(true);

    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Zero-initialised, so the components not set here stay 0 in the single colour key at frame
    // 10.
    FDemoPlayerVectorKey colorKey = {};
    colorKey.Time = 10.0f;
    colorKey.Values[0] = 0.25f;
    colorKey.Values[3] = 1.0f;
    const std::vector<FDemoPlayerVectorKey> colorKeys = {colorKey};
    effect.CreateColorParameter(9, "Tint", UnitRange, white, 8, true, &colorKeys);

    const float direction[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    // Made with saved false and no bounds, standing in for a parameter a constructor would add;
    // its minimum stays the record's own -1.
    effect.CreateVectorParameter(2, "Direction", nullptr, direction, 1, false);

    const std::vector<FDemoPlayerIntKey> intKeys = {{0.0f, 0}, {30.0f, 10}};
    // An empty name, default 3 and flags 256, saved with two integer keys.
    effect.CreateIntParameter(12, "", ByteRange, 3, 256, true, &intKeys);
}
}

TEST(DemoPlayerEffect, ConstructorDefaults)
{
    // Arguments are start frame, end frame and type id; the remaining fields take the defaults
    // checked below.
    const FDemoPlayerEffect effect(0, 100, 6);
    EXPECT_EQ(effect.TypeId, 6u);
    EXPECT_EQ(effect.Enabled, 1);
    EXPECT_EQ(effect.StartFrame, 0);
    EXPECT_EQ(effect.EndFrame, 100);
    EXPECT_EQ(effect.FadeInEasing, 0);
    EXPECT_EQ(effect.FadeInSeconds, 1.0f);
    EXPECT_EQ(effect.FadeOutSeconds, 1.0f);
    EXPECT_EQ(effect.RouteMode, 0);
    EXPECT_EQ(effect.Version, 2u);
    EXPECT_TRUE(effect.Parameters.empty());
    EXPECT_EQ(effect.Prepared, 0);
}

TEST(DemoPlayerEffect, OpacityTable)
{
    struct FCase
    {
        const char* What;
        int32_t Start, End;
        uint8_t InEasing;
        float InSeconds;
        uint8_t OutEasing;
        float OutSeconds;
        float Frame;
    };
    // Worked values: "quadratic fade-in halfway" is 15 / 30 = 0.5 squared = 0.25; "overlapping
    // linear fades multiply" is (50 / 60) x (50 / 60) ≈ 0.694; "overlapping fades off centre" is
    // 20.25 / 60 = 0.3375 times 1, since 79.75 / 60 passes the end of the ease-out; "last frame of
    // a fade-out" has 0 frames left, so its opacity is 0.
    const FCase cases[] = {
        {"no fade at the start frame", 100, 200, 0, 1.0f, 0, 1.0f, 100.0f},
        {"fade of 0 seconds", 100, 200, 2, 0.0f, 2, 0.0f, 100.0f},
        {"quadratic fade-in starts at 0", 100, 200, 2, 1.0f, 0, 1.0f, 100.0f},
        {"quadratic fade-in halfway", 100, 200, 2, 1.0f, 0, 1.0f, 115.0f},
        {"quadratic fade-in complete", 100, 200, 2, 1.0f, 0, 1.0f, 130.0f},
        {"after the fade-in", 100, 200, 2, 1.0f, 0, 1.0f, 131.5f},
        {"overlapping linear fades multiply", 0, 100, 1, 2.0f, 1, 2.0f, 50.0f},
        {"overlapping fades off centre", 0, 100, 1, 2.0f, 3, 2.0f, 20.25f},
        {"quadratic fade-out", 0, 100, 0, 1.0f, 3, 1.0f, 85.0f},
        {"last frame of a fade-out", 0, 100, 0, 1.0f, 1, 1.0f, 100.0f},
        {"past the end", 0, 100, 0, 1.0f, 0, 1.0f, 100.5f},
        {"before the start", 10, 100, 0, 1.0f, 0, 1.0f, 9.5f},
        {"a range of one frame", 7, 7, 0, 1.0f, 0, 1.0f, 7.0f},
    };
    for (const FCase& c : cases)
    {
        FDemoPlayerEffect effect(c.Start, c.End, 1);
        effect.FadeInEasing = c.InEasing;
        effect.FadeInSeconds = c.InSeconds;
        effect.FadeOutEasing = c.OutEasing;
        effect.FadeOutSeconds = c.OutSeconds;
        double expected = 0.0;
        // Both bounds are inclusive and frames may be fractional, so 100.5 past an end of 100 and
        // 9.5 before a start of 10 expect 0, while a one-frame range at frame 7 expects 1.
        if (c.Frame >= c.Start && c.Frame <= c.End)
            expected = ExpectedFade(c.InEasing, c.InSeconds, c.Frame - c.Start) *
                       ExpectedFade(c.OutEasing, c.OutSeconds, c.End - c.Frame);
        EXPECT_NEAR(effect.ComputeOpacity(c.Frame), expected, 1e-6) << c.What;
    }
    FDemoPlayerEffect effect(0, 100, 1);
    EXPECT_EQ(effect.ComputeOpacity(NaN), 0.0f);
    // Tolerance 0: with the default easing 0 the opacity inside the range must be exactly 1, even
    // though the fade lengths default to 1 s.
    EXPECT_NEAR(FDemoPlayerEffect(0, 100, 1).ComputeOpacity(50.0f), 1.0, 0.0);
}

TEST(DemoPlayerEffect, CreatorsFillTheRecords)
{
    FDemoPlayerEffect effect(0, 100, 1);
    AddParameters(effect);
    // Four creators with four distinct ids give four records.
    ASSERT_EQ(effect.Parameters.size(), 4u);

    const FDemoPlayerEffectParam* scalar = effect.FindParameter(4);
    ASSERT_TRUE(scalar);
    EXPECT_EQ(scalar->Name, "Speed");
    EXPECT_EQ(scalar->Flags, 2u);
    EXPECT_EQ(scalar->Saved, 1);
    EXPECT_EQ(scalar->GetCurveType(), FSAVT_Scalar);
    EXPECT_EQ(scalar->Value[0], 0.5f);
    EXPECT_EQ(scalar->DefaultValue[0], 0.5f);
    EXPECT_EQ(scalar->Value[1], 0.0f);
    EXPECT_EQ(scalar->MaxValue, 1.0f);
    EXPECT_EQ(KeyTimes(*scalar), (std::vector<float>{0.0f, 30.0f, 45.0f}));

    const FDemoPlayerEffectParam* tint = effect.FindParameter(9);
    ASSERT_TRUE(tint);
    EXPECT_EQ(tint->IsColor, 1);
    EXPECT_EQ(tint->GetCurveType(), FSAVT_Vector);
    EXPECT_EQ(tint->DefaultValue[3], 1.0f);
    // The single colour key is written into all four component curves at frame 10.
    EXPECT_EQ(KeyTimes(*tint), (std::vector<float>{10.0f, 10.0f, 10.0f, 10.0f}));

    const FDemoPlayerEffectParam* direction = effect.FindParameter(2);
    ASSERT_TRUE(direction);
    EXPECT_EQ(direction->IsColor, 0);
    EXPECT_EQ(direction->Saved, 0);
    EXPECT_EQ(direction->MinValue, -1.0f); // no bounds given: the record's own
    EXPECT_FALSE(direction->HasKeys());

    const FDemoPlayerEffectParam* integer = effect.FindParameter(12);
    ASSERT_TRUE(integer);
    EXPECT_EQ(integer->GetCurveType(), FSAVT_Int);
    // Integer parameters keep their value and default in IntValue and DefaultIntValue; the float
    // fields are left at their own defaults.
    EXPECT_EQ(integer->IntValue[0], 3);
    EXPECT_EQ(integer->DefaultIntValue[0], 3);
    EXPECT_EQ(integer->MaxIntValue, 255);
    EXPECT_EQ(integer->MinValue, -1.0f);

    // A new record under a used id takes its place.
    effect.CreateScalarParameter(4, "Other", nullptr, 7.0f, 1, false);
    EXPECT_EQ(effect.FindParameter(4)->Name, "Other");
    EXPECT_EQ(effect.Parameters.size(), 4u);

    effect.RemoveParameter(2);
    // Removing an id that is not present (99) changes nothing.
    effect.RemoveParameter(99);
    EXPECT_EQ(effect.FindParameter(2), nullptr);
    // Ids 9 and 12 were created as saved and go; id 2 was already removed, and id 4's replacement
    // was created unsaved, so only id 4 remains.
    effect.RemoveSavedParameters();
    ASSERT_EQ(effect.Parameters.size(), 1u);
    EXPECT_EQ(effect.Parameters.begin()->first, 4u);
}

TEST(DemoPlayerEffect, ParametersEvaluateAtThirtyFramesPerSecond)
{
    FDemoPlayerEffect effect(0, 100, 1);
    const std::vector<FDemoPlayerScalarKey> scalarKeys = {{0.0f, 0.0f}, {30.0f, 3.0f}};
    // Keys at frames 0 and 30 with values 0 and 3; at 0.5 s, which is frame 15, linear evaluation
    // gives 1.5.
    FDemoPlayerEffectParam* scalar = effect.CreateScalarParameter(1, "s", UnitRange, 0.0f, 1, false, &scalarKeys);
    // Evaluating a scalar curve writes only component 0, so this 7 must survive every evaluation.
    scalar->Value[1] = 7.0f;
    // Created without a default and keyed afterwards with SetKey at frames 0 and 60.
    FDemoPlayerEffectParam* vector = effect.CreateVectorParameter(2, "v", UnitRange, nullptr, 1, false);
    const float first[4] = {0, 0, 0, 0};
    const float second[4] = {4, 8, -4, 1};
    vector->SetKey(0.0f, first);
    vector->SetKey(60.0f, second);
    const std::vector<FDemoPlayerIntKey> intKeys = {{0.0f, 0}, {30.0f, 10}};
    FDemoPlayerEffectParam* integer = effect.CreateIntParameter(3, "i", ByteRange, 0, 1, false, &intKeys);
    FDemoPlayerEffectParam* keyless = effect.CreateScalarParameter(4, "k", UnitRange, 0.0f, 1, false);
    keyless->Value[0] = 0.75f;
    const std::vector<FDemoPlayerScalarKey> oneKey = {{12.0f, 2.5f}};
    FDemoPlayerEffectParam* single = effect.CreateScalarParameter(5, "o", UnitRange, 0.0f, 1, false, &oneKey);

    struct FCase
    {
        float Seconds;
        double Scalar;
        double VectorX, VectorW;
        int32_t Integer;
    };
    // At 0.9 s (frame 27): scalar 27 / 30 x 3 = 2.7, vector x 27 / 60 x 4 = 1.8, vector w 27 / 60
    // = 0.45, integer 27 / 30 x 10 = 9. From 1.5 s (frame 45) the scalar and integer hold their
    // last keys, and at 10 s (frame 300) the vector holds its last key.
    const FCase cases[] = {
        {0.0f, 0.0, 0.0, 0.0, 0},
        {0.5f, 1.5, 1.0, 0.25, 5},
        {0.9f, 2.7, 1.8, 0.45, 9},
        {1.5f, 3.0, 3.0, 0.75, 10},
        {10.0f, 3.0, 4.0, 1.0, 10},
    };
    for (const FCase& c : cases)
    {
        effect.EvaluateParameters(c.Seconds);
        EXPECT_NEAR(scalar->Value[0], c.Scalar, 1e-5) << c.Seconds;
        EXPECT_EQ(scalar->Value[1], 7.0f) << "other components stay";
        EXPECT_NEAR(vector->Value[0], c.VectorX, 1e-5) << c.Seconds;
        // The second vector key has y = 8, twice its x of 4, and both first-key values are 0, so y
        // stays exactly 2 x at every time.
        EXPECT_NEAR(vector->Value[1], 2.0 * c.VectorX, 1e-5) << c.Seconds;
        EXPECT_NEAR(vector->Value[3], c.VectorW, 1e-6) << c.Seconds;
        EXPECT_EQ(integer->IntValue[0], c.Integer) << c.Seconds;
        // A curve without keys leaves whatever value was set by hand.
        EXPECT_EQ(keyless->Value[0], 0.75f) << "a curve without keys keeps the value";
        // A single key at frame 12 gives its value at every time, before and after it.
        EXPECT_EQ(single->Value[0], 2.5f) << "one key everywhere";
    }
}

TEST(DemoPlayerEffect, BaseOperations)
{
    FDemoPlayerEffect effect(0, 100, 1);
    const std::vector<FDemoPlayerScalarKey> keys = {{0.0f, 1.0f}, {30.0f, 4.0f}};
    FDemoPlayerEffectParam* parameter = effect.CreateScalarParameter(1, "s", UnitRange, 0.0f, 1, false, &keys);
    // Default-constructed pointers; the base effect's lifecycle calls are exercised with no
    // renderer and no render targets.
    FComPointer<FSceneRendererInterface> sceneRenderer;
    FComPointer<FPooledRendertarget> a, b, c;

    EXPECT_FALSE(effect.IsAlwaysRendered());
    // The base effect counts as ready before Prepare, but only counts as prepared after Prepare.
    EXPECT_TRUE(effect.IsReady());
    EXPECT_FALSE(effect.IsPrepared());
    effect.Prepare(sceneRenderer);
    EXPECT_TRUE(effect.IsPrepared());
    effect.ContinuePrepare();
    effect.OnResize(sceneRenderer);

    // Rendering evaluates the parameters at the time in seconds, warming up at time 0.
    effect.Render(0.016f, 0.5f, a, b, c, false);
    EXPECT_NEAR(parameter->Value[0], 2.5, 1e-6);
    // Warmup evaluates at time 0, returning the value to the first key's 1.
    effect.Warmup(a, b, c);
    EXPECT_EQ(parameter->Value[0], 1.0f);
    effect.ReleaseResources();
    effect.Reload();
    // Reload after ReleaseResources leaves the effect prepared.
    EXPECT_TRUE(effect.IsPrepared());
}

TEST(DemoPlayerEffect, RangeEditsMoveKeys)
{
    struct FCase
    {
        const char* What;
        int32_t OldStart, OldEnd, NewStart, NewEnd;
        std::vector<float> Keys;
        std::vector<float> Expected;
    };
    // Keys map linearly from the old range to the new one: "shortened and shifted" moves 60 to 20
    // + (60 - 10) x 50 / 100 = 45. A one-frame old range cannot be scaled, so its keys move by the
    // change of start only (5, 6 become 10, 11), and a single key is left where it is.
    const FCase cases[] = {
        {"shifted range", 0, 100, 50, 150, {0.0f, 100.0f}, {50.0f, 150.0f}},
        {"doubled range", 0, 100, 0, 200, {0.0f, 25.0f, 100.0f}, {0.0f, 50.0f, 200.0f}},
        {"shortened and shifted", 10, 110, 20, 70, {10.0f, 60.0f, 110.0f}, {20.0f, 45.0f, 70.0f}},
        {"unchanged range", 0, 100, 0, 100, {0.0f, 33.0f, 100.0f}, {0.0f, 33.0f, 100.0f}},
        {"range of one frame, shifted", 5, 5, 10, 20, {5.0f, 6.0f}, {10.0f, 11.0f}},
        {"range of one frame, kept", 5, 5, 5, 9, {5.0f, 8.0f}, {5.0f, 8.0f}},
        {"to a range of one frame", 0, 10, 4, 4, {0.0f, 10.0f}, {4.0f, 4.0f}},
        {"a lone key stays", 0, 100, 50, 150, {30.0f}, {30.0f}},
    };
    for (const FCase& c : cases)
    {
        FDemoPlayerEffect effect(c.OldStart, c.OldEnd, 1);
        std::vector<FDemoPlayerScalarKey> scalarKeys;
        std::vector<FDemoPlayerIntKey> intKeys;
        std::vector<FDemoPlayerVectorKey> vectorKeys;
        for (float time : c.Keys)
        {
            // Only key times are compared, so values simply mirror the times.
            scalarKeys.push_back({time, time});
            intKeys.push_back({time, int32_t(time)});
            FDemoPlayerVectorKey key = {};
            key.Time = time;
            vectorKeys.push_back(key);
        }
        effect.CreateScalarParameter(1, "s", UnitRange, 0.0f, 1, false, &scalarKeys);
        effect.CreateIntParameter(2, "i", ByteRange, 0, 1, false, &intKeys);
        // A colour parameter stores a vector curve, so each time must come out in all four
        // components.
        effect.CreateColorParameter(3, "c", UnitRange, nullptr, 1, false, &vectorKeys);
        // A keyless parameter is included to show that range edits leave it without keys.
        effect.CreateScalarParameter(4, "none", UnitRange, 0.0f, 1, false);

        effect.BeginRangeEdit();
        EXPECT_EQ(effect.RangeEditing, 1);
        effect.StartFrame = c.NewStart;
        effect.EndFrame = c.NewEnd;
        effect.EndRangeEdit();
        EXPECT_EQ(effect.RangeEditing, 0);
        // EndRangeEdit clears the saved old bounds back to 0 as well as the editing flag.
        EXPECT_EQ(effect.RangeEditStartFrame, 0);
        EXPECT_EQ(effect.RangeEditEndFrame, 0);

        EXPECT_EQ(KeyTimes(*effect.FindParameter(1)), c.Expected) << c.What;
        EXPECT_EQ(KeyTimes(*effect.FindParameter(2)), c.Expected) << c.What;
        // KeyTimes lists the four components in turn, so the expected times repeat four times.
        std::vector<float> fourTimes;
        for (int component = 0; component < 4; ++component)
            fourTimes.insert(fourTimes.end(), c.Expected.begin(), c.Expected.end());
        EXPECT_EQ(KeyTimes(*effect.FindParameter(3)), fourTimes) << c.What;
        EXPECT_FALSE(effect.FindParameter(4)->HasKeys());
    }
}

TEST(DemoPlayerEffect, TrimAndBakeCurves)
{
    FDemoPlayerEffect effect(0, 100, 1);
    const std::vector<FDemoPlayerScalarKey> ramp = {{0.0f, 0.0f}, {10.0f, 10.0f}};
    FDemoPlayerEffectParam* scalar = effect.CreateScalarParameter(1, "s", UnitRange, 0.0f, 1, false, &ramp);
    // Trimming the 0 to 10 ramp to frames 2 to 8 keeps only new keys at both ends, valued by
    // interpolating the old curve: 2 and 8.
    scalar->TrimCurve(2, 8);
    const auto& scalarCurve = static_cast<const FSceneScalarAnimationCurve&>(*scalar->Curve);
    ASSERT_EQ(scalarCurve.Keys.size(), 2u);
    EXPECT_EQ(scalarCurve.Keys[0].Time, 2.0f);
    EXPECT_EQ(scalarCurve.Keys[0].Value, 2.0f);
    EXPECT_EQ(scalarCurve.Keys[1].Time, 8.0f);
    EXPECT_EQ(scalarCurve.Keys[1].Value, 8.0f);

    // Baking: one linear key per sample, simplified; a smooth curve is smooth again afterwards.
    static_cast<FSceneScalarAnimationCurve&>(*scalar->Curve).SetSmooth(true);
    // Component 0 is 1, 1, 1, 2, 2; component 1 is a ramp 0 to 4; components 2 and 3 are all 0.
    const std::vector<std::array<float, 4>> samples = {{1, 0, 0, 0}, {1, 1, 0, 0}, {1, 2, 0, 0}, {2, 3, 0, 0}, {2, 4, 0, 0}};
    // Samples start at frame 20, one per frame; with tolerance 0.01 the key at 21 is dropped
    // because it lies between two equal neighbours, leaving 20, 22, 23 and 24.
    scalar->BakeCurve(samples, 20, 0.01f);
    EXPECT_EQ(KeyTimes(*scalar), (std::vector<float>{20.0f, 22.0f, 23.0f, 24.0f}));
    EXPECT_EQ(scalarCurve.Smooth, 1);
    // The expected value, 2 x atan2(1, 1), equals pi / 2.
    EXPECT_NEAR(scalarCurve.Keys[2].OutTangent, 2.0 * std::atan2(1.0, 1.0), 1e-6); // automatic again
    // Frame 21 lies between the kept keys at 20 and 22, both valued 1, so dropping that key
    // changes nothing there.
    EXPECT_EQ(scalarCurve.Evaluate(21.0f), 1.0f);

    FDemoPlayerEffectParam* vector = effect.CreateVectorParameter(2, "v", UnitRange, nullptr, 1, false);
    vector->BakeCurve(samples, 0, 0.01f);
    const auto& vectorCurve = static_cast<const FSceneVectorAnimationCurve&>(*vector->Curve);
    // Component 0 holds the same values as the scalar bake and loses the same key, leaving 4.
    EXPECT_EQ(vectorCurve.Components[0].Keys.size(), 4u);
    EXPECT_EQ(vectorCurve.Components[1].Keys.size(), 5u); // a ramp has no flat neighbours
    EXPECT_EQ(vectorCurve.Components[2].Keys.size(), 1u);
    EXPECT_EQ(vectorCurve.Components[2].Keys[0].Time, 2.0f); // the last two merged into the middle

    FDemoPlayerEffectParam* integer = effect.CreateIntParameter(3, "i", ByteRange, 0, 1, false);
    // Samples 5, 5, 5, 6 start at frame 100, so the last key is at 100 + 3 = 103.
    const std::vector<std::array<int32_t, 4>> intSamples = {{5, 0, 0, 0}, {5, 0, 0, 0}, {5, 0, 0, 0}, {6, 0, 0, 0}};
    integer->BakeIntCurve(intSamples, 100);
    const auto& intCurve = static_cast<const FSceneIntAnimationCurve&>(*integer->Curve);
    ASSERT_EQ(intCurve.Keys.size(), 4u); // tolerance 0: nothing is close enough to drop
    EXPECT_EQ(intCurve.Keys[3].Time, 103.0f);
    EXPECT_EQ(intCurve.Keys[3].Value, 6);
}

TEST(DemoPlayerEffect, UnexpectedCurveTypesAreFatal)
{
    // The capture collects the fatal messages below, so the process keeps running and the checks
    // after the calls can still run.
    FLogCapture capture;
    FDemoPlayerEffect effect(0, 100, 1);
    FDemoPlayerEffectParam* scalar = effect.CreateScalarParameter(1, "s", UnitRange, 0.0f, 1, false);
    FDemoPlayerEffectParam* vector = effect.CreateVectorParameter(2, "v", UnitRange, nullptr, 1, false);
    FDemoPlayerEffectParam* integer = effect.CreateIntParameter(3, "i", ByteRange, 0, 1, false);
    const float values[4] = {1, 2, 3, 4};
    const int32_t one = 1;
    const std::vector<std::array<float, 4>> samples = {{1, 2, 3, 4}};
    const std::vector<std::array<int32_t, 4>> intSamples = {{1, 2, 3, 4}};

    integer->SetKey(0.0f, values);
    scalar->SetKeyInt(0.0f, &one);
    integer->BakeCurve(samples, 0, 0.0f);
    vector->BakeIntCurve(intSamples, 0);
    // A default-constructed parameter has no curve, which is reported as type 0.
    FDemoPlayerEffectParam bare;
    bare.SetKey(0.0f, values);
    // Each message gives the curve type of the parameter called: 5 for the integer parameter, 1
    // for the scalar and 2 for the vector, in call order.
    const std::vector<std::string> expected = {
        "Unknown curve type: 0x00000005 !", "Unknown curve type: 0x00000001 !", "Unknown curve type: 0x00000005 !",
        "Unknown curve type: 0x00000002 !", "Unknown curve type: 0x00000000 !",
    };
    EXPECT_EQ(FLogCapture::Fatals(), expected);
    for (const FLogCapture::FEntry& entry : FLogCapture::Entries())
    {
        EXPECT_EQ(entry.Level, FLL_Fatal);
        // Every fatal entry must be attributed to the effect's source file.
        EXPECT_EQ(entry.File, EffectSource);
    }
    // Nothing was keyed by the refused calls.
    EXPECT_FALSE(integer->HasKeys());
    EXPECT_FALSE(scalar->HasKeys());
    EXPECT_FALSE(vector->HasKeys());
}

TEST(DemoPlayerEffectDeathTest, AnUnsupportedCurveTypeEndsTheProcess)
{
    // In the "threadsafe" style, gtest re-runs the test binary for the death statement, so it does
    // not run in a forked copy of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<uint8_t> record = FByteTable().U32(0).U32(0).U8(3).Zeros(41).Bytes;
    // std::exit(0) is reached only if construction returns, and code 0 would fail the expected
    // exit code 255 and message.
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            FDemoPlayerEffectParam parameter(*MakeReader(record));
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "Fatal:Unsupported curve type !");
}

TEST(DemoPlayerEffect, BaseRecordsMatchHandWrittenBytes)
{
    FDemoPlayerEffect effect(10, 200, 3);
    // This flag shares the end frame's 32 bits; see the table.
    effect.EndFlag = 1;
    effect.FadeInEasing = 2;
    effect.FadeInSeconds = 0.5f;
    effect.RouteMode = 5;
    const std::vector<uint8_t> bare = {
        0x02, 0x00, 0x00, 0x00, // version
        0x03, 0x00, 0x00, 0x00, // type id
        0x0A, 0x00, 0x00, 0x00, // start frame 10
        0xC8, 0x00, 0x00, 0x80, // end frame 200 with its flag
        0x01,                   // enabled
        0x02, 0x00, 0x00, 0x00, 0x3F, // fade-in: quadratic, 0.5 s
        0x00, 0x00, 0x00, 0x80, 0x3F, // fade-out: none, 1 s
        0x05,                   // route mode
        0x00, 0x00, 0x00, 0x00, // no records
        0x00, 0x00, 0x00, 0x00, // no curve blocks
    };
    // With no parameters, both the record count and the curve block count are written as zero.
    EXPECT_EQ(SaveEffect(effect), bare);

    const float range[2] = {0.0f, 2.0f};
    // Saved, so it appears both as a record and as a curve block.
    effect.CreateScalarParameter(7, "", range, 0.5f, 4, true);
    // Unsaved, so it has a curve block but no record; the blocks come out in id order, 1 before 7.
    effect.CreateIntParameter(1, "ab", ByteRange, -2, 1, false);
    // The last 8 bytes of the bare layout (the two zero counts) are dropped so that the record and
    // curve block sections take their place.
    const std::vector<uint8_t> withParameters = FByteTable()
        .Raw(bare.data(), bare.size() - 8)
        .Append({0x01, 0x00, 0x00, 0x00}) // one saved record
        .Append({0x07, 0x00, 0x00, 0x00, // id 7
                 0x00, 0x00, 0x00, 0x00, // empty name: length only
                 0x04, 0x00, 0x00, 0x00, // flags
                 0x01,                   // scalar curve
                 0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // value 0.5
                 0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // default 0.5
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,             // minimum 0, maximum 2
                 0x00})                                                      // not a colour
        .Append({0x02, 0x00, 0x00, 0x00}) // two curve blocks
        .Append({0x01, 0x00, 0x00, 0x00,                                     // id 1
                 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // default -2
                 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // value -2
                 0x05,                                                       // integer curve
                 0x00, 0, 0, 0, 0, 0, 0, 0, 0})                              // linear, no keys
        .Append({0x07, 0x00, 0x00, 0x00,                                     // id 7
                 0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // default 0.5
                 0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // value 0.5
                 0x01,                                                       // scalar curve
                 0x00, 0, 0, 0, 0, 0, 0, 0, 0})                              // linear, no keys
        .Bytes;
    EXPECT_EQ(SaveEffect(effect), withParameters);

    // A name is its length, the characters and a NUL.
    FDemoPlayerEffectParam named;
    // The name's length, 2, does not count the trailing NUL that follows the characters.
    named.Name = "ab";
    // Given a scalar curve made by CreateDemoPlayerCurve, the same curve kind the creators give a
    // scalar parameter.
    named.Curve = CreateDemoPlayerCurve(FSAVT_Scalar);
    const std::vector<uint8_t> record = WriteToBytes([&](FArchiveWrite& a) { named.Save(a); });
    ASSERT_GE(record.size(), 7u);
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 7),
              (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 'a', 'b', 0x00}));
}

TEST(DemoPlayerEffect, SaveLoadSaveIsByteIdentical)
{
    // -5 is 0xFFFFFFFB in 32 bits; the flag is read back from the top bit and the other 31 bits
    // stay, giving 0x7FFFFFFB, which saves again to the same bytes.
    FDemoPlayerEffect source(-5, 900, 4);
    source.StartFlag = 1;
    source.Enabled = 0;
    // An easing code outside 0 to 3 still survives the round trip unchanged.
    source.FadeOutEasing = 19;
    source.FadeOutSeconds = 2.25f;
    AddParameters(source);
    const std::vector<uint8_t> bytes = SaveEffect(source);

    // The loading effect makes its unsaved parameter itself, as a constructor would.
    FDemoPlayerEffect loaded(0, 100, 4);
    // Its Value[1] of 1 below comes from the curve block saved for id 2, not from this call.
    loaded.CreateVectorParameter(2, "Direction", nullptr, nullptr, 1, false);
    ASSERT_TRUE(loaded.Load(*MakeReader(bytes)));
    // Re-saving the loaded effect gives exactly the original bytes.
    EXPECT_EQ(SaveEffect(loaded), bytes);
    EXPECT_EQ(loaded.StartFrame, 0x7FFFFFFB); // the sign bit carries the flag
    EXPECT_EQ(loaded.StartFlag, 1);
    EXPECT_EQ(loaded.Enabled, 0);
    EXPECT_EQ(loaded.FindParameter(12)->IntValue[0], 3);
    EXPECT_EQ(loaded.FindParameter(12)->MaxIntValue, 255);
    EXPECT_EQ(loaded.FindParameter(12)->Saved, 1);
    EXPECT_EQ(loaded.FindParameter(2)->Value[1], 1.0f);
    loaded.EvaluateParameters(0.5f);
    // 0.5 s is frame 15, halfway between integer keys 0 and 10, giving exactly 5.
    EXPECT_NEAR(loaded.FindParameter(12)->IntValue[0], 5, 0);

    // Without the constructor-made record, its curve block is read into a throw-away record and
    // the blocks after it still land where they belong.
    FDemoPlayerEffect plain(0, 100, 4);
    ASSERT_TRUE(plain.Load(*MakeReader(bytes)));
    EXPECT_EQ(plain.FindParameter(2), nullptr);
    // The three saved records are loaded; id 2 had no record and no constructor-made parameter to
    // receive its block.
    EXPECT_EQ(plain.Parameters.size(), 3u);
    EXPECT_EQ(KeyTimes(*plain.FindParameter(4)), (std::vector<float>{0.0f, 30.0f, 45.0f}));
    // The Smooth flag comes back from the curve block.
    EXPECT_EQ(static_cast<const FSceneScalarAnimationCurve&>(*plain.FindParameter(4)->Curve).Smooth, 1);
}

TEST(DemoPlayerEffect, TruncatedAndMalformedRecords)
{
    FDemoPlayerEffect source(0, 100, 1);
    source.CreateScalarParameter(1, "a", UnitRange, 0.5f, 1, true);
    const std::vector<FDemoPlayerScalarKey> keys = {{0.0f, 1.0f}, {10.0f, 2.0f}};
    source.CreateScalarParameter(3, "b", UnitRange, 0.5f, 1, true, &keys);
    // Both records are saved; only the second has keys, so the stream ends with its two keys.
    const std::vector<uint8_t> valid = SaveEffect(source);
    // The last curve block ends with the curve's Smooth byte, count and two keys.
    const size_t lastKeys = valid.size() - 32;
    const size_t lastForm = lastKeys - 9;

    FLogCapture capture;
    // Every proper prefix of the stream is tried: a prefix that ends inside the last block's key
    // data still loads with that curve left keyless, shorter prefixes fail, none logs a fatal, and
    // every parameter left behind has a curve.
    for (size_t cut = 0; cut < valid.size(); ++cut)
    {
        FDemoPlayerEffect effect(0, 100, 1);
        const bool loaded = effect.Load(*MakeReader({valid.begin(), valid.begin() + ptrdiff_t(cut)}));
        EXPECT_EQ(loaded, cut >= lastKeys) << "cut at " << cut;
        if (loaded)
        {
            EXPECT_FALSE(effect.FindParameter(3)->HasKeys()) << "cut at " << cut;
        }
        for (const auto& entry : effect.Parameters)
            ASSERT_TRUE(entry.second->Curve) << "cut at " << cut;
    }
    // lastForm is only checked to lie before the key data.
    EXPECT_LT(lastForm, lastKeys);
    EXPECT_TRUE(FLogCapture::Fatals().empty());

    // 28 bytes: version 4, type id 4, start 4, end 4, enabled 1, fade-in 5, fade-out 5 and route
    // mode 1, as in the hand-written layout.
    const std::vector<uint8_t> header(valid.begin(), valid.begin() + 28);
    // A scalar record's body after its name: flags, curve type, value, default, bounds and colour
    // byte.
    const std::vector<uint8_t> fixed = FByteTable().U32(1).U8(1).Zeros(16 + 16 + 8 + 1).Bytes;
    struct FCase
    {
        const char* What;
        std::vector<uint8_t> Bytes;
        bool Loaded;
        size_t Parameters;
        size_t Fatals;
    };
    // Oversized counts or names fail without any fatal; an unsupported curve type in a record, or
    // one in a block for an unknown id, fails with exactly one fatal; a block of a readable type
    // for an unknown id is skipped; a duplicate id keeps the later record.
    const FCase cases[] = {
        {"empty stream", {}, false, 0, 0},
        {"huge record count", FByteTable().Append(header).U32(UINT32_MAX).Zeros(64).Bytes, false, 0, 0},
        {"record count beyond the bytes", FByteTable().Append(header).U32(3).U32(1).Append(fixed).U32(0).Bytes, false, 0,
         0},
        {"name longer than the stream", FByteTable().Append(header).U32(1).U32(1).U32(0xFFFFFFF0).Zeros(60).Bytes, false,
         0, 0},
        {"record of curve type 3", FByteTable().Append(header).U32(1).U32(1).U32(0).U32(1).U8(3).Zeros(41).U32(0).Bytes,
         false, 0, 1},
        {"record of curve type 0", FByteTable().Append(header).U32(1).U32(1).U32(0).U32(1).U8(0).Zeros(41).U32(0).Bytes,
         false, 0, 1},
        {"huge curve block count", FByteTable().Append(header).U32(0).U32(UINT32_MAX).Zeros(64).Bytes, false, 0, 0},
        {"curve block of type 4 for an unknown id",
         FByteTable().Append(header).U32(0).U32(1).U32(8).Zeros(32).U8(4).U8(0).U64(0).Bytes, false, 0, 1},
        {"curve block for an unknown id is skipped",
         FByteTable().Append(header).U32(0).U32(1).U32(8).Zeros(32).U8(2).Zeros(36).Bytes, true, 0, 0},
        {"curve block with a huge key count",
         FByteTable().Append(header).U32(0).U32(1).U32(8).Zeros(32).U8(1).U8(0).U64(UINT64_MAX).Zeros(16).Bytes, true, 0,
         0},
        {"the same id twice keeps the later record",
         FByteTable().Append(header).U32(2).U32(5).U32(0).Append(fixed).U32(5).U32(1).U8('x').U8(0).Append(fixed).U32(0)
             .Bytes,
         true, 1, 0},
        {"a curve block makes the curve a record lacks",
         FByteTable().Append(header).U32(1).U32(6).U32(0).Append(fixed).U32(1).U32(6).Zeros(32).U8(5).U8(0).U64(0).Bytes,
         true, 1, 0},
    };
    for (const FCase& c : cases)
    {
        // A capture per case, so that each case's fatal count starts at zero.
        FLogCapture caseCapture;
        FDemoPlayerEffect effect(0, 100, 1);
        EXPECT_EQ(effect.Load(*MakeReader(c.Bytes)), c.Loaded) << c.What;
        EXPECT_EQ(effect.Parameters.size(), c.Parameters) << c.What;
        EXPECT_EQ(FLogCapture::Fatals().size(), c.Fatals) << c.What;
        for (const std::string& message : FLogCapture::Fatals())
            EXPECT_EQ(message, "Unsupported curve type !") << c.What;
        for (const auto& entry : effect.Parameters)
            EXPECT_TRUE(entry.second->Curve) << c.What;
        // Whatever state a load leaves behind, partial or not, must still evaluate and save
        // without trouble.
        effect.EvaluateParameters(1.0f);
        SaveEffect(effect);
    }
}
