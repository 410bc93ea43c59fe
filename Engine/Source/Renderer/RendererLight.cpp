#include "Renderer/RendererLight.h"

#include "Core/MathRoutines.h"
#include "Core/MathVector.h"
#include "Renderer/LightVolumeMeshes.h"
#include "Renderer/RendererCamera.h"
#include "Renderer/RendererClipBounds.h"
#include "Renderer/RendererMath.h"
#include "Renderer/SceneRendererInterface.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float LightHalfDegreesToRadians = 0.008726647f;

// 1 / sqrt(value): the approximate reciprocal square root refined by one Newton step.
float ReciprocalSqrt(float value)
{
    const float estimate = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(value)));
    return estimate * (1.5f - 0.5f * value * estimate * estimate);
}

// View-space points to screen extents, for a view that looks along +z (left-handed) or -z
// (right-handed), as the projection's w column says. Depth is the distance along the view.
struct FViewProjector
{
    const FGenericMatrixXMV4x4& Projection;
    float Forward; // +1 or -1: view z of a point at depth 1
    float Near;

    FVectorXMV Project(float x, float y, float depth) const { return TransformVector4(Projection, x, y, Forward * depth, 1.0f); }
};

struct FScreenExtent
{
    float Min[3] = {1e8f, 1e8f, 1e8f};
    float Max[3] = {-1e8f, -1e8f, -1e8f};

    void AddComponent(int axis, float value)
    {
        Min[axis] = std::min(Min[axis], value);
        Max[axis] = std::max(Max[axis], value);
    }
    // A view point at depth at least the near plane's, all three components.
    void AddPoint(const FViewProjector& view, float x, float y, float depth)
    {
        float clip[4];
        VectorStore(clip, view.Project(x, y, depth));
        for (int axis = 0; axis < 3; ++axis)
            AddComponent(axis, clip[axis] / clip[3]);
    }

    // Normalised device coordinates to screen x, y (downwards) and depth, clamped to 0..1. An
    // extent without screen area (nothing beyond the near plane, or all of it off the screen)
    // is stored with its minima above its maxima, (1, 1, 1) to (0, 0, 0), which touches no tile.
    void Store(float bounds[6]) const
    {
        float low[3], high[3];
        for (int axis = 0; axis < 3; ++axis)
        {
            low[axis] = std::max(Min[axis], -1.0f);
            high[axis] = std::min(Max[axis], 1.0f);
        }
        if (!(low[0] <= high[0]) || !(low[1] <= high[1]))
        {
            bounds[0] = bounds[1] = bounds[2] = 1.0f;
            bounds[3] = bounds[4] = bounds[5] = 0.0f;
            return;
        }
        const auto clamp01 = [](float value) { return std::clamp(value, 0.0f, 1.0f); };
        bounds[0] = clamp01(0.5f + 0.5f * low[0]);
        bounds[1] = clamp01(0.5f - 0.5f * high[1]);
        bounds[2] = clamp01(low[2]);
        bounds[3] = clamp01(0.5f + 0.5f * high[0]);
        bounds[4] = clamp01(0.5f - 0.5f * low[1]);
        bounds[5] = clamp01(high[2]);
    }
};

// The screen extent of the part of a view-space sphere beyond the near plane. Along one screen
// axis the extent depends only on the sphere's circle in the plane of that axis and the view
// direction: its extremes are where the tangents from the eye touch the circle, when they touch
// it beyond the near plane, and the ends of the chord that the near plane cuts from it. Nothing
// beyond the near plane gives an empty extent.
FScreenExtent SphereExtent(const FViewProjector& view, const float centre[3], float radius)
{
    FScreenExtent extent;
    const float depth = view.Forward * centre[2];
    if (!(depth + radius > view.Near))
        return extent;
    const float nearOffset = view.Near - depth;
    const bool cut = nearOffset > -radius;
    const float chord = cut ? std::sqrt(std::max(radius * radius - nearOffset * nearOffset, 0.0f)) : 0.0f;
    for (int axis = 0; axis < 2; ++axis)
    {
        auto add = [&](float along, float pointDepth) {
            float clip[4];
            VectorStore(clip, view.Project(axis == 0 ? along : 0.0f, axis == 1 ? along : 0.0f, pointDepth));
            extent.AddComponent(axis, clip[axis] / clip[3]);
        };
        const float c = centre[axis];
        if (cut)
        {
            add(c - chord, view.Near);
            add(c + chord, view.Near);
        }
        const float lengthSquared = c * c + depth * depth;
        const float d2 = lengthSquared - radius * radius;
        if (d2 > 0.0f)
        {
            const float inverseLength = ReciprocalSqrt(lengthSquared);
            const float cosine = std::sqrt(d2) * inverseLength;
            const float sine = radius * inverseLength;
            const float tangents[2][2] = {{(c * cosine - depth * sine) * cosine, (c * sine + depth * cosine) * cosine},
                {(c * cosine + depth * sine) * cosine, (-c * sine + depth * cosine) * cosine}};
            for (const auto& point : tangents)
                if (!cut || point[1] >= view.Near)
                    add(point[0], std::max(point[1], view.Near));
        }
    }
    // The depth of the nearest and farthest points beyond the near plane.
    for (float pointDepth : {std::max(depth - radius, view.Near), depth + radius})
    {
        float clip[4];
        VectorStore(clip, view.Project(0.0f, 0.0f, pointDepth));
        extent.AddComponent(2, clip[2] / clip[3]);
    }
    return extent;
}

