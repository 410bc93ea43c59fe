#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/MathRoutines.h"
#include "Core/MathTypes.h"

#include <cstdint>

struct FRendererCamera;

// A bounded item of a frame: a box with its transform, an object reference and a few values.
// The scene renderers only cull these and clear the list; nothing submits one yet.
struct alignas(16) FRendererBoundedItem
{
    FGenericMatrixXMV4x4 ToWorld = MatrixIdentity();
    FGenericMatrixXMV4x4 ToWorldInverse = MatrixIdentity();
    FVectorXMV LocalBoundsMin = {};
    FVectorXMV LocalBoundsMax = {};
    FVectorXMV Data0 = {};
    FVectorXMV Data1 = {};
    FComPointer<FComRefCounted> Object;
    int32_t Kind = 0;
    FVectorXMV Parameters = {};

    // False when the local box lies outside the camera's view or both its projected extents
    // are below 0.01.
    bool IsVisible(const FRendererCamera& camera) const;
};
