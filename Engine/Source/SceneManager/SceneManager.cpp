#include "SceneManager/SceneManager.h"

#include "Application/Application.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHIBaseShaderCB.h"
#include "RHI/RHIComputeShader.h"
#include "Renderer/ComputeShaderFile.h"

FSceneManager::FSceneManager() = default;

FSceneManager::~FSceneManager() = default;

bool FSceneManager::Init()
{
    struct FSystemShader
    {
        const char* Path;
        FComPointer<FRHIComputeShader>& Shader;
        FComPointer<FRHIBaseShaderCB>& Bindings;
    };
    const FSystemShader shaders[] = {
        {"Shaders/SYSComputeMorphs.efo.dx11", MorphShader, MorphBindings},
        {"Shaders/SYSExtractData.efo.dx11", ExtractShader, ExtractBindings},
        {"Shaders/SYSComputeSkin.efo.dx11", SkinShader, SkinBindings},
    };
    for (const FSystemShader& system : shaders)
    {
        system.Shader = LoadComputeShader(system.Path);
        if (!system.Shader)
            return false;
        // A shader without a binding state does not fail Init: only a missing shader does.
        system.Shader->CreateBindingState(system.Bindings);
        // Its pipeline is compiled now rather than at its first dispatch, which comes in the
        // middle of a frame (a blend shape's first non-zero weight); one that cannot be made
        // here is tried again there.
        system.Shader->CreatePipelineState();
    }
    return true;
}

void FSceneManager::Update(float frameDelta)
{
}

void FSceneManager::Shutdown()
{
    MorphShader.Reset();
    MorphBindings.Reset();
    ExtractShader.Reset();
    ExtractBindings.Reset();
    SkinShader.Reset();
    SkinBindings.Reset();
}

void FSceneManager::LoadScene(FComPointer<FScene>& scene, const char* path, bool async, const FSceneCustomResourceLoader* loader,
                              const FSceneCustomResourceCreator* creator)
{
    const uint64_t key = ComputePathKey(path);
    FComPointer<FScene> created;
    {
        std::lock_guard<std::recursive_mutex> lock(SceneCacheLock);
        FScene*& entry = SceneCache[key];
        // A scene whose count reached 0 is on its way out (its destructor waits for this
        // lock to take it out): it is replaced, never handed out again.
        if (entry && entry->TryAddRef())
        {
            FComPointer<FScene> cached;
            cached.Attach(entry);
            scene = cached;
            return;
        }
        created.Attach(new FScene(loader, creator));
        created->Manager = this;
        entry = created.Get();
    }
    created->Start(path ? path : "", async);
    scene = created;
}

void FSceneManager::RemoveScene(FScene* scene)
{
    std::lock_guard<std::recursive_mutex> lock(SceneCacheLock);
    for (auto it = SceneCache.begin(); it != SceneCache.end(); ++it)
    {
        if (it->second == scene)
        {
            SceneCache.erase(it);
            return;
        }
    }
}

FSceneFileHeader FSceneManager::ReadSceneHeader(const char* path)
{
    FSceneFileHeader header;
    FApplication* application = FApplication::Get();
    FFileSystemManager* files = application ? application->GetFileSystemManager() : nullptr;
    FComPointer<FArchiveRead> archive = files ? files->OpenArchiveRead(path) : nullptr;
    if (!archive)
        return header;
    uint32_t marker = 0;
    archive->ReadValue(marker);
    if (!header.Load(*archive))
        return FSceneFileHeader();
    return header;
}

void FSceneManager::ReferenceCachedScenes(std::vector<FScene*>& scenes)
{
    std::lock_guard<std::recursive_mutex> lock(SceneCacheLock);
    scenes.reserve(scenes.size() + SceneCache.size());
    // A scene whose count reached 0 is being destroyed: it is passed over.
    for (const auto& [key, scene] : SceneCache)
        if (scene && scene->TryAddRef())
            scenes.push_back(scene);
}

bool FSceneManager::HasUnsavedScenes()
{
    // The scenes are asked outside the lock, each held by a reference of its own, so none is
    // destroyed while it is asked and the cache is never walked unguarded.
    std::vector<FScene*> scenes;
    ReferenceCachedScenes(scenes);
    bool unsaved = false;
    for (FScene* scene : scenes)
    {
        // A scene still loading is being filled on another thread and has nothing of its
        // own to save yet.
        if (!unsaved && scene->GetLoadedCounter() != 0)
            unsaved = scene->HasUnsavedChanges();
        scene->Release();
    }
    return unsaved;
}

void FSceneManager::AcquireSceneList()
{
    ReferenceCachedScenes(SceneList);
}

void FSceneManager::ReleaseSceneList()
{
    std::vector<FScene*> held;
    held.swap(SceneList);
    for (FScene* scene : held)
        scene->Release();
}

size_t FSceneManager::GetCachedSceneCount()
{
    std::lock_guard<std::recursive_mutex> lock(SceneCacheLock);
    size_t count = 0;
    for (const auto& [key, scene] : SceneCache)
        count += scene ? 1 : 0;
    return count;
}
