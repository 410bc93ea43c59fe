#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneFileHeader.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class FRHIComputeShader;
class FRHIBaseShaderCB;

// The scene model's subsystem: the system compute shaders that deform meshes, and the scene
// cache, which shares one FScene per path key among all who load that path.
class FSceneManager : public FComRefCounted
{
public:
    FSceneManager();
    ~FSceneManager() override;

    // Builds the system compute shaders "Shaders/SYSComputeMorphs.efo.dx11",
    // "Shaders/SYSExtractData.efo.dx11" and "Shaders/SYSComputeSkin.efo.dx11", in this order;
    // false at the first that cannot be made (the later ones stay empty).
    bool Init();
    // Does nothing.
    void Update(float frameDelta);
    // Releases the system compute shaders; scenes go with their last reference.
    void Shutdown();

    // The cached scene of the path (in whatever state its load is), or a new one, cached and
    // started (as a task when async). Never fails: a missing file gives an empty scene. The
    // loader and creator of the call that creates the scene are kept by address.
    void LoadScene(FComPointer<FScene>& scene, const char* path, bool async, const FSceneCustomResourceLoader* loader,
                   const FSceneCustomResourceCreator* creator);
    // Called by a scene's destructor.
    void RemoveScene(FScene* scene);
    // The header of a scene file without loading it; empty when the file cannot be opened
    // or its header is damaged.
    FSceneFileHeader ReadSceneHeader(const char* path);
    // Whether a cached scene whose load has finished reports unsaved changes.
    bool HasUnsavedScenes();
    // Holds a reference to every cached scene in the scene list until ReleaseSceneList.
    void AcquireSceneList();
    void ReleaseSceneList();
    const std::vector<FScene*>& GetSceneList() const { return SceneList; }
    size_t GetCachedSceneCount();

    const FComPointer<FRHIComputeShader>& GetMorphShader() const { return MorphShader; }
    const FComPointer<FRHIBaseShaderCB>& GetMorphBindings() const { return MorphBindings; }
    const FComPointer<FRHIComputeShader>& GetExtractShader() const { return ExtractShader; }
    const FComPointer<FRHIBaseShaderCB>& GetExtractBindings() const { return ExtractBindings; }
    const FComPointer<FRHIComputeShader>& GetSkinShader() const { return SkinShader; }
    const FComPointer<FRHIBaseShaderCB>& GetSkinBindings() const { return SkinBindings; }

private:
    // Appends every cached scene that is not being destroyed, each with a new reference,
    // under the cache lock.
    void ReferenceCachedScenes(std::vector<FScene*>& scenes);

    FComPointer<FRHIComputeShader> MorphShader;
    FComPointer<FRHIBaseShaderCB> MorphBindings;
    FComPointer<FRHIComputeShader> ExtractShader;
    FComPointer<FRHIBaseShaderCB> ExtractBindings;
    FComPointer<FRHIComputeShader> SkinShader;
    FComPointer<FRHIBaseShaderCB> SkinBindings;

    // Guards only the cache.
    std::recursive_mutex SceneCacheLock;
    // Plain pointers: a scene lives as long as its users hold it and takes itself out.
    std::map<uint64_t, FScene*> SceneCache;
    std::vector<FScene*> SceneList;
};
