#pragma once

#include "Core/MathTypes.h"

// Separating-axis test of an axis-aligned box (minimum, maximum) against the triangle
// (v0, v1, v2): the three box axes, the triangle's normal and the nine cross products of box
// axes and triangle edges. Touching counts as intersecting.
bool AABBIntersectsTriangle(FVectorXMV minimum, FVectorXMV maximum, FVectorXMV v0, FVectorXMV v1, FVectorXMV v2);
