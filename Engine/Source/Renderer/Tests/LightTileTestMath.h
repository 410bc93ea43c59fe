#pragma once

// The double-precision camera and light volumes of the light-tile tests: which pixels' view
// rays meet the space a light lights, ray by ray.

#include "RecordTestMath.h"
#include "Renderer/LightVolumeMeshes.h"
#include "Renderer/RendererCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// A camera of the tile tests in double precision: its eye and its forward, up and right axes
// in world space (right = forward x up for a right-handed camera, up x forward for a
// left-handed one), the tangent of half its vertical angle, its aspect and clipping planes.
struct FDCamera
{
    FDVec Eye, Forward, Up, Right;
    double TanHalfY, Aspect, Near, Far;

    FDVec Direction(double right, double up, double forward) const
    {
        FDVec v{};
        for (int k = 0; k < 3; ++k)
            v[k] = right * Right[k] + up * Up[k] + forward * Forward[k];
        return v;
    }
    FDVec Point(double right, double up, double depth) const
    {
        FDVec p = Direction(right, up, depth);
        for (int k = 0; k < 3; ++k)
            p[k] += Eye[k];
        p[3] = 1.0;
        return p;
    }
    // A world direction, and a world point, in the camera's frame: along its right, up and
    // forward axes.
    FDVec LocalDirection(const FDVec& v) const { return {DDot3(v, Right), DDot3(v, Up), DDot3(v, Forward), 0.0}; }
    FDVec Local(const FDVec& p) const { return LocalDirection(DSubtract(p, Eye)); }
    // The ray through the centre of pixel (x, y) of a width x height frame, scaled so that its
    // step along the forward axis is 1: the point at depth t is Eye + t x the ray.
    FDVec PixelRay(uint32_t x, uint32_t y, uint32_t width, uint32_t height) const
    {
        const double right = (2.0 * (x + 0.5) / width - 1.0) * TanHalfY * Aspect;
        const double up = (1.0 - 2.0 * (y + 0.5) / height) * TanHalfY;
        return Direction(right, up, 1.0);
    }
};

// The space a light lights: a ball, for a spot light only the part of it within the cone of
// half angle acos(CosHalfAngle) around the beam.
struct FDLightVolume
{
    FDVec Centre;
    double Radius = 0.0;
    bool Cone = false;
    FDVec Beam{};
    double CosHalfAngle = 0.0;

    bool Holds(const FDVec& offset) const
    {
        const double lengthSquared = DDot3(offset, offset), slack = 1e-9 * Radius;
        if (lengthSquared > Radius * Radius + slack)
            return false;
        return !Cone || DDot3(offset, Beam) >= std::sqrt(lengthSquared) * CosHalfAngle - slack;
    }

    // Whether the ray eye + t ray meets the volume for some depth t from near to far: every
    // boundary of the set of such t is a root of the ball's or the cone's equation, so testing
    // the roots, the ends and the midpoints between them decides it.
    bool MetBy(const FDVec& eye, const FDVec& ray, double nearDepth, double farDepth) const
    {
        const FDVec w = DSubtract(eye, Centre);
        // The two ends and at most five roots.
        double at[7] = {nearDepth, farDepth};
        size_t count = 2;
        auto roots = [&](double a, double b, double c) {
            if (std::fabs(a) < 1e-14)
            {
                if (std::fabs(b) > 1e-14)
                    at[count++] = -c / b;
                return;
            }
            const double discriminant = b * b - 4.0 * a * c;
            if (discriminant < 0.0)
                return;
            const double root = std::sqrt(discriminant);
            at[count++] = (-b - root) / (2.0 * a);
            at[count++] = (-b + root) / (2.0 * a);
        };
        const double vv = DDot3(ray, ray), wv = DDot3(w, ray), ww = DDot3(w, w);
        roots(vv, 2.0 * wv, ww - Radius * Radius);
        if (Cone)
        {
            const double wb = DDot3(w, Beam), vb = DDot3(ray, Beam), c2 = CosHalfAngle * CosHalfAngle;
            roots(0.0, vb, wb);
            roots(vb * vb - c2 * vv, 2.0 * (wb * vb - c2 * wv), wb * wb - c2 * ww);
        }
        double inside[7];
        size_t insideCount = 0;
        for (size_t i = 0; i < count; ++i)
            if (at[i] >= nearDepth && at[i] <= farDepth)
                inside[insideCount++] = at[i];
        std::sort(inside, inside + insideCount);
        for (size_t i = 0; i < insideCount; ++i)
        {
            const double t = inside[i], middle = i + 1 < insideCount ? 0.5 * (t + inside[i + 1]) : t;
            for (double s : {t, middle})
                if (Holds({w[0] + s * ray[0], w[1] + s * ray[1], w[2] + s * ray[2], 0.0}))
                    return true;
        }
        return false;
    }
};

