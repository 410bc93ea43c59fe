/*
 * Runs AngelScript functions of one module with a time limit on every run. The constructor
 * registers as a user of the module, creates a context and installs a line callback that aborts
 * once a deadline stored in the context's user data is past. Call finds the function by
 * declaration, prepares it, sets the variadic arguments, arms the deadline and executes through
 * ExecuteBounded. It records functions that timed out, which are never run again, and those whose
 * exception was already logged. The record overloads copy the caller's settings into the manager's
 * script-record slot, call the script, then copy back.
 */
#include "ASManager/ASContext.h"

#include "ASManager/ASManager.h"
#include "Core/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>

using namespace AngelScript;

namespace
{
// The context user-data slot that holds a context's deadline (steady-clock nanoseconds).
constexpr asPWORD DeadlineUserDataType = 0x41534454; // "ASDT"

uint64_t NowNanoseconds()
{
    // The steady clock never goes backwards, so a change to the wall clock cannot move a deadline.
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Called by the virtual machine at every statement and loop turn.
void ScriptLineCallback(asIScriptContext* context, void*)
{
    // The deadline travels as a pointer-sized integer; 0 means no deadline was armed, and then
    // nothing is aborted.
    const uint64_t deadline = uint64_t(reinterpret_cast<uintptr_t>(context->GetUserData(DeadlineUserDataType)));
    // For example, armed at 5,000,000,000 ns with 100 ms, the deadline is 5,100,000,000 ns, and
    // the first statement after it aborts.
    if (deadline != 0 && NowNanoseconds() > deadline)
        context->Abort();
}

bool Contains(const std::vector<const asIScriptFunction*>& functions, const asIScriptFunction* function)
{
    return std::find(functions.begin(), functions.end(), function) != functions.end();
}

const char* ModuleNameOf(const FComPointer<FASModule>& module)
{
    // A null module gives an empty name, so the log formats never receive a null string.
    return module ? module->GetModuleName().c_str() : "";
}
} // namespace

FASContext::FASContext(const FComPointer<FASModule>& module) : Module(module)
{
    // AddUser is matched by ReleaseUser in the destructor.
    if (Module)
        Module->AddUser();
    FASManager* manager = *FASManager::GetInstance();
    asIScriptEngine* engine = manager ? manager->GetEngine() : nullptr;
    // The time-out is copied once at creation; only SetTimeoutMilliseconds changes it afterwards.
    TimeoutMilliseconds = manager ? manager->GetTimeoutMilliseconds() : FASManager::DefaultTimeoutMilliseconds;
    // Without an engine, Context stays null and every Call returns CallNoContext.
    Context = engine ? engine->CreateContext() : nullptr;
    if (Context)
        InstallTimeout(Context);
}

FASContext::~FASContext()
{
    if (Context)
        Context->Release();
    Context = nullptr;
    if (Module)
        Module->ReleaseUser();
    Module.Reset();
}

void FASContext::InstallTimeout(asIScriptContext* context)
{
    context->SetLineCallback(asFUNCTION(ScriptLineCallback), nullptr, asCALL_CDECL);
}

void FASContext::ArmTimeout(asIScriptContext* context, uint32_t milliseconds)
{
    // The milliseconds are widened to 64 bits before scaling: 250 ms adds 250,000,000 ns.
    const uint64_t deadline = NowNanoseconds() + uint64_t(milliseconds) * 1000000u;
    context->SetUserData(reinterpret_cast<void*>(uintptr_t(deadline)), DeadlineUserDataType);
}

int32_t FASContext::ExecuteBounded(asIScriptContext* context, uint32_t milliseconds, const char* what, bool reportException)
{
    ArmTimeout(context, milliseconds);
    // Execute returns when the function finishes, throws, is aborted by the line callback, or
    // suspends.
    int32_t state = context->Execute();
    if (state == asEXECUTION_SUSPENDED)
    {
        // Nothing resumes a script later: a suspended one is ended here.
        context->Abort();
        state = asEXECUTION_ABORTED;
    }
    if (state == asEXECUTION_EXCEPTION && reportException)
    {
        int column = 0;
        const char* section = nullptr;
        const int line = context->GetExceptionLineNumber(&column, &section);
        const asIScriptFunction* function = context->GetExceptionFunction();
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Script exception [%s] in [%s] at %s (%i, %i), running [%s] !",
                   context->GetExceptionString() ? context->GetExceptionString() : "",
                   function ? function->GetDeclaration() : "", section ? section : "", line, column, what);
    }
    else if (state == asEXECUTION_ABORTED)
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Script [%s] ran past its time-out of %u ms and was stopped !", what,
                   milliseconds);
    else if (state != asEXECUTION_FINISHED && state != asEXECUTION_EXCEPTION)
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Script [%s] did not run (%i) !", what, int(state));
    return state;
}

