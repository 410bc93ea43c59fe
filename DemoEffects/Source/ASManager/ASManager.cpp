#include "ASManager/ASManager.h"

namespace
{
FASManager* GInstance = nullptr;
}

void FASManager::CreateInstance()
{
    if (!GInstance)
        GInstance = new FASManager;
}

FASManager** FASManager::GetInstance()
{
    return &GInstance;
}

void FASManager::DestroyInstance()
{
    if (GInstance)
    {
        GInstance->Release();
        GInstance = nullptr;
    }
}
