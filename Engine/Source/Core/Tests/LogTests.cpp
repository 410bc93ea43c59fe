/*
 * Checks the log function against what it writes to stderr and what the hooks receive. A report's
 * line is "file:line|Level:message\n". LogText takes its text verbatim, and Log, LogMessage and
 * LogFatal format theirs. Long messages are cut to LogBufferSize - 1 characters. LOG_SOURCE names
 * a file by its place in the repository. Hooks set by SetLogHooks are process-wide, so each test
 * that installs them clears them again, either with ClearLogHooks or through FLogCapture's
 * destructor. The death tests run without a fatal hook, so a fatal report ends the child process
 * with code 255.
 */
#include "Core/Log.h"
#include "Core/PathNormalize.h"

#include "Core/Tests/LogCapture.h"
#include "Core/Tests/StderrCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Hook calls are appended here in the order they arrive, so one vector comparison checks both
// their content and whether the log hook ran before the fatal hook.
std::vector<std::string> GEvents;

// The level is written as a number; the expected list shows FLL_Fatal as 3 and FLL_Warning as 1.
void RecordLog(uint8_t level, const char* file, int32_t line, const char* message)
{
    GEvents.push_back("log " + std::to_string(level) + " " + file + ":" + std::to_string(line) + " " + message);
}

int32_t RecordFatal(const char* message)
{
    GEvents.push_back(std::string("fatal ") + message);
    // A value no real exit code would give, so the test can see that LogMessage and LogFatal hand
    // the fatal hook's result back to their caller.
    return 42;
}
} // namespace

TEST(Log, LineFormatPerLevel)
{
    struct FCase
    {
        FLogLevel Level;
        const char* Expected;
    };
    // Values with no level name, such as 7 and 255, keep the layout but leave the name between "|"
    // and ":" empty.
    const FCase cases[] = {
        {FLL_Log, "Engine/Source/Render/Foo.cpp:97|Log:Value 5 of x\n"},
        {FLL_Warning, "Engine/Source/Render/Foo.cpp:97|Warning:Value 5 of x\n"},
        {FLL_Error, "Engine/Source/Render/Foo.cpp:97|Error:Value 5 of x\n"},
        {FLogLevel(7), "Engine/Source/Render/Foo.cpp:97|:Value 5 of x\n"},
        {FLogLevel(255), "Engine/Source/Render/Foo.cpp:97|:Value 5 of x\n"},
    };
    for (const FCase& test : cases)
    {
        SCOPED_TRACE(int(test.Level));
        FStderrCapture capture;
        LogMessage(test.Level, "Engine/Source/Render/Foo.cpp", 97, "Value %d of %s", 5, "x");
        EXPECT_EQ(capture.Finish(), test.Expected);
    }
}

TEST(Log, VariantsAndEmptyMessages)
{
    struct FCase
    {
        std::string Written;
        const char* Expected;
    };
    std::vector<FCase> cases;
    // Each call runs inside its own stderr capture, and only the text and its expectation are
    // stored; the comparisons happen after every capture has finished.
    auto run = [&](const char* expected, auto&& call) {
        FStderrCapture capture;
        call();
        cases.push_back({capture.Finish(), expected});
    };
    // LogText does no formatting, so %d, %n and %% come out as written. A null text and an empty
    // text both give an empty message.
    run("a.cpp:1|Log:100%d\n", [] { LogText(FLL_Log, "a.cpp", 1, "100%d"); });
    run("a.cpp:2|Warning:%s %n %%\n", [] { LogText(FLL_Warning, "a.cpp", 2, "%s %n %%"); });
    run("a.cpp:3|Log:\n", [] { LogText(FLL_Log, "a.cpp", 3, nullptr); });
    run("a.cpp:4|Log:\n", [] { LogText(FLL_Log, "a.cpp", 4, ""); });
    // The line number is printed as given, even when it is negative; the "Log" name shows that Log
    // reports at the plain log level.
    run("a.cpp:-5|Log:7 left\n", [] { Log("a.cpp", -5, "%u left", 7u); });
    // A null file name leaves the file part empty, and the line still begins with ":".
    run(":6|Log:x\n", [] { LogMessage(FLL_Log, nullptr, 6, "x"); });
    // Under the decimal-comma locale this program runs in, numbers keep their decimal point.
    run("a.cpp:7|Warning:box (0.5, -2.25) of 1e+20\n",
        [] { LogMessage(FLL_Warning, "a.cpp", 7, "box (%g, %.2f) of %g", 0.5, -2.25, 1e20); });
    for (const FCase& test : cases)
        EXPECT_EQ(test.Written, test.Expected);
}

