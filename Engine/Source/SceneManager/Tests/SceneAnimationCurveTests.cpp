/*
 * Tests the scalar, integer and vector animation curves. It covers linear and Bezier evaluation,
 * inputs with no keys or damaged keys, key editing that keeps TrackedKeyIndex on its key,
 * automatic tangents stored as angles, the time and value operations, the archive byte form and
 * conversion from tracks. Smooth evaluation is checked against Bezier, a reference in doubles
 * built from the key values and the tangents. Epsilon is the time tolerance that the SetKey,
 * MoveKeyTime and RemoveKeysAtTime cases are built around. In the brace-initialized keys the
 * fields are time, value, in-tangent and out-tangent, as the Bezier arguments and the archive
 * comments show.
 */
#include "Core/MathVector.h"
#include "SceneManager/SceneIntAnimationCurve.h"
#include "SceneManager/SceneScalarAnimationCurve.h"
#include "SceneManager/SceneVectorAnimationCurve.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Infinity = std::numeric_limits<float>::infinity();
const double Pi = 3.14159265358979323846;
// 2^-14. A SetKey within this distance of a key replaces it, and MoveKeyTime keeps a key at least
// this far from its neighbours.
const float Epsilon = 1.0f / 16384.0f;

struct FTimeCase
{
    float Time;
    double Expected;
};

// Keys set linearly (Smooth clear) through SetKey.
void SetLinearKeys(FSceneScalarAnimationCurve& curve, std::initializer_list<std::pair<float, float>> keys)
{
    // Passes automatic as true with zero tangents, so on a curve with Smooth clear the keys keep
    // zero tangents.
    for (const auto& [time, value] : keys)
        curve.SetKey(time, value, true, 0.0f, 0.0f);
}

std::vector<std::pair<float, float>> TimesAndValues(const FSceneScalarAnimationCurve& curve)
{
    std::vector<std::pair<float, float>> result;
    for (const FSceneCurveKey& key : curve.Keys)
        result.push_back({key.Time, key.Value});
    return result;
}

// Cubic Bezier in doubles from the key values and tangents (control points a third of the
// segment in along the tangents).
double Bezier(double t0, double v0, double out0, double t1, double v1, double in1, double t)
{
    const double dt = t1 - t0;
    // u runs from 0 at t0 to 1 at t1. For the flat ease from (0, 0) to (1, 1), p1 is 0 and p2 is
    // 1, so at u = 0.5 the sum is 0.375 + 0.125 = 0.5.
    const double u = (t - t0) / dt;
    const double p1 = v0 + out0 * dt / 3.0;
    const double p2 = v1 - in1 * dt / 3.0;
    const double w = 1.0 - u;
    return w * w * w * v0 + 3 * w * w * u * p1 + 3 * w * u * u * p2 + u * u * u * v1;
}
}

TEST(SceneAnimationCurve, LinearEvaluationTable)
{
    FSceneScalarAnimationCurve curve;
    SetLinearKeys(curve, {{0.0f, 0.0f}, {10.0f, 5.0f}, {12.0f, -3.0f}});
    // Between (10, 5) and (12, -3), t = 11 is halfway, so 5 - 8 / 2 = 1. Times before the first
    // key, NaN and -Infinity give the first value. Times after the last key and +Infinity give the
    // last value.
    const FTimeCase cases[] = {
        {-1.0f, 0.0}, {0.0f, 0.0},  {4.0f, 2.0},  {10.0f, 5.0},  {11.0f, 1.0},        {11.5f, -1.0},
        {12.0f, -3.0}, {50.0f, -3.0}, {NaN, 0.0}, {Infinity, -3.0}, {-Infinity, 0.0}, {0.25f, 0.125},
    };
    for (const FTimeCase& c : cases)
        EXPECT_NEAR(curve.Evaluate(c.Time), c.Expected, 1e-6) << "t " << c.Time;
    EXPECT_FALSE(curve.IsConstant());
    EXPECT_TRUE(curve.IsCurve());
    EXPECT_EQ(curve.CurveMarker, 1);
}

