/*
 * Google Test checks for the scalar, vector, quaternion and transformation animation tracks. They
 * cover evaluation at whole, fractional, out-of-range and non-finite frames, Reduce dropping
 * redundant keys, sampling curves into tracks and back within a span limit, and the saved archive
 * form: its exact bytes, save-load-save round trips, and truncated or malformed input. Small
 * helpers build scalar tracks from initializer lists, copy out keys for whole-vector comparison,
 * and compare the four float lanes of an SSE value against doubles. Most tests are case tables run
 * in loops, with the case name streamed into each failure message.
 */
#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "SceneManager/SceneQuaternionAnimationTrack.h"
#include "SceneManager/SceneScalarAnimationCurve.h"
#include "SceneManager/SceneScalarAnimationTrack.h"
#include "SceneManager/SceneTransformationAnimationTrack.h"
#include "SceneManager/SceneVectorAnimationCurve.h"
#include "SceneManager/SceneVectorAnimationTrack.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

// This lets EXPECT_EQ compare whole vectors of scalar keys. Frame and Value must match exactly, so
// the expected tables must hold the very floats that Reduce and sampling keep.
inline bool operator==(const FSceneScalarTrackKey& a, const FSceneScalarTrackKey& b)
{
    return a.Frame == b.Frame && a.Value == b.Value;
}

namespace
{
// These non-finite frames feed the evaluation and sampling tables.
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Infinity = std::numeric_limits<float>::infinity();

// Frame is a float because Evaluate takes a float; Expected is a double so that it can be passed
// to EXPECT_NEAR with a tolerance.
struct FFrameCase
{
    float Frame;
    double Expected;
};

// Keys are added in the list's order, so a test can build a track whose frames are out of order,
// as the malformed-input test does.
std::unique_ptr<FSceneScalarAnimationTrack> MakeScalarTrack(std::initializer_list<FSceneScalarTrackKey> keys)
{
    auto track = std::make_unique<FSceneScalarAnimationTrack>(uint32_t(keys.size()));
    for (const FSceneScalarTrackKey& key : keys)
        track->AddKey(key.Frame, key.Value);
    return track;
}

// Returns a copy of the key vector, which EXPECT_EQ compares element by element through the
// operator== above.
std::vector<FSceneScalarTrackKey> KeysOf(const FSceneScalarAnimationTrack& track)
{
    return track.Keys;
}

// The vector is stored unaligned into a plain array, and each lane is checked on its own. A
// tolerance of 0 demands an exact match, and the label names the failing check.
void ExpectLanes(FVectorXMV value, double x, double y, double z, double w, double tolerance, const char* what)
{
    float lanes[4];
    _mm_storeu_ps(lanes, value);
    EXPECT_NEAR(lanes[0], x, tolerance) << what;
    EXPECT_NEAR(lanes[1], y, tolerance) << what;
    EXPECT_NEAR(lanes[2], z, tolerance) << what;
    EXPECT_NEAR(lanes[3], w, tolerance) << what;
}
}

