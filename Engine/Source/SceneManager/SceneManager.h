#pragma once

#include "Core/ComRefCounted.h"

#include <mutex>

// The scene manager: the scene cache and the system compute shaders of the scene model.
class FSceneManager : public FComRefCounted
{
public:
    FSceneManager();
    ~FSceneManager() override;

    // Builds the system compute shaders "Shaders/SYSComputeMorphs.efo.dx11",
    // "Shaders/SYSExtractData.efo.dx11" and "Shaders/SYSComputeSkin.efo.dx11". Compute
    // shaders cannot be built before the shader layer exists, so none is made yet and Init
    // succeeds with the slots empty.
    bool Init();
    // Does nothing.
    void Update(float frameDelta);
    // Releases the system compute shaders.
    void Shutdown();

private:
    std::recursive_mutex SceneCacheLock;
};
