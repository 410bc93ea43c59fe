#pragma once

#include "Renderer/Tests/RecordTestMath.h"
#include "SceneManager/Scene.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <algorithm>
#include <vector>

// Axis-aligned box around the eight corners of a box moved by a matrix, in double precision.
inline void DTransformBox(const FDVec& minimum, const FDVec& maximum, const FDMat& m, FDVec& outMin, FDVec& outMax)
{
    outMin = {1e300, 1e300, 1e300, 0.0};
    outMax = {-1e300, -1e300, -1e300, 0.0};
    for (int corner = 0; corner < 8; ++corner)
    {
        const FDVec p = {corner & 1 ? maximum[0] : minimum[0], corner & 2 ? maximum[1] : minimum[1],
                         corner & 4 ? maximum[2] : minimum[2], 1.0};
        const FDVec q = DTransform(p, m);
        for (int axis = 0; axis < 3; ++axis)
        {
            outMin[axis] = std::min(outMin[axis], q[axis]);
            outMax[axis] = std::max(outMax[axis], q[axis]);
        }
    }
}

// An object's record as a parent holds it: its type word, then the record with children.
inline std::vector<uint8_t> SaveObject(const FSceneGizmo& object)
{
    return WriteToBytes([&](FArchiveWrite& archive) {
        archive.WriteValue(object.Type);
        object.Save(archive, true);
    });
}

// Size of a gizmo record without track and children: type, marker, name, track flag, two
// matrices, the visible byte and the child count.
inline size_t GizmoRecordSize(const std::string& name)
{
    return 4 + 4 + 4 + (name.empty() ? 0 : name.size() + 1) + 1 + 64 + 64 + 1 + 8;
}

template <typename T>
T ValueAt(const std::vector<uint8_t>& bytes, size_t at)
{
    T value{};
    memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}
