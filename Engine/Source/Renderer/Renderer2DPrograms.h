#pragma once

#include "Core/ComPointer.h"
#include "RHI/RHILinkedProgram.h"
#include "RHI/RHIRenderstate.h"

class FRHIDevice;

// The linked program of a 2D renderer: "VSMain" and the given pixel entry point of one HLSL
// text, shader model 5.1. Null when a stage does not compile or the program does not link.
FComPointer<FRHILinkedProgram> CreateRenderer2DProgram(FRHIDevice* device, const char* source, const char* pixelEntry);

// Depth test and culling off, blending on for colour and alpha alike: source x source alpha +
// destination x (1 - source alpha), or additive (source + destination).
FComPointer<FRHIRenderstate> CreateRenderer2DState(FRHIDevice* device, bool additive);

// "IN_Viewport" of the canvas renderers: maps (x, y) on the 1600 x 900 canvas to clip space.
extern const float GCanvasViewport[4];