// The camera of a view placed by `placement` (looking along its x axis, up along y when
// right-handed, along z when left-handed, as FRendererCamera::UpdateMatrices places it).
inline FDCamera DCameraOf(const FDMat& placement, bool rightHanded, double fovDegrees, double aspect, double nearPlane, double farPlane)
{
    FDCamera view;
    view.Eye = placement[3];
    view.Forward = DNormalize(DTransform({1, 0, 0, 0}, placement));
    view.Up = DNormalize(DTransform(rightHanded ? FDVec{0, 1, 0, 0} : FDVec{0, 0, 1, 0}, placement));
    view.Right = rightHanded ? DCross(view.Forward, view.Up) : DCross(view.Up, view.Forward);
    view.TanHalfY = std::tan(fovDegrees * M_PI / 360.0);
    view.Aspect = aspect;
    view.Near = nearPlane;
    view.Far = farPlane;
    return view;
}

// The engine's camera that DCameraOf describes.
inline FRendererCamera CameraOf(const FDMat& placement, bool rightHanded, double fovDegrees, double aspect, double nearPlane, double farPlane)
{
    FRendererCamera camera;
    camera.SetCoordinateSystem(rightHanded);
    camera.FOV = float(fovDegrees);
    camera.Aspect = float(aspect);
    camera.NearPlane = float(nearPlane);
    camera.FarPlane = float(farPlane);
    camera.Transform = ToFloatMatrix(placement);
    camera.UpdateMatrices();
    return camera;
}

// The smallest view depth of a vertex of the light-volume cone fitted to a spot light: the unit
// cone scaled by (t, range, t), t = range x tan(min(half the outer angle, 89 degrees)), then
// placed by the light's transform.
inline double ConeMeshNearestDepth(const FDCamera& camera, const FDMat& transform, double range, double outerAngle)
{
    const double t = range * std::tan(std::min(outerAngle * M_PI / 360.0, 89.0 * M_PI / 180.0));
    const float* vertices = GetLightVolumeConeVertices();
    double nearest = 1e300;
    for (int i = 0; i < 27; ++i)
    {
        const FDVec p = DTransform({vertices[i * 3] * t, vertices[i * 3 + 1] * range, vertices[i * 3 + 2] * t, 1.0}, transform);
        nearest = std::min(nearest, camera.Local(p)[2]);
    }
    return nearest;
}

// The nearest and farthest view depths of a volume's points. Depth is linear, so over a spot
// light's ball-and-cone it is extreme at the apex, on the rim circle where the cone meets the
// sphere, or at the sphere's point straight along or against the view when that lies within
// the cone.
inline void VolumeDepths(const FDCamera& camera, const FDLightVolume& volume, double& nearest, double& farthest)
{
    const double centre = camera.Local(volume.Centre)[2], radius = volume.Radius;
    if (!volume.Cone)
    {
        nearest = centre - radius;
        farthest = centre + radius;
        return;
    }
    const double along = DDot3(volume.Beam, camera.Forward), across = std::sqrt(std::max(1.0 - along * along, 0.0));
    const double sine = std::sqrt(std::max(1.0 - volume.CosHalfAngle * volume.CosHalfAngle, 0.0));
    const double rimLow = volume.CosHalfAngle * along - sine * across, rimHigh = volume.CosHalfAngle * along + sine * across;
    nearest = centre + radius * std::min({0.0, rimLow, -along >= volume.CosHalfAngle ? -1.0 : 1.0});
    farthest = centre + radius * std::max({0.0, rimHigh, along >= volume.CosHalfAngle ? 1.0 : -1.0});
}