TEST(SceneAnimationCurve, SmoothEvaluationTable)
{
    // Flat tangents between (0, 0) and (1, 1): the symmetric ease.
    FSceneScalarAnimationCurve ease;
    ease.Smooth = 1;
    ease.Keys = {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.0f, 0.0f}};
    for (double t : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0})
        EXPECT_NEAR(ease.Evaluate(float(t)), Bezier(0, 0, 0, 1, 1, 0, t), 1e-6) << "t " << t;
    EXPECT_NEAR(ease.Evaluate(0.5f), 0.5, 1e-7);

    // Uneven segments with tangents on both sides.
    FSceneScalarAnimationCurve shaped;
    shaped.Smooth = 1;
    shaped.Keys = {{0.0f, 1.0f, 0.0f, 2.0f}, {3.0f, -1.0f, -0.5f, 1.5f}, {4.0f, 2.0f, 4.0f, 0.0f}};
    // The step 0.375 reaches 3.0 exactly after 8 steps, so the key time itself is checked against
    // the first segment.
    for (double t = 0.0; t <= 4.0; t += 0.375)
    {
        const double expected = t <= 3.0 ? Bezier(0, 1, 2, 3, -1, -0.5, t) : Bezier(3, -1, 1.5, 4, 2, 4, t);
        EXPECT_NEAR(shaped.Evaluate(float(t)), expected, 1e-5) << "t " << t;
    }

    // EvaluateSegment: the same values inside, the key values at and beyond the ends.
    const FSceneCurveKey& a = shaped.Keys[0];
    const FSceneCurveKey& b = shaped.Keys[1];
    EXPECT_NEAR(FSceneScalarAnimationCurve::EvaluateSegment(a, b, 1.2f, true), Bezier(0, 1, 2, 3, -1, -0.5, 1.2), 1e-5);
    // With smooth false the segment is linear: 1 + (-1 - 1) * 1.2 / 3 = 0.2.
    EXPECT_NEAR(FSceneScalarAnimationCurve::EvaluateSegment(a, b, 1.2f, false), 1.0 - 2.0 * 1.2 / 3.0, 1e-6);
    // Times before the segment, or NaN, give the first key's value, and the end time gives the
    // second key's value.
    EXPECT_EQ(FSceneScalarAnimationCurve::EvaluateSegment(a, b, -1.0f, true), 1.0f);
    EXPECT_EQ(FSceneScalarAnimationCurve::EvaluateSegment(a, b, 3.0f, true), -1.0f);
    EXPECT_EQ(FSceneScalarAnimationCurve::EvaluateSegment(a, b, NaN, true), 1.0f);
}

TEST(SceneAnimationCurve, KeysAtOneTimeNeverDivideByZero)
{
    // Times 0, 5, 5, 10 (possible in a file): at and after the doubled time the segment of no
    // length answers with its first key.
    for (uint8_t smooth : {uint8_t(0), uint8_t(1)})
    {
        FSceneScalarAnimationCurve curve;
        curve.Smooth = smooth;
        curve.Keys = {{0.0f, 0.0f, 1.0f, 1.0f}, {5.0f, 1.0f, 1.0f, 1.0f}, {5.0f, 3.0f, 1.0f, 1.0f}, {10.0f, 5.0f, 1.0f, 1.0f}};
        // At 5.0 the first of the two keys at that time answers, which gives 1 and not 3.
        EXPECT_EQ(curve.Evaluate(5.0f), 1.0f) << int(smooth);
        for (float t = -1.0f; t <= 11.0f; t += 0.25f)
            EXPECT_TRUE(std::isfinite(curve.Evaluate(t))) << "t " << t << " smooth " << int(smooth);
        EXPECT_EQ(FSceneScalarAnimationCurve::EvaluateSegment(curve.Keys[1], curve.Keys[2], 5.0f, smooth), 1.0f);
    }
    FSceneIntAnimationCurve integers;
    integers.Keys = {{2.0f, 7, 0, 0}, {2.0f, 9, 0, 0}};
    EXPECT_EQ(integers.Evaluate(2.0f), 7);
    // Times out of order and not a number: evaluation stays among the keys.
    FSceneScalarAnimationCurve damaged;
    damaged.Keys = {{4.0f, 1.0f, 0, 0}, {NaN, 2.0f, 0, 0}, {1.0f, 3.0f, 0, 0}, {9.0f, 4.0f, 0, 0}, {NaN, 5.0f, 0, 0}};
    // These calls check nothing. Evaluation only has to return for keys out of order and for NaN
    // times.
    for (float t = -1.0f; t <= 11.0f; t += 0.5f)
        damaged.Evaluate(t);
}

TEST(SceneAnimationCurve, NoKeyAndOneKey)
{
    FSceneScalarAnimationCurve none;
    FSceneIntAnimationCurve noneInt;
    FSceneVectorAnimationCurve noneVector;
    EXPECT_TRUE(none.IsConstant());
    EXPECT_TRUE(noneInt.IsConstant());
    EXPECT_TRUE(noneVector.IsConstant());
    // A curve with no keys counts as constant, evaluates to zero and gives no track.
    EXPECT_EQ(none.Evaluate(3.0f), 0.0f);
    EXPECT_EQ(noneInt.Evaluate(3.0f), 0);
    EXPECT_EQ(VectorGetW(noneVector.Evaluate(3.0f)), 0.0f);
    EXPECT_EQ(none.ToTrack(), nullptr);
    EXPECT_EQ(noneVector.ToTrack(), nullptr);

    FSceneScalarAnimationCurve one;
    one.SetSmooth(true);
    one.SetKey(4.0f, 2.5f, true, 0.0f, 0.0f);
    // One key already makes the curve not constant, and it evaluates to that key's value at any
    // time, NaN included.
    EXPECT_FALSE(one.IsConstant());
    for (float t : {-3.0f, 4.0f, 100.0f, NaN})
        EXPECT_EQ(one.Evaluate(t), 2.5f);
    // A lone smooth key holds the placeholder until a second key is set automatically.
    EXPECT_EQ(one.Keys[0].InTangent, 1e8f);
    EXPECT_EQ(one.Keys[0].OutTangent, 1e8f);
    one.SetKey(5.0f, 3.5f, true, 0.0f, 0.0f);
    // The second key at (5, 3.5) gives a step of dt 1 and dv 1. Its normalized direction has the
    // angle pi/4, and the angle is stored doubled, so pi/2.
    const double angle = 2.0 * std::atan2(1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0));
    EXPECT_NEAR(one.Keys[0].InTangent, angle, 1e-6);
    EXPECT_NEAR(one.Keys[0].OutTangent, angle, 1e-6);
    EXPECT_NEAR(one.Keys[1].InTangent, angle, 1e-6);
}