TEST(SceneAnimationTrack, ScalarEvaluationTable)
{
    // Keys (0, 0) and (10, 10): the search uses the integer part, the interpolation the whole
    // frame; outside the keys the end values hold, and a frame that is not a number gives the
    // first value.
    const auto line = MakeScalarTrack({{0, 0.0f}, {10, 10.0f}});
    // Example: frame 2.5 lies between keys (0, 0) and (10, 10), giving 0 + 10 × 2.5 / 10 = 2.5.
    // Frame 12 lies past the last key and holds 10.
    const FFrameCase lineCases[] = {
        {-5.0f, 0.0}, {0.0f, 0.0}, {2.5f, 2.5}, {9.75f, 9.75}, {10.0f, 10.0}, {12.0f, 10.0},
        {NaN, 0.0},   {Infinity, 10.0}, {-Infinity, 0.0},
    };
    for (const FFrameCase& c : lineCases)
        EXPECT_NEAR(line->Evaluate(c.Frame), c.Expected, 1e-6) << "frame " << c.Frame;

    // Frames 0, 5, 5, 10 with values 0, 1, 3, 5: at the doubled frame the first of the two
    // answers without a division by the zero span.
    const auto doubled = MakeScalarTrack({{0, 0.0f}, {5, 1.0f}, {5, 3.0f}, {10, 5.0f}});
    // At 7.5 the later of the two frame-5 keys (value 3) starts the segment: 3 + (5 − 3) × 2.5 / 5
    // = 4.
    const FFrameCase doubledCases[] = {
        {2.5f, 0.5}, {5.0f, 1.0}, {7.5f, 3.0 + (5.0 - 3.0) * 2.5 / 5.0}, {10.0f, 5.0},
    };
    for (const FFrameCase& c : doubledCases)
    {
        const float value = doubled->Evaluate(c.Frame);
        // A division by the zero-length span between the two frame-5 keys would show up here as a
        // non-finite value.
        EXPECT_TRUE(std::isfinite(value)) << "frame " << c.Frame;
        EXPECT_NEAR(value, c.Expected, 1e-6) << "frame " << c.Frame;
    }

    // Many keys: the bisection finds the right segment.
    FSceneScalarAnimationTrack squares;
    // Builds 21 keys at the even frames 0 to 40, each with the value frame².
    for (uint32_t frame = 0; frame <= 40; frame += 2)
        squares.AddKey(frame, float(frame * frame));
    // Samples 0.25, 1.75, 3.25 and so on in steps of 1.5, so fractional frames land in many
    // different segments.
    for (double frame = 0.25; frame < 40.0; frame += 1.5)
    {
        // Example: frame 5.5 gives start 4, so the expected value is 16 + (36 − 16) × 1.5 / 2 =
        // 31.
        const double start = 2.0 * std::floor(frame / 2.0);
        const double expected = start * start + ((start + 2) * (start + 2) - start * start) * (frame - start) / 2.0;
        // The tolerance is looser here because values reach 1600, where float spacing is far above
        // 1e-6.
        EXPECT_NEAR(squares.Evaluate(float(frame)), expected, 1e-3) << "frame " << frame;
    }
}

TEST(SceneAnimationTrack, OneKeyIsConstantAndNoKeyGivesTheDefault)
{
    // With one key at frame 7, every frame answers 3.5, including frames before 7 and NaN.
    const auto single = MakeScalarTrack({{7, 3.5f}});
    EXPECT_TRUE(single->IsConstant());
    EXPECT_FALSE(single->IsCurve());
    for (float frame : {-1.0f, 0.0f, 7.0f, 7.5f, 1000.0f, NaN})
        EXPECT_EQ(single->Evaluate(frame), 3.5f) << "frame " << frame;

    // A count of 0 in a file: no key is read, the defaults answer.
    const FSceneScalarAnimationTrack emptyScalar;
    const FSceneVectorAnimationTrack emptyVector;
    const FSceneQuaternionAnimationTrack emptyRotation;
    const FSceneTransformationAnimationTrack emptyTransform;
    EXPECT_TRUE(emptyScalar.IsConstant());
    EXPECT_TRUE(emptyTransform.IsConstant());
    EXPECT_EQ(emptyScalar.Evaluate(3.0f), 0.0f);
    ExpectLanes(emptyVector.Evaluate(3.0f), 0, 0, 0, 0, 0, "empty vector track");
    // An empty rotation track gives the identity quaternion (0, 0, 0, 1) exactly, since the
    // tolerance is 0.
    ExpectLanes(emptyRotation.Evaluate(3.0f), 0, 0, 0, 1, 0, "empty rotation track");
    // An empty transformation track evaluates to the identity matrix exactly.
    const FGenericMatrixXMV4x4 identity = emptyTransform.Evaluate(3.0f);
    ExpectLanes(identity.Rows[0], 1, 0, 0, 0, 0, "row 0");
    ExpectLanes(identity.Rows[1], 0, 1, 0, 0, 0, "row 1");
    ExpectLanes(identity.Rows[2], 0, 0, 1, 0, 0, "row 2");
    ExpectLanes(identity.Rows[3], 0, 0, 0, 1, 0, "row 3");
}

