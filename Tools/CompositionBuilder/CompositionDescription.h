#pragma once

#include "CompositionBuilder/PictureMaker.h"

#include <string>
#include <vector>

class FDemoPlayer;

// Reads a composition's text description (XML) into the player's effects, created through
// the player as the engine creates them, and lists the pictures it asks for:
//
//   <Composition headerWord="6.66">
//     <Picture file="Images/Dawn.png" kind="gradient" width="512" height="288"
//              colors="1A2A6C FDBB2D FFE8A0" shape="0.5 0.6 0.1"/>
//     <Effect type="Image" start="0" end="480" route="0" fadeIn="2" fadeInEasing="2"
//             fadeOut="1" fadeOutEasing="1" path="Images/Dawn.png">
//       <Value parameter="Rect" value="0 0 1 1"/>
//       <Key parameter="Color" frame="30" value="1 1 1 1"/>
//     </Effect>
//   </Composition>
//
// Effect types "Image", "Text" (text, font, size, italic, bold), "Video" (path, speed),
// "GlobalPostprocess" (passThru, tonemapper 0 to 5, bloomClamp, fftBloom, colorLUT; the
// animated settings such as "Exposure" or "GlobalSaturation" by Value and Key) and "Shader"
// (path of the ".efx" description, read through the effect from the application's file
// system beside its compiled effect; postprocessing, clearCustomTargets, depthOfField, fxaa,
// fxaaLuma and the post-processing settings; the description's parameters by their UI names)
// and "Scene" (scene, camera, timeScale, timeOffset, background as four numbers, script: the
// path of a script the builder compiles, whose per-frame functions the player calls; compute: the
// path of a compute description whose passes and tweakables the record takes, and the
// post-processing settings; fog and ambient occlusion by parameter names such as "Density");
// frames at 30 a second; a Value or Key of an integer parameter is one whole number, of a
// vector or colour parameter four numbers, of any other one number; colours as hexadecimal
// RRGGBB or RRGGBBAA. Every file the effects name must be there: a shader effect's description
// and compiled effect, a scene player's scene, script and compute description, an image or
// video, a colour lookup table (an image may also be a Picture of the description). False,
// with the reason in error, for anything it does not understand or cannot find.
bool ReadCompositionDescription(const std::string& text, FDemoPlayer& player, std::vector<FPictureRequest>& pictures,
                                std::string& error);
