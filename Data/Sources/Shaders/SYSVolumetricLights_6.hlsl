// Volumetric lights, variant 6: drifting noise, shadows from the atlas. The shaders are SYSVolumetricLights.hlsli's.
#define VOLUMETRIC_HEIGHT_FOG 0
#define VOLUMETRIC_NOISE 1
#define VOLUMETRIC_SHADOWS 1
#include "SYSVolumetricLights.hlsli"
