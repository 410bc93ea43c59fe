// Volumetric lights, variant 1: height fog. The shaders are SYSVolumetricLights.hlsli's.
#define VOLUMETRIC_HEIGHT_FOG 1
#define VOLUMETRIC_NOISE 0
#define VOLUMETRIC_SHADOWS 0
#include "SYSVolumetricLights.hlsli"
