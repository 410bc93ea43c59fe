// The tests' own directories (TestDirectory.h): a test process, run here with a temporary
// directory of its own, leaves nothing in it, whether its directories go with their tests or
// were made by death tests' children that died with them in place.

#include "Core/Tests/TestDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
const char* const InnerCase = "TestDirectory.DISABLED_ADirectoryOfTheTestAndOfItsDeathTestsChildren";

// What the directory holds, one path a line, relative to it.
std::string Listing(const std::string& directory)
{
    std::string listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        listing += std::filesystem::relative(entry.path(), directory).string() + "\n";
    return listing;
}
} // namespace

// Run only by the case below, in a process of its own.
TEST(TestDirectory, DISABLED_ADirectoryOfTheTestAndOfItsDeathTestsChildren)
{
    // A child forked before the test has made any directory, that makes one and ends as a fatal
    // error ends the process (_exit), leaving it in place.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            FTestDirectory child("fast-child");
            child.Write("File", "x", 1);
            _exit(3);
        },
        testing::ExitedWithCode(3), "");
    const FTestDirectory kept("kept");
    ASSERT_TRUE(kept.Write("Sub/File", "x", 1));
    printf("kept: %s\n", kept.Get().c_str());
    fflush(stdout);
    // A forked child ending through exit(), which runs the static destructors.
    EXPECT_EXIT(
        {
            FTestDirectory child("exit-child");
            exit(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_TRUE(std::filesystem::exists(kept / "Sub/File"));
    // A child that runs this case again from its start (a "kept" of its own included) and dies.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FTestDirectory child("threadsafe-child");
            child.Write("File", "x", 1);
            _exit(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_TRUE(std::filesystem::exists(kept / "Sub/File"));
}

TEST(TestDirectory, ATestProcessLeavesNothingInItsTemporaryDirectory)
{
    const FTestDirectory temporary("process-tmp");
    ASSERT_FALSE(temporary.Get().empty());
    // This process's own directory is not the other's.
    const std::string command = "env -u FWS_TEST_PROCESS_DIRECTORY TMPDIR='" + temporary.Get() + "' TEST_TMPDIR='" +
                                temporary.Get() + "' '" + std::filesystem::read_symlink("/proc/self/exe").string() +
                                "' --gtest_also_run_disabled_tests --gtest_filter=" + InnerCase + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;

    // The case's directory was made there, in the process's directory.
    const size_t at = output.find("kept: ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string kept = output.substr(at + 6, output.find('\n', at) - at - 6);
    const std::string process = std::filesystem::path(kept).parent_path().string();
    EXPECT_EQ(std::filesystem::path(process).parent_path(), temporary.Path()) << kept;
    EXPECT_EQ(std::filesystem::path(process).filename().string().rfind("fws-CoreTestDirectoryTests-", 0), 0u) << kept;
    EXPECT_EQ(Listing(temporary.Get()), "");
}
