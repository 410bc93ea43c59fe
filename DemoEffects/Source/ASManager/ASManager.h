#pragma once

#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"
#include "Core/NameKey.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/PostprocessingSettings.h"

#include <angelscript.h>

#include <cstdint>
#include <map>

class FASModule;
class FASContext;

// The script host's singleton: one AngelScript engine with the engine API registered and the
// compiled modules cached by the key of their normalised path. The player creates it before
// registering its effect types and destroys it at its shutdown, after its effects (modules
// and contexts reach the engine through the singleton).
class FASManager : public FComRefCounted
{
public:
    // How long one script call (or a module's global initialisation) may run before its
    // context aborts it.
    static constexpr uint32_t DefaultTimeoutMilliseconds = 250;
    // The script stack a context may grow to, and how deep its calls may nest; deeper
    // recursion is a script exception. The library's cost per nested call grows with the
    // depth, so the depth is kept low enough for an overflow to end well within a time-out.
    static constexpr uint32_t MaximumStackBytes = 1024 * 1024;
    // The largest block the library may allocate for scripts (their arrays); a larger array is
    // a script exception.
    static constexpr size_t MaximumScriptBlockBytes = size_t(256) * 1024 * 1024;
    static constexpr uint32_t MaximumCallDepth = 1000;

    // Creates the singleton and its engine; an existing one is kept.
    static void CreateInstance();
    // The address of the singleton pointer (null when there is none).
    static FASManager** GetInstance();
    // Releases the singleton and clears it.
    static void DestroyInstance();

    // The module of a script file, built on first use and cached; null when the file cannot
    // be read or does not build (such a path is tried again on the next request).
    FComPointer<FASModule> GetModule(const char* path);
    // A new context for the module (contexts are not cached); null without a module or engine.
    FComPointer<FASContext> CreateContext(const FComPointer<FASModule>& module);

    // Null when the engine could not be created.
    AngelScript::asIScriptEngine* GetEngine() const { return Engine; }
    size_t GetCachedModuleCount() const { return Modules.size(); }

    // The time-out of the contexts made from now on (and of module initialisation).
    void SetTimeoutMilliseconds(uint32_t milliseconds) { TimeoutMilliseconds = milliseconds; }
    uint32_t GetTimeoutMilliseconds() const { return TimeoutMilliseconds; }

    // True when the file system can normalise the path (an empty one included); a longer path,
    // or one made only of separators, would be a fatal report wherever it is keyed.
    static bool IsUsablePath(const char* path);

    // Registers the engine's types, enumerations and the global function on the engine; every
    // refused registration is reported at level Fatal.
    void RegisterEngineAPI();

    // The settings records as scripts receive them. Their script types are not counted, so a
    // handle a script keeps (in a global, past its call) cannot keep a record alive: the
    // records handed to scripts are these, which live as long as the engine and so outlive any
    // handle, never the caller's own (often a local of its frame). See FASContext.
    struct FScriptRecords
    {
        FPostprocessingSettings Postprocessing;
        FAOSettings AO;
        FFogSettings Fog;
    };
    FScriptRecords& GetScriptRecords() { return ScriptRecords; }

private:
    // A module whose global variables could not be initialised again leaves the cache through
    // this, so that the next request builds it anew.
    friend class FASModule;

    FASManager() = default;
    ~FASManager() override;

    void Init();
    void ForgetModule(const FASModule* module);

    AngelScript::asIScriptEngine* Engine = nullptr;
    std::map<FNameKey, FComPointer<FASModule>> Modules;
    uint32_t TimeoutMilliseconds = DefaultTimeoutMilliseconds;
    // Destroyed after the engine: scripts run while it shuts down (destructors of script
    // objects) may still write through handles they kept.
    FScriptRecords ScriptRecords;
};
