/*
 * Fits a light-aligned orthographic view-projection over one depth slice of the camera, with x and
 * y spanning the slice's bounding box as the light sees it. It also collects planes around that
 * slice: the slice faces whose outward normals point against the light axis, plus planes through
 * the silhouette edges parallel to that axis. Everything is built once in the constructor.
 * IsBoxVisible then only reads the planes first and the light's clip volume second.
 */
#include "Renderer/RendererDirectionalLightCliper.h"

#include "Renderer/RendererCamera.h"
#include "Renderer/RendererClipBounds.h"
#include "Renderer/RendererLight.h"
#include "Renderer/RendererMath.h"
#include "Renderer/RendererMeshInstance.h"

#include <algorithm>
#include <cmath>

namespace
{
// Corner indices of the slice: near then far, each top-left, top-right, bottom-right, bottom-left.
enum ECorner
{
    NTL,
    NTR,
    NBR,
    NBL,
    FTL,
    FTR,
    FBR,
    FBL
};
enum EFace
{
    Near,
    Left,
    Right,
    Top,
    Bottom,
    Far
};
// The first three corners of each face give the two edges whose cross product is that face's
// normal, before Outward orients it.
constexpr int FaceCorners[6][4] = {
    {NTL, NTR, NBR, NBL}, {NTL, NBL, FBL, FTL}, {NTR, NBR, FBR, FTR}, {NTL, NTR, FTR, FTL}, {NBL, NBR, FBR, FBL}, {FTL, FTR, FBR, FBL}};
struct FEdge
{
    int First, Second, X, Y;
};
// Each entry holds the two faces that meet at an edge, then the edge's two corners. An edge is on
// the silhouette when those faces' facings differ in sign.
constexpr FEdge Edges[12] = {{Near, Right, NTR, NBR}, {Near, Bottom, NBR, NBL}, {Near, Left, NBL, NTL}, {Near, Top, NTL, NTR},
    {Right, Top, NTR, FTR}, {Bottom, Right, NBR, FBR}, {Left, Bottom, NBL, FBL}, {Top, Left, NTL, FTL}, {Right, Far, FTR, FBR},
    {Bottom, Far, FBR, FBL}, {Left, Far, FBL, FTL}, {Top, Far, FTL, FTR}};

float Dot(FVectorXMV a, FVectorXMV b)
{
    return VectorGetX(Vector3Dot(a, b));
}

// The normal turned, if needed, so that the point inside (the slice's centre) lies behind it.
FVectorXMV Outward(FVectorXMV normal, FVectorXMV onPlane, FVectorXMV inside)
{
    // When the normal points towards the inside point, the dot product is positive and the normal
    // is negated.
    return Dot(normal, _mm_sub_ps(inside, onPlane)) > 0.0f ? _mm_sub_ps(VectorZero(), normal) : normal;
}

FVector4DFloat ToFloat4(FVectorXMV v)
{
    alignas(16) float lanes[4];
    VectorStore(lanes, v);
    return FVector4DFloat(lanes[0], lanes[1], lanes[2], lanes[3]);
}

// Maps x from left..right and y from bottom..top onto -1..1. View z of -nearZ and -farZ map to
// depth 0 and 1.
FGenericMatrixXMV4x4 OrthographicOffCenterRH(float left, float right, float bottom, float top, float nearZ, float farZ)
{
    FGenericMatrixXMV4x4 m;
    const float width = right - left, height = top - bottom, depth = nearZ - farZ;
    m.Rows[0] = VectorSet(2.0f / width, 0.0f, 0.0f, 0.0f);
    m.Rows[1] = VectorSet(0.0f, 2.0f / height, 0.0f, 0.0f);
    m.Rows[2] = VectorSet(0.0f, 0.0f, 1.0f / depth, 0.0f);
    m.Rows[3] = VectorSet(-(left + right) / width, -(bottom + top) / height, nearZ / depth, 1.0f);
    return m;
}
// The camera's corners serve a right-handed camera, whose view looks down its negative z.
// A left-handed camera looks down its positive z: the same rays mirrored through the view's
// xy plane, the near corners where those rays cross the near depth.
void GetSliceCorners(const FRendererCamera& camera, float nearDepth, float farDepth, FVectorXMV corners[8])
{
    if (camera.RightHanded)
    {
        camera.GetFrustumCorners(corners, nearDepth, farDepth);
        return;
    }
    // nearFactor is the length of the view ray (ix, iy, 1) per unit of depth, so the near corners
    // land at depth nearDepth. For a 90 degree square lens it is 1.732.
    const float ix = 1.0f / VectorGetX(camera.Projection.Rows[0]), iy = 1.0f / VectorGetY(camera.Projection.Rows[1]);
    const float nearFactor = std::sqrt(1.0f + ix * ix + iy * iy);
    const float directions[4][2] = {{-ix, iy}, {ix, iy}, {ix, -iy}, {-ix, -iy}};
    const FVectorXMV eye = camera.Transform.Rows[3];
    for (int i = 0; i < 4; ++i)
    {
        // z = +1 here because a left-handed view looks down its positive z.
        const FVectorXMV direction = Vector3Normalize(TransformVector4(camera.InverseView, directions[i][0], directions[i][1], 1.0f, 0.0f));
        corners[i] = _mm_add_ps(eye, _mm_mul_ps(direction, VectorReplicate(nearDepth * nearFactor)));
        corners[i + 4] = _mm_add_ps(eye, _mm_mul_ps(direction, VectorReplicate(farDepth * camera.EdgeFactor)));
    }
}
} // namespace

