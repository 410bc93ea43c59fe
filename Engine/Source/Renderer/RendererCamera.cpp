/*
 * Turns the camera's transform, axes and lens into its view and projection matrices, their
 * inverses and products, and two factors that scale depths into distances along corner and edge
 * rays. UpdateMatrices must run after any change to the transform, axes, lens or handedness
 * (SetCoordinateSystem included). GetFrustumCorners and GetPickRay only read the stored
 * projection, inverse view and factors, so they are stale until it does.
 */
#include "Renderer/RendererCamera.h"

#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "Renderer/RendererMath.h"

#include <algorithm>
#include <cmath>

namespace
{
// Pi / 360: this turns degrees into radians and halves them in one step. A 90 degree field of view
// becomes 0.785 rad, and the cotangent of that gives a yScale of 1.
constexpr float HalfDegreesToRadians = 0.008726647f;
// Float epsilon. Below this the corner ray runs parallel to the depth-zero plane.
constexpr float PlaneEpsilon = 1.1920929e-7f;

// NaN and values below the minimum become the minimum; values above the maximum the maximum.
float ClampLens(float value, float minimum, float maximum)
{
    // Written as a negated comparison so that NaN fails it and takes the minimum.
    if (!(value >= minimum))
        return minimum;
    return std::min(value, maximum);
}

float Dot3(FVectorXMV a, FVectorXMV b)
{
    return VectorGetX(Vector3Dot(a, b));
}
} // namespace

FRendererCamera::FRendererCamera()
    : Aspect(1.0f),
      FOV(45.0f),
      NearPlane(1.0f),
      FarPlane(1024.0f),
      ShadowsFarPlane(1024.0f),
      ShadowNearPlane(1.0f),
      CutDistance(250.0f),
      ForwardAxis(VectorSet(1, 0, 0, 0)),
      SideAxis(VectorSet(0, 0, 1, 0)),
      UpAxis(VectorSet(0, 1, 0, 0)),
      RightHanded(1),
      CornerFactor(0.0f),
      EdgeFactor(0.0f),
      Eye(VectorZero()),
      Up(VectorZero()),
      Forward(VectorSet(1, 0, 0, 0)),
      View(MatrixIdentity()),
      InverseView(MatrixIdentity()),
      Projection(MatrixIdentity()),
      InverseProjection(MatrixIdentity()),
      ViewProjection(MatrixIdentity()),
      InverseViewProjection(MatrixIdentity())
{
}

void FRendererCamera::SetCoordinateSystem(bool yUp)
{
    ForwardAxis = VectorSet(1, 0, 0, 0);
    SideAxis = yUp ? VectorSet(0, 0, 1, 0) : VectorSet(0, 1, 0, 0);
    UpAxis = yUp ? VectorSet(0, 1, 0, 0) : VectorSet(0, 0, 1, 0);
    RightHanded = yUp ? 1 : 0;
}

float FRendererCamera::GetInverseXScale() const
{
    return 1.0f / VectorGetX(Projection.Rows[0]);
}

float FRendererCamera::GetInverseYScale() const
{
    return 1.0f / VectorGetY(Projection.Rows[1]);
}

