#pragma once

#include "ASManager/ASManager.h"
#include "ASManager/ASModule.h"
#include "Core/ComPointer.h"
#include "Core/ComRefCounted.h"

#include <angelscript.h>

#include <cstdint>
#include <vector>

class FScene;

// The codes of FASContext::Call's argument list: each code is followed by one value (none
// for FASAT_End, which ends the list).
enum FASArgumentType : int32_t
{
    FASAT_UInt8 = 0,   // an int; its low 8 bits are passed
    FASAT_UInt16 = 1,  // an int; its low 16 bits are passed
    FASAT_UInt32 = 2,  // unsigned 32-bit
    FASAT_UInt64 = 3,  // unsigned 64-bit
    FASAT_Float = 4,   // a double (variadic promotion), passed as float
    FASAT_Double = 5,  // double
    FASAT_Address = 6, // a pointer
    FASAT_Object = 7,  // an object pointer for an object or handle parameter
    FASAT_End = 8,
};

// Runs functions of one module by their declarations. Every call is bounded: past the time-out
// the context aborts the script, reports it, and does not run that function again, so the
// frame that holds it goes on. A function that throws is reported the first time and is run
// again at its next call.
class FASContext : public FComRefCounted
{
public:
    // Call's result when the module has no function of that declaration (distinct from every
    // execution state, which are 0 and above).
    static constexpr int32_t CallNoFunction = AngelScript::asNO_FUNCTION;
    // Call's result when the context could not be created.
    static constexpr int32_t CallNoContext = AngelScript::asERROR;

    explicit FASContext(const FComPointer<FASModule>& module);

    // Runs the function of the declaration with (code, value) pairs ended by FASAT_End.
    // Returns the execution state (asEXECUTION_FINISHED, 0, when the function returned;
    // asEXECUTION_ABORTED for a time-out or a function stopped before; asEXECUTION_EXCEPTION),
    // or a negative code when nothing ran (CallNoFunction, CallNoContext, or the library's code
    // for an argument or preparation it refused).
    int32_t Call(const char* declaration, ...);

    // The per-frame functions of a scene script, each called with its object and the time.
    static constexpr const char* PerFrameUpdateDeclaration = "void PerFrameUpdate(FScene @Scene, float Time)";
    static constexpr const char* PerFrameUpdatePPDeclaration = "void PerFrameUpdatePP(FPostprocessingSettings @PP, float Time)";
    static constexpr const char* PerFrameUpdateAODeclaration = "void PerFrameUpdateAO(FAOSettings @AO, float Time)";
    static constexpr const char* PerFrameUpdateFogDeclaration = "void PerFrameUpdateFog(FFogSettings @Fog, float Time)";

    // The per-frame functions one by one, each with its object and the time; a function the
    // script lacks, or a null scene, is skipped (the result is Call's). A record is handed to
    // the script as the manager's copy of it (FASManager::GetScriptRecords), filled from the
    // caller's before the call and copied back after it: a handle the script keeps past the
    // call never reaches the caller's record.
    int32_t CallPerFrameUpdate(FScene* scene, float time);
    int32_t CallPerFrameUpdate(FPostprocessingSettings& postprocessing, float time);
    int32_t CallPerFrameUpdate(FAOSettings& ao, float time);
    int32_t CallPerFrameUpdate(FFogSettings& fog, float time);
    // One frame of a scene script, in this order: the scene, then the frame's post-processing,
    // ambient-occlusion and fog records (the working copies the renderer is given after the
    // script ran). A function the script lacks, or a null object, is skipped.
    void CallPerFrameUpdates(FScene* scene, FPostprocessingSettings* postprocessing, FAOSettings* ao, FFogSettings* fog, float time);

    const FComPointer<FASModule>& GetModule() const { return Module; }
    AngelScript::asIScriptContext* GetScriptContext() const { return Context; }
    uint32_t GetTimeoutMilliseconds() const { return TimeoutMilliseconds; }
    void SetTimeoutMilliseconds(uint32_t milliseconds) { TimeoutMilliseconds = milliseconds; }

    // Makes a context abort the script it runs once the deadline that ArmTimeout sets is past.
    static void InstallTimeout(AngelScript::asIScriptContext* context);
    // Sets the deadline of an installed context to now + milliseconds.
    static void ArmTimeout(AngelScript::asIScriptContext* context, uint32_t milliseconds);
    // Runs a prepared context under its time-out and reports how it ended when it did not
    // finish ("what" names the run in the report; an exception only with reportException).
    // Returns the execution state.
    static int32_t ExecuteBounded(AngelScript::asIScriptContext* context, uint32_t milliseconds, const char* what,
                                  bool reportException = true);

private:
    ~FASContext() override;

    template <typename TRecord>
    int32_t CallWithRecord(const char* declaration, TRecord& record, TRecord FASManager::FScriptRecords::*stored, float time);

    FComPointer<FASModule> Module;
    AngelScript::asIScriptContext* Context = nullptr;
    uint32_t TimeoutMilliseconds = 0;
    // Functions stopped by the time-out, and functions whose exception was reported.
    std::vector<const AngelScript::asIScriptFunction*> Stopped;
    std::vector<const AngelScript::asIScriptFunction*> Threw;
};
