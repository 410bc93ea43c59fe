// Factory rows of the shader stages: from HLSL text, from compiled bytecode and from a
// library export. Each stage kind has its own entries; compute shaders keep their own cache.

#include "RHI/RHIDevice.h"

#include <cstring>
#include <type_traits>

// Mixes the name keys of the source text and the entry point with the shader model copied into
// both 32-bit halves; shaderModel 0x60 contributes 0x0000006000000060. The stage type is folded in
// later by FindOrMakeStage, not here.
uint64_t FRHIDevice::ComputeShaderSourceKey(const char* source, const char* entryPoint, uint32_t shaderModel)
{
    return ComputeNameKey(source) ^ ComputeNameKey(entryPoint) ^ (uint64_t(shaderModel) << 32 | shaderModel);
}

// Hashes the export name's bytes without its terminator and mixes in the library's own key, so one
// export name in two libraries yields two keys. Both arguments must be non-null; every caller
// checks them first.
uint64_t FRHIDevice::ComputeLibraryExportKey(const FComPointer<FRHIShadersLibrary>& library, const char* exportName)
{
    return ComputeDataKey(exportName, strlen(exportName)) ^ library->GetLibraryKey();
}

// Looks the key up under CacheLock, builds on a miss without the lock, then inserts under the lock
// again. Compute shaders use ComputeShaderCache with the key as given; every other stage shares
// GraphicsShaderCache.
template <typename T, typename Make> FComPointer<T> FRHIDevice::FindOrMakeStage(int32_t type, uint64_t key, Make&& make)
{
    if (!Device)
        return nullptr;
    constexpr bool compute = std::is_same_v<T, FRHIComputeShader>;
    // Graphics stages share one map, so the type is folded into the key: identical bytecode
    // requested as a vertex shader and as a fragment shader lands on two entries.
    if constexpr (!compute)
        key ^= uint64_t(type);
    {
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        if constexpr (compute)
        {
            auto it = ComputeShaderCache.find(key);
            if (it != ComputeShaderCache.end())
                return it->second;
        }
        else
        {
            auto it = GraphicsShaderCache.find(key);
            // The type test guards the static_cast, and an entry of another type counts as a miss.
            if (it != GraphicsShaderCache.end() && it->second->GetType() == type)
                return FComPointer<T>(static_cast<T*>(it->second.Get()));
        }
    }
    // Built outside the lock; when another thread finished the same key first, its entry
    // stays and this call keeps its own object.
    FComPointer<T> shader = make();
    // A failed or empty build is returned as null and not cached, so the next call with the same
    // key tries again.
    if (!shader || shader->GetBytecode().empty())
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(CacheLock);
    if constexpr (compute)
        ComputeShaderCache.emplace(key, shader);
    else
        GraphicsShaderCache.emplace(key, FComPointer<FRHIBaseShader>(shader.Get()));
    return shader;
}

// Each row defines the source, bytecode and library factories of one stage; null or zero-sized
// input returns null before any key is hashed. The lambdas capture by reference and run only
// inside FindOrMakeStage, while the arguments are still alive.
#define FWS_DEFINE_STAGE_ROWS(Stage, ClassName, TypeId)                                                                        \
    FComPointer<ClassName> FRHIDevice::Create##Stage##ShaderFromSource(const char* source, const char* entryPoint,           \
        uint32_t shaderModel)                                                                                                  \
    {                                                                                                                          \
        if (!source || !entryPoint)                                                                                            \
            return nullptr;                                                                                                    \
        return FindOrMakeStage<ClassName>(TypeId, ComputeShaderSourceKey(source, entryPoint, shaderModel),                     \
            [&] { return MakeComPointer<ClassName>(this, source, entryPoint, shaderModel); });                                       \
    }                                                                                                                          \
    FComPointer<ClassName> FRHIDevice::Create##Stage##ShaderFromBytecode(const void* bytes, size_t size)                      \
    {                                                                                                                          \
        if (!bytes || !size)                                                                                                   \
            return nullptr;                                                                                                    \
        return FindOrMakeStage<ClassName>(TypeId, ComputeDataKey(bytes, size),                                                 \
            [&] { return MakeComPointer<ClassName>(this, bytes, size); });                                                     \
    }                                                                                                                          \
    FComPointer<ClassName> FRHIDevice::Create##Stage##ShaderFromLibrary(const FComPointer<FRHIShadersLibrary>& library,       \
        const char* exportName)                                                                                                \
    {                                                                                                                          \
        if (!library || !exportName)                                                                                           \
            return nullptr;                                                                                                    \
        return FindOrMakeStage<ClassName>(TypeId, ComputeLibraryExportKey(library, exportName),                                \
            [&] { return MakeComPointer<ClassName>(this, library.Get(), exportName); });                                       \
    }

// The Compute row takes FindOrMakeStage's compute branch, so its keys skip the type fold and are
// stored in ComputeShaderCache.
FWS_DEFINE_STAGE_ROWS(Vertex, FRHIVertexShader, FRHIRT_VertexShader)
FWS_DEFINE_STAGE_ROWS(Hull, FRHIHullShader, FRHIRT_HullShader)
FWS_DEFINE_STAGE_ROWS(Domain, FRHIDomainShader, FRHIRT_DomainShader)
FWS_DEFINE_STAGE_ROWS(Geometry, FRHIGeometryShader, FRHIRT_GeometryShader)
FWS_DEFINE_STAGE_ROWS(Fragment, FRHIFragmentShader, FRHIRT_FragmentShader)
FWS_DEFINE_STAGE_ROWS(Compute, FRHIComputeShader, FRHIRT_ComputeShader)

#undef FWS_DEFINE_STAGE_ROWS
