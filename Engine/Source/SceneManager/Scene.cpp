#include "SceneManager/Scene.h"

#include "Core/Log.h"
#include "SceneManager/SceneGizmo.h"

FScene::FScene() = default;

FScene::~FScene() = default;

bool FScene::RegisterObject(FSceneResource* object)
{
    if (!Objects.emplace(object->NameKey, FComPointer<FSceneResource>(object)).second)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Object with specified hash already in database !");
        return false;
    }
    return true;
}

void FScene::UnregisterObject(FNameKey key)
{
    Objects.erase(key);
}

FSceneResource* FScene::FindObject(FNameKey key) const
{
    auto it = Objects.find(key);
    return it == Objects.end() ? nullptr : it->second.Get();
}

FComPointer<FSceneGizmo> FScene::CreateObjectFromArchive(FArchiveRead& archive)
{
    uint32_t type = 0;
    archive.ReadValue(type);
    if (archive.IsDamaged() || type != FSRT_Gizmo || LoadDepth >= MaximumLoadDepth)
    {
        archive.MarkDamaged();
        return nullptr;
    }
    ++LoadDepth;
    FComPointer<FSceneGizmo> object;
    object.Attach(new FSceneGizmo(this, archive, type, "", true));
    --LoadDepth;
    return object;
}
