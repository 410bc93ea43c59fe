#include "ASManager/ASManager.h"

#include "ASManager/ASContext.h"
#include "ASManager/ASModule.h"
#include "Core/Log.h"
#include "Core/Memory.h"
#include "Core/PathNormalize.h"

#include <angelscript/scriptarray.h>
#include <angelscript/scriptmath.h>
#include <angelscript/scriptstdstring.h>

using namespace AngelScript;

namespace
{
FASManager* GInstance = nullptr;

// The library's memory comes from the engine's aligned family. A refused block reaches the
// library as null (a script array then raises "Out of memory"), not as a fatal report; blocks
// larger than any script needs are refused, so a script cannot take the machine's memory.
void* ScriptMemoryAlloc(size_t size)
{
    if (size > FASManager::MaximumScriptBlockBytes)
        return nullptr;
    return AlignedAlloc(size, 16);
}

void ScriptMemoryFree(void* block)
{
    AlignedFree(block);
}

// Compiler messages name the section, row and column: a script that does not build says why.
void ScriptMessageCallback(const asSMessageInfo* message, void*)
{
    const char* kind = message->type == asMSGTYPE_ERROR ? "error" : message->type == asMSGTYPE_WARNING ? "warning" : "note";
    LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "%s (%i, %i) : %s : %s", message->section ? message->section : "", message->row,
               message->col, kind, message->message ? message->message : "");
}

// Contexts that the engine itself runs scripts in (destructors of script objects, garbage
// collection) are bounded like the host's own.
asIScriptContext* RequestEngineContext(asIScriptEngine* engine, void* manager)
{
    asIScriptContext* context = engine->CreateContext();
    if (!context)
        return nullptr;
    FASContext::InstallTimeout(context);
    FASContext::ArmTimeout(context, static_cast<FASManager*>(manager)->GetTimeoutMilliseconds());
    return context;
}

void ReturnEngineContext(asIScriptEngine*, asIScriptContext* context, void*)
{
    context->Release();
}
} // namespace

void FASManager::CreateInstance()
{
    if (GInstance)
        return;
    GInstance = new FASManager;
    GInstance->Init();
}

FASManager** FASManager::GetInstance()
{
    return &GInstance;
}

void FASManager::DestroyInstance()
{
    if (GInstance)
    {
        GInstance->Release();
        GInstance = nullptr;
    }
}

void FASManager::Init()
{
    asSetGlobalMemoryFunctions(ScriptMemoryAlloc, ScriptMemoryFree);
    // The library accepts only the version it was built as.
    Engine = asCreateScriptEngine(ANGELSCRIPT_VERSION);
    if (!Engine)
    {
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot create script engine !");
        asResetGlobalMemoryFunctions();
        return;
    }
    if (Engine->SetMessageCallback(asFUNCTION(ScriptMessageCallback), nullptr, asCALL_CDECL) < 0)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot set script message callback !");
    // Runaway scripts: deep recursion becomes a script exception, global variables are
    // initialised by the module under its time-out rather than by Build, and every context
    // the engine makes for itself carries the time-out.
    if (Engine->SetEngineProperty(asEP_MAX_STACK_SIZE, MaximumStackBytes) < 0 ||
        Engine->SetEngineProperty(asEP_MAX_CALL_STACK_SIZE, MaximumCallDepth) < 0 ||
        Engine->SetEngineProperty(asEP_INIT_GLOBAL_VARS_AFTER_BUILD, 0) < 0 ||
        Engine->SetContextCallbacks(RequestEngineContext, ReturnEngineContext, this) < 0)
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Cannot set script engine properties !");
    RegisterScriptArray(Engine, true);
    RegisterStdString(Engine);
    RegisterScriptMath(Engine);
    RegisterEngineAPI();
}

FASManager::~FASManager()
{
    // Modules discard themselves through the singleton's engine, which still exists here.
    Modules.clear();
    if (Engine)
    {
        Engine->ShutDownAndRelease();
        Engine = nullptr;
        asResetGlobalMemoryFunctions();
    }
}

bool FASManager::IsUsablePath(const char* path)
{
    if (!path || !*path)
        return true;
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    while (separator(*path))
        ++path;
    if (!*path)
        return false;
    // As the normaliser counts: any character met once it has produced the limit refuses the
    // path, a separator that it would collapse included.
    int32_t length = 0;
    for (char previous = 0; *path; previous = *path++)
    {
        if (length >= MaxNormalizedPathLength)
            return false;
        if (!(separator(*path) && separator(previous)))
            ++length;
    }
    return true;
}

FComPointer<FASModule> FASManager::GetModule(const char* path)
{
    if (!Engine || !path)
        return nullptr;
    if (!IsUsablePath(path))
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Script path [%.64s...] is not a file name !", path);
        return nullptr;
    }
    const FNameKey key = ComputePathKey(path);
    auto found = Modules.find(key);
    if (found != Modules.end())
        return found->second;
    FComPointer<FASModule> module;
    module.Attach(new FASModule(path));
    if (!module->GetHandle())
        return nullptr;
    Modules.emplace(key, module);
    return module;
}

void FASManager::ForgetModule(const FASModule* module)
{
    for (auto it = Modules.begin(); it != Modules.end(); ++it)
        if (it->second.Get() == module)
        {
            Modules.erase(it);
            return;
        }
}

FComPointer<FASContext> FASManager::CreateContext(const FComPointer<FASModule>& module)
{
    if (!Engine || !module)
        return nullptr;
    FComPointer<FASContext> context;
    context.Attach(new FASContext(module));
    return context;
}