TEST(SceneAnimationCurve, AutomaticTangentsAreAngles)
{
    // (0, 0) and (1, 1): both tangents of both keys are 2 atan2(1/sqrt2, 1/sqrt2) = pi/2.
    FSceneScalarAnimationCurve diagonal;
    diagonal.SetSmooth(true);
    diagonal.SetKey(0.0f, 0.0f, true, 0.0f, 0.0f);
    diagonal.SetKey(1.0f, 1.0f, true, 0.0f, 0.0f);
    for (const FSceneCurveKey& key : diagonal.Keys)
    {
        EXPECT_NEAR(key.InTangent, Pi / 2.0, 1e-6);
        EXPECT_NEAR(key.OutTangent, Pi / 2.0, 1e-6);
    }

    // Inner keys take both tangents from the segment before them.
    FSceneScalarAnimationCurve inner;
    inner.Smooth = 1;
    inner.Keys = {{0.0f, 0.0f, 0, 0}, {2.0f, 1.0f, 0, 0}, {3.0f, -4.0f, 0, 0}};
    // Key 1 takes both tangents from the segment before it: dv 1 over dt 2, which gives 2 atan2(1,
    // 2). Key 2 takes dv -5 over dt 1.
    inner.ComputeAutoTangents(1);
    EXPECT_NEAR(inner.Keys[1].OutTangent, 2.0 * std::atan2(1.0, 2.0), 1e-6);
    EXPECT_NEAR(inner.Keys[1].InTangent, 2.0 * std::atan2(1.0, 2.0), 1e-6);
    inner.ComputeAutoTangents(2);
    EXPECT_NEAR(inner.Keys[2].InTangent, 2.0 * std::atan2(-5.0, 1.0), 1e-6);

    // An inner key too close to its predecessor: out 2 atan2(0, 0) = 0, in 2 atan2(-0, -0) = -2 pi.
    FSceneScalarAnimationCurve close;
    close.Smooth = 1;
    close.Keys = {{0.0f, 0.0f, 0, 0}, {0.005f, 0.005f, 0, 0}, {1.0f, 1.0f, 0, 0}};
    close.ComputeAutoTangents(1);
    EXPECT_EQ(close.Keys[1].OutTangent, 0.0f);
    EXPECT_NEAR(close.Keys[1].InTangent, -2.0 * Pi, 1e-6);

    // Integer curves take the value difference as an integer, also across the whole range.
    FSceneIntAnimationCurve integers;
    integers.Smooth = 1;
    integers.Keys = {{0.0f, INT32_MIN, 0, 0}, {1.0f, INT32_MAX, 0, 0}};
    // The difference INT32_MAX - INT32_MIN is taken as 4294967295 without wrapping in int32.
    integers.ComputeAutoTangents(0);
    EXPECT_NEAR(integers.Keys[0].OutTangent, 2.0 * std::atan2(4294967295.0, 1.0), 1e-6);

    // Switching Smooth off zeroes every tangent, on recomputes them.
    diagonal.SetSmooth(false);
    for (const FSceneCurveKey& key : diagonal.Keys)
        EXPECT_EQ(key.InTangent + key.OutTangent, 0.0f);
    EXPECT_EQ(diagonal.Evaluate(0.25f), 0.25f);
    diagonal.SetSmooth(true);
    EXPECT_NEAR(diagonal.Keys[1].OutTangent, Pi / 2.0, 1e-6);
}

