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

    // Reads and builds the script; the handle stays null when the file cannot be read, does
    // not compile or its global variables fail to initialise (each reported).
    explicit FASModule(const char* path);
    ~FASModule() override;

    void Build(AngelScript::asIScriptEngine* engine, const char* text);

    std::string SectionName;
    std::string ModuleName;
    AngelScript::asIScriptModule* Handle = nullptr;
};
