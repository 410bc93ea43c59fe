// Seeds for SceneAnimationFuzz: each kind's archive form as the project's writers make it,
// after the byte that chooses the kind.

#include "Core/MathRoutines.h"
#include "Core/Tests/FuzzTarget.h"
#include "SceneManager/SceneIntAnimationCurve.h"
#include "SceneManager/SceneScalarAnimationCurve.h"
#include "SceneManager/SceneTransformationAnimationTrack.h"
#include "SceneManager/SceneVectorAnimationCurve.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

namespace
{
// Builds one seed file: the kind byte first, then the object's saved archive form. The fuzz target
// takes data[0] % 7 to choose the type, so kinds 0 to 5 select their own case and 6 reaches the
// default (vector curve). The function returns whatever WriteFuzzSeed reports.
template <typename T>
bool WriteSeed(const char* directory, const char* name, uint8_t kind, const T& object)
{
    std::vector<uint8_t> bytes = {kind};
    const std::vector<uint8_t> form = WriteToBytes([&](FArchiveWrite& archive) { object.Save(archive); });
    bytes.insert(bytes.end(), form.begin(), form.end());
    return WriteFuzzSeed(directory, name, bytes);
}
}

int main(int argc, char** argv)
{
    // argv[1] is the directory that receives the seeds; without it nothing is written and the exit
    // code is 1.
    if (argc < 2)
        return 1;
    FSceneScalarAnimationTrack scalarTrack;
    // Keys fall at frames 0, 3, 6 and 9 with values 0, 1, 0, 1, so the seed has an alternating
    // scalar track.
    for (uint32_t frame = 0; frame < 4; ++frame)
        scalarTrack.AddKey(frame * 3, float(frame % 2));
    FSceneVectorAnimationTrack vectorTrack;
    vectorTrack.AddKey(0, _mm_setr_ps(1, 2, 3, 4));
    vectorTrack.AddKey(5, _mm_setr_ps(-1, 0, 3, 8));
    FSceneQuaternionAnimationTrack rotationTrack;
    rotationTrack.AddKey(0, _mm_setr_ps(0, 0, 0, 1));
    rotationTrack.AddKey(4, _mm_setr_ps(0.5f, 0.5f, 0.5f, 0.5f));
    FSceneTransformationAnimationTrack transformTrack;
    // Transformation keys are added as whole matrices: an identity at frame 0 and a look-to matrix
    // at frame 2.
    transformTrack.AddKey(0, MatrixIdentity());
    transformTrack.AddKey(2, MatrixLookToLH(_mm_setr_ps(1, 2, 3, 1), _mm_setr_ps(0, 0, 1, 0), _mm_setr_ps(0, 1, 0, 0)));

    FSceneScalarAnimationCurve scalarCurve;
    // Only the scalar curve is set smooth; the int and vector curves keep their default.
    scalarCurve.SetSmooth(true);
    scalarCurve.SetKey(0.0f, 1.0f, true, 0, 0);
    scalarCurve.SetKey(4.5f, -2.0f, true, 0, 0);
    scalarCurve.SetKey(9.0f, 0.5f, true, 0, 0);
    FSceneIntAnimationCurve intCurve;
    intCurve.SetKey(0.0f, 3, true, 0, 0);
    intCurve.SetKey(10.0f, -7, true, 0, 0);
    FSceneVectorAnimationCurve vectorCurve;
    const float values[4] = {1, 2, 3, 4};
    vectorCurve.SetKey(1.0f, values, true, 0, 0);
    // This adds a key to component 2 alone, at time 6, so the vector curve's components end up
    // with different key times.
    vectorCurve.SetComponentKey(2, 6.0f, 0.0f, true, 0, 0);

    // The && chain stops at the first write that fails, so later seeds are not written and main
    // returns 1.
    const bool written = WriteSeed(argv[1], "scalar-track.bin", 0, scalarTrack) &&
                         WriteSeed(argv[1], "vector-track.bin", 1, vectorTrack) &&
                         WriteSeed(argv[1], "rotation-track.bin", 2, rotationTrack) &&
                         WriteSeed(argv[1], "transformation-track.bin", 3, transformTrack) &&
                         WriteSeed(argv[1], "scalar-curve.bin", 4, scalarCurve) &&
                         WriteSeed(argv[1], "int-curve.bin", 5, intCurve) &&
                         WriteSeed(argv[1], "vector-curve.bin", 6, vectorCurve);
    return written ? 0 : 1;
}
