// Volumetric lights, variant 2: drifting noise. The shaders are SYSVolumetricLights.hlsli's.
#define VOLUMETRIC_HEIGHT_FOG 0
#define VOLUMETRIC_NOISE 1
#define VOLUMETRIC_SHADOWS 0
#include "SYSVolumetricLights.hlsli"
