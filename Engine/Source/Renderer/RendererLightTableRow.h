#pragma once

#include <cstdint>

struct FRendererCamera;
struct FRendererLight;

// Texels of one row of a light table that describe a light.
constexpr uint32_t LightTableRowTexels = 19;

// Writes the 19 texels of the light's row (screen bounds through the camera, range, position,
// axes, cone terms, linear colour times intensity, source size) without shadow-map data:
// regions and cascade ranges 0, both shadow matrices the identity. hasShadowView sets the flag
// 0x40. A directional light's CameraInside byte is set.
void WriteLightTableRow(float (*texels)[4], FRendererLight& light, const FRendererCamera& camera, bool hasShadowView);
// sRGB to linear of one channel, negative values taken as 0.
float LightTableSRGBToLinear(float c);