FDirectionalLightCliper::FDirectionalLightCliper(const FRendererCamera& camera, const FRendererLight& light, float nearDepth,
    float farDepth, float depthExtension, float maxExtension)
{
    PlaneCount = 0;
    // The near depth is at least 0.01, and an empty or inverted slice is stretched by
    // ShadowNearPlane. With near 0 and far 0 and the default of 1, the slice becomes 0.01 to 1.01.
    SliceNear = std::max(nearDepth, 0.01f);
    if (SliceNear >= farDepth)
        farDepth = SliceNear + camera.ShadowNearPlane;
    SliceFar = farDepth;

    FVectorXMV corners[8];
    GetSliceCorners(camera, SliceNear, SliceFar, corners);
    // The world-space box of the eight corners. Its centre becomes the origin of the light's view.
    FVectorXMV boxMin = corners[0], boxMax = corners[0];
    for (int i = 1; i < 8; ++i)
    {
        boxMin = _mm_min_ps(boxMin, corners[i]);
        boxMax = _mm_max_ps(boxMax, corners[i]);
    }
    const FVectorXMV centre = _mm_mul_ps(_mm_add_ps(boxMin, boxMax), VectorReplicate(0.5f));

    // Row 1 of the light's transform is the direction it looks along, and row 0 is its up vector.
    const FVectorXMV axis = Vector3Normalize(light.Transform.Rows[1]);
    const FVectorXMV up = Vector3Normalize(light.Transform.Rows[0]);
    LightAxis = ToFloat4(axis);
    // The centre is rebuilt with w = 1 so that the look-to matrix treats it as a point.
    View = MatrixLookToLH(VectorSet(VectorGetX(centre), VectorGetY(centre), VectorGetZ(centre), 1.0f), axis, up);

    float lightMin[3] = {INFINITY, INFINITY, INFINITY}, lightMax[3] = {-INFINITY, -INFINITY, -INFINITY};
    // The eight corners of the world box, taken through the light view, give the orthographic
    // extents on each axis.
    for (int i = 0; i < 8; ++i)
    {
        const float x = (i & 1) ? VectorGetX(boxMax) : VectorGetX(boxMin);
        const float y = (i & 2) ? VectorGetY(boxMax) : VectorGetY(boxMin);
        const float z = (i & 4) ? VectorGetZ(boxMax) : VectorGetZ(boxMin);
        alignas(16) float p[4];
        VectorStore(p, TransformVector4(View, x, y, z, 1.0f));
        for (int c = 0; c < 3; ++c)
        {
            lightMin[c] = std::min(lightMin[c], p[c]);
            lightMax[c] = std::max(lightMax[c], p[c]);
        }
    }
    // The depth range grows on both sides by 0.75 x slice length x depthExtension, capped at
    // maxExtension. A slice from 10 to 50 with depthExtension 1 and a cap of 100 grows by 30.
    const float extension = std::min((SliceFar - SliceNear) * 0.75f * depthExtension, maxExtension);
    Projection = OrthographicOffCenterRH(lightMin[0], lightMax[0], lightMin[1], lightMax[1], lightMin[2] - extension, lightMax[2] + extension);
    ViewInverse = MatrixInverse(View);
    ProjectionInverse = MatrixInverse(Projection);
    ViewProjection = MatrixMultiply(View, Projection);
    ViewProjectionInverse = MatrixInverse(ViewProjection);

    // The slice's faces, outward, and which of them face away from the light.
    FVectorXMV sliceCentre = VectorZero();
    // The centroid of the eight corners is used as the inside point that orients every normal
    // below.
    for (const FVectorXMV& corner : corners)
        sliceCentre = _mm_add_ps(sliceCentre, corner);
    sliceCentre = _mm_mul_ps(sliceCentre, VectorReplicate(0.125f));
    FVectorXMV normals[6];
    float facing[6];
    for (int face = 0; face < 6; ++face)
    {
        const FVectorXMV a = corners[FaceCorners[face][0]], b = corners[FaceCorners[face][1]], c = corners[FaceCorners[face][2]];
        normals[face] = Outward(Vector3Normalize(Vector3Cross(_mm_sub_ps(b, a), _mm_sub_ps(c, a))), a, sliceCentre);
        facing[face] = Dot(normals[face], axis);
        // Each stored plane is (normal, normal . corner), with the slice on the side where normal
        // . p <= w.
        if (facing[face] < 0.0f)
            Planes[PlaneCount++] = ToFloat4(VectorSet(VectorGetX(normals[face]), VectorGetY(normals[face]), VectorGetZ(normals[face]),
                Dot(normals[face], a)));
    }
    // The silhouette seen from the light: planes through its edges, parallel to the light.
    for (const FEdge& edge : Edges)
    {
        // Written as a negated test so that a face parallel to the axis (facing 0) or a NaN facing
        // skips the edge.
        if (!(facing[edge.First] * facing[edge.Second] < 0.0f))
            continue;
        const FVectorXMV x = corners[edge.X], y = corners[edge.Y];
        // The cross of the edge with the light axis gives a plane that contains the edge and runs
        // parallel to the light.
        const FVectorXMV normal = Outward(Vector3Normalize(Vector3Cross(_mm_sub_ps(x, y), axis)), x, sliceCentre);
        Planes[PlaneCount++] = ToFloat4(VectorSet(VectorGetX(normal), VectorGetY(normal), VectorGetZ(normal), Dot(normal, x)));
    }
    // Negating the whole plane puts the inside where x*px + y*py + z*pz - w >= 0, which is the
    // sign IsBoxVisible tests.
    for (uint32_t i = 0; i < PlaneCount; ++i)
        Planes[i] = FVector4DFloat(-Planes[i].x, -Planes[i].y, -Planes[i].z, -Planes[i].w);
}