void SetFullScreen(float bounds[6], uint8_t& cameraInside)
{
    bounds[0] = bounds[1] = bounds[2] = 0.0f;
    bounds[3] = bounds[4] = bounds[5] = 1.0f;
    cameraInside = 1;
}

// The screen extent of the part of a convex volume beyond the near plane: its corners beyond the
// plane and the points where its edges cross it. Corners are view-space points with their depth
// in w.
struct FClippedHull
{
    const FViewProjector& View;
    FScreenExtent Extent;

    void Corner(const float a[4])
    {
        if (a[3] >= View.Near)
            Extent.AddPoint(View, a[0], a[1], a[3]);
    }
    void Edge(const float a[4], const float b[4])
    {
        if ((a[3] < View.Near) == (b[3] < View.Near))
            return;
        const float t = (View.Near - a[3]) / (b[3] - a[3]);
        Extent.AddPoint(View, a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, View.Near);
    }
};
} // namespace

FRendererLight::FRendererLight()
    : Type(FRLT_Point),
      CastsShadows(0),
      DebugMarked(0),
      ShadowHiLo(5.0f),
      ShadowSoftness(0.0f),
      Color(1.0f, 1.0f, 1.0f, 1.0f),
      Intensity(0.0f),
      AttenuationExp(2.0f),
      Range(0.0f),
      SourceRadius(0.0f),
      SourceLength(0.0f),
      InnerAngleDeg(0.0f),
      OuterAngleDeg(0.0f),
      VolumetricLight(0),
      VolumeSamplesCount(8),
      ScatteringCoef(0.5f),
      ExtinctionCoef(0.01f),
      SkyExtinctionCoef(0.9f),
      MieG(0.1f),
      HeightFog(0),
      HeightScale(0.1f),
      GroundLevel(0.0f),
      VolumetricNoise(0),
      VolumetricNoiseVelocity(0.0f, 0.0f, 0.0f),
      VolumetricNoiseFrequency(1.0f),
      VolumetricNoiseLacunarity(0.5f),
      VolumetricNoiseGain(0.1f),
      VolumetricNoiseOutputScale(1.0f),
      VolumetricNoiseOutputBias(0.0f),
      ViewDistanceSq(0.0f),
      ScreenCoverage(0.0f),
      SortKey(0.0f),
      ShadowViewIndex(-1),
      CameraInside(0)
{
}

FRendererLight& FRendererLight::operator=(const FRendererLight& other)
{
    FRendererTransformBounds::operator=(other);
    Type = other.Type;
    CastsShadows = other.CastsShadows;
    DebugMarked = other.DebugMarked;
    ShadowHiLo = other.ShadowHiLo;
    ShadowSoftness = other.ShadowSoftness;
    Color = other.Color;
    Intensity = other.Intensity;
    AttenuationExp = other.AttenuationExp;
    Range = other.Range;
    SourceRadius = other.SourceRadius;
    SourceLength = other.SourceLength;
    InnerAngleDeg = other.InnerAngleDeg;
    OuterAngleDeg = other.OuterAngleDeg;
    VolumetricLight = other.VolumetricLight;
    VolumeSamplesCount = other.VolumeSamplesCount;
    ScatteringCoef = other.ScatteringCoef;
    ExtinctionCoef = other.ExtinctionCoef;
    SkyExtinctionCoef = other.SkyExtinctionCoef;
    MieG = other.MieG;
    HeightFog = other.HeightFog;
    HeightScale = other.HeightScale;
    GroundLevel = other.GroundLevel;
    VolumetricNoise = other.VolumetricNoise;
    VolumetricNoiseVelocity = other.VolumetricNoiseVelocity;
    VolumetricNoiseFrequency = other.VolumetricNoiseFrequency;
    VolumetricNoiseLacunarity = other.VolumetricNoiseLacunarity;
    VolumetricNoiseGain = other.VolumetricNoiseGain;
    VolumetricNoiseOutputScale = other.VolumetricNoiseOutputScale;
    VolumetricNoiseOutputBias = other.VolumetricNoiseOutputBias;
    ViewDistanceSq = other.ViewDistanceSq;
    ScreenCoverage = other.ScreenCoverage;
    SortKey = other.SortKey;
    ShadowViewIndex = other.ShadowViewIndex;
    CameraInside = other.CameraInside;
    return *this;
}