TEST(SceneAnimationCurve, SetKeyReplacesOrInserts)
{
    FSceneScalarAnimationCurve curve;
    SetLinearKeys(curve, {{1.0f, 10.0f}, {3.0f, 30.0f}});
    // Each insert before the tracked key moves TrackedKeyIndex up by one, so it keeps pointing at
    // the same key.
    curve.TrackedKeyIndex = 0;

    struct FCase
    {
        const char* What;
        float Time;
        uint32_t Index;
        size_t Count;
        int32_t Tracked;
    };
    // Starting from keys at 1 and 3: 3 + 2^-15 replaces index 1. 3 + 2^-13 inserts at 2. 0.5
    // inserts at 0 and moves the tracked key to 1. 2.0 lands at index 2 among 0.5, 1, 3 and 3 +
    // 2^-13, and 9.0 lands at index 5.
    const FCase cases[] = {
        {"within 2^-14 of a key replaces it", 3.0f + Epsilon * 0.5f, 1, 2, 0},
        {"2^-13 away inserts", 3.0f + Epsilon * 2.0f, 2, 3, 0},
        {"before every key inserts at 0 and moves the tracked key", 0.5f, 0, 4, 1},
        {"between keys", 2.0f, 2, 5, 1},
        {"after every key", 9.0f, 5, 6, 1},
    };
    for (const FCase& c : cases)
    {
        EXPECT_EQ(curve.SetKey(c.Time, 7.0f, true, 0.0f, 0.0f), c.Index) << c.What;
        EXPECT_EQ(curve.Keys.size(), c.Count) << c.What;
        EXPECT_EQ(curve.TrackedKeyIndex, c.Tracked) << c.What;
        EXPECT_EQ(curve.Keys[c.Index].Value, 7.0f) << c.What;
    }
    for (size_t i = 1; i < curve.Keys.size(); ++i)
        EXPECT_LT(curve.Keys[i - 1].Time, curve.Keys[i].Time);
    EXPECT_EQ(curve.Keys[3].Time, 3.0f); // the replaced key kept its time

    // With Smooth set, given tangents are kept when not automatic; linear curves drop them.
    FSceneScalarAnimationCurve given;
    // Smooth is clear, so the given tangents 3 and 4 are dropped.
    given.SetKey(0.0f, 0.0f, false, 3.0f, 4.0f);
    EXPECT_EQ(given.Keys[0].OutTangent, 0.0f);
    given.Smooth = 1;
    // The same time replaces key 0. With Smooth set and automatic false, the given tangents are
    // kept.
    given.SetKey(0.0f, 1.0f, false, 3.0f, 4.0f);
    EXPECT_EQ(given.Keys[0].InTangent, 3.0f);
    EXPECT_EQ(given.Keys[0].OutTangent, 4.0f);
}

TEST(SceneAnimationCurve, KeyEditingByIndexAndTime)
{
    FSceneScalarAnimationCurve curve;
    SetLinearKeys(curve, {{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 2.0f}, {3.0f, 3.0f}});

    // The next key is at 2, so the time is held at 2 - 2^-14. Moving down is held at the previous
    // key's 0 + 2^-14.
    curve.MoveKeyTime(1, 5.0f); // bounded by the next key
    EXPECT_EQ(curve.Keys[1].Time, 2.0f - Epsilon);
    curve.MoveKeyTime(1, -3.0f); // bounded by the previous key
    EXPECT_EQ(curve.Keys[1].Time, Epsilon);
    curve.MoveKeyTime(0, -10.0f); // the first key is free below
    EXPECT_EQ(curve.Keys[0].Time, -10.0f);
    curve.MoveKeyTime(3, 100.0f); // the last key is free above
    EXPECT_EQ(curve.Keys[3].Time, 100.0f);
    curve.MoveKeyTime(99, 1.0f); // past the last key: nothing
    curve.SetKeyValue(99, 5.0f, true, 0, 0);
    EXPECT_EQ(curve.Keys.size(), 4u);

    // Crossing bounds: the upper bound wins.
    FSceneScalarAnimationCurve tight;
    // For key 1 the lower bound is 0 + 2^-14 = 2^-14 and the upper bound is 2^-14 - 2^-14 = 0. The
    // bounds cross, and the result is 0.
    tight.Keys = {{0.0f, 0, 0, 0}, {Epsilon * 0.5f, 0, 0, 0}, {Epsilon, 0, 0, 0}};
    tight.MoveKeyTime(1, 0.5f);
    EXPECT_EQ(tight.Keys[1].Time, 0.0f);

    // The curve is linear and automatic is true, so the given tangents 9 are not kept.
    curve.SetKeyValue(2, -4.0f, true, 9.0f, 9.0f);
    EXPECT_EQ(curve.Keys[2].Value, -4.0f);
    EXPECT_EQ(curve.Keys[2].InTangent, 0.0f);

    // Removal keeps the tracked index on its key.
    curve.TrackedKeyIndex = 3;
    EXPECT_FALSE(curve.RemoveKey(4));
    EXPECT_TRUE(curve.RemoveKey(1));
    EXPECT_EQ(curve.TrackedKeyIndex, 2);
    EXPECT_TRUE(curve.RemoveKeysAtTime(2.0f + Epsilon * 0.5f));
    EXPECT_EQ(curve.TrackedKeyIndex, 1);
    EXPECT_FALSE(curve.RemoveKeysAtTime(2.0f));
    EXPECT_EQ(TimesAndValues(curve), (std::vector<std::pair<float, float>>{{-10.0f, 0.0f}, {100.0f, 3.0f}}));
    // The tracked key itself is erased, and the index stays 1, which is now past the last key.
    EXPECT_TRUE(curve.RemoveKey(1)); // erasing the tracked key leaves the number
    EXPECT_EQ(curve.TrackedKeyIndex, 1);

    curve.Clear();
    EXPECT_TRUE(curve.Keys.empty());
    // Clear also resets TrackedKeyIndex to -1.
    EXPECT_EQ(curve.TrackedKeyIndex, -1);
}

