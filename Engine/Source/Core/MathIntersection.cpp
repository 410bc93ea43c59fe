/*
 * Tests an axis-aligned box against a triangle by trying candidate separating axes one after
 * another and returning false at the first that separates them. Each SIMD vector is unpacked into
 * a three-float struct, and all the arithmetic runs in scalar code on that struct.
 */
#include "Core/MathIntersection.h"

#include "Core/MathVector.h"

#include <algorithm>
#include <cmath>

namespace
{
struct FVec3
{
    float x, y, z;
};

// Stores all four lanes and keeps the first three; the w lane is ignored.
FVec3 ToVec3(FVectorXMV v)
{
    float lanes[4];
    VectorStore(lanes, v);
    return {lanes[0], lanes[1], lanes[2]};
}

FVec3 Subtract(const FVec3& a, const FVec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

FVec3 Cross(const FVec3& a, const FVec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const FVec3& a, const FVec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float Lane(const FVec3& v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}
} // namespace

bool AABBIntersectsTriangle(FVectorXMV minimum, FVectorXMV maximum, FVectorXMV v0, FVectorXMV v1, FVectorXMV v2)
{
    const FVec3 boxMin = ToVec3(minimum);
    const FVec3 boxMax = ToVec3(maximum);
    const FVec3 center = {(boxMin.x + boxMax.x) * 0.5f, (boxMin.y + boxMax.y) * 0.5f, (boxMin.z + boxMax.z) * 0.5f};
    // For minimum (0,0,0) and maximum (2,4,6), the centre and the half extents are both (1,2,3).
    const FVec3 extents = {(boxMax.x - boxMin.x) * 0.5f, (boxMax.y - boxMin.y) * 0.5f, (boxMax.z - boxMin.z) * 0.5f};
    const FVec3 corners[3] = {ToVec3(v0), ToVec3(v1), ToVec3(v2)};

    // Box axes: the box against the triangle's own bounds.
    for (int axis = 0; axis < 3; ++axis)
    {
        const float a = Lane(corners[0], axis), b = Lane(corners[1], axis), c = Lane(corners[2], axis);
        const float low = Lane(center, axis) - Lane(extents, axis);
        const float high = Lane(center, axis) + Lane(extents, axis);
        // Strict comparisons: a triangle whose bounds only meet a box face passes this axis.
        if (std::min({a, b, c}) > high || low > std::max({a, b, c}))
            return false;
    }

    // The triangle's plane against the box corners nearest and farthest along its normal.
    const FVec3 normal = Cross(Subtract(corners[1], corners[0]), Subtract(corners[2], corners[0]));
    const float distance = Dot(normal, corners[0]);
    // The corner with the smallest projection on the normal; below it, the one with the largest.
    // When these two projections bracket the plane's distance, the plane cuts the box.
    const FVec3 nearCorner = {normal.x > 0.0f ? center.x - extents.x : center.x + extents.x,
                              normal.y > 0.0f ? center.y - extents.y : center.y + extents.y,
                              normal.z > 0.0f ? center.z - extents.z : center.z + extents.z};
    const FVec3 farCorner = {normal.x > 0.0f ? center.x + extents.x : center.x - extents.x,
                             normal.y > 0.0f ? center.y + extents.y : center.y - extents.y,
                             normal.z > 0.0f ? center.z + extents.z : center.z - extents.z};
    if (Dot(nearCorner, normal) > distance || Dot(farCorner, normal) < distance)
        return false;

    // Edge axes, with the box centred at the origin.
    const FVec3 t[3] = {Subtract(corners[0], center), Subtract(corners[1], center), Subtract(corners[2], center)};
    const FVec3 edges[3] = {Subtract(t[1], t[0]), Subtract(t[2], t[1]), Subtract(t[0], t[2])};
    const FVec3 boxAxes[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
    for (const FVec3& boxAxis : boxAxes)
    {
        for (const FVec3& edge : edges)
        {
            // An edge parallel to the box axis gives a zero axis: all projections and the radius
            // are then 0, and the test cannot reject.
            const FVec3 axis = Cross(boxAxis, edge);
            const float p0 = Dot(t[0], axis), p1 = Dot(t[1], axis), p2 = Dot(t[2], axis);
            // Half the width of the box projected on the axis.
            const float radius = extents.x * std::fabs(axis.x) + extents.y * std::fabs(axis.y) + extents.z * std::fabs(axis.z);
            if (std::min({p0, p1, p2}) > radius || std::max({p0, p1, p2}) < -radius)
                return false;
        }
    }
    return true;
}
