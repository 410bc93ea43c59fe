// libFuzzer target: the input is read as a scene description. What it accepts has every mesh
// made, each index naming one of its vertices, and every transform finite at the scene's ends,
// also as a track keeps it.

#include "Core/Tests/FuzzTarget.h"
#include "SceneBuilder/SceneAssembler.h"
#include "SceneBuilder/SceneDescription.h"
#include "SceneManager/SceneTransformationAnimationTrack.h"

#include <cmath>
#include <cstdlib>

namespace
{
void Check(const FSceneDescription& description, const FSceneDescriptionObject& object)
{
    if (object.Type == FSRT_Mesh)
    {
        const FProceduralMesh mesh = MakeDescribedMesh(object.Mesh);
        if (mesh.Vertices.empty() || mesh.Indices.size() % 3 != 0)
            std::abort();
        for (uint32_t index : mesh.Indices)
            if (index >= mesh.Vertices.size())
                std::abort();
    }
    for (float time : {0.0f, description.EndTime - description.StartTime})
    {
        // The transform, and the same after the split into a track's scale, rotation and translation.
        FSceneTransformationAnimationTrack track;
        track.AddKey(0, MakeDescribedTransform(object, time));
        for (const FGenericMatrixXMV4x4& transform : {MakeDescribedTransform(object, time), track.Evaluate(0.0f)})
        {
            float values[16];
            for (int row = 0; row < 4; ++row)
                _mm_storeu_ps(values + row * 4, transform.Rows[row]);
            for (float value : values)
                if (!std::isfinite(value))
                    std::abort();
        }
    }
    for (const FSceneDescriptionObject& child : object.Children)
        Check(description, child);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzInput([&] {
        FSceneDescription description;
        std::string error;
        if (!ReadSceneDescription(std::string(reinterpret_cast<const char*>(data), size), description, error))
        {
            if (error.empty())
                std::abort();
            return;
        }
        for (const FSceneDescriptionObject& object : description.Objects)
            Check(description, object);
    });
}
