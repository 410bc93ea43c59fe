#pragma once

#include <cstdint>
#include <string>

// The HLSL of the scene renderer's screen passes, compiled from source at start-up. Every
// vertex shader "VSMain" takes a float4 "POSITION" of the unit square and outputs its clip
// position (x x 2 - 1, 1 - y x 2, 0, 1) with the position as UV. The scene colour's alpha
// holds a distance, the view depth that the materials write there, and 1000000 where nothing
// was drawn (sky, background).

// "PSMain": the image sampled at UV x "IN_UVScaleBias".xy + "IN_UVScaleBias".zw.
const std::string& GetSceneBackgroundShaderText();
// "PSMain": the cube "IN_Texture" along the view ray of the pixel, times "IN_SkylightForce".x.
const std::string& GetSceneSkyBoxShaderText();
// "PSMainAvg" (mean colour, smallest alpha) and "PSMainMin" (component-wise minimum) of the
// samples of the multisampled "IN_Texture".
std::string MakeSceneResolverShaderText(uint32_t sampleCount);
// "PSMainCompose" (the half-resolution colour at UV) and "PSMainDepthResolve" (the smallest
// depth of the 2 x 2 full-resolution pixels, every sample, under a half-resolution pixel).
// sampleCount 0 or 1: "IN_Depth" is a plain texture.
std::string MakeSceneComposeShaderText(uint32_t sampleCount);
// "PSBilateralX", "PSBilateralY": the 5-tap depth-aware blur of the half-resolution colour,
// masked by the distances of the full-resolution scene colour "IN_Mask" (each half-resolution
// pixel's the nearest of the full-resolution pixels under it).
const std::string& GetSceneBilateralShaderText();