TEST(SceneAnimationTrack, VectorAndQuaternionEvaluation)
{
    FSceneVectorAnimationTrack vector;
    vector.AddKey(0, _mm_setr_ps(0.0f, 10.0f, -4.0f, 1.0f));
    vector.AddKey(4, _mm_setr_ps(4.0f, 2.0f, 4.0f, 1.0f));
    EXPECT_FALSE(vector.IsConstant());
    // At frame 1, a quarter of the way: x goes 0→4 to give 1, y goes 10→2 to give 8, z goes −4→4
    // to give −2. The w lane stays at 1.
    ExpectLanes(vector.Evaluate(1.0f), 1.0, 8.0, -2.0, 1.0, 1e-6, "frame 1");
    ExpectLanes(vector.Evaluate(3.5f), 3.5, 3.0, 3.0, 1.0, 1e-6, "frame 3.5");
    // Past the last key the last key's value is returned exactly.
    ExpectLanes(vector.Evaluate(9.0f), 4.0, 2.0, 4.0, 1.0, 0.0, "after the last key");

    // Identity to a quarter turn about z over 10 frames: frame 5 is an eighth turn.
    FSceneQuaternionAnimationTrack rotation;
    // sqrt(0.5) is both the sine and the cosine of π/4, so the frame-10 key is a quarter turn
    // about z.
    const double half = std::sqrt(0.5);
    rotation.AddKey(0, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    rotation.AddKey(10, _mm_setr_ps(0.0f, 0.0f, float(half), float(half)));
    const double pi = 3.14159265358979323846;
    for (double frame : {2.0, 5.0, 7.5})
    {
        // Example: at frame 5 the angle is π/4, so the expected z and w lanes are sin(π/8) and
        // cos(π/8). The 2e-5 tolerance absorbs float rounding in the interpolation.
        const double angle = pi / 2.0 * frame / 10.0;
        ExpectLanes(rotation.Evaluate(float(frame)), 0.0, 0.0, std::sin(angle / 2.0), std::cos(angle / 2.0), 2e-5,
                    "slerp");
    }
    // The shorter arc: the same end rotation with its sign flipped interpolates alike.
    FSceneQuaternionAnimationTrack flipped;
    flipped.AddKey(0, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    // The negated quaternion is the same rotation; the expected value equals the unflipped result,
    // so evaluation must take the shorter arc.
    flipped.AddKey(10, _mm_setr_ps(0.0f, 0.0f, float(-half), float(-half)));
    ExpectLanes(flipped.Evaluate(5.0f), 0.0, 0.0, std::sin(pi / 8.0), std::cos(pi / 8.0), 2e-5, "shorter arc");
}

TEST(SceneAnimationTrack, TransformationEvaluatesScaleRotationTranslation)
{
    // Identity rotation, scale (2, 2, 2, anything), translation (1, 2, 3, anything).
    FSceneTransformationAnimationTrack plain;
    // The w lanes (9 and 7) of the scale and translation keys are set on purpose; the expected
    // rows show that they never reach the matrix.
    plain.ScaleTrack->AddKey(0, _mm_setr_ps(2.0f, 2.0f, 2.0f, 9.0f));
    plain.TranslationTrack->AddKey(0, _mm_setr_ps(1.0f, 2.0f, 3.0f, 7.0f));
    plain.RotationTrack->AddKey(0, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    const FGenericMatrixXMV4x4 m = plain.Evaluate(0.0f);
    ExpectLanes(m.Rows[0], 2, 0, 0, 0, 0, "row 0");
    ExpectLanes(m.Rows[1], 0, 2, 0, 0, 0, "row 1");
    ExpectLanes(m.Rows[2], 0, 0, 2, 0, 0, "row 2");
    // The translation appears in row 3 with w = 1, so the matrix is laid out for row vectors.
    ExpectLanes(m.Rows[3], 1, 2, 3, 1, 0, "row 3");

    // A general rotation, checked against the rotation matrix of the quaternion in doubles.
    const double q[4] = {0.1825742, 0.3651484, 0.5477226, 0.7302967}; // (1, 2, 3, 4) normalised
    const double s[3] = {1.5, 0.5, 3.0};
    FSceneTransformationAnimationTrack turned;
    turned.ScaleTrack->AddKey(0, _mm_setr_ps(float(s[0]), float(s[1]), float(s[2]), 0.0f));
    turned.TranslationTrack->AddKey(0, _mm_setr_ps(-1.0f, 4.0f, 0.5f, 0.0f));
    turned.RotationTrack->AddKey(0, _mm_setr_ps(float(q[0]), float(q[1]), float(q[2]), float(q[3])));
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // This is the quaternion's rotation matrix in row layout. The loop below expects row i to be
    // scale component s[i] times r[i], so scale is applied before rotation.
    const double r[3][3] = {
        {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
        {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
        {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)},
    };
    const FGenericMatrixXMV4x4 t = turned.Evaluate(0.0f);
    for (int row = 0; row < 3; ++row)
        ExpectLanes(t.Rows[row], s[row] * r[row][0], s[row] * r[row][1], s[row] * r[row][2], 0.0, 1e-5, "rotated row");
    // The translation row must match exactly, with a tolerance of 0.
    ExpectLanes(t.Rows[3], -1.0, 4.0, 0.5, 1.0, 0.0, "translation row");
}

TEST(SceneAnimationTrack, TransformationKeysComeFromDecomposedMatrices)
{
    // Scale 2, a quarter turn about z, translation (1, 2, 3), keyed at frame 4; frame 0 is the
    // identity.
    FMatrix4X4Float source = {};
    // Rows (0, 2, 0), (−2, 0, 0) and (0, 0, 2) give scale 2 with a quarter turn about z; row 3
    // holds translation (1, 2, 3).
    const float rows[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
    std::memcpy(source.M, rows, sizeof(rows));
    FSceneTransformationAnimationTrack track;
    track.AddKey(0, MatrixIdentity());
    track.AddKey(4, MatrixLoad(source));
    // AddKey splits each matrix into the scale, rotation and translation sub-tracks, giving one
    // key per call, so two keys here.
    ASSERT_EQ(track.ScaleTrack->Keys.size(), 2u);
    // The decomposed scale must store w as exactly 0, while x need only be close to 2.
    EXPECT_EQ(track.ScaleTrack->Keys[1].Value.w, 0.0f);
    EXPECT_NEAR(track.ScaleTrack->Keys[1].Value.x, 2.0, 1e-5);
    EXPECT_EQ(track.TranslationTrack->Keys[1].Value.z, 3.0f);
    EXPECT_FALSE(track.IsConstant());

    // At the key's own frame, evaluation must rebuild the source matrix within 1e-5.
    const FGenericMatrixXMV4x4 end = track.Evaluate(4.0f);
    for (int row = 0; row < 4; ++row)
        ExpectLanes(end.Rows[row], rows[row * 4], rows[row * 4 + 1], rows[row * 4 + 2], rows[row * 4 + 3], 1e-5,
                    "key matrix");
    // Halfway: scale 1.5, an eighth turn, translation (0.5, 1, 1.5).
    const double c = std::cos(3.14159265358979323846 / 4.0);
    const FGenericMatrixXMV4x4 middle = track.Evaluate(2.0f);
    ExpectLanes(middle.Rows[0], 1.5 * c, 1.5 * c, 0, 0, 1e-5, "middle row 0");
    ExpectLanes(middle.Rows[1], -1.5 * c, 1.5 * c, 0, 0, 1e-5, "middle row 1");
    ExpectLanes(middle.Rows[2], 0, 0, 1.5, 0, 1e-5, "middle row 2");
    ExpectLanes(middle.Rows[3], 0.5, 1.0, 1.5, 1, 1e-6, "middle row 3");
}

TEST(SceneAnimationTrack, ReduceTable)
{
    struct FCase
    {
        const char* What;
        std::vector<FSceneScalarTrackKey> Keys;
        std::vector<FSceneScalarTrackKey> Expected;
        bool Animated;
    };
    // Each case gives input keys, the keys expected after Reduce, and the expected return value.
    // When Reduce returns true, the table expects the kept keys followed by a copy of the last
    // key. Tracks within the threshold collapse to their first key and return false. In "by
    // index", the values 0, 1, 2 lie on a line over indices 0, 1, 2, so the middle key goes, even
    // though by frame it would sit 0.8 off the line. In "peak", only frame 2 breaks the line.
    const FCase cases[] = {
        {"straight line", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, {{0, 0}, {4, 4}, {4, 4}}, true},
        {"two keys 0.004 apart", {{0, 1.0f}, {1, 1.004f}}, {{0, 1.0f}}, false},
        {"two keys 0.006 apart", {{0, 1.0f}, {1, 1.006f}}, {{0, 1.0f}, {1, 1.006f}, {1, 1.006f}}, true},
        {"one key", {{3, 2.0f}}, {{3, 2.0f}}, false},
        {"no key", {}, {}, false},
        {"a bump stays", {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}},
         {{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 0}, {4, 0}}, true},
        // The line is measured by key index, not by frame.
        {"by index", {{0, 0}, {1, 1}, {10, 2}}, {{0, 0}, {10, 2}, {10, 2}}, true},
        {"peak", {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {4, 0}}, {{0, 0}, {2, 2}, {4, 0}, {4, 0}}, true},
        {"flat within the threshold", {{0, 0}, {1, 0.004f}, {2, 0}, {3, 0.004f}}, {{0, 0}}, false},
    };
    for (const FCase& c : cases)
    {
        FSceneScalarAnimationTrack track;
        // Keys are assigned directly so that each case starts from exactly the listed keys.
        track.Keys = c.Keys;
        EXPECT_EQ(track.Reduce(), c.Animated) << c.What;
        EXPECT_EQ(KeysOf(track), c.Expected) << c.What;
    }
}

TEST(SceneAnimationTrack, VectorAndQuaternionReduce)
{
    // x, y, z on a line while w varies: w is not looked at, the inner keys go.
    FSceneVectorAnimationTrack vector;
    // Here x, y and z grow linearly with the frame while w alternates between 5 and −5. The
    // expected frames 0, 4, 4 show that w does not keep the inner keys.
    for (uint32_t frame = 0; frame < 5; ++frame)
        vector.AddKey(frame, _mm_setr_ps(float(frame), 2.0f * frame, -1.0f * frame, frame % 2 ? 5.0f : -5.0f));
    EXPECT_TRUE(vector.Reduce());
    ASSERT_EQ(vector.Keys.size(), 3u);
    EXPECT_EQ(vector.Keys[0].Frame, 0u);
    EXPECT_EQ(vector.Keys[1].Frame, 4u);
    EXPECT_EQ(vector.Keys[2].Frame, 4u);

    // Two vector keys agree only when all four components (w too) are within 0.005.
    FSceneVectorAnimationTrack wOnly;
    // Only w differs between the two keys, by 0.5. Both keys are kept plus the trailing copy,
    // giving 3.
    wOnly.AddKey(0, _mm_setr_ps(1.0f, 1.0f, 1.0f, 0.0f));
    wOnly.AddKey(1, _mm_setr_ps(1.0f, 1.0f, 1.0f, 0.5f));
    EXPECT_TRUE(wOnly.Reduce());
    EXPECT_EQ(wOnly.Keys.size(), 3u);

    // Rotations sampled along one arc reduce to the ends; a change of axis stays.
    FSceneQuaternionAnimationTrack arc;
    // Builds nine rotations about x, 0.1 rad apart. All inner keys lie on one slerp arc, so frame
    // 8 follows frame 0 directly.
    for (uint32_t frame = 0; frame <= 8; ++frame)
    {
        const double angle = 0.1 * frame;
        arc.AddKey(frame, _mm_setr_ps(float(std::sin(angle / 2)), 0.0f, 0.0f, float(std::cos(angle / 2))));
    }
    EXPECT_TRUE(arc.Reduce());
    ASSERT_EQ(arc.Keys.size(), 3u);
    EXPECT_EQ(arc.Keys[1].Frame, 8u);

    FSceneQuaternionAnimationTrack corner;
    // The axis changes after frame 1, so all three keys stay, plus the trailing copy, giving 4.
    corner.AddKey(0, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    corner.AddKey(1, _mm_setr_ps(float(std::sin(0.25)), 0.0f, 0.0f, float(std::cos(0.25))));
    corner.AddKey(2, _mm_setr_ps(float(std::sin(0.25)), float(std::sin(0.25)), 0.0f, float(std::cos(0.25))));
    EXPECT_TRUE(corner.Reduce());
    EXPECT_EQ(corner.Keys.size(), 4u);

    FSceneTransformationAnimationTrack still;
    // Two identical identity keys reduce to a constant track, and Reduce returns false.
    still.AddKey(0, MatrixIdentity());
    still.AddKey(1, MatrixIdentity());
    EXPECT_FALSE(still.Reduce());
    EXPECT_TRUE(still.IsConstant());
}

TEST(SceneAnimationTrack, CurvesSampleIntoTracksAndBack)
{
    // Linear keys (0, 0), (2, 2), (4, 0): samples 0, 1, 2, 1, 0 at frames 0 to 4 reduce to
    // the three corners plus the trailing copy.
    FSceneScalarAnimationCurve peak;
    peak.SetKey(0.0f, 0.0f, true, 0, 0);
    peak.SetKey(2.0f, 2.0f, true, 0, 0);
    peak.SetKey(4.0f, 0.0f, true, 0, 0);
    // Constructing a track from a curve samples it at whole frames and then reduces the result, as
    // the expected keys show.
    const FSceneScalarAnimationTrack sampled(peak);
    const std::vector<FSceneScalarTrackKey> expected = {{0, 0}, {2, 2}, {4, 0}, {4, 0}};
    EXPECT_EQ(KeysOf(sampled), expected);

    // Back to a curve: one key per distinct track key.
    std::unique_ptr<FSceneScalarAnimationCurve> curve(sampled.ToCurve());
    ASSERT_TRUE(curve);
    // Three keys come back: the trailing copy becomes no extra curve key, and Smooth is 0
    // (linear).
    ASSERT_EQ(curve->Keys.size(), 3u);
    EXPECT_EQ(curve->Smooth, 0);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(curve->Keys[i].Time, float(expected[i].Frame));
        EXPECT_EQ(curve->Keys[i].Value, expected[i].Value);
    }

    // Fractional key times: the range is floor(first) to ceil(last), clamped at 0.
    FSceneScalarAnimationCurve fractional;
    // Keys at −1.5 and 2.5 give the range floor(−1.5) = −2, clamped to 0, up to ceil(2.5) = 3.
    // Frame 0 lies on the line and evaluates to 0; frame 3 is past the last key and holds 2.5.
    fractional.SetKey(-1.5f, -1.5f, true, 0, 0);
    fractional.SetKey(2.5f, 2.5f, true, 0, 0);
    FSceneScalarAnimationTrack fromFractional;
    EXPECT_TRUE(fromFractional.SampleCurve(fractional));
    ASSERT_FALSE(fromFractional.Keys.empty());
    EXPECT_EQ(fromFractional.Keys.front().Frame, 0u);
    EXPECT_EQ(fromFractional.Keys.front().Value, 0.0f);
    EXPECT_EQ(fromFractional.Keys.back().Frame, 3u);
    EXPECT_EQ(fromFractional.Keys.back().Value, 2.5f);

    // A keyless curve leaves an empty track and reports true; a constant track gives no curve.
    FSceneScalarAnimationTrack fromEmpty;
    // The key added first shows that sampling a keyless curve clears the keys already in the
    // track.
    fromEmpty.AddKey(1, 1.0f);
    EXPECT_TRUE(fromEmpty.SampleCurve(FSceneScalarAnimationCurve()));
    EXPECT_TRUE(fromEmpty.Keys.empty());
    // A one-key track is constant, so ToCurve returns null.
    EXPECT_EQ(MakeScalarTrack({{1, 1.0f}})->ToCurve(), nullptr);

    // Vector curves sample over the range of the components that have keys.
    FSceneVectorAnimationCurve vectorCurve;
    // Component 0 has keys at times 1 and 3, and component 2 one key at time 6, so the sampled
    // range is 1 to 6. At frame 2, x = 2 lies on the line, y and w have no keys and give 0, and z
    // holds its single value 5.
    vectorCurve.SetComponentKey(0, 1.0f, 1.0f, true, 0, 0);
    vectorCurve.SetComponentKey(0, 3.0f, 3.0f, true, 0, 0);
    vectorCurve.SetComponentKey(2, 6.0f, 5.0f, true, 0, 0);
    const FSceneVectorAnimationTrack vectorTrack(vectorCurve);
    ASSERT_FALSE(vectorTrack.Keys.empty());
    EXPECT_EQ(vectorTrack.Keys.front().Frame, 1u);
    EXPECT_EQ(vectorTrack.Keys.back().Frame, 6u);
    ExpectLanes(vectorTrack.Evaluate(2.0f), 2.0, 0.0, 5.0, 0.0, 1e-6, "sampled vector");
    std::unique_ptr<FSceneVectorAnimationCurve> vectorBack(vectorTrack.ToCurve());
    ASSERT_TRUE(vectorBack);
    ExpectLanes(vectorBack->Evaluate(2.0f), 2.0, 0.0, 5.0, 0.0, 1e-6, "curve from the sampled vector track");
}

TEST(SceneAnimationTrack, SamplingIsBounded)
{
    struct FCase
    {
        const char* What;
        float First;
        float Last;
    };
    // Each case either has too long a span or has non-finite ends. Sampling must fail, leave the
    // track empty, and make ToTrack return null. "One frame past the limit" spans frames 0 to
    // SceneAnimationMaxSampledFrames inclusive, which is one more frame than the limit.
    const FCase cases[] = {
        {"a billion frames", 0.0f, 1e9f},
        {"beyond 32-bit frames", 5e9f, 6e9f},
        {"one frame past the limit", 0.0f, float(SceneAnimationMaxSampledFrames)},
        {"not a number", NaN, 1.0f},
        {"infinite", 0.0f, Infinity},
    };
    for (const FCase& c : cases)
    {
        FSceneScalarAnimationCurve curve;
        curve.Keys = {{c.First, 0.0f, 0, 0}, {c.Last, 1.0f, 0, 0}};
        FSceneScalarAnimationTrack track;
        EXPECT_FALSE(track.SampleCurve(curve)) << c.What;
        EXPECT_TRUE(track.Keys.empty()) << c.What;
        EXPECT_EQ(curve.ToTrack(), nullptr) << c.What;
    }
    // The longest span that is sampled (a key at every frame, alternating, so that nothing
    // reduces away).
    FSceneScalarAnimationCurve longest;
    // Builds one key per frame from 0 to the limit minus 1, with values alternating 0 and 1, so no
    // key reduces away. The expected size is the limit plus the trailing copy.
    for (uint32_t frame = 0; frame < SceneAnimationMaxSampledFrames; ++frame)
        longest.Keys.push_back({float(frame), float(frame % 2), 0, 0});
    std::unique_ptr<FSceneScalarAnimationTrack> track(longest.ToTrack());
    ASSERT_TRUE(track);
    ASSERT_EQ(track->Keys.size(), size_t(SceneAnimationMaxSampledFrames) + 1);
    EXPECT_EQ(track->Keys.back().Frame, SceneAnimationMaxSampledFrames - 1);
    // Index 1001 is an odd frame, so its value is 1.
    EXPECT_EQ(track->Keys[1001].Value, 1.0f);
}

TEST(SceneAnimationTrack, ArchiveFormsMatchHandWrittenBytes)
{
    const auto scalar = MakeScalarTrack({{1, 0.5f}, {2, -1.0f}});
    const std::vector<uint8_t> scalarBytes = WriteToBytes([&](FArchiveWrite& a) { scalar->Save(a); });
    // The layout is an 8-byte little-endian key count, then 8 bytes per key: a 4-byte frame and a
    // 4-byte value.
    const std::vector<uint8_t> scalarExpected = {
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // key count 2
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, // frame 1, 0.5
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xBF, // frame 2, -1.0
    };
    EXPECT_EQ(scalarBytes, scalarExpected);

    FSceneVectorAnimationTrack vector;
    vector.AddKey(3, _mm_setr_ps(1.0f, 2.0f, -2.0f, 0.0f));
    const std::vector<uint8_t> vectorBytes = WriteToBytes([&](FArchiveWrite& a) { vector.Save(a); });
    // A vector key takes 32 bytes: a 4-byte frame, 12 reserved bytes, then four 4-byte floats.
    const std::vector<uint8_t> vectorExpected = {
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                     // key count 1
        0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // frame 3, reserved
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, // 1, 2, -2, 0
    };
    EXPECT_EQ(vectorBytes, vectorExpected);

    const FSceneTransformationAnimationTrack emptyTransform;
    // An empty transformation track saves 24 zero bytes, which is three times the 8-byte zero
    // count of an empty track.
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { emptyTransform.Save(a); }), std::vector<uint8_t>(24, 0));
}

TEST(SceneAnimationTrack, SaveLoadSaveIsByteIdentical)
{
    const auto scalar = MakeScalarTrack({{0, 1.0f}, {5, -2.0f}, {9, 3.25f}});
    FSceneQuaternionAnimationTrack rotation;
    rotation.AddKey(0, _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    rotation.AddKey(8, _mm_setr_ps(0.5f, 0.5f, 0.5f, 0.5f));
    FSceneTransformationAnimationTrack transform;
    transform.AddKey(0, MatrixIdentity());
    // The product of two identities gives a second key equal to the first.
    transform.AddKey(3, MatrixMultiply(MatrixIdentity(), MatrixIdentity()));

    const std::vector<uint8_t> scalarBytes = WriteToBytes([&](FArchiveWrite& a) { scalar->Save(a); });
    const std::vector<uint8_t> rotationBytes = WriteToBytes([&](FArchiveWrite& a) { rotation.Save(a); });
    const std::vector<uint8_t> transformBytes = WriteToBytes([&](FArchiveWrite& a) { transform.Save(a); });

    const FSceneScalarAnimationTrack scalarLoaded(*MakeReader(scalarBytes));
    const FSceneQuaternionAnimationTrack rotationLoaded(*MakeReader(rotationBytes));
    const FSceneTransformationAnimationTrack transformLoaded(*MakeReader(transformBytes));
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { scalarLoaded.Save(a); }), scalarBytes);
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { rotationLoaded.Save(a); }), rotationBytes);
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { transformLoaded.Save(a); }), transformBytes);
    EXPECT_EQ(scalarLoaded.Evaluate(7.0f), scalar->Evaluate(7.0f));

    // Reserved bytes in a file are kept as they were read.
    std::vector<uint8_t> marked = WriteToBytes([&](FArchiveWrite& a) { rotation.Save(a); });
    for (size_t i = 8 + 4; i < 8 + 16; ++i)
        marked[i] = uint8_t(0xA0 + i);
    const FSceneVectorAnimationTrack markedLoaded(*MakeReader(marked));
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { markedLoaded.Save(a); }), marked);
}

