// The script host: modules cached per normalised path, contexts calling functions with typed
// arguments, and scripts that do not build, throw, run away or lack a function, each stopped
// with a log line while the caller goes on.

#include "ASTestSupport.h"

#include "ASTestScripts.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/PostprocessingSettings.h"
#include "SceneManager/Scene.h"

#include <cmath>
#include <limits>

using namespace AngelScript;

namespace
{
class FScriptHostTest : public FScriptTest
{
protected:
    // The script's int result of its last call.
    static int32_t ReturnedInt(FASContext* context) { return int32_t(context->GetScriptContext()->GetReturnDWord()); }
};
} // namespace

TEST_F(FScriptHostTest, FormsOfOnePathShareOneModule)
{
    App->Write("Scripts/Cache.as", "int Value() { return 7; }");
    FComPointer<FASModule> first = Manager->GetModule("Scripts/Cache.as");
    ASSERT_TRUE(first);
    // Letters A to Y fold to lower case, '/' and '\' are one separator, runs collapse, and a
    // leading separator is dropped.
    for (const char* form : {"scripts/cache.as", "SCRIPTS\\CACHE.as", "Scripts//Cache.as", "/Scripts\\\\cache.as"})
    {
        FComPointer<FASModule> again = Manager->GetModule(form);
        EXPECT_EQ(again.Get(), first.Get()) << form;
    }
    EXPECT_EQ(Manager->GetCachedModuleCount(), 1u);
    EXPECT_EQ(first->GetSectionName(), "scripts\\cache.as");
}