float FRendererLight::GetConeRadius(float distance) const
{
    return distance * std::tan(std::min(OuterAngleDeg * LightHalfDegreesToRadians, MaxConeHalfAngle));
}

void FRendererLight::UpdateBounds(float attenuationFar)
{
    const float f = attenuationFar;
    switch (Type)
    {
    case FRLT_Spot:
    {
        // The box holds the whole light-volume cone, also for half angles beyond 45 degrees.
        const float t = GetConeRadius(f);
        LocalBoundsMin = VectorSet(-t, -f, -t, 0.0f);
        LocalBoundsMax = VectorSet(t, 0.0f, t, 0.0f);
        break;
    }
    case FRLT_Directional:
        LocalBoundsMin = VectorSet(-1.0f, -1.0f, -1.0f, 0.0f);
        LocalBoundsMax = VectorSet(1.0f, 1.0f, 1.0f, 0.0f);
        break;
    default:
        LocalBoundsMin = VectorSet(-f, -f, -f, 0.0f);
        LocalBoundsMax = VectorSet(f, f, f, 0.0f);
        break;
    }
    WorldBoundsMin = LocalBoundsMin;
    WorldBoundsMax = LocalBoundsMax;
    Transform.TransformAABB(WorldBoundsMin, WorldBoundsMax);
}

void FRendererLight::GetVolumeMatrices(FGenericMatrixXMV4x4& volumeToWorld, FGenericMatrixXMV4x4& worldToVolume) const
{
    if (Type == FRLT_Directional)
    {
        volumeToWorld = worldToVolume = MatrixIdentity();
        return;
    }
    const float across = Type == FRLT_Spot ? GetConeRadius(Range) : Range;
    volumeToWorld = MatrixMultiply(MatrixScaling(across, Range, across), Transform);
    worldToVolume = MatrixInverse(volumeToWorld);
}

void FRendererLight::ComputeScreenBounds(FVectorXMV eye, const FGenericMatrixXMV4x4& view, const FGenericMatrixXMV4x4& projection,
    float nearPlane, float bounds[6], uint8_t& cameraInside) const
{
    cameraInside = 0;
    if (Type == FRLT_Directional)
    {
        SetFullScreen(bounds, cameraInside);
        return;
    }
    // A right-handed view looks along -z: its projection's w is -z.
    const FViewProjector viewProjector{projection, VectorGetW(projection.Rows[2]) < 0.0f ? -1.0f : 1.0f, nearPlane};

    if (Type == FRLT_Spot)
    {
        // The light-volume cone. A cone reaching behind the eye covers the whole screen with the
        // camera inside: its part beyond the near plane is no bound of what it lights there, as
        // the mesh's rim is inscribed in the lit cone's circle. Corners between the eye and the
        // near plane are clipped to it.
        const float t = GetConeRadius(Range);
        const FGenericMatrixXMV4x4 toView = MatrixMultiply(MatrixMultiply(MatrixScaling(t, Range, t), Transform), view);
        const float* vertices = GetLightVolumeConeVertices();
        constexpr int VertexCount = 27;
        float corners[VertexCount][4];
        FClippedHull hull{viewProjector, {}};
        for (int i = 0; i < VertexCount; ++i)
        {
            const FVectorXMV p = TransformVector4(toView, vertices[i * 3], vertices[i * 3 + 1], vertices[i * 3 + 2], 1.0f);
            if (VectorGetW(TransformVector4(projection, VectorGetX(p), VectorGetY(p), VectorGetZ(p), 1.0f)) <= 0.0f)
            {
                SetFullScreen(bounds, cameraInside);
                return;
            }
            VectorStore(corners[i], p);
            corners[i][3] = viewProjector.Forward * corners[i][2];
            hull.Corner(corners[i]);
        }
        const uint16_t* indices = GetLightVolumeConeIndices();
        const uint32_t indexCount = GetLightVolumeConeIndexCount();
        for (uint32_t i = 0; i + 2 < indexCount; i += 3)
            for (uint32_t edge = 0; edge < 3; ++edge)
                hull.Edge(corners[indices[i + edge]], corners[indices[i + (edge + 1) % 3]]);
        hull.Extent.Store(bounds);
        return;
    }

    const float inverseRoot3 = 0.57735027f;
    const float scale = VectorGetX(Vector3Length(TransformVector4(Transform, inverseRoot3, inverseRoot3, inverseRoot3, 0.0f)));
    const float radius = scale * Range;
    const FVectorXMV position = Transform.Rows[3];
    if (VectorGetX(Vector3Length(_mm_sub_ps(eye, position))) - radius < nearPlane)
        cameraInside = 1;
    float centre[4];
    VectorStore(centre, TransformVector4(view, VectorGetX(position), VectorGetY(position), VectorGetZ(position), 1.0f));
    SphereExtent(viewProjector, centre, radius).Store(bounds);
}

