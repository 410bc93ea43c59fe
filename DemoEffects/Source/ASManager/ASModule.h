#pragma once

#include "Core/ComRefCounted.h"

#include <angelscript.h>

#include <string>

// One compiled script file. The engine knows the module by the script's whole normalised
// path, so scripts of the same file name in different folders stay apart.
class FASModule : public FComRefCounted
{
public:
    AngelScript::asIScriptModule* GetHandle() const { return Handle; }
    const std::string& GetSectionName() const { return SectionName; }
    const std::string& GetModuleName() const { return ModuleName; }

private:
    // Modules are made by FASManager::GetModule only, which shares them through its cache.
    friend class FASManager;
    friend class FASContext;

    // Reads and builds the script; the handle stays null when the file cannot be read, does
    // not compile or its global variables fail to initialise (each reported).
    explicit FASModule(const char* path);
    ~FASModule() override;

    void Build(AngelScript::asIScriptEngine* engine, const char* text);
    // Runs the global variables' initialisers (after releasing what they held) under the
    // time-out; false, reported, when one throws or runs past it.
    bool InitialiseGlobals(AngelScript::asIScriptEngine* engine, AngelScript::asIScriptModule* module) const;
    // The contexts that run the module. When the last one goes, the module's global variables
    // are initialised again: whatever a script kept in them (handles to the objects of the
    // scene it ran on, above all) is let go with its scene rather than kept, unseen, for the
    // next scene the cached module runs on. Scripts that run side by side share their globals.
    void AddUser() { ++Users; }
    void ReleaseUser();

    std::string SectionName;
    std::string ModuleName;
    AngelScript::asIScriptModule* Handle = nullptr;
    uint32_t Users = 0;
};