TEST(SceneAnimationTrack, TruncatedAndMalformedFormsReadAsNoKeys)
{
    const std::vector<uint8_t> valid = WriteToBytes(
        [&](FArchiveWrite& a) { MakeScalarTrack({{0, 1.0f}, {4, 2.0f}, {8, 3.0f}})->Save(a); });
    struct FCase
    {
        const char* What;
        std::vector<uint8_t> Bytes;
        size_t Keys;
    };
    std::vector<FCase> cases = {
        {"empty stream", {}, 0},
        {"half a count", {0x03, 0x00, 0x00}, 0},
        {"count larger than the keys", FByteTable().U64(4).Append({valid.begin() + 8, valid.end()}).Bytes, 0},
        {"huge count", FByteTable().U64(UINT64_MAX).U32(0).F32(1.0f).Bytes, 0},
        {"count whose byte size wraps", FByteTable().U64((1ull << 61) + 1).U32(0).F32(1.0f).Bytes, 0},
        {"complete", valid, 3},
    };
    // Adds every prefix that holds the full count but stops partway through the keys.
    for (size_t cut = 8; cut < valid.size(); ++cut)
        cases.push_back({"cut inside the keys", {valid.begin(), valid.begin() + ptrdiff_t(cut)}, 0});
    for (const FCase& c : cases)
    {
        const FSceneScalarAnimationTrack track(*MakeReader(c.Bytes));
        EXPECT_EQ(track.Keys.size(), c.Keys) << c.What << " (" << c.Bytes.size() << " bytes)";
        // With no keys read, evaluation must still return a finite default.
        EXPECT_TRUE(std::isfinite(track.Evaluate(3.0f))) << c.What;
        // The same bytes are also read as a transformation track, which must stay finite too.
        const FSceneTransformationAnimationTrack transform(*MakeReader(c.Bytes));
        EXPECT_TRUE(std::isfinite(VectorGetX(transform.Evaluate(2.0f).Rows[0]))) << c.What;
    }

    // Frames out of order in a file: evaluation stays among the keys.
    const auto unordered = MakeScalarTrack({{10, 1.0f}, {2, 2.0f}, {30, 3.0f}, {1, 4.0f}, {20, 5.0f}});
    for (float frame = -1.0f; frame < 35.0f; frame += 0.5f)
        EXPECT_TRUE(std::isfinite(unordered->Evaluate(frame))) << frame;
    FSceneVectorAnimationTrack unorderedVector;
    // Two keys at UINT32_MAX surround a key at frame 0, so the frame order breaks at the extreme
    // values.
    unorderedVector.AddKey(UINT32_MAX, _mm_set1_ps(1.0f));
    unorderedVector.AddKey(0, _mm_set1_ps(2.0f));
    unorderedVector.AddKey(UINT32_MAX, _mm_set1_ps(3.0f));
    EXPECT_TRUE(std::isfinite(VectorGetX(unorderedVector.Evaluate(5.0f))));
}
