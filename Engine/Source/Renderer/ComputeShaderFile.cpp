/*
 * Loads compute shader bytecode through the running application's filesystem and device, and can
 * pair the shader with a binding state made from it.
 */
#include "Renderer/ComputeShaderFile.h"

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIDevice.h"

#include <vector>

FComPointer<FRHIComputeShader> LoadComputeShader(const char* path)
{
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    std::vector<uint8_t> bytes;
    // A missing path, device or filesystem short-circuits before the file is read.
    if (!path || !device || !files || !files->ReadWholeFile(path, bytes) || bytes.empty())
        return nullptr;
    return device->CreateComputeShaderFromBytecode(bytes.data(), bytes.size());
}

bool LoadComputeShaderFile(const char* path, FComPointer<FRHIComputeShader>& shader, FComPointer<FRHIBaseShaderCB>& bindings)
{
    // Cleared first so that every failure path, the early return included, leaves bindings empty.
    bindings.Reset();
    shader = LoadComputeShader(path);
    if (!shader)
        return false;
    shader->CreateBindingState(bindings);
    if (!bindings)
    {
        shader.Reset();
        return false;
    }
    return true;
}
