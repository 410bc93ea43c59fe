#pragma once

// Records of the procedural scene objects as bytes: saved through the objects' own writers,
// read back through the scene-effect factory, and spelled out field by field for comparison.

#include "SceneEffects/SceneEffectTypes.h"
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

// The fields of a particle system's record that tests and seeds choose; by default an opacity
// track of two keys, no other tracks, one texture slot in use and no tweakables.
struct FParticleSystemFields
{
    std::string Name = "Dust";
    float Attraction = 0.75f, Opacity = 0.5f;
    bool OpacityTrack = true;
    float UserData[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    uint64_t MaterialKey = 0x1122334455667788ull;
    std::string Attractor = "Swarm", Setup = "FXParticlesSetup", Update = "FXParticlesUpdate";
    float BoxMin[4] = {-1.0f, -2.0f, -3.0f, 0.0f}, BoxMax[4] = {1.0f, 2.0f, 3.0f, 0.0f};
    uint32_t Count = 500;
    float SizeA[2] = {0.05f, 0.1f}, SizeB[2] = {0.2f, 0.3f};
    std::string Slot0 = "Textures/Spark.dds";
    uint8_t Slot0SRGB = 1, Slot0Mips = 1;
    // Bytes of the object's tweakables; none when empty.
    std::vector<uint8_t> Tweakables;
};

inline std::vector<uint8_t> ParticleSystemRecord(const FParticleSystemFields& fields)
{
    FByteTable table;
    table.Append(GizmoPart(fields.Name, FSRT_ParticleSystem)).F32(fields.Attraction).U8(0).F32(fields.Opacity);
    if (fields.OpacityTrack)
        table.U8(1).U64(2).U32(0).F32(0.0f).U32(30).F32(1.0f); // two keys: 0 at frame 0, 1 at frame 30
    else
        table.U8(0);
    Vector4(table, fields.UserData[0], fields.UserData[1], fields.UserData[2], fields.UserData[3]).U8(0).U64(fields.MaterialKey);
    String(String(String(table, fields.Attractor), fields.Setup), fields.Update);
    Vector4(table, fields.BoxMin[0], fields.BoxMin[1], fields.BoxMin[2], fields.BoxMin[3]);
    Vector4(table, fields.BoxMax[0], fields.BoxMax[1], fields.BoxMax[2], fields.BoxMax[3]).U32(fields.Count);
    table.F32(fields.SizeA[0]).F32(fields.SizeA[1]).F32(fields.SizeB[0]).F32(fields.SizeB[1]);
    String(table, fields.Slot0).U8(fields.Slot0SRGB).U8(fields.Slot0Mips);
    for (int slot = 1; slot < 4; ++slot)
        String(table, "").U8(0).U8(0);
    table.U8(fields.Tweakables.empty() ? 0 : 1).Append(fields.Tweakables);
    return table.Bytes;
}
