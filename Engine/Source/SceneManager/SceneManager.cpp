#include "SceneManager/SceneManager.h"

FSceneManager::FSceneManager() = default;

FSceneManager::~FSceneManager() = default;

bool FSceneManager::Init()
{
    return true;
}

void FSceneManager::Update(float frameDelta)
{
}

void FSceneManager::Shutdown()
{
}