TEST(SceneAnimationCurve, SimplifyTrimOffsetScaleRemap)
{
    using FKeys = std::vector<std::pair<float, float>>;
    struct FCase
    {
        const char* What;
        FKeys Keys;
        std::function<void(FSceneScalarAnimationCurve&)> Operation;
        FKeys Expected;
    };
    // RemapTimes maps each time linearly from the source range to the target range. For example, 4
    // in [0, 10] goes to 8 in [0, 20], and 15 in [10, 20] goes to 115 in [100, 130]. A source
    // range of no length only shifts, by 10 - 5 = 5. Trim(2, 8) sets keys at both bounds with the
    // values evaluated there, which are 2 and 8.
    const FCase cases[] = {
        {"simplify erases the flat middle, then merges the last two",
         {{0, 0}, {1, 0.001f}, {2, 0}},
         [](FSceneScalarAnimationCurve& c) { c.Simplify(0.01f); },
         {{1, 0}}},
        {"simplify keeps a ramp", {{0, 0}, {1, 1}, {2, 2}}, [](FSceneScalarAnimationCurve& c) { c.Simplify(0.01f); },
         {{0, 0}, {1, 1}, {2, 2}}},
        {"simplify of flat runs", {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}},
         [](FSceneScalarAnimationCurve& c) { c.Simplify(0.01f); },
         {{0, 1}, {2, 1}, {3, 2}, {4, 2}}},
        {"offset moves every key", {{0, 1}, {4, 2}}, [](FSceneScalarAnimationCurve& c) { c.OffsetTimes(2.5f); },
         {{2.5f, 1}, {6.5f, 2}}},
        {"offset leaves a lone key", {{3, 1}}, [](FSceneScalarAnimationCurve& c) { c.OffsetTimes(2.0f); },
         {{3, 1}}},
        {"scale a lone key's value", {{3, 1.5f}}, [](FSceneScalarAnimationCurve& c) { c.ScaleValues(-2.0f); },
         {{3, -3.0f}}},
        {"remap of equal lengths shifts", {{0, 1}, {4, 2}, {10, 3}},
         [](FSceneScalarAnimationCurve& c) { c.RemapTimes(0, 10, 5, 15); },
         {{5, 1}, {9, 2}, {15, 3}}},
        {"remap to double length", {{0, 1}, {4, 2}, {10, 3}},
         [](FSceneScalarAnimationCurve& c) { c.RemapTimes(0, 10, 0, 20); },
         {{0, 1}, {8, 2}, {20, 3}}},
        {"remap of a shifted range", {{10, 1}, {15, 2}, {20, 3}},
         [](FSceneScalarAnimationCurve& c) { c.RemapTimes(10, 20, 100, 130); },
         {{100, 1}, {115, 2}, {130, 3}}},
        {"remap from a range of no length shifts", {{5, 1}, {6, 2}},
         [](FSceneScalarAnimationCurve& c) { c.RemapTimes(5, 5, 10, 20); },
         {{10, 1}, {11, 2}}},
        {"trim cuts and keys both ends", {{0, 0}, {10, 10}},
         [](FSceneScalarAnimationCurve& c) { c.Trim(2, 8); },
         {{2, 2}, {8, 8}}},
        {"trim beyond the keys changes nothing", {{0, 0}, {10, 10}},
         [](FSceneScalarAnimationCurve& c) { c.Trim(-5, 20); },
         {{0, 0}, {10, 10}}},
        {"trim of a reversed range changes nothing", {{0, 0}, {10, 10}},
         [](FSceneScalarAnimationCurve& c) { c.Trim(8, 2); },
         {{0, 0}, {10, 10}}},
        {"trim with a bound that is not a number changes nothing", {{0, 0}, {10, 10}},
         [](FSceneScalarAnimationCurve& c) { c.Trim(NaN, 2); },
         {{0, 0}, {10, 10}}},
        {"trim of a lone key changes nothing", {{4, 1}}, [](FSceneScalarAnimationCurve& c) { c.Trim(5, 6); },
         {{4, 1}}},
    };
    for (const FCase& c : cases)
    {
        FSceneScalarAnimationCurve curve;
        for (const auto& [time, value] : c.Keys)
            curve.Keys.push_back({time, value, 0.0f, 0.0f});
        // The tracked index starts past every key. Each operation may lower it but must never
        // raise it.
        curve.TrackedKeyIndex = 7;
        c.Operation(curve);
        EXPECT_EQ(TimesAndValues(curve), c.Expected) << c.What;
        EXPECT_LE(curve.TrackedKeyIndex, 7) << c.What;
    }

    // Simplify and trim clamp the tracked index to the last key.
    FSceneScalarAnimationCurve clamped;
    SetLinearKeys(clamped, {{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    clamped.TrackedKeyIndex = 3;
    // All four values are equal, so simplifying leaves one key, and the tracked index 3 is clamped
    // down to 0.
    clamped.Simplify(0.5f);
    EXPECT_EQ(clamped.Keys.size(), 1u);
    EXPECT_EQ(clamped.TrackedKeyIndex, 0);

    // Smooth curves also compare tangents before erasing.
    FSceneScalarAnimationCurve smooth;
    smooth.Smooth = 1;
    // The middle key has the same value as its neighbours but different tangents, so Simplify
    // keeps it.
    smooth.Keys = {{0, 0, 0, 0}, {1, 0, 1, 1}, {2, 0, 0, 0}};
    smooth.Simplify(0.01f);
    EXPECT_EQ(smooth.Keys.size(), 3u);
}

TEST(SceneAnimationCurve, IntegerCurveTruncates)
{
    FSceneIntAnimationCurve curve;
    curve.SetKey(0.0f, 0, true, 0, 0);
    curve.SetKey(10.0f, 3, true, 0, 0);
    const struct
    {
        float Time;
        int32_t Expected;
    } cases[] = {{5.0f, 1}, {3.4f, 1}, {3.3f, 0}, {9.99f, 2}, {10.0f, 3}, {-2.0f, 0}, {NaN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(curve.Evaluate(c.Time), c.Expected) << "t " << c.Time;

    FSceneIntAnimationCurve negative;
    negative.Keys = {{0.0f, 0, 0, 0}, {4.0f, -3, 0, 0}};
    EXPECT_EQ(negative.Evaluate(2.0f), -1); // -1.5 toward zero

    // Values beyond int32 saturate instead of overflowing.
    FSceneIntAnimationCurve extreme;
    extreme.Keys = {{0.0f, INT32_MAX - 1, 0, 0}, {1.0f, INT32_MAX, 0, 0}};
    // The midpoint lies above INT32_MAX - 1, and the result saturates at INT32_MAX.
    EXPECT_EQ(extreme.Evaluate(0.5f), INT32_MAX);
    extreme.ScaleValues(4.0f);
    EXPECT_EQ(extreme.Keys[1].Value, INT32_MAX);
    extreme.ScaleValues(-1.0f);
    EXPECT_EQ(extreme.Keys[1].Value, INT32_MIN); // float(INT32_MAX) is 2^31
    extreme.ScaleValues(NaN);
    EXPECT_EQ(extreme.Keys[1].Value, 0);

    // Simplify compares integer differences with the tolerance truncated to an integer.
    FSceneIntAnimationCurve steps;
    steps.Keys = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 2, 0, 0}, {3, 4, 0, 0}};
    // The tolerance 1.9 is truncated to 1 and erases nothing. The tolerance 2 erases one of the
    // four keys.
    steps.Simplify(1.9f);
    EXPECT_EQ(steps.Keys.size(), 4u);
    steps.Simplify(2.0f);
    EXPECT_EQ(steps.Keys.size(), 3u);
    FSceneIntAnimationCurve far;
    far.Keys = {{0, INT32_MIN, 0, 0}, {1, INT32_MAX, 0, 0}, {2, INT32_MIN, 0, 0}};
    // The differences between these keys span the whole int32 range and are compared without
    // wrapping, so every key is kept.
    far.Simplify(3e9f);
    EXPECT_EQ(far.Keys.size(), 3u);
}

TEST(SceneAnimationCurve, VectorCurveRunsEachComponent)
{
    FSceneVectorAnimationCurve curve;
    const float first[4] = {0.0f, 10.0f, -1.0f, 4.0f};
    const float second[4] = {10.0f, 0.0f, 1.0f, 4.0f};
    curve.SetKey(0.0f, first, true, 0, 0);
    curve.SetKey(10.0f, second, true, 0, 0);
    float lanes[4];
    // At 2.5 of 10, each lane is a quarter of the way along: 0 to 10 gives 2.5, 10 to 0 gives 7.5
    // and -1 to 1 gives -0.5. The w lane is 4 at both keys, so it stays 4.
    _mm_storeu_ps(lanes, curve.Evaluate(2.5f));
    EXPECT_NEAR(lanes[0], 2.5, 1e-6);
    EXPECT_NEAR(lanes[1], 7.5, 1e-6);
    EXPECT_NEAR(lanes[2], -0.5, 1e-6);
    EXPECT_NEAR(lanes[3], 4.0, 1e-6);

    curve.RemapTimes(0, 10, 0, 20);
    for (const FSceneScalarAnimationCurve& component : curve.Components)
        EXPECT_EQ(component.Keys[1].Time, 20.0f);
    curve.Trim(5, 15);
    // After the remap the keys of component 0 run from 0 at time 0 to 10 at time 20, so at time 5
    // the new first key holds 2.5.
    EXPECT_EQ(curve.Components[0].Keys[0].Time, 5.0f);
    EXPECT_NEAR(curve.Components[0].Keys[0].Value, 2.5, 1e-6);

    // Component-wise editing; an index above 3 changes nothing.
    EXPECT_EQ(curve.SetComponentKey(3, 30.0f, 1.0f, true, 0, 0), 2u);
    EXPECT_EQ(curve.Components[3].Keys.size(), 3u);
    EXPECT_EQ(curve.Components[2].Keys.size(), 2u);
    EXPECT_EQ(curve.SetComponentKey(4, 30.0f, 1.0f, true, 0, 0), 0u);
    EXPECT_FALSE(curve.RemoveKey(4, 0));
    EXPECT_FALSE(curve.RemoveKeysAtTime(7, 5.0f));
    curve.MoveKeyTime(9, 0, 1.0f);
    curve.SetKeyValue(9, 0, 1.0f, true, 0, 0);
    // Removes the key just added at time 30 on component 3.
    EXPECT_TRUE(curve.RemoveKey(3, 2));
    curve.SetKeyValue(1, 0, 42.0f, true, 0, 0);
    EXPECT_EQ(curve.Components[1].Keys[0].Value, 42.0f);
    EXPECT_TRUE(curve.RemoveKeysAtTime(1, 5.0f));

    // Each component keeps its own Smooth.
    curve.Components[2].Smooth = 1;
    curve.SetSmooth(true);
    // SetSmooth(true) computes tangents for component 0, so its first key's out-tangent is no
    // longer zero.
    EXPECT_NE(curve.Components[0].Keys[0].OutTangent, 0.0f);

    // Constant only when no component has a key.
    curve.Clear();
    EXPECT_TRUE(curve.IsConstant());
    curve.SetComponentKey(2, 1.0f, 1.0f, true, 0, 0);
    EXPECT_FALSE(curve.IsConstant());
    // Component 0 has no keys and gives 0. Component 2 has one key and gives its value 1.
    _mm_storeu_ps(lanes, curve.Evaluate(0.0f));
    EXPECT_EQ(lanes[0], 0.0f);
    EXPECT_EQ(lanes[2], 1.0f);
}

TEST(SceneAnimationCurve, ArchiveFormsMatchHandWrittenBytes)
{
    FSceneScalarAnimationCurve scalar;
    scalar.Smooth = 1;
    scalar.Keys = {{2.0f, -1.5f, 0.25f, 8.0f}};
    // TrackedKeyIndex is not part of the record, and a loaded curve has -1.
    scalar.TrackedKeyIndex = 0; // not stored
    const std::vector<uint8_t> expected = {
        0x01,                                           // Smooth
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // key count 1
        0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0xBF, // time 2, value -1.5
        0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0x00, 0x41, // in 0.25, out 8
    };
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { scalar.Save(a); }), expected);

    FSceneIntAnimationCurve integer;
    integer.Keys = {{1.0f, -2, 0.0f, 0.0f}};
    const std::vector<uint8_t> integerExpected = {
        0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // Smooth 0, one key
        0x00, 0x00, 0x80, 0x3F, 0xFE, 0xFF, 0xFF, 0xFF,       // time 1, value -2
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,       // tangents
    };
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { integer.Save(a); }), integerExpected);

    // The vector curve: four keyless components x, y, z, w.
    const FSceneVectorAnimationCurve empty;
    // Each keyless component writes 1 Smooth byte and an 8-byte key count of zero, so 4 x 9 = 36
    // zero bytes.
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { empty.Save(a); }), std::vector<uint8_t>(36, 0));

    const FSceneScalarAnimationCurve loaded(*MakeReader(expected));
    EXPECT_EQ(loaded.Smooth, 1);
    EXPECT_EQ(loaded.TrackedKeyIndex, -1);
    ASSERT_EQ(loaded.Keys.size(), 1u);
    EXPECT_EQ(loaded.Keys[0].OutTangent, 8.0f);
}

