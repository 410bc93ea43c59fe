/*
 * Packs one renderer light into a fixed row of RGBA float texels, and unpacks such a row into
 * material-shader light rows. WriteLightTableRow writes defaults, then world-scaled range, axes,
 * linear colour and per-type data, and keeps a flags word as raw bits in texel 1's z.
 * WriteMaterialLightRow reads that word back, so both must agree on slots and bits: the low two
 * bits give the kind (0 directional, 1 spot, 2 point, 3 rect), 0x40 a shadow view, 0x80 a sized
 * source.
 */
#include "Renderer/RendererLightTableRow.h"

#include "Core/MathVector.h"
#include "Renderer/RendererCamera.h"
#include "Renderer/RendererLight.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
// A normalised row, or zero for a zero row (NaN when its length is infinite).
void Normalised(float out[4], FVectorXMV row)
{
    float v[4];
    VectorStore(v, row);
    const float lengthSquared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3];
    const float scale = lengthSquared > 0.0f ? 1.0f / std::sqrt(lengthSquared) : 0.0f;
    for (int i = 0; i < 4; ++i)
        out[i] = v[i] * scale;
}

void Set(float* texel, float x, float y, float z, float w)
{
    texel[0] = x;
    texel[1] = y;
    texel[2] = z;
    texel[3] = w;
}
} // namespace

// The standard sRGB decoding curve with negatives taken as 0; for example 0.5 decodes to about
// 0.214.
float LightTableSRGBToLinear(float c)
{
    c = std::max(c, 0.0f);
    return c <= 0.04045f ? c * 0.07739938f : std::pow(c * 0.94786733f + 0.0521327f, 2.4f);
}

void WriteLightTableRow(float (*texels)[4], FRendererLight& light, const FRendererCamera& camera, bool hasShadowView)
{
    // Defaults for what a type leaves unset: texel 0 the whole screen, texels 10 to 17 two
    // identity matrices, one matrix row per texel.
    memset(texels, 0, sizeof(float) * 4 * LightTableRowTexels);
    Set(texels[0], 0.0f, 0.0f, 1.0f, 1.0f);
    Set(texels[2], 0.0f, 0.0f, 0.0f, 1.0f);
    Set(texels[4], light.ShadowSoftness, 0.0f, -10.0f, 1.0f);
    for (int m = 0; m < 2; ++m)
        for (int r = 0; r < 4; ++r)
            texels[10 + 4 * m + r][r] = 1.0f;

    float rows[4][4];
    for (int r = 0; r < 4; ++r)
        VectorStore(rows[r], light.Transform.Rows[r]);
    // Transforming the direction (1, 1, 1) and dividing its length by sqrt 3 gives the uniform
    // scale: rows scaled by 2 without rotation give (2, 2, 2), length 3.46, scale 2, so range is
    // twice Range.
    const float diagonal[3] = {rows[0][0] + rows[1][0] + rows[2][0], rows[0][1] + rows[1][1] + rows[2][1], rows[0][2] + rows[1][2] + rows[2][2]};
    const float scale = std::sqrt(diagonal[0] * diagonal[0] + diagonal[1] * diagonal[1] + diagonal[2] * diagonal[2]) * 0.57735026f;
    const float range = light.Range * scale;

    uint32_t flags = hasShadowView ? 0x40u : 0u;
    texels[1][1] = 1.0f;
    texels[1][3] = range;
    // The unit local y axis, along whose negative a spot shines; texel 18 gets the unit local x
    // axis.
    Normalised(texels[3], light.Transform.Rows[1]);
    Normalised(texels[18], light.Transform.Rows[0]);
    const float intensity = std::max(light.Intensity, 0.0f);
    Set(texels[5], LightTableSRGBToLinear(light.Color.x) * intensity, LightTableSRGBToLinear(light.Color.y) * intensity,
        LightTableSRGBToLinear(light.Color.z) * intensity, std::clamp(light.AttenuationExp, 0.01f, 32.0f));

    const bool sized = light.SourceRadius > 0.0f || light.SourceLength > 0.0f;
    // Texel 0 becomes the screen rectangle (min x, min y, max x, max y) and texel 1's x, y the
    // depth range; the call also writes light.CameraInside.
    auto screenBounds = [&]() {
        float bounds[6];
        light.ComputeScreenBounds(camera.Eye, camera.View, camera.Projection, camera.NearPlane, bounds, light.CameraInside);
        Set(texels[0], bounds[0], bounds[1], bounds[3], bounds[4]);
        texels[1][0] = bounds[2];
        texels[1][1] = bounds[5];
    };
    switch (light.Type)
    {
    case FRLT_Spot:
    {
        flags |= 1;
        if (sized)
        {
            Set(texels[6], std::max(light.SourceRadius, 0.01f), std::max(light.SourceRadius, light.SourceLength), 0.0f, 0.0f);
            flags |= 0x80;
        }
        Set(texels[2], rows[3][0], rows[3][1], rows[3][2], 1.0f / range);
        // Full angles in degrees are halved into radians: outer 90 and inner 60 give cosines 0.707
        // and 0.866, so the sharpness is 1 / 0.159 = 6.29; nearly equal angles get 128 instead of
        // a huge or infinite reciprocal.
        const float outer = std::cos(light.OuterAngleDeg * 0.008726647f);
        const float difference = std::cos(light.InnerAngleDeg * 0.008726647f) - outer;
        texels[4][2] = outer;
        texels[4][3] = std::fabs(difference) > 6.1035e-5f ? 1.0f / difference : 128.0f;
        screenBounds();
        break;
    }
    case FRLT_Point:
        flags |= 2;
        if (sized)
        {
            Set(texels[6], std::max(light.SourceRadius, 0.01f), std::max(light.SourceRadius, light.SourceLength), 0.0f, 0.0f);
            flags |= 0x80;
        }
        Set(texels[2], rows[3][0], rows[3][1], rows[3][2], 1.0f / range);
        screenBounds();
        break;
    case FRLT_Rect:
        flags |= 3;
        Set(texels[6], std::max(light.SourceRadius, 0.01f), std::max(light.SourceLength, 0.01f), 0.0f, 0.0f);
        Set(texels[2], rows[3][0], rows[3][1], rows[3][2], 1.0f / range);
        screenBounds();
        break;
    case FRLT_Directional:
        light.CameraInside = 1;
        break;
    default:
        // A type this table does not know keeps the row's defaults and the record's.
        light.CameraInside = 0;
        break;
    }
    // Raw bits, not a converted float; WriteMaterialLightRow reads them back with memcpy.
    memcpy(&texels[1][2], &flags, 4);
}

