// Volumetric lights, variant 7: height fog, drifting noise, shadows from the atlas. The shaders are SYSVolumetricLights.hlsli's.
#define VOLUMETRIC_HEIGHT_FOG 1
#define VOLUMETRIC_NOISE 1
#define VOLUMETRIC_SHADOWS 1
#include "SYSVolumetricLights.hlsli"
