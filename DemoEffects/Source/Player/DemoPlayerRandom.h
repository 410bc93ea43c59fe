#pragma once

#include "Renderer/RendererRandom15.h"

// The player's one generator of 15-bit values, 0 to 32767 (the range the shader inputs
// "IN_Randoms" and "IN_IRandoms" are made for): the shader effect, its attractor systems and
// the scene player draw from it in the order they render. It starts from the same seed in
// every run, so a played composition feeds its shaders the same values. Main thread only.
FRendererRandom15& GetDemoPlayerRandom();
