// Volumetric lights, variant 0: no height fog, noise or shadows. The shaders are SYSVolumetricLights.hlsli's.
#define VOLUMETRIC_HEIGHT_FOG 0
#define VOLUMETRIC_NOISE 0
#define VOLUMETRIC_SHADOWS 0
#include "SYSVolumetricLights.hlsli"