TEST(SceneAnimationCurve, SaveLoadSaveIsByteIdentical)
{
    FSceneScalarAnimationCurve scalar;
    scalar.SetSmooth(true);
    SetLinearKeys(scalar, {{0, 1}, {2.5f, -3}, {7, 4}});
    FSceneIntAnimationCurve integer;
    integer.SetKey(1.0f, 5, true, 0, 0);
    integer.SetKey(3.0f, -9, true, 0, 0);
    FSceneVectorAnimationCurve vector;
    const float values[4] = {1, 2, 3, 4};
    vector.SetKey(2.0f, values, true, 0, 0);
    vector.SetComponentKey(1, 6.0f, 0.5f, true, 0, 0);
    vector.Components[3].SetSmooth(true);

    const FSceneAnimationCurve* curves[] = {&scalar, &integer, &vector};
    for (const FSceneAnimationCurve* curve : curves)
    {
        const std::vector<uint8_t> bytes = WriteToBytes([&](FArchiveWrite& a) { curve->Save(a); });
        std::unique_ptr<FSceneAnimationCurve> loaded;
        // ValueType chooses which loader reads the bytes back. Saving the loaded curve again must
        // give the same bytes.
        if (curve->ValueType == FSAVT_Scalar)
            loaded = std::make_unique<FSceneScalarAnimationCurve>(*MakeReader(bytes));
        else if (curve->ValueType == FSAVT_Int)
            loaded = std::make_unique<FSceneIntAnimationCurve>(*MakeReader(bytes));
        else
            loaded = std::make_unique<FSceneVectorAnimationCurve>(*MakeReader(bytes));
        EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { loaded->Save(a); }), bytes) << int(curve->ValueType);
    }
    // Loading replaces what the curve held.
    FSceneScalarAnimationCurve reused;
    SetLinearKeys(reused, {{9, 9}, {10, 10}, {11, 11}, {12, 12}});
    reused.TrackedKeyIndex = 2;
    // Load replaces the four earlier keys with the three saved ones and resets the tracked index.
    reused.Load(*MakeReader(WriteToBytes([&](FArchiveWrite& a) { scalar.Save(a); })));
    EXPECT_EQ(reused.Keys.size(), 3u);
    EXPECT_EQ(reused.TrackedKeyIndex, -1);
}

