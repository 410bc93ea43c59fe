#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/NameKey.h"
#include "Filesystem/Archive.h"

#include <cstdint>
#include <unordered_map>

class FSceneGizmo;
class FSceneResource;

// A scene's object database: the named objects by the key of their name.
class FScene : public FComRefCounted
{
public:
    // Deepest nesting of gizmos a file may hold; deeper records are refused.
    static constexpr uint32_t MaximumLoadDepth = 1024;

    FScene();
    ~FScene() override;

    // A second object under a registered key is reported at level Fatal and not filed.
    bool RegisterObject(FSceneResource* object);
    void UnregisterObject(FNameKey key);
    FSceneResource* FindObject(FNameKey key) const;
    size_t GetObjectCount() const { return Objects.size(); }

    // Reads a uint32 type id and the object of that type (children included). Null, with
    // the archive marked damaged, for a type this scene cannot make or a nesting deeper
    // than MaximumLoadDepth.
    FComPointer<FSceneGizmo> CreateObjectFromArchive(FArchiveRead& archive);

private:
    std::unordered_map<FNameKey, FComPointer<FSceneResource>> Objects;
    uint32_t LoadDepth = 0;
};
