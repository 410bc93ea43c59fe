#pragma once

// What the GPU simulations (fluid and attractor system) share: the warm-up range, their
// compute shader files and the strings of their records.

#include "Core/ComPointer.h"

#include <cstdint>
#include <string>

class FArchiveRead;
class FRHIBaseShaderCB;
class FRHIComputeShader;

constexpr uint32_t GPUSimulationMinWarmupSteps = 1;
constexpr uint32_t GPUSimulationMaxWarmupSteps = 256;

// Warm-up steps as both simulations take them: [1, 256].
uint32_t ClampSimWarmupSteps(uint32_t steps);

// Loads a simulation's compiled shader file; a file that is missing or gives no compute
// shader leaves both empty and is logged under the owner's name.
bool LoadSimulationShader(const char* owner, const char* path, FComPointer<FRHIComputeShader>& shader,
    FComPointer<FRHIBaseShaderCB>& bindings);

// Replaces a shader when the path names another file that opens and compiles: the path, the
// shader and its binding state change together, or nothing changes.
bool ReplaceSimulationShader(const char* owner, const char* path, std::string& storedPath, FComPointer<FRHIComputeShader>& shader,
    FComPointer<FRHIBaseShaderCB>& bindings);
