#pragma once

#include "Core/ComPointer.h"

class FRHIComputeShader;
class FRHIBaseShaderCB;

// Loads a compiled compute shader file ("Shaders/<Name>.efo.dx11") through the application's
// filesystem. Null without a device, for a missing or empty file and for bytecode that gives no
// compute shader.
FComPointer<FRHIComputeShader> LoadComputeShader(const char* path);
// The shader of LoadComputeShader with a binding state made for it. On failure (also when no
// binding state can be made) both pointers are left empty.
bool LoadComputeShaderFile(const char* path, FComPointer<FRHIComputeShader>& shader, FComPointer<FRHIBaseShaderCB>& bindings);
