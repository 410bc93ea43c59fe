#pragma once

#include "Core/ComPointer.h"

class FRHIComputeShader;
class FRHIBaseShaderCB;

// Loads a compiled compute shader file ("Shaders/<Name>.efo.dx11") through the application's
// filesystem and makes a binding state for it. On failure (no device, no file, an empty file or
// bytecode that gives no compute shader) both pointers are left empty.
bool LoadComputeShaderFile(const char* path, FComPointer<FRHIComputeShader>& shader, FComPointer<FRHIBaseShaderCB>& bindings);
