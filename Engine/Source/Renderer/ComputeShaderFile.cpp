#include "Renderer/ComputeShaderFile.h"

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIComputeShader.h"
#include "RHI/RHIDevice.h"

#include <vector>

bool LoadComputeShaderFile(const char* path, FComPointer<FRHIComputeShader>& shader, FComPointer<FRHIBaseShaderCB>& bindings)
{
    shader.Reset();
    bindings.Reset();
    FApplication* application = FApplication::Get();
    FRHIDevice* device = application ? application->GetDevice() : nullptr;
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    std::vector<uint8_t> bytes;
    if (!path || !device || !files || !files->ReadWholeFile(path, bytes) || bytes.empty())
        return false;
    shader = device->CreateComputeShaderFromBytecode(bytes.data(), bytes.size());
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