bool FRendererLight::UpdateVisibility(const FRendererCamera& camera)
{
    constexpr float Negligible = 1.0f / 16384.0f;
    if (!(Color.x > 0.0f || Color.y > 0.0f || Color.z > 0.0f) || !(Intensity > Negligible))
        return false;
    if (Type == FRLT_Directional)
    {
        ViewDistanceSq = 0.0f;
        ScreenCoverage = 1.0f;
        SortKey = 0.0f;
        return true;
    }
    if (!(Range > Negligible))
        return false;
    const FRendererClipBounds bounds =
        ProjectBoxToClip(MatrixMultiply(Transform, camera.ViewProjection), LocalBoundsMin, LocalBoundsMax);
    if (bounds.Outside || bounds.IsSmallerThan(0.001f))
        return false;
    const FVectorXMV position =
        Type == FRLT_Spot ? _mm_mul_ps(_mm_add_ps(WorldBoundsMin, WorldBoundsMax), VectorReplicate(0.5f)) : Transform.Rows[3];
    const FVectorXMV offset = _mm_sub_ps(position, camera.Transform.Rows[3]);
    ViewDistanceSq = VectorGetX(Vector3Dot(offset, offset));
    ScreenCoverage = bounds.GetCoverage();
    SortKey = (2.0f - ScreenCoverage) * ViewDistanceSq;
    return true;
}

void FRendererLight::AddDebugGeometry(FSceneRendererInterface* sceneRenderer) const
{
    if (!sceneRenderer || Type == FRLT_Directional)
        return;
    const FVector4DFloat boxColor(1.0f, 1.0f, 0.0f, 1.0f);
    const FVector4DFloat volumeColor(Color.x, Color.y, Color.z, 1.0f);
    sceneRenderer->AddDebugBox(LocalBoundsMin, LocalBoundsMax, Transform, boxColor);

    FGenericMatrixXMV4x4 volumeToWorld, worldToVolume;
    GetVolumeMatrices(volumeToWorld, worldToVolume);
    const bool spot = Type == FRLT_Spot;
    const float* vertices = spot ? GetLightVolumeConeVertices() : GetLightVolumeSphereVertices();
    const uint16_t* indices = spot ? GetLightVolumeConeIndices() : GetLightVolumeSphereIndices();
    const uint32_t indexCount = spot ? GetLightVolumeConeIndexCount() : GetLightVolumeSphereIndexCount();
    auto worldPoint = [&](uint16_t index) {
        const FVectorXMV p =
            TransformVector4(volumeToWorld, vertices[index * 3], vertices[index * 3 + 1], vertices[index * 3 + 2], 1.0f);
        return FVector3DFloat(VectorGetX(p), VectorGetY(p), VectorGetZ(p));
    };
    for (uint32_t i = 0; i + 2 < indexCount; i += 3)
        for (uint32_t edge = 0; edge < 3; ++edge)
            sceneRenderer->AddDebugLine(worldPoint(indices[i + edge]), worldPoint(indices[i + (edge + 1) % 3]), volumeColor);

    const FVectorXMV position = Transform.Rows[3];
    const FVector3DFloat origin(VectorGetX(position), VectorGetY(position), VectorGetZ(position));
    if (Type == FRLT_Rect)
    {
        // The emitting rectangle's outline, SourceRadius by SourceLength in the light's x-z plane.
        const float halfX = SourceRadius, halfZ = SourceLength;
        const float corners[4][2] = {{-halfX, -halfZ}, {halfX, -halfZ}, {halfX, halfZ}, {-halfX, halfZ}};
        for (int i = 0; i < 4; ++i)
        {
            const FVectorXMV a = TransformVector4(Transform, corners[i][0], 0.0f, corners[i][1], 1.0f);
            const FVectorXMV b = TransformVector4(Transform, corners[(i + 1) % 4][0], 0.0f, corners[(i + 1) % 4][1], 1.0f);
            sceneRenderer->AddDebugLine(FVector3DFloat(VectorGetX(a), VectorGetY(a), VectorGetZ(a)),
                FVector3DFloat(VectorGetX(b), VectorGetY(b), VectorGetZ(b)), boxColor);
        }
    }
    sceneRenderer->AddDebugAxes(VectorSet(0.0f, 0.0f, 0.0f, 1.0f), Range, Transform);
}
