#pragma once

#include "Core/ComRefCounted.h"
#include "Core/NameKey.h"
#include "Filesystem/Archive.h"

#include <cstdint>
#include <string>

// Type ids of scene objects; they are also written into scene files.
enum FSceneResourceType : uint32_t
{
    FSRT_ResourceBase = 0,
    FSRT_Gizmo = 1,
    FSRT_Mesh = 2,
    FSRT_Light = 3,
    FSRT_Camera = 4,
    FSRT_VolumeBase = 5,
    FSRT_VolumeFog = 6,
    FSRT_VolumePostprocessing = 7,
    FSRT_Material = 8,
    FSRT_MeterialTweakable = 9,
    FSRT_Custom = 1000,
};

// Marker word of every scene-object record.
constexpr uint32_t FSAM_Resource = 0xF00DBAAD;

// Every object of a scene: a name, the key the scene files it under, and a type id. Its
// record (type, marker, name) heads the archive form of every scene object.
class FSceneResource : public FComRefCounted
{
public:
    FSceneResource(const std::string& name, uint32_t type);
    // Reads the record; the stored type and marker are not trusted: the caller's type is
    // kept. A non-empty override replaces the stored name.
    FSceneResource(FArchiveRead& archive, uint32_t type, const std::string& nameOverride);
    ~FSceneResource() override = default;

    // Writes the record; recursion concerns only objects with children.
    virtual void Save(FArchiveWrite& archive, bool recursive) const;
    virtual uint32_t GetInstanceID() const { return 0; }
    virtual const char* GetTypeName() const = 0;
    virtual bool IsGizmo() const { return false; }
    virtual bool IsRenderableMaterial() const { return false; }
    // Sets a named property from outside; true when the object knows the key.
    virtual bool SetParameter(uint64_t key, const void* value) { return false; }
    virtual void ReservedHook() {}

    // True when the archive this object was read from ended short or held a value that
    // could not be accepted; what was read before stays.
    bool IsDamaged() const { return Damaged; }

    std::string Name;
    FNameKey NameKey = 0;
    uint32_t Type = FSRT_ResourceBase;

protected:
    bool Damaged = false;
};