bool FDirectionalLightCliper::IsBoxVisible(const FRendererMeshInstance& instance) const
{
    // Tests the instance's world-space bounds.
    return IsBoxVisible(instance.WorldBoundsMin, instance.WorldBoundsMax);
}

bool FDirectionalLightCliper::IsBoxVisible(FVectorXMV boundsMin, FVectorXMV boundsMax) const
{
    const FVectorXMV centre = _mm_mul_ps(_mm_add_ps(boundsMin, boundsMax), VectorReplicate(0.5f));
    const FVectorXMV extent = _mm_sub_ps(boundsMax, centre);
    const float c[3] = {VectorGetX(centre), VectorGetY(centre), VectorGetZ(centre)};
    const float e[3] = {VectorGetX(extent), VectorGetY(extent), VectorGetZ(extent)};
    for (uint32_t i = 0; i < PlaneCount; ++i)
    {
        const FVector4DFloat& p = Planes[i];
        // r is the box's half-extent projected onto the plane normal, and d is the centre's signed
        // distance, positive inside. With r = 2, a box at d = -5 or d = 2 is culled, while one at
        // d = 1 (straddling) or d = 5 is kept.
        const float r = std::fabs(p.x) * e[0] + std::fabs(p.y) * e[1] + std::fabs(p.z) * e[2];
        const float d = p.x * c[0] + p.y * c[1] + p.z * c[2] - p.w;
        if (r <= std::fabs(d) && d <= r)
            return false;
    }
    // The light's clip volume decides only where the slice gave no planes.
    const FRendererClipBounds bounds = ProjectBoxToClip(ViewProjection, boundsMin, boundsMax);
    // When there are planes, Outside is ignored. Any box is still dropped when both projected
    // extents are under 0.001 in clip space.
    if (PlaneCount == 0 && bounds.Outside)
        return false;
    return !bounds.IsSmallerThan(0.001f);
}
