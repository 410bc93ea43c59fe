#pragma once

#include <cstdint>

struct FRendererCamera;
struct FRendererLight;

// Texels of one row of a light table that describe a light.
constexpr uint32_t LightTableRowTexels = 19;

// Writes the 19 texels of the light's row (screen bounds through the camera, range, position,
// axes, cone terms, linear colour times intensity, source size) without shadow-map data:
// regions and cascade ranges 0, both shadow matrices the identity. hasShadowView sets the flag
// 0x40. A directional light's CameraInside byte is set, a light of another type than the four
// cleared.
void WriteLightTableRow(float (*texels)[4], FRendererLight& light, const FRendererCamera& camera, bool hasShadowView);
// The lights as the lit materials read them ("IN_LightRows" and "IN_LightShadows" of their
// constant buffer "FXLightRows"): three registers a light, in the table's order, and twelve
// more for each of the first rows, which carry a shadow.
struct FMaterialLightTable
{
    static constexpr uint32_t MaxLights = 32;
    static constexpr uint32_t RowRegisters = 3;
    static constexpr uint32_t ShadowRegisters = 12;
    float Rows[MaxLights * RowRegisters][4] = {};
    float Shadows[MaxLights * ShadowRegisters][4] = {};
    uint32_t LightCount = 0;
    uint32_t ShadowedCount = 0;
};

// A light's registers from its table row (with shadow data when it has a shadow view):
// place (position, 1) / range for a light with a position, and the direction toward the light
// times 2^-40 with 0 for the directional light; the cone's axis and -cos(outer angle), both
// times the cone's sharpness ((0, 0, 0, 1) but for spot lights); the linear colour and the
// attenuation exponent; then, for a shadowed row, the position with 1 / range, (the view depth
// from which the far cascade is used, 1 for the paraboloid views), the two atlas regions and
// the two biased shadow matrices, whose first three rows hold instead, for the paraboloid
// views of point and rect lights, the unit up axis and the side and front axes of the view
// below the light (up is the world's up axis). A light whose range gives no finite 1 / range
// lights nothing.
void WriteMaterialLightRow(const float (*texels)[4], const float up[3], float (*row)[4], float (*shadow)[4]);
// sRGB to linear of one channel, negative values taken as 0.
float LightTableSRGBToLinear(float c);
