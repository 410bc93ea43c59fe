/*
 * Shared helpers for the GPU simulations: warm-up steps clamped to a fixed range, and compiled
 * compute shader loading that logs under the caller's name, either into empty slots or as an
 * all-or-nothing swap of an existing shader.
 */
#include "Player/GPUSimulation.h"

#include "Core/Log.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "Renderer/ComputeShaderFile.h"

#include <algorithm>

uint32_t ClampSimWarmupSteps(uint32_t steps)
{
    return std::clamp(steps, GPUSimulationMinWarmupSteps, GPUSimulationMaxWarmupSteps);
}

bool LoadSimulationShader(const char* owner, const char* path, FComPointer<FRHIComputeShader>& shader,
    FComPointer<FRHIBaseShaderCB>& bindings)
{
    if (LoadComputeShaderFile(path, shader, bindings))
        return true;
    LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "%s: compute shader \"%s\" is missing or does not compile; the simulation will not run",
        owner, path ? path : "");
    return false;
}

bool ReplaceSimulationShader(const char* owner, const char* path, std::string& storedPath, FComPointer<FRHIComputeShader>& shader,
    FComPointer<FRHIBaseShaderCB>& bindings)
{
    // A null path, or one naming the stored file, leaves everything as it is and reports false
    // without touching the disk.
    if (!path || FFileSystemManager::ComparePaths(path, storedPath.c_str()))
        return false;
    // Loading into locals means a failed load cannot clear the shader in use; path, shader and
    // binding state change together only after success.
    FComPointer<FRHIComputeShader> newShader;
    FComPointer<FRHIBaseShaderCB> newBindings;
    if (!LoadComputeShaderFile(path, newShader, newBindings))
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "%s: compute shader \"%s\" is missing or does not compile; the old one stays",
            owner, path);
        return false;
    }
    storedPath = path;
    shader = newShader;
    bindings = newBindings;
    return true;
}
