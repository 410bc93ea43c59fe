// Volumetric lights, variant 3: height fog, drifting noise. The shaders are SYSVolumetricLights.hlsli's.
#define VOLUMETRIC_HEIGHT_FOG 1
#define VOLUMETRIC_NOISE 1
#define VOLUMETRIC_SHADOWS 0
#include "SYSVolumetricLights.hlsli"
