#pragma once

#include "Core/MathTypes.h"

// The culling tests of the scene renderers: the eight corners of an object-space box go
// through one object-to-clip matrix. The box is outside when every corner lies beyond one
// same clip plane (x > w, x < -w, y > w, y < -w, z > w or z < -w); the extents are the ranges
// of x / w and y / w over the corners.
struct FRendererClipBounds
{
    bool Outside = false;
    float ExtentX = 0.0f;
    float ExtentY = 0.0f;

    // The larger extent, clamped to 0..1 (NaN stays NaN).
    float GetCoverage() const;
    // Both extents below the size.
    bool IsSmallerThan(float size) const { return ExtentX < size && ExtentY < size; }
};

FRendererClipBounds ProjectBoxToClip(const FGenericMatrixXMV4x4& objectToClip, FVectorXMV boxMin, FVectorXMV boxMax);
