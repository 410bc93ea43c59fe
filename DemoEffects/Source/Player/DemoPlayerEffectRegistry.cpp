/*
 * Keeps a process-wide map from effect type id to display name, color, id and factory. Each effect
 * class fills it through RegisterEffectType from its Register, and the lookups read it.
 * RegisterDemoPlayerEffectTypes runs the registrations only while the map is empty, so a second
 * call does nothing. Lookups of an unregistered id return fixed fallback values rather than
 * failing.
 */
#include "Player/DemoPlayerEffectRegistry.h"

#include "Core/Log.h"
#include "Player/DemoPlayerEffectGlobalPP.h"
#include "Player/DemoPlayerEffectImage.h"
#include "Player/DemoPlayerEffectPlayScene.h"
#include "Player/DemoPlayerEffectShader.h"
#include "Player/DemoPlayerEffectText.h"
#include "Player/DemoPlayerEffectVideo.h"
#include "ASManager/ASManager.h"

#include <map>
#include <string>

namespace
{
struct FEffectTypeEntry
{
    std::string Name;
    uint32_t Color;
    uint32_t TypeId;
    FDemoPlayerEffectFactory Factory;
};

// A function-local static, built on first use, so registration works whenever it is first called.
std::map<uint32_t, FEffectTypeEntry>& Registry()
{
    static std::map<uint32_t, FEffectTypeEntry> registry;
    return registry;
}

const FEffectTypeEntry* FindEntry(uint32_t typeId)
{
    const auto found = Registry().find(typeId);
    return found == Registry().end() ? nullptr : &found->second;
}
}

// A duplicate id keeps the first entry; otherwise the id comes back as an int and a null name is
// stored as an empty one.
int RegisterEffectType(uint32_t typeId, const char* displayName, uint32_t color, FDemoPlayerEffectFactory factory)
{
    if (FindEntry(typeId))
    {
        LogMessage(FLL_Fatal, "DemoEffects/Source/Player/DemoPlayer", __LINE__, "Effect already registered !");
        return -1;
    }
    Registry().emplace(typeId, FEffectTypeEntry{displayName ? displayName : "", color, typeId, factory});
    return int(typeId);
}

void RegisterDemoPlayerEffectTypes()
{
    if (!Registry().empty())
        return;
    FASManager::CreateInstance();
    FDemoPlayerEffectGlobalPP::Register();
    FDemoPlayerEffectImage::Register();
    FDemoPlayerEffectShader::Register();
    FDemoPlayerEffectPlayScene::Register();
    FDemoPlayerEffectText::Register();
    FDemoPlayerEffectVideo::Register();
}

uint32_t GetEffectTypeCount()
{
    return uint32_t(Registry().size());
}

const char* GetEffectTypeName(uint32_t typeId)
{
    const FEffectTypeEntry* entry = FindEntry(typeId);
    return entry ? entry->Name.c_str() : "[nullptr]";
}

uint32_t GetEffectTypeColor(uint32_t typeId)
{
    const FEffectTypeEntry* entry = FindEntry(typeId);
    return entry ? entry->Color : 0xFF0000FFu;
}

uint32_t GetEffectTypeId(uint32_t typeId)
{
    const FEffectTypeEntry* entry = FindEntry(typeId);
    return entry ? entry->TypeId : 0x7FFFFFFFu;
}

FDemoPlayerEffectFactory GetEffectTypeFactory(uint32_t typeId)
{
    const FEffectTypeEntry* entry = FindEntry(typeId);
    return entry ? entry->Factory : nullptr;
}