TEST(SceneAnimationCurve, TruncatedAndMalformedFormsReadAsNoKeys)
{
    FSceneScalarAnimationCurve source;
    SetLinearKeys(source, {{0, 1}, {1, 2}});
    const std::vector<uint8_t> valid = WriteToBytes([&](FArchiveWrite& a) { source.Save(a); });
    struct FCase
    {
        const char* What;
        std::vector<uint8_t> Bytes;
        size_t Keys;
    };
    // Each key is 16 bytes, four floats. A count of 2^60 + 1 gives (2^60 + 1) x 16 = 16 once the
    // size wraps in 64 bits, which matches the 16 bytes that follow, so the count itself has to be
    // checked. Every failing case loads no keys at all and never a partial set.
    std::vector<FCase> cases = {
        {"empty stream", {}, 0},
        {"only Smooth", {0x01}, 0},
        {"count beyond the keys", FByteTable().U8(0).U64(3).Append({valid.begin() + 9, valid.end()}).Bytes, 0},
        {"huge count", FByteTable().U8(1).U64(UINT64_MAX).Zeros(16).Bytes, 0},
        {"count whose byte size wraps", FByteTable().U8(1).U64((1ull << 60) + 1).Zeros(16).Bytes, 0},
        {"complete", valid, 2},
    };
    // From byte 9, just after the Smooth byte and the key count, every cut that is shorter than
    // the full record must load no keys.
    for (size_t cut = 9; cut < valid.size(); ++cut)
        cases.push_back({"cut inside the keys", {valid.begin(), valid.begin() + ptrdiff_t(cut)}, 0});
    for (const FCase& c : cases)
    {
        const FSceneScalarAnimationCurve curve(*MakeReader(c.Bytes));
        EXPECT_EQ(curve.Keys.size(), c.Keys) << c.What << " (" << c.Bytes.size() << " bytes)";
        EXPECT_TRUE(std::isfinite(curve.Evaluate(0.5f))) << c.What;
        // The vector loader reads the scalar record into component 0. The stream then ends, so
        // component 3 stays empty.
        const FSceneVectorAnimationCurve vector(*MakeReader(c.Bytes));
        EXPECT_EQ(vector.Components[0].Keys.size(), c.Keys) << c.What;
        EXPECT_TRUE(vector.Components[3].Keys.empty()) << c.What;
    }
}