// The engine knows a module by the script's whole path: two files of one name in two folders
// are two modules, each running its own code.
TEST_F(FScriptHostTest, ScriptsOfOneNameInTwoFoldersAreTwoModules)
{
    FASContext* a = Load("Scripts/A/Same.as", "int Which() { return 1; }");
    FASContext* b = Load("Scripts/B/Same.as", "int Which() { return 2; }");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->GetModule()->GetHandle(), b->GetModule()->GetHandle());
    ASSERT_EQ(a->Call("int Which()", FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(ReturnedInt(a), 1);
    ASSERT_EQ(b->Call("int Which()", FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(ReturnedInt(b), 2);
    EXPECT_EQ(Manager->GetCachedModuleCount(), 2u);
}

TEST_F(FScriptHostTest, AMissingScriptIsNotCachedAndIsOpenedAgainLater)
{
    EXPECT_FALSE(Manager->GetModule("Scripts/Later.as"));
    EXPECT_EQ(Manager->GetCachedModuleCount(), 0u);
    App->Write("Scripts/Later.as", "void F() {}");
    EXPECT_TRUE(Manager->GetModule("Scripts/Later.as"));
    EXPECT_EQ(Manager->GetCachedModuleCount(), 1u);
}

// A compile error is logged with the section, row and column, the engine keeps no module of
// that name, and a corrected file builds on the next request.
TEST_F(FScriptHostTest, AScriptThatDoesNotCompileIsReportedAndLeavesNoModule)
{
    FLogCapture log;
    EXPECT_FALSE(Load("Scripts/Broken.as", "void F()\n{\n  int x = ;\n}\n"));
    EXPECT_EQ(Manager->GetCachedModuleCount(), 0u);
    EXPECT_FALSE(Manager->GetEngine()->GetModule("scripts\\broken.as", asGM_ONLY_IF_EXISTS));
    EXPECT_GE(CountWarnings("scripts\\broken.as (3, "), 1u);
    EXPECT_GE(CountWarnings("Cannot build script [scripts\\broken.as]"), 1u);
    EXPECT_TRUE(FLogCapture::Fatals().empty());

    FASContext* fixed = Load("Scripts/Broken.as", "int F() { return 3; }");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->Call("int F()", FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(ReturnedInt(fixed), 3);
}

// A function the module lacks is a negative code that no execution state shares; a function
// that runs to its end is asEXECUTION_FINISHED (0).
TEST_F(FScriptHostTest, CallingAnAbsentFunctionIsADistinctNegativeCode)
{
    FASContext* context = Load("Scripts/Some.as", "void Present() {}");
    ASSERT_TRUE(context);
    const int32_t absent = context->Call("void Absent()", FASAT_End);
    EXPECT_LT(absent, 0);
    EXPECT_EQ(absent, FASContext::CallNoFunction);
    for (int32_t state : {asEXECUTION_FINISHED, asEXECUTION_SUSPENDED, asEXECUTION_ABORTED, asEXECUTION_EXCEPTION, asEXECUTION_PREPARED,
                          asEXECUTION_UNINITIALIZED, asEXECUTION_ACTIVE, asEXECUTION_ERROR})
        EXPECT_NE(absent, state);
    EXPECT_EQ(context->Call("void Present()", FASAT_End), asEXECUTION_FINISHED);
    // A declaration that does not parse finds no function either.
    EXPECT_EQ(context->Call("void Present(", FASAT_End), FASContext::CallNoFunction);
}

// Every argument code reaches its parameter as the value the caller meant.
TEST_F(FScriptHostTest, ArgumentsReachTheScriptByTheirCodes)
{
    FASContext* context = Load("Scripts/Args.as",
                               "uint8 b; uint16 w; uint d; uint64 q; float f; double g; int r; float ao;\n"
                               "void Take(uint8 B, uint16 W, uint D, uint64 Q, float F, double G, int &in R, FAOSettings @AO)\n"
                               "{ b = B; w = W; d = D; q = Q; f = F; g = G; r = R; ao = AO.GetIntensity(); }\n");
    ASSERT_TRUE(context);
    const int referenced = -12345;
    FAOSettings ao;
    ao.Intensity = 0.625f;
    ASSERT_EQ(context->Call("void Take(uint8, uint16, uint, uint64, float, double, int &in, FAOSettings @)", FASAT_UInt8, 0x1FE,
                            FASAT_UInt16, 0x1FFFD, FASAT_UInt32, 0xFEDCBA98u, FASAT_UInt64, 0x0123456789ABCDEFull, FASAT_Float, 1.5,
                            FASAT_Double, 1.0 / 3.0, FASAT_Address, &referenced, FASAT_Object, &ao, FASAT_End),
              asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<uint8_t>(context, "b"), 0xFE);
    EXPECT_EQ(*Global<uint16_t>(context, "w"), 0xFFFD);
    EXPECT_EQ(*Global<uint32_t>(context, "d"), 0xFEDCBA98u);
    EXPECT_EQ(*Global<uint64_t>(context, "q"), 0x0123456789ABCDEFull);
    EXPECT_EQ(*Global<float>(context, "f"), 1.5f);
    EXPECT_EQ(*Global<double>(context, "g"), 1.0 / 3.0);
    EXPECT_EQ(*Global<int32_t>(context, "r"), -12345);
    EXPECT_EQ(*Global<float>(context, "ao"), 0.625f);
}

// An unknown code carries no value: it is reported at level Fatal (the test's hook returns) and
// the next item is read as a code for the same argument.
TEST_F(FScriptHostTest, AnUnknownArgumentCodeIsAFatalReportAndTakesNoValue)
{
    FASContext* context = Load("Scripts/Unknown.as", "float f; void Take(float F) { f = F; }");
    ASSERT_TRUE(context);
    FLogCapture log;
    EXPECT_EQ(context->Call("void Take(float)", 42, FASAT_Float, 2.25, FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<float>(context, "f"), 2.25f);
    ASSERT_EQ(FLogCapture::Fatals().size(), 1u);
    const FLogCapture::FEntry& entry = FLogCapture::Entries().back();
    EXPECT_EQ(entry.Level, FLL_Fatal);
    EXPECT_EQ(entry.File, "DemoEffects/Source/ASManager/ASContext");
    EXPECT_EQ(entry.Message, "Call AS function [void Take(float)] in module [scripts\\unknown.as] - unknown argument [0] type !");
}

// Only the end code: the function is prepared and run with its arguments untouched.
TEST_F(FScriptHostTest, AListOfOnlyTheEndCodeRunsTheFunction)
{
    FASContext* context = Load("Scripts/Count.as", "int calls; void Tick() { ++calls; }");
    ASSERT_TRUE(context);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(context->Call("void Tick()", FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<int32_t>(context, "calls"), 3);
}

// An argument the function cannot take is refused before anything runs.
TEST_F(FScriptHostTest, AnArgumentOfTheWrongKindIsRefusedAndNothingRuns)
{
    FASContext* context = Load("Scripts/Kind.as", "int calls; void Take(float F) { ++calls; }");
    ASSERT_TRUE(context);
    FLogCapture log;
    EXPECT_LT(context->Call("void Take(float)", FASAT_Double, 1.0, FASAT_End), 0);
    EXPECT_LT(context->Call("void Take(float)", FASAT_Float, 1.0, FASAT_Float, 2.0, FASAT_End), 0);
    EXPECT_EQ(*Global<int32_t>(context, "calls"), 0);
    EXPECT_EQ(CountWarnings("refused its arguments"), 2u);
    EXPECT_EQ(context->Call("void Take(float)", FASAT_Float, 1.0, FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<int32_t>(context, "calls"), 1);
}

// A script exception ends the call with a log line naming the exception, function and line,
// the first time that function throws; the function is called again at its next call, and
// runs to its end when it does not throw then.
TEST_F(FScriptHostTest, AScriptExceptionIsLoggedOnceAndTheFunctionIsCalledAgain)
{
    FASContext* context = Load("Scripts/Throws.as",
                               "int calls; int others;\n"
                               "void Throw(int divisor)\n{\n  ++calls;\n  int one = 1;\n  int x = one / divisor;\n}\n"
                               "void Other() { ++others; }\n");
    ASSERT_TRUE(context);
    FLogCapture log;
    EXPECT_EQ(context->Call("void Throw(int)", FASAT_UInt32, 0u, FASAT_End), asEXECUTION_EXCEPTION);
    EXPECT_EQ(CountWarnings("Script exception [Divide by zero] in [void Throw(int)] at scripts\\throws.as (6, "), 1u);
    EXPECT_EQ(context->Call("void Throw(int)", FASAT_UInt32, 0u, FASAT_End), asEXECUTION_EXCEPTION);
    EXPECT_EQ(*Global<int32_t>(context, "calls"), 2);
    EXPECT_EQ(CountWarnings("Script exception"), 1u);
    EXPECT_EQ(context->Call("void Throw(int)", FASAT_UInt32, 2u, FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<int32_t>(context, "calls"), 3);
    EXPECT_EQ(CountWarnings("is not called again"), 0u);
    EXPECT_EQ(context->Call("void Other()", FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<int32_t>(context, "others"), 1);
    // A null handle is an exception too, not a crash.
    FASContext* nullHandle = Load("Scripts/NullHandle.as", "void F(FAOSettings @AO) { AO.SetIntensity(1); }");
    ASSERT_TRUE(nullHandle);
    EXPECT_EQ(nullHandle->Call("void F(FAOSettings @)", FASAT_Object, nullptr, FASAT_End), asEXECUTION_EXCEPTION);
    EXPECT_EQ(CountWarnings("Script exception [Null pointer access]"), 1u);
    EXPECT_TRUE(FLogCapture::Fatals().empty());
}

// An endless loop is stopped at the context's time-out through its line callback, with a log
// line; the context then runs the module's other functions as before.
TEST_F(FScriptHostTest, ARunawayScriptIsStoppedAtItsTimeOut)
{
    Manager->SetTimeoutMilliseconds(RunawayTimeoutMilliseconds);
    FASContext* context = Load("Scripts/Spin.as",
                               "int turns; int others;\n"
                               "void Spin() { while (true) { ++turns; } }\n"
                               "void Recurse(int n) { for (;;) { Recurse(n + 1); } }\n"
                               "void Other() { ++others; }\n");
    ASSERT_TRUE(context);
    FLogCapture log;
    EXPECT_EQ(context->Call("void Spin()", FASAT_End), asEXECUTION_ABORTED);
    EXPECT_GT(*Global<int32_t>(context, "turns"), 0);
    EXPECT_EQ(CountWarnings("Script [void Spin()] ran past its time-out of 100 ms and was stopped !"), 1u);
    const int32_t turns = *Global<int32_t>(context, "turns");
    EXPECT_EQ(context->Call("void Spin()", FASAT_End), asEXECUTION_ABORTED);
    EXPECT_EQ(*Global<int32_t>(context, "turns"), turns);
    // Recursion without end overflows the bounded script stack: an exception, not a crash. The
    // time-out is raised so that a slow machine (sanitizers, load) still reaches the overflow
    // first, and stays so for the function that ends.
    context->SetTimeoutMilliseconds(20000);
    EXPECT_EQ(context->Call("void Recurse(int)", FASAT_UInt32, 0u, FASAT_End), asEXECUTION_EXCEPTION);
    EXPECT_EQ(CountWarnings("Script exception [Stack overflow]"), 1u);
    EXPECT_EQ(context->Call("void Other()", FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<int32_t>(context, "others"), 1);
}

// Global variables are initialised under the time-out too: a script whose initialiser runs
// away or throws does not build.
TEST_F(FScriptHostTest, GlobalInitialisersThatRunAwayOrThrowLeaveNoModule)
{
    FLogCapture log;
    Manager->SetTimeoutMilliseconds(RunawayTimeoutMilliseconds);
    EXPECT_FALSE(Load("Scripts/GlobalSpin.as", "int Forever() { while (true) {} return 0; }\nint g = Forever();\n"));
    EXPECT_EQ(CountWarnings("The global variables of [scripts\\globalspin.as] ran past the time-out of 100 ms"), 1u);
    Manager->SetTimeoutMilliseconds(TestTimeoutMilliseconds);
    EXPECT_FALSE(Load("Scripts/GlobalThrow.as", "int Zero() { return 0; }\nint g = 1 / Zero();\n"));
    EXPECT_EQ(CountWarnings("Script exception [Divide by zero] in the global variables of [scripts\\globalthrow.as]"), 1u);
    EXPECT_FALSE(Manager->GetEngine()->GetModule("scripts\\globalspin.as", asGM_ONLY_IF_EXISTS));
    EXPECT_EQ(Manager->GetCachedModuleCount(), 0u);
    // A module with plain globals initialises them.
    FASContext* fine = Load("Scripts/GlobalFine.as", "int Three() { return 3; }\nint g = Three() * 2;\n");
    ASSERT_TRUE(fine);
    EXPECT_EQ(*Global<int32_t>(fine, "g"), 6);
}

// Script objects that the engine itself releases (here a module's global, when the manager
// goes) run their destructors in contexts the host hands it: those are bounded as well. A
// destructor run inside a call is bounded by that call's time-out.
TEST_F(FScriptHostTest, DestructorsRunByTheEngineAreBounded)
{
    Manager->SetTimeoutMilliseconds(RunawayTimeoutMilliseconds);
    FASContext* context = Load("Scripts/Destructor.as",
                               "int made;\n"
                               "class Stubborn { ~Stubborn() { while (true) {} } }\n"
                               "Stubborn@ kept = Stubborn();\n"
                               "void Make() { Stubborn s; ++made; }\n");
    ASSERT_TRUE(context);
    FLogCapture log;
    context->Call("void Make()", FASAT_End);
    EXPECT_EQ(*Global<int32_t>(context, "made"), 1);
    Contexts.clear();
    // Returns only because the destructor of the global is stopped.
    FASManager::DestroyInstance();
    EXPECT_FALSE(*FASManager::GetInstance());
}

// A scene script whose four functions each run away or throw: every one ends with its log line
// in the first frame; later frames skip the one stopped by the time-out and run the others
// again, which throw again without a further log line.
TEST_F(FScriptHostTest, AFrameOfRunawayFunctionsEndsAndLaterFramesSkipTheOneThatRanAway)
{
    FASContext* context = Load("Scripts/Runaway.as", ASTestScripts::Runaway);
    ASSERT_TRUE(context);
    FComPointer<FScene> scene = MakeComPointer<FScene>();
    FPostprocessingSettings pp;
    FAOSettings ao;
    FFogSettings fog;
    const float density = fog.Density;
    FLogCapture log;
    // Long enough for the recursion to overflow the script stack before it on a slow machine
    // (sanitizers, load); the endless loop still ends at it.
    context->SetTimeoutMilliseconds(3000);
    context->CallPerFrameUpdates(scene.Get(), &pp, &ao, &fog, 0.5f);
    EXPECT_EQ(CountWarnings("Script [void PerFrameUpdate(FScene @Scene, float Time)] ran past its time-out"), 1u);
    EXPECT_EQ(CountWarnings("Script exception [Stack overflow]"), 1u);
    EXPECT_EQ(CountWarnings("Script exception [Divide by zero]"), 1u);
    EXPECT_EQ(CountWarnings("Script exception [Null pointer access]"), 1u);
    EXPECT_EQ(CountWarnings("is not called again"), 1u);
    const int32_t turns = *Global<int32_t>(context, "turns");
    const int32_t throws = *Global<int32_t>(context, "throws");
    EXPECT_GT(turns, 0);
    EXPECT_EQ(throws, 3);
    const size_t lines = FLogCapture::Entries().size();
    for (int frame = 0; frame < 3; ++frame)
        context->CallPerFrameUpdates(scene.Get(), &pp, &ao, &fog, 1.0f + float(frame));
    EXPECT_EQ(FLogCapture::Entries().size(), lines);
    EXPECT_EQ(*Global<int32_t>(context, "turns"), turns);
    EXPECT_EQ(*Global<int32_t>(context, "throws"), throws + 9);
    EXPECT_EQ(fog.Density, density);
    EXPECT_TRUE(FLogCapture::Fatals().empty());
}

// An array larger than any script needs is refused as a script exception; smaller ones work.
TEST_F(FScriptHostTest, AHugeScriptArrayIsAScriptException)
{
    FASContext* context = Load("Scripts/Huge.as",
                               "uint made;\n"
                               "void Huge() { array<double> a(100000000); made = a.length(); }\n"
                               "void Small() { array<double> a(100000); a[99999] = 2; made = a.length(); }\n");
    ASSERT_TRUE(context);
    FLogCapture log;
    EXPECT_EQ(context->Call("void Huge()", FASAT_End), asEXECUTION_EXCEPTION);
    EXPECT_EQ(CountWarnings("Script exception [Out of memory]"), 1u);
    EXPECT_EQ(*Global<uint32_t>(context, "made"), 0u);
    EXPECT_EQ(context->Call("void Small()", FASAT_End), asEXECUTION_FINISHED);
    EXPECT_EQ(*Global<uint32_t>(context, "made"), 100000u);
}

TEST_F(FScriptHostTest, CreatingTheManagerTwiceKeepsOneEngine)
{
    asIScriptEngine* engine = Manager->GetEngine();
    FASManager::CreateInstance();
    EXPECT_EQ(*FASManager::GetInstance(), Manager);
    EXPECT_EQ(Manager->GetEngine(), engine);
}

// Paths the file system cannot key are refused with a log line instead of a fatal report.
TEST_F(FScriptHostTest, PathsThatCannotBeKeyedAreRefused)
{
    FLogCapture log;
    EXPECT_FALSE(Manager->GetModule(std::string(300, 'a').c_str()));
    EXPECT_FALSE(Manager->GetModule("//"));
    EXPECT_FALSE(Manager->GetModule(""));
    EXPECT_FALSE(Manager->GetModule(nullptr));
    EXPECT_TRUE(FLogCapture::Fatals().empty());
    EXPECT_EQ(Manager->GetCachedModuleCount(), 0u);
}
