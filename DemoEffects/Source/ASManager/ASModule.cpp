/*
 * Turns one script file into a built AngelScript module. The constructor reads the file through
 * the application's file system into a null-terminated buffer, and Build compiles it under the
 * normalised path and runs its global initialisers under the manager's time-out. Any failure
 * leaves Handle null, so the manager does not cache the module. Contexts count as users; when the
 * last one leaves, the globals are initialised again and a full garbage collection runs, and a
 * module whose globals then fail is discarded and leaves the cache.
 */
#include "ASManager/ASModule.h"

#include "ASManager/ASContext.h"
#include "ASManager/ASManager.h"
#include "Application/Application.h"
#include "Core/Log.h"
#include "Core/Memory.h"
#include "Filesystem/FilesystemManager.h"
#include "Filesystem/StreamBase.h"

using namespace AngelScript;

namespace
{
// Larger files are not taken for scripts.
constexpr int64_t MaximumScriptBytes = 16 * 1024 * 1024;
} // namespace

FASModule::FASModule(const char* path)
{
    // The normalised path serves both as the compiler's section name in messages and as the
    // engine's key for the module.
    SectionName = FFileSystemManager::NormalizePath(path);
    ModuleName = SectionName;
    FASManager* manager = *FASManager::GetInstance();
    asIScriptEngine* engine = manager ? manager->GetEngine() : nullptr;
    FFileSystemManager* files = FApplication::CurrentFileSystem();
    // Without an engine or a file system, Handle stays null and GetModule returns null.
    if (!engine || !files)
        return;

    // Opened as spelled: a loose file keeps the caller's letter case on the host.
    FComPointer<FStreamBase> stream = files->Open(path);
    if (!stream)
        return;
    const int64_t size = stream->GetSize();
    // A negative size (unknown) or one over 16 MiB is refused; an empty file is accepted.
    if (size < 0 || size > MaximumScriptBytes)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Script [%s] of %lld bytes is not taken !", SectionName.c_str(),
                   (long long)size);
        return;
    }
    // The extra byte holds the terminator, because AddScriptSection with length 0 reads the text
    // up to a null.
    FAlignedBlock text(static_cast<uint8_t*>(AlignedAlloc(size_t(size) + 1, 16)));
    if (!text)
        return;
    // An empty file skips Read, so read is 0 and matches size 0, and an empty section is built.
    const int64_t read = size ? stream->Read(text.get(), size) : 0;
    stream.Reset();
    if (read != size)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Cannot read script [%s] !", SectionName.c_str());
        return;
    }
    text[size_t(size)] = 0;
    Build(engine, reinterpret_cast<const char*>(text.get()));
}

void FASModule::Build(asIScriptEngine* engine, const char* text)
{
    // asGM_ALWAYS_CREATE replaces any module the engine already holds under this name.
    asIScriptModule* module = engine->GetModule(ModuleName.c_str(), asGM_ALWAYS_CREATE);
    if (!module)
        return;
    // Global variables run script code: they are initialised here, under the time-out.
    const bool built = module->AddScriptSection(SectionName.c_str(), text, 0, 0) >= 0 && module->Build() >= 0 &&
                       InitialiseGlobals(engine, module);
    // A failed step skips the later ones, and the discard leaves no half-built module in the
    // engine under this name.
    if (!built)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Cannot build script [%s] !", SectionName.c_str());
        engine->DiscardModule(ModuleName.c_str());
        return;
    }
    Handle = module;
}

bool FASModule::InitialiseGlobals(asIScriptEngine* engine, asIScriptModule* module) const
{
    FASManager* manager = *FASManager::GetInstance();
    asIScriptContext* context = engine->CreateContext();
    if (!context)
        return false;
    FASContext::InstallTimeout(context);
    FASContext::ArmTimeout(context, manager->GetTimeoutMilliseconds());
    // The initialisers run in this context, so the armed time-out applies to them.
    const int32_t result = module->ResetGlobalVars(context);
    if (result < 0)
    {
        // Other failure states leave the log to the caller's report.
        const int32_t state = context->GetState();
        if (state == asEXECUTION_EXCEPTION)
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Script exception [%s] in the global variables of [%s] !",
                       context->GetExceptionString() ? context->GetExceptionString() : "", SectionName.c_str());
        else if (state == asEXECUTION_ABORTED)
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
                       "The global variables of [%s] ran past the time-out of %u ms and were stopped !", SectionName.c_str(),
                       manager->GetTimeoutMilliseconds());
    }
    context->Release();
    return result >= 0;
}

void FASModule::ReleaseUser()
{
    // The guard keeps a surplus release from wrapping the unsigned count.
    if (Users > 0)
        --Users;
    FASManager* manager = *FASManager::GetInstance();
    asIScriptEngine* engine = manager ? manager->GetEngine() : nullptr;
    if (Users > 0 || !Handle || !engine)
        return;
    const bool initialised = InitialiseGlobals(engine, Handle);
    // Script objects that only reference each other (and may hold scene objects) are freed
    // by the collector, not by releasing the globals.
    engine->GarbageCollect(asGC_FULL_CYCLE);
    // The collection runs whether or not the globals initialised.
    if (initialised)
        return;
    LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Script [%s] is dropped and built anew when it is next asked for !",
               SectionName.c_str());
    engine->DiscardModule(ModuleName.c_str());
    // Handle is cleared before the cache's reference is dropped, so the destructor does not
    // discard the engine module a second time.
    Handle = nullptr;
    manager->ForgetModule(this);
}

FASModule::~FASModule()
{
    FASManager* manager = *FASManager::GetInstance();
    if (Handle && manager && manager->GetEngine())
        manager->GetEngine()->DiscardModule(ModuleName.c_str());
}
