// Volumetric lights, variant 5: height fog, shadows from the atlas. The shaders are SYSVolumetricLights.hlsli's.
#define VOLUMETRIC_HEIGHT_FOG 1
#define VOLUMETRIC_NOISE 0
#define VOLUMETRIC_SHADOWS 1
#include "SYSVolumetricLights.hlsli"