TEST(Log, HooksSeeTheMessageBeforeTheFatalHookReturns)
{
    GEvents.clear();
    SetLogHooks(&RecordLog, &RecordFatal);
    FStderrCapture capture;
    // With a fatal hook installed, a fatal report returns instead of ending the process. Its
    // formatted line still reaches stderr, and the call yields the hook's 42.
    const int32_t result = LogMessage(FLL_Fatal, "Engine/Source/X.cpp", 12, "Cannot create %s !", "texture");
    const int32_t viaLogFatal = LogFatal("y.cpp", 3, "Broken %d !", 2);
    const int32_t plain = LogMessage(FLL_Warning, "z.cpp", 4, "careful");
    EXPECT_EQ(ClearLogHooks(), 0);
    const std::string written = capture.Finish();

    EXPECT_EQ(result, 42);
    EXPECT_EQ(viaLogFatal, 42);
    (void)plain;
    // For each fatal report, the log hook receives the full entry at level 3 first, and only then
    // does the fatal hook receive the bare message.
    const std::vector<std::string> expected = {
        "log 3 Engine/Source/X.cpp:12 Cannot create texture !",
        "fatal Cannot create texture !",
        "log 3 y.cpp:3 Broken 2 !",
        "fatal Broken 2 !",
        "log 1 z.cpp:4 careful",
    };
    EXPECT_EQ(GEvents, expected);
    EXPECT_EQ(written, "Engine/Source/X.cpp:12|Fatal:Cannot create texture !\ny.cpp:3|Fatal:Broken 2 !\n"
                       "z.cpp:4|Warning:careful\n");

    // Once cleared, nothing is called any more.
    GEvents.clear();
    // The capture keeps this line out of the test's own output; only the empty GEvents list is
    // checked.
    FStderrCapture quiet;
    LogMessage(FLL_Log, "a.cpp", 1, "after");
    quiet.Finish();
    EXPECT_TRUE(GEvents.empty());
}

TEST(Log, LongMessagesAreCut)
{
    // 40000 characters is far past the buffer. The expected message is the longest one kept,
    // LogBufferSize - 1 characters.
    const std::string huge(40000, 'm');
    const std::string kept(LogBufferSize - 1, 'm');
    // With the recording hooks installed, the test checks that the hook receives the same cut
    // message as stderr does.
    FLogCapture hooks;

    {
        FStderrCapture capture;
        LogMessage(FLL_Log, "f.cpp", 8, "%s", huge.c_str());
        EXPECT_EQ(capture.Finish(), "f.cpp:8|Log:" + kept + "\n");
    }
    {
        FStderrCapture capture;
        LogText(FLL_Log, "f.cpp", 9, huge.c_str());
        EXPECT_EQ(capture.Finish(), "f.cpp:9|Log:" + kept + "\n");
    }
    ASSERT_EQ(FLogCapture::Entries().size(), 2u);
    EXPECT_EQ(FLogCapture::Entries()[0].Message, kept);
    EXPECT_EQ(FLogCapture::Entries()[1].Message, kept);

    // An over-long source file name cuts the header, not the message.
    {
        FStderrCapture capture;
        LogMessage(FLL_Log, huge.c_str(), 10, "tail");
        const std::string written = capture.Finish();
        // The header alone fills the buffer, so the output is the first LogBufferSize - 1
        // characters of the file name followed directly by "tail", with no ":10|Log:" in between.
        EXPECT_EQ(written, huge.substr(0, LogBufferSize - 1) + "tail\n");
    }
}

// Reports name their source by its place in the repository, without the extension, however
// the build spelled the file's path.
TEST(Log, ReportsNameTheirSourceWithinTheRepository)
{
    FLogCapture hooks;
    FStderrCapture capture;
    const int line = __LINE__ + 1;
    LogMessage(FLL_Log, LOG_SOURCE, __LINE__, "here");
    char buffer[MaxNormalizedPathLength + 1];
    // A path of "//" makes NormalizePathToBuffer return 0 and send a fatal report from the
    // filesystem manager's source. That report gives the test a second entry, from another file,
    // to check the naming against.
    EXPECT_EQ(NormalizePathToBuffer("//", buffer), 0);
    const std::string written = capture.Finish();

    const std::string own = "Engine/Source/Core/Tests/LogTests";
    const std::string manager = "Engine/Source/Filesystem/FilesystemManager";
    ASSERT_EQ(FLogCapture::Entries().size(), 2u);
    EXPECT_EQ(FLogCapture::Entries()[0].File, own);
    EXPECT_EQ(FLogCapture::Entries()[1].File, manager);
    EXPECT_EQ(written.substr(0, written.find('\n') + 1), own + ":" + std::to_string(line) + "|Log:here\n");
    // Only the second line's header is compared, because its line number belongs to the manager's
    // source.
    EXPECT_EQ(written.substr(written.find('\n') + 1, manager.size() + 1), manager + ":");
    EXPECT_EQ(FLogCapture::Fatals(), std::vector<std::string>({"Path is to long !"}));
}

TEST(LogDeathTest, FatalEndsTheProcessWithItsMessage)
{
    // With no hooks installed, the child writes exactly one line, which the anchored regex
    // demands, and then exits with code 255.
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            LogMessage(FLL_Fatal, "Engine/Source/App/Window.cpp", 97, "Cannot create window !");
        },
        testing::ExitedWithCode(255), "^Engine/Source/App/Window.cpp:97\\|Fatal:Cannot create window !\n$");
}

// A log hook on its own does not make a fatal report return; without a fatal hook the process
// still exits with 255.
TEST(LogDeathTest, FatalWithOnlyALogHookStillEnds)
{
    EXPECT_EXIT(
        {
            HideDisplayForDeath();
            SetLogHooks(&RecordLog, nullptr);
            LogFatal("b.cpp", 5, "Out of %s !", "luck");
        },
        testing::ExitedWithCode(255), "b.cpp:5\\|Fatal:Out of luck !\n");
}