// texels is a row from WriteLightTableRow; row receives three texels and shadow, when not null,
// eight.
void WriteMaterialLightRow(const float (*texels)[4], const float up[3], float (*row)[4], float (*shadow)[4])
{
    uint32_t flags = 0;
    memcpy(&flags, &texels[1][2], 4);
    const uint32_t kind = flags & 3u;
    const float* place = texels[2];
    const float* axis = texels[3];
    const float inverseRange = place[3];
    // The directional light's offset is its direction, far too short to attenuate: 1 - 2^-40 is 1.
    constexpr float Tiny = 1.0f / 1099511627776.0f;
    if (kind == 0u)
        Set(row[0], axis[0] * Tiny, axis[1] * Tiny, axis[2] * Tiny, 0.0f);
    else
        Set(row[0], place[0] * inverseRange, place[1] * inverseRange, place[2] * inverseRange, inverseRange);
    // For a spot, dotting this with a unit direction and adding w gives (cos - outer cos) / (inner
    // cos - outer cos), 0 at the outer edge and 1 at the inner.
    if (kind == 1u)
    {
        const float sharpness = texels[4][3];
        Set(row[1], axis[0] * sharpness, axis[1] * sharpness, axis[2] * sharpness, -texels[4][2] * sharpness);
    }
    else
        Set(row[1], 0.0f, 0.0f, 0.0f, 1.0f);
    memcpy(row[2], texels[5], sizeof(float) * 4);
    // A zero range makes the inverse infinite; the colour is then dropped.
    if (kind != 0u && !std::isfinite(inverseRange))
        Set(row[2], 0.0f, 0.0f, 0.0f, 1.0f);
    if (!shadow)
        return;
    memcpy(shadow[0], place, sizeof(float) * 4);
    // x is texel 9's y for directional lights, FLT_MAX otherwise; y is 1 for point and rect
    // lights.
    Set(shadow[1], kind == 0u ? texels[9][1] : FLT_MAX, kind >= 2u ? 1.0f : 0.0f, 0.0f, 0.0f);
    memcpy(shadow[2], texels[7], sizeof(float) * 4);
    memcpy(shadow[3], texels[8], sizeof(float) * 4);
    memcpy(shadow[4], texels[10], sizeof(float) * 4 * 8);
    if (kind >= 2u)
    {
        // The view below the light looks along the down axis; its side axis is the down axis
        // crossed with x (with z when the axis lies close to x), its front axis the down axis
        // crossed with the side, as the depth pass makes them.
        auto unit = [](double x, double y, double z, float* out) {
            const double lengthSquared = x * x + y * y + z * z;
            const double scale = lengthSquared > 1e-12 ? 1.0 / std::sqrt(lengthSquared) : 0.0;
            Set(out, float(x * scale), float(y * scale), float(z * scale), 0.0f);
        };
        unit(up[0], up[1], up[2], shadow[4]);
        const double a[3] = {-shadow[4][0], -shadow[4][1], -shadow[4][2]};
        // Crossing with x degenerates when the down axis lies along x, so z is used once its x
        // part reaches 0.9.
        if (std::fabs(a[0]) < 0.9)
            unit(0.0, a[2], -a[1], shadow[5]); // a x (1, 0, 0)
        else
            unit(a[1], -a[0], 0.0, shadow[5]); // a x (0, 0, 1)
        const double s[3] = {shadow[5][0], shadow[5][1], shadow[5][2]};
        Set(shadow[6], float(a[1] * s[2] - a[2] * s[1]), float(a[2] * s[0] - a[0] * s[2]), float(a[0] * s[1] - a[1] * s[0]), 0.0f);
        Set(shadow[7], 0.0f, 0.0f, 0.0f, 1.0f);
    }
}
