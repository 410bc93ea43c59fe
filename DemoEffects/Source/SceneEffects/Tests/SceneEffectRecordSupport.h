#pragma once

// Records of the procedural scene objects as bytes: saved through the objects' own writers,
// read back through the scene-effect factory, and spelled out field by field for comparison.

#include "SceneEffects/SceneEffectsFactory.h"
#include "SceneManager/SceneGizmo.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <string>
#include <vector>

inline std::vector<uint8_t> SaveObject(const FSceneResource& object)
{
    return WriteToBytes([&](FArchiveWrite& archive) { object.Save(archive, false); });
}

// The gizmo part a node of the type writes before its own record: that of a plain gizmo of
// the same name and type at rest.
inline std::vector<uint8_t> GizmoPart(const std::string& name, uint32_t type)
{
    FComPointer<FSceneGizmo> gizmo;
    gizmo.Attach(new FSceneGizmo(nullptr, name, type));
    return SaveObject(*gizmo);
}

inline FComPointer<FSceneGizmo> LoadObject(const std::vector<uint8_t>& bytes, uint32_t type)
{
    const FComPointer<FArchiveRead> reader = MakeReader(bytes);
    return CreateSceneEffectFromArchive(nullptr, *reader, type, std::string(), false);
}

// A string as the archives write it: u32 length, then the characters and a NUL when not empty.
inline FByteTable& String(FByteTable& table, const std::string& text)
{
    table.U32(uint32_t(text.size()));
    if (!text.empty())
        table.Raw(text.c_str(), text.size() + 1);
    return table;
}

inline FByteTable& Vector4(FByteTable& table, float x, float y, float z, float w)
{
    return table.F32(x).F32(y).F32(z).F32(w);
}
