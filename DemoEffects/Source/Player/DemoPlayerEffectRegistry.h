#pragma once

#include <cstdint>

class FDemoPlayerEffect;

// The player's effect types; the id is what a composition stores before each effect record.
enum FDemoPlayerEffectType : uint32_t
{
    FDPET_GlobalPP = 0,
    FDPET_Image = 1,
    FDPET_Shader = 2,
    FDPET_PlayScene = 3,
    FDPET_Text = 4,
    FDPET_Video = 5,
};

// A new effect of the type with the frame range 0 to 100, or null.
using FDemoPlayerEffectFactory = FDemoPlayerEffect* (*)();

// Adds a type to the process-wide registry; a second registration of an id is fatal (-1).
int RegisterEffectType(uint32_t typeId, const char* displayName, uint32_t color, FDemoPlayerEffectFactory factory);
// Creates the script manager and registers the six types, once: nothing when the registry
// already holds an entry.
void RegisterDemoPlayerEffectTypes();
uint32_t GetEffectTypeCount();
// "[nullptr]" for an unregistered id.
const char* GetEffectTypeName(uint32_t typeId);
// 0xFF0000FF for an unregistered id.
uint32_t GetEffectTypeColor(uint32_t typeId);
// 0x7FFFFFFF for an unregistered id.
uint32_t GetEffectTypeId(uint32_t typeId);
// Null for an unregistered id or a type without factory.
FDemoPlayerEffectFactory GetEffectTypeFactory(uint32_t typeId);
