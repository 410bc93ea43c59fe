/*
 * Builds the pieces the 2D renderers share: a linked program from one shader source, and a render
 * state with depth and culling off and either alpha or additive blending. Both functions return
 * null when the device is null.
 */
#include "Renderer/Renderer2DPrograms.h"

#include "Core/Log.h"
#include "RHI/RHIDevice.h"

// Read as scale (x, y) then offset (x, y): canvas x 0, 800 and 1600 give -1, 0 and 1, and y 0 and
// 900 give 1 and -1, so canvas y points down.
const float GCanvasViewport[4] = {2.0f / 1600.0f, -2.0f / 900.0f, -1.0f, 1.0f};

FComPointer<FRHILinkedProgram> CreateRenderer2DProgram(FRHIDevice* device, const char* source, const char* pixelEntry)
{
    if (!device)
        return nullptr;
    FComPointer<FRHIVertexShader> vertex = device->CreateVertexShaderFromSource(source, "VSMain", FRHISM_SM51);
    FComPointer<FRHIFragmentShader> fragment = device->CreateFragmentShaderFromSource(source, pixelEntry, FRHISM_SM51);
    // Both stages compile before anything is linked; if either fails the caller gets null, never a
    // program with one stage missing.
    if (!vertex || !fragment)
        return nullptr;
    FComPointer<FRHILinkedProgram> program = device->CreateLinkedProgram();
    program->SetVertexShader(vertex.Get());
    program->SetFragmentShader(fragment.Get());
    // The program is returned only when Link succeeds.
    return program->Link() ? program : nullptr;
}

FComPointer<FRHIRenderstate> CreateRenderer2DState(FRHIDevice* device, bool additive)
{
    if (!device)
        return nullptr;
    FComPointer<FRHIRenderstate> state = device->CreateRenderstate();
    state->SetDepthEnable(false);
    state->SetDepthWriteEnable(false);
    state->SetCullMode(FRHICM_None);
    if (additive)
        state->SetBlend(0, true, FRHIBF_One, FRHIBF_One, FRHIBO_Add, FRHIBF_One, FRHIBF_One, FRHIBO_Add, 15);
    else
        state->SetBlend(0, true, FRHIBF_SrcAlpha, FRHIBF_InvSrcAlpha, FRHIBO_Add, FRHIBF_SrcAlpha, FRHIBF_InvSrcAlpha, FRHIBO_Add, 15);
    return state;
}