void FRendererCamera::UpdateMatrices()
{
    Forward = Vector3Normalize(TransformDirection(Transform, ForwardAxis));
    Up = Vector3Normalize(TransformDirection(Transform, UpAxis));
    Eye = Transform.Rows[3];

    // A right-handed camera builds its left-handed look-to matrix with the view's +z pointing
    // backwards. Points ahead along Forward therefore get negative view z, and the right-handed
    // projection's w = -z makes them positive.
    const FVectorXMV lookDirection = RightHanded ? _mm_sub_ps(VectorZero(), Forward) : Forward;
    View = MatrixLookToLH(Eye, lookDirection, Up);

    // A field of view or aspect of 0 (or NaN) would give infinite scales and a projection
    // without inverse: the lens is clamped to the smallest one with finite matrices.
    const float fov = ClampLens(FOV, MinFOV, MaxFOV);
    const float aspect = ClampLens(Aspect, MinAspect, INFINITY);
    float sine = 0.0f, cosine = 0.0f;
    ScalarSinCos(fov * HalfDegreesToRadians, &sine, &cosine);
    // yScale is the cotangent of half the field of view. With 90 degrees and an aspect of 16/9,
    // yScale = 1 and xScale = 0.5625.
    const float yScale = cosine / sine;
    const float xScale = yScale / aspect;
    Projection.Rows[0] = VectorSet(xScale, 0, 0, 0);
    Projection.Rows[1] = VectorSet(0, yScale, 0, 0);
    if (RightHanded)
    {
        // Depth is 0 at view z = -near and 1 at -far. With near 1 and far 1024, q = -1024/1023; z
        // = -1 gives (q - (-q)... ) clip z 0 over w 1, and z = -1024 gives clip z 1024 over w
        // 1024.
        const float q = FarPlane / (NearPlane - FarPlane);
        Projection.Rows[2] = VectorSet(0, 0, q, -1);
        Projection.Rows[3] = VectorSet(0, 0, q * NearPlane, 0);
    }
    else
    {
        // The mirrored mapping, looking down +z: view z = near gives clip z 0 and z = far gives
        // far / far = 1.
        const float q = FarPlane / (FarPlane - NearPlane);
        Projection.Rows[2] = VectorSet(0, 0, q, 1);
        Projection.Rows[3] = VectorSet(0, 0, -q * NearPlane, 0);
    }

    InverseView = MatrixInverse(View);
    InverseProjection = MatrixInverse(Projection);
    ViewProjection = MatrixMultiply(View, Projection);
    InverseViewProjection = MatrixInverse(ViewProjection);

    // Corner factor: where the ray to the view-space corner (-ix, iy, -1) meets the plane
    // z_clip = 0 of the view-projection, as a multiple of the near distance.
    const float ix = 1.0f / xScale, iy = 1.0f / yScale;
    // Rows 0 to 2 of the inverse view are the view's x, y and z axes in world space. The corner
    // direction is therefore view-space (-ix, iy, -1), the top-left corner.
    const FVectorXMV r0 = InverseView.Rows[0], r1 = InverseView.Rows[1], r2 = InverseView.Rows[2];
    const FVectorXMV minusR2 = _mm_sub_ps(VectorZero(), r2);
    const FVectorXMV corner = Vector3Normalize(
        _mm_sub_ps(_mm_add_ps(minusR2, _mm_mul_ps(VectorReplicate(iy), r1)), _mm_mul_ps(VectorReplicate(ix), r0)));
    const FVectorXMV along = _mm_mul_ps(corner, VectorReplicate(4.0f * NearPlane));
    float vp[4][4];
    for (int row = 0; row < 4; ++row)
        VectorStore(vp[row], ViewProjection.Rows[row]);
    // Column 2 of the view-projection yields clip z as a world-space plane. Dividing by its length
    // gives a unit normal and a true distance.
    FVectorXMV normal = VectorSet(-vp[0][2], -vp[1][2], -vp[2][2], 0.0f);
    const float normalLength = VectorGetX(Vector3Length(normal));
    normal = _mm_div_ps(normal, VectorReplicate(normalLength));
    const float distance = -vp[3][2] / normalLength;
    const float denominator = Dot3(normal, along);
    // A ray parallel to the plane never meets it, so the factor becomes NaN.
    if (std::fabs(denominator) <= PlaneEpsilon)
        CornerFactor = NAN;
    else
    {
        const float t = -(Dot3(normal, Eye) + distance) / denominator;
        // The hit lies n * sqrt(1 + ix^2 + iy^2) from the eye, so the factor is that root. For a
        // 90 degree square lens (ix = iy = 1) it is 1.732. Taking the length makes a negative t
        // give the same value.
        CornerFactor = VectorGetX(Vector3Length(_mm_mul_ps(along, VectorReplicate(t)))) / NearPlane;
    }

    // Edge factor: 1 / cos of the half horizontal and vertical angles, at least 1.
    const FVectorXMV edges[2] = {Vector3Normalize(_mm_add_ps(minusR2, _mm_mul_ps(VectorReplicate(ix), r0))),
        Vector3Normalize(_mm_add_ps(minusR2, _mm_mul_ps(VectorReplicate(iy), r1)))};
    // An edge ray that points away from Forward (cosine 0 or less) contributes -1, so it never
    // lowers the factor below 1. For a 90 degree square lens both edges give 1.414.
    EdgeFactor = 1.0f;
    for (const FVectorXMV& edge : edges)
    {
        const float cosine = Dot3(edge, Forward);
        EdgeFactor = std::max(EdgeFactor, cosine > 0.0f ? 1.0f / cosine : -1.0f);
    }
}

void FRendererCamera::GetFrustumCorners(FVectorXMV corners[8], float nearDepth, float farDepth) const
{
    const float ix = GetInverseXScale(), iy = GetInverseYScale();
    // View-space x right and y up, in the order top-left, top-right, bottom-right, bottom-left.
    const float directions[4][2] = {{-ix, iy}, {ix, iy}, {ix, -iy}, {-ix, -iy}};
    const FVectorXMV eye = Transform.Rows[3];
    for (int i = 0; i < 4; ++i)
    {
        const FVectorXMV direction =
            Vector3Normalize(TransformVector4(InverseView, directions[i][0], directions[i][1], -1.0f, 0.0f));
        // Scaling the unit ray by nearDepth * CornerFactor places the near corners on the plane at
        // depth nearDepth. The far corners use EdgeFactor instead, so with a 90 degree square lens
        // they lie 1.414 x farDepth from the eye rather than 1.732 x.
        corners[i] = _mm_add_ps(eye, _mm_mul_ps(direction, VectorReplicate(nearDepth * CornerFactor)));
        corners[i + 4] = _mm_add_ps(eye, _mm_mul_ps(direction, VectorReplicate(farDepth * EdgeFactor)));
    }
}

void FRendererCamera::GetPickRay(float x, float y, FVectorXMV& origin, FVectorXMV& direction) const
{
    origin = Transform.Rows[3];
    // x = 0 maps to -ix (left) and y = 0 to +iy (top), while (0.5, 0.5) looks straight down view
    // -z.
    direction = Vector3Normalize(TransformVector4(
        InverseView, (2.0f * x - 1.0f) * GetInverseXScale(), (1.0f - 2.0f * y) * GetInverseYScale(), -1.0f, 0.0f));
}
