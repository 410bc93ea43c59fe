// libFuzzer target: the input (after its first byte, which chooses the kind) is read as the
// archive form of a scalar, vector, quaternion or transformation track or of a scalar,
// integer or vector curve. What was read is evaluated and edited, and its saved form must
// read back into the same saved form.

#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/SceneIntAnimationCurve.h"
#include "SceneManager/SceneQuaternionAnimationTrack.h"
#include "SceneManager/SceneScalarAnimationCurve.h"
#include "SceneManager/SceneTransformationAnimationTrack.h"
#include "SceneManager/SceneVectorAnimationCurve.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <cstdlib>
#include <limits>

namespace
{
const float Times[] = {-1.0f, 0.0f, 0.5f, 2.75f, 100.0f, 1e9f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()};

// Reads, exercises, saves, reads the saved bytes again and compares the two saved forms.
template <typename T, typename FExercise>
void RoundTrip(const std::vector<uint8_t>& bytes, FExercise exercise)
{
    T first(*MakeReader(bytes));
    for (float time : Times)
        exercise(first, time);
    const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { first.Save(archive); });
    T second(*MakeReader(saved));
    if (WriteToBytes([&](FArchiveWrite& archive) { second.Save(archive); }) != saved)
        std::abort();
}

template <typename TCurve>
void EditCurve(TCurve& curve, float time)
{
    curve.Evaluate(time);
    curve.Trim(time, time + 10.0f);
    curve.Simplify(0.01f);
    curve.RemapTimes(0.0f, time, 1.0f, 2.0f * time);
    curve.ScaleValues(time);
    curve.SetSmooth(time > 1.0f);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        if (size == 0)
            return;
        const std::vector<uint8_t> bytes(data + 1, data + size);
        switch (data[0] % 7)
        {
        case 0: RoundTrip<FSceneScalarAnimationTrack>(bytes, [](auto& t, float f) { t.Evaluate(f); }); break;
        case 1: RoundTrip<FSceneVectorAnimationTrack>(bytes, [](auto& t, float f) { t.Evaluate(f); }); break;
        case 2: RoundTrip<FSceneQuaternionAnimationTrack>(bytes, [](auto& t, float f) { t.Evaluate(f); }); break;
        case 3: RoundTrip<FSceneTransformationAnimationTrack>(bytes, [](auto& t, float f) { t.Evaluate(f); }); break;
        case 4: RoundTrip<FSceneScalarAnimationCurve>(bytes, [](auto& c, float f) { EditCurve(c, f); }); break;
        case 5: RoundTrip<FSceneIntAnimationCurve>(bytes, [](auto& c, float f) { EditCurve(c, f); }); break;
        default: RoundTrip<FSceneVectorAnimationCurve>(bytes, [](auto& c, float f) { EditCurve(c, f); }); break;
        }
    });
}