TEST(SceneAnimationCurve, TrackConversions)
{
    // Track keys (0, 1), (3, 4), (3, 4) as a bake leaves them: the trailing copy is skipped.
    const std::vector<FSceneScalarTrackKey> keys = {{0, 1.0f}, {3, 4.0f}, {3, 4.0f}};
    // The trailing key repeats the one before it and is skipped, which leaves two keys.
    FSceneScalarAnimationCurve curve(keys);
    EXPECT_EQ(TimesAndValues(curve), (std::vector<std::pair<float, float>>{{0, 1}, {3, 4}}));
    const std::vector<FSceneScalarTrackKey> single = {{5, 2.0f}};
    curve.Smooth = 1;
    curve.TrackedKeyIndex = 0;
    // SetFromTrack replaces the keys, clears Smooth and resets the tracked index to -1. An empty
    // track leaves no keys.
    curve.SetFromTrack(single);
    EXPECT_EQ(TimesAndValues(curve), (std::vector<std::pair<float, float>>{{5, 2}}));
    EXPECT_EQ(curve.Smooth, 0);
    EXPECT_EQ(curve.TrackedKeyIndex, -1);
    curve.SetFromTrack({});
    EXPECT_TRUE(curve.Keys.empty());

    std::vector<FSceneVectorTrackKey> vectorKeys(3);
    vectorKeys[0] = MakeSceneVectorTrackKey(1, _mm_setr_ps(1, 2, 3, 4));
    vectorKeys[1] = MakeSceneVectorTrackKey(2, _mm_setr_ps(5, 6, 7, 8));
    vectorKeys[2] = vectorKeys[1];
    // Each lane of the vector track keys becomes its own component curve, and the repeated last
    // key is skipped in each one.
    FSceneVectorAnimationCurve vector(vectorKeys);
    for (uint32_t c = 0; c < 4; ++c)
    {
        ASSERT_EQ(vector.Components[c].Keys.size(), 2u);
        EXPECT_EQ(vector.Components[c].Keys[1].Value, float(5 + c)) << c;
    }

    // One key is an animation for a curve: it samples to a one-key track.
    FSceneScalarAnimationCurve one;
    one.SetKey(2.0f, 3.0f, true, 0, 0);
    std::unique_ptr<FSceneScalarAnimationTrack> track(one.ToTrack());
    ASSERT_TRUE(track);
    ASSERT_EQ(track->Keys.size(), 1u);
    // The single key at time 2.0 becomes a track key at frame 2 with value 3.
    EXPECT_EQ(track->Keys[0].Frame, 2u);
    EXPECT_EQ(track->Keys[0].Value, 3.0f);
}
