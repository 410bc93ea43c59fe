#pragma once

#include <cstdint>
#include <string>

// The HLSL of the scene renderer's screen passes, compiled from source at start-up. Every
// vertex shader "VSMain" takes a float4 "POSITION" of the unit square and outputs its clip
// position (x x 2 - 1, 1 - y x 2, 0, 1) with the position as UV. The scene colour's alpha
// holds what the materials write there (their opacity, 1 where opaque), and 1000000 where
// nothing was drawn (sky, background); the passes that need the scene's distance take it from
// the depth, as the view depth |z| of the view space through "IN_DepthToViewDepth" (rows 2
// and 3 of the inverse projection, z and w: (m22, m32, m23, m33)).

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
// masked by the half-resolution depth "IN_Mask" (each pixel's the nearest of the full-resolution
// pixels under it).
const std::string& GetSceneBilateralShaderText();
// "PSMainDistance": alpha = the view depth of the single-sample depth "IN_Depth" at the pixel,
// 1000000 where it holds the far plane's depth (nothing drawn); the colour is not written.
const std::string& GetSceneDistanceShaderText();