int32_t FASContext::Call(const char* declaration, ...)
{
    asIScriptModule* module = Module ? Module->GetHandle() : nullptr;
    // A null declaration or a missing module gives CallNoFunction before the context is checked.
    asIScriptFunction* function = module && declaration ? module->GetFunctionByDecl(declaration) : nullptr;
    if (!function)
        return CallNoFunction;
    if (!Context)
        return CallNoContext;
    // A stopped function returns aborted at once, without running and without a new log line.
    if (Contains(Stopped, function))
        return asEXECUTION_ABORTED;
    const int32_t prepared = Context->Prepare(function);
    if (prepared < 0)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Cannot prepare script function [%s] in module [%s] (%i) !", declaration,
                   ModuleNameOf(Module), int(prepared));
        return prepared;
    }

    va_list arguments;
    va_start(arguments, declaration);
    // The index advances only for recognised codes, so argument positions skip unknown codes.
    asUINT index = 0;
    int32_t refused = 0;
    // The caller must end the list with FASAT_End; each code is read as int32_t.
    for (int32_t code = va_arg(arguments, int32_t); code != FASAT_End; code = va_arg(arguments, int32_t))
    {
        int32_t result = 0;
        switch (code)
        {
        // Variadic promotion turns byte and word values into int, so they are read as int and
        // narrowed.
        case FASAT_UInt8: result = Context->SetArgByte(index, asBYTE(va_arg(arguments, int))); break;
        case FASAT_UInt16: result = Context->SetArgWord(index, asWORD(va_arg(arguments, int))); break;
        case FASAT_UInt32: result = Context->SetArgDWord(index, va_arg(arguments, uint32_t)); break;
        case FASAT_UInt64: result = Context->SetArgQWord(index, va_arg(arguments, uint64_t)); break;
        // A float argument arrives promoted to double and is narrowed back here.
        case FASAT_Float: result = Context->SetArgFloat(index, float(va_arg(arguments, double))); break;
        case FASAT_Double: result = Context->SetArgDouble(index, va_arg(arguments, double)); break;
        case FASAT_Address: result = Context->SetArgAddress(index, va_arg(arguments, void*)); break;
        case FASAT_Object: result = Context->SetArgObject(index, va_arg(arguments, void*)); break;
        default:
            // A code without a value: the next item is read as the next code.
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "Call AS function [%s] in module [%s] - unknown argument [%i] type !",
                       declaration, ModuleNameOf(Module), int(index));
            continue;
        }
        // Only the first refusal is kept, but every later value is still read so the codes stay
        // aligned.
        if (result < 0 && refused == 0)
            refused = result;
        ++index;
    }
    va_end(arguments);
    if (refused < 0)
    {
        // A function is never run with an argument it did not take.
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Script function [%s] in module [%s] refused its arguments (%i) !", declaration,
                   ModuleNameOf(Module), int(refused));
        // Unprepare releases the prepared function so the context holds nothing half-set.
        Context->Unprepare();
        return refused;
    }

    // A function that throws (a null handle it meets in some frames, say) runs again at its
    // next call; its exception is reported the first time only, not in every frame.
    const bool threwBefore = Contains(Threw, function);
    const int32_t state = ExecuteBounded(Context, TimeoutMilliseconds, declaration, !threwBefore);
    if (state == asEXECUTION_EXCEPTION && !threwBefore)
        Threw.push_back(function);
    if (state == asEXECUTION_ABORTED)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Script function [%s] in module [%s] is not called again !", declaration,
                   ModuleNameOf(Module));
        // Aborted also covers a suspended run, which ExecuteBounded ends and reports as aborted.
        Stopped.push_back(function);
    }
    return state;
}

template <typename TRecord>
int32_t FASContext::CallWithRecord(const char* declaration, TRecord& record, TRecord FASManager::FScriptRecords::*stored,
                                   float time)
{
    FASManager* manager = *FASManager::GetInstance();
    if (!manager)
        return CallNoContext;
    // The script is handed the manager's slot, not the caller's record, so a handle kept past the
    // call points at the slot.
    TRecord& handed = manager->GetScriptRecords().*stored;
    handed = record;
    const int32_t state = Call(declaration, FASAT_Object, &handed, FASAT_Float, double(time), FASAT_End);
    // The copy back also happens after an exception or time-out, so anything the script wrote
    // before it stopped reaches the caller.
    record = handed;
    return state;
}

int32_t FASContext::CallPerFrameUpdate(FScene* scene, float time)
{
    if (!scene)
        return CallNoFunction;
    return Call(PerFrameUpdateDeclaration, FASAT_Object, scene, FASAT_Float, double(time), FASAT_End);
}

int32_t FASContext::CallPerFrameUpdate(FPostprocessingSettings& postprocessing, float time)
{
    return CallWithRecord(PerFrameUpdatePPDeclaration, postprocessing, &FASManager::FScriptRecords::Postprocessing, time);
}

int32_t FASContext::CallPerFrameUpdate(FAOSettings& ao, float time)
{
    return CallWithRecord(PerFrameUpdateAODeclaration, ao, &FASManager::FScriptRecords::AO, time);
}

int32_t FASContext::CallPerFrameUpdate(FFogSettings& fog, float time)
{
    return CallWithRecord(PerFrameUpdateFogDeclaration, fog, &FASManager::FScriptRecords::Fog, time);
}

void FASContext::CallPerFrameUpdates(FScene* scene, FPostprocessingSettings* postprocessing, FAOSettings* ao, FFogSettings* fog,
                                     float time)
{
    // Each call's result is ignored: a missing function or a failure in one step does not stop the
    // later ones.
    CallPerFrameUpdate(scene, time);
    if (postprocessing)
        CallPerFrameUpdate(*postprocessing, time);
    if (ao)
        CallPerFrameUpdate(*ao, time);
    if (fog)
        CallPerFrameUpdate(*fog, time);
}
